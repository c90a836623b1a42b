#pragma once

// A host name lookup that the test answers, never the machine's resolver.

#include "protocol/host_lookup.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ScriptedResolver {
public:
    struct Ask {
        QString name;
        QPointer<QObject> context;
        std::function<void(const HostAddresses&)> done;
    };

    // The lookup to hand to a link; the resolver must outlive it.
    HostLookup lookup()
    {
        return [this](const QString& name, QObject* context, std::function<void(const HostAddresses&)> done) {
            asks.append({name, context, std::move(done)});
            if (at_once)
                answer(asks.size() - 1, *at_once);
        };
    }

    // Answers ask i, as the resolver would from the event loop.
    void answer(qsizetype i, const QStringList& addresses)
    {
        Ask& ask = asks[i];
        if (ask.done && ask.context)
            std::exchange(ask.done,
                          nullptr)({addresses, addresses.isEmpty() ? QStringLiteral("not found") : QString()});
    }

    QList<Ask> asks;
    // When set, every lookup is answered at once, inside the call.
    std::optional<QStringList> at_once;
};
