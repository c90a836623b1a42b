#pragma once

#include <QString>

#include <functional>

class QObject;

namespace cli {

// The relay server's address as text (IPv4 preferred), or empty with why.
struct ServerAddress {
    QString address;
    QString error;
};

// The address written in its plain form when host is an IPv4 or IPv6
// address; nothing for a name.
QString literal_address(const QString& host);

// Looks host up with getaddrinfo on a thread of its own, so that the event
// loop (and a stop signal) goes on meanwhile. done runs once, from context's
// event loop, and never once context is gone; a lookup still running then is
// left to end by itself.
void look_up_server(const QString& host, QObject* context, std::function<void(const ServerAddress&)> done);

} // namespace cli
