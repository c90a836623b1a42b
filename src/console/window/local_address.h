#pragma once

#include <QString>

// The machine's own IPv4 address in dotted-decimal form: the first address of
// an interface that is up and not the loopback, else the loopback address.
QString local_ipv4_address();
