#include "protocol/host_lookup.h"

#include "support/console_fixture.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

TEST(HostLookup, DatagramsGoToTheFirstIpv4AddressElseTheFirst)
{
    EXPECT_EQ(preferred_address({"::1", "fe80::1", "10.0.0.1", "10.0.0.2"}), "10.0.0.1");
    EXPECT_EQ(preferred_address({"2001:db8::1", "::1"}), "2001:db8::1");
    EXPECT_EQ(preferred_address({}), "");
}

// The system's lookup answers from the event loop, never inside the call,
// and never once its context is gone. Only names the machine knows without
// a name server.
TEST(HostLookup, TheSystemsAnswerComesOnTheEventLoopWhileItsContextLives)
{
    const HostLookup lookup = system_host_lookup();
    QObject context;
    std::optional<HostAddresses> found;
    lookup("localhost", &context, [&](const HostAddresses& a) { found = a; });
    EXPECT_FALSE(found);
    ASSERT_TRUE(wait_for([&] { return found.has_value(); }, 5000));
    EXPECT_TRUE(found->addresses.contains("127.0.0.1") || found->addresses.contains("::1"))
        << found->addresses.join(' ').toStdString();
    EXPECT_TRUE(found->error.isEmpty());

    std::optional<HostAddresses> none;
    lookup("", &context, [&](const HostAddresses& a) { none = a; });
    ASSERT_TRUE(wait_for([&] { return none.has_value(); }, 5000));
    EXPECT_TRUE(none->addresses.isEmpty());
    EXPECT_FALSE(none->error.isEmpty());

    bool late = false;
    auto gone = std::make_unique<QObject>();
    lookup("localhost", gone.get(), [&](const HostAddresses&) { late = true; });
    gone.reset();
    wait_for([] { return false; }, 300);
    EXPECT_FALSE(late);
    EXPECT_TRUE(context.children().isEmpty()); // each answer's receiver went with it
}

} // namespace
