#include "console/window/local_address.h"

#include <QNetworkInterface>

namespace {

QString first_ipv4(const QList<Adapter>& adapters, bool withCarrier)
{
    for (const Adapter& a : adapters) {
        if (!a.up || a.loopback || (withCarrier && !a.carrier))
            continue;
        for (const QHostAddress& ip : a.addresses) {
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                return ip.toString();
        }
    }
    return {};
}

} // namespace

QString pick_local_ipv4(const QList<Adapter>& adapters)
{
    QString ip = first_ipv4(adapters, true);
    if (ip.isEmpty())
        ip = first_ipv4(adapters, false);
    return ip.isEmpty() ? QHostAddress(QHostAddress::LocalHost).toString() : ip;
}

QString local_ipv4_address()
{
    QList<Adapter> adapters;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        Adapter a;
        a.up = flags.testFlag(QNetworkInterface::IsUp);
        a.carrier = flags.testFlag(QNetworkInterface::IsRunning);
        a.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            a.addresses << entry.ip();
        adapters << a;
    }
    return pick_local_ipv4(adapters);
}
