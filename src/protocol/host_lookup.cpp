#include "protocol/host_lookup.h"

#include <QHostInfo>

#include <utility>

HostLookup system_host_lookup()
{
    return [](const QString& name, QObject* context, std::function<void(const QList<QHostAddress>&)> done) {
        QHostInfo::lookupHost(name, context, [done = std::move(done)](const QHostInfo& info) {
            done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
        });
    };
}
