#pragma once

// A host name lookup that the test answers, never the machine's resolver.

#include "network/host_lookup.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class ScriptedResolver {
public:
    struct Ask {
        QString name;
        QPointer<QObject> context;
        std::function<void(const QList<QHostAddress>&)> done;
    };

    // The lookup to hand to a link; the resolver must outlive it.
    HostLookup lookup()
    {
        return [this](const QString& name, QObject* context, std::function<void(const QList<QHostAddress>&)> done) {
            asks.append({name, context, std::move(done)});
            if (at_once)
                answer(asks.size() - 1, *at_once);
        };
    }

    // Answers ask i, as the resolver would from the event loop.
    void answer(qsizetype i, const QList<QHostAddress>& addresses)
    {
        Ask& ask = asks[i];
        if (ask.done && ask.context)
            std::exchange(ask.done, nullptr)(addresses);
    }

    QList<Ask> asks;
    // When set, every lookup is answered at once, inside the call.
    std::optional<QList<QHostAddress>> at_once;
};
