/*
 * Reads the system's network interfaces into Adapter records and picks one IPv4 address from them.
 * The system gives one entry for each interface and address, so entries of the same name are
 * gathered into one record before the choice is made.
 */
#include "console/window/local_address.h"

#include "protocol/socket_address.h"

#include <QByteArray>

#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

QString first_ipv4(const QList<Adapter>& adapters, bool withCarrier)
{
    for (const Adapter& a : adapters) {
        if (!a.up || a.loopback || (withCarrier && !a.carrier))
            continue;
        for (const QString& ip : a.addresses) {
            if (const auto s = SocketAddress::from_text(ip); s && s->is_ipv4())
                return ip;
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
    return ip.isEmpty() ? QStringLiteral("127.0.0.1") : ip;
}

QString local_ipv4_address()
{
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return pick_local_ipv4({});
    // One entry per interface and address; the interfaces in the order they
    // first appear (the system lists each before its addresses).
    QList<QByteArray> names;
    QList<Adapter> adapters;
    for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name == nullptr)
            continue;
        const QByteArray name(i->ifa_name);
        qsizetype at = names.indexOf(name);
        // names and adapters grow together, so one index serves both.
        if (at < 0) {
            at = names.size();
            names << name;
            Adapter a;
            a.up = (i->ifa_flags & IFF_UP) != 0;
            a.carrier = (i->ifa_flags & IFF_RUNNING) != 0;
            a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
            adapters << a;
        }
        const sockaddr* s = i->ifa_addr;
        // An entry may have no address or one of another family; its interface has been recorded
        // above all the same.
        if (s == nullptr || (s->sa_family != AF_INET && s->sa_family != AF_INET6))
            continue;
        sockaddr_storage copy{};
        const socklen_t length = s->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::memcpy(&copy, s, length);
        const QString text = SocketAddress::from_system(copy, length).host_text();
        if (!text.isEmpty())
            adapters[at].addresses << text;
    }
    ::freeifaddrs(all);
    return pick_local_ipv4(adapters);
}
