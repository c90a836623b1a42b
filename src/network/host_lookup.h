#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

class QObject;

// Looks a host name up without waiting for the answer: done runs once, from
// the event loop or at once, with the name's addresses (none when it does
// not resolve), and never after context is gone.
using HostLookup = std::function<void(const QString& name, QObject* context,
                                      std::function<void(const QList<QHostAddress>& addresses)> done)>;

// QHostInfo::lookupHost, which asks the resolver on a thread of its own.
HostLookup system_host_lookup();
