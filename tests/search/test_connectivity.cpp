/*
 * Checks how one address is picked from a list of interface addresses, first on made-up lists,
 * then on the machine that runs the tests.
 */
#include "search/connectivity.h"

#include <gtest/gtest.h>

using namespace quembry;

namespace {

struct PickCase {
    const char* name;
    // The two flags of an address say whether its interface is up and whether it is a loopback
    // one.
    std::vector<InterfaceAddress> addresses;
    std::string expected;
};

class PickLocalAddress : public testing::TestWithParam<PickCase> {};

TEST_P(PickLocalAddress, FirstUpNonLoopbackIpv4ElseLoopback)
{
    EXPECT_EQ(pickLocalAddress(GetParam().addresses), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PickLocalAddress,
    testing::Values(PickCase{"loopbackFirst", {{"127.0.0.1", true, true}, {"10.0.2.15", true, false}}, "10.0.2.15"},
                    PickCase{"onlyLoopback", {{"127.0.0.1", true, true}}, "127.0.0.1"},
                    PickCase{"nothing", {}, "127.0.0.1"},
                    PickCase{"interfaceDown", {{"127.0.0.1", true, true}, {"192.168.1.4", false, false}}, "127.0.0.1"},
                    PickCase{"firstOfTwo",
                             {{"127.0.0.1", true, true}, {"172.17.0.1", true, false}, {"10.0.0.9", true, false}},
                             "172.17.0.1"},
                    PickCase{"loopbackNetOnAnOrdinaryInterface", {{"127.0.1.1", true, false}}, "127.0.0.1"},
                    PickCase{"downThenUp", {{"192.168.1.4", false, false}, {"10.1.1.1", true, false}}, "10.1.1.1"}),
    [](const testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

// This machine: whatever its host name resolves to, the answer is an interface's address.
TEST(HostConnectivity, AnswersFromTheInterfaces)
{
    HostConnectivity connectivity;
    const std::string address = connectivity.GetLocalIPAddress();
    ASSERT_FALSE(address.empty());
    // The address differs from machine to machine, so only its dotted form is checked.
    EXPECT_NE(address.find('.'), std::string::npos) << address;
}

} // namespace
