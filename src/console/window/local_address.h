#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the choice of the local address needs to know of a network adapter.
struct Adapter {
    bool up = false;
    bool carrier = false; // running: a cable or a link is there
    bool loopback = false;
    QStringList addresses; // in their plain form, IPv4 and IPv6
};

// The first IPv4 address of an adapter that is up and has a carrier, else of
// one that is up, else the loopback address; loopback adapters never count.
QString pick_local_ipv4(const QList<Adapter>& adapters);

// The machine's own IPv4 address in dotted-decimal form, chosen as above
// among its network interfaces.
QString local_ipv4_address();
