/*
 * Checks how an air conditioner state is read from a reply's KT field and which caption a state
 * key gets.
 */
#include "protocol/reply.h"
#include "rules/remote/remote.h"
#include "support/window_support.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteCodes, AirConditionerStateNeedsBothDigits)
{
    auto key_of = [](const char* kt) { return reply::parse(S("(|KT") + S(kt) + S("|)")).ac_key(); };
    EXPECT_EQ(key_of("S07"), 7);
    EXPECT_EQ(key_of("K00"), 0);
    // K70 and K08 have two digits yet are refused: the keys end at 7.
    for (const char* kt : {"", "K0", "03", "K 5", "K-1", "K0a", "K0٣", "K70", "K08"})
        EXPECT_FALSE(key_of(kt).has_value()) << kt;
    EXPECT_EQ(remote::ac_state_caption(2), S("空调状态:除湿"));
    EXPECT_EQ(remote::ac_state_caption(std::nullopt), S("空调状态:?"));
    EXPECT_EQ(remote::ac_state_caption(8), S("空调状态:?")); // a key the group does not have
}

} // namespace
