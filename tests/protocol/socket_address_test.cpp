/*
 * Checks how texts turn into socket addresses and back, and when two addresses count as one host.
 * Case tables feed from_text and compare family, printed text or same_host with the expected
 * column. The last part maps an IPv4 address for an IPv6 socket and confirms that host and printed
 * form survive.
 */
#include "protocol/socket_address.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace {

TEST(SocketAddress, LiteralsAreReadAndWrittenInTheirPlainForm)
{
    const struct {
        const char* text;
        int family; // 0: not a literal
        const char* plain;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {" 10.0.0.5 ", AF_INET, "10.0.0.5"},
        {"::1", AF_INET6, "::1"},
        {"2001:DB8:0:0::7", AF_INET6, "2001:db8::7"},
        {"::ffff:10.1.2.3", AF_INET6, "10.1.2.3"}, // IPv4-mapped: written as IPv4
        {"relay.test", 0, ""},
        {"localhost", 0, ""}, // a name, never looked up here
        {"", 0, ""},
        {"300.1.1.1", 0, ""},
    };
    for (const auto& c : cases) {
        const auto a = SocketAddress::from_text(QString::fromLatin1(c.text), 1080);
        // A refused text counts as family 0, which is how the table marks a name, an empty text or
        // an octet above 255.
        EXPECT_EQ(a ? a->family() : 0, c.family) << c.text;
        EXPECT_EQ(literal_address(QString::fromLatin1(c.text)), QString::fromLatin1(c.plain)) << c.text;
    }
}

TEST(SocketAddress, SameHostIgnoresPortsAndTakesAnIpv4MappedAddressForItsIpv4)
{
    // Dereferences without a check, so the text passed in must be a literal that from_text
    // accepts.
    auto at = [](const char* text, quint16 port) { return *SocketAddress::from_text(QString::fromLatin1(text), port); };
    const struct {
        SocketAddress a;
        SocketAddress b;
        bool same;
    } cases[] = {
        {at("127.0.0.1", 1), at("127.0.0.1", 2), true},
        {at("127.0.0.1", 1), at("::ffff:127.0.0.1", 1), true},
        {at("::ffff:127.0.0.1", 1), at("127.0.0.1", 1), true},
        {at("127.0.0.1", 1), at("127.0.0.2", 1), false},
        {at("::1", 1), at("::1", 9), true},
        {at("::1", 1), at("127.0.0.1", 1), false},
        {at("::1", 1), at("::ffff:0.0.0.1", 1), false},
        {at("2001:db8::1", 1), at("2001:db8::2", 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a.same_host(c.b), c.same) << c.a.host_text().toStdString() << " " << c.b.host_text().toStdString();

    // What a dual-stack socket sends to: the same host and port.
    const SocketAddress mapped = at("192.0.2.7", 59992).for_ipv6_socket();
    EXPECT_EQ(mapped.family(), AF_INET6);
    // Port 0 against 59992: same_host looks at the address alone, so the mapped form still
    // matches.
    EXPECT_TRUE(mapped.same_host(at("192.0.2.7", 0)));
    EXPECT_EQ(mapped.host_text(), "192.0.2.7");
    EXPECT_EQ(at("::1", 5).for_ipv6_socket().size(), at("::1", 5).size());
}

} // namespace
