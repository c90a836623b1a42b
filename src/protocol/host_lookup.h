#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// What a host name resolved to: its addresses in their plain form, in the
// resolver's order; none, and why, when it does not resolve.
struct HostAddresses {
    QStringList addresses;
    QString error;
};

// Looks a host name up without waiting for the answer: done runs once, from
// the event loop or at once, and never after context is gone.
using HostLookup =
    std::function<void(const QString& name, QObject* context, std::function<void(const HostAddresses&)> done)>;

// getaddrinfo on a thread of its own, so that the event loop goes on
// meanwhile; the answer comes on context's event loop. A lookup still running
// when context goes is left to end by itself.
HostLookup system_host_lookup();

// The address datagrams go to: the first IPv4 one (the relay servers are
// IPv4), else the first; empty for none.
QString preferred_address(const QStringList& addresses);
