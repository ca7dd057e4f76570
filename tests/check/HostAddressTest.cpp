// Host address resolution, on the private hosts file of CheckFixture.h.
#include "location/HostAddress.h"

#include "tests/check/CheckFixture.h"

#include <gtest/gtest.h>

using ardentia::ResolveHostAddress;
using ardentia::test::Name255;
using ardentia::test::Name256;

TEST(ResolveHostAddress, GivesTheFirstIpv4AddressInTheResolversOrder) {
    struct Case {
        std::string name, address;
    } cases[] = {
        {"localhost", "127.0.0.1"},
        {"multi.test", "10.0.0.9"}, // listed before 10.0.0.1 and 10.0.0.2: not re-sorted
        {"192.168.1.20", "192.168.1.20"},
        {"10.0.0.1", "10.0.0.1"},
        {"255.255.255.255", "255.255.255.255"},
        {Name255(), "200.100.7.255"}, // 255 bytes still fit the name buffer
    };
    for (const auto& c : cases) {
        std::string address = "old";
        EXPECT_TRUE(ResolveHostAddress(c.name, address)) << c.name;
        EXPECT_EQ(address, c.address) << c.name;
    }
}

TEST(ResolveHostAddress, LeavesTheAddressAsItWasOnEveryFailure) {
    const std::string cases[] = {
        "unknown.test",
        Name256(), // listed in the hosts file, but not looked up: too long for the name buffer
        "",        // handed to the resolver, which knows no such name
        std::string(100000, 'x'),
    };
    for (const auto& name : cases) {
        std::string address = "previous text";
        EXPECT_FALSE(ResolveHostAddress(name, address)) << name.substr(0, 40);
        EXPECT_EQ(address, "previous text");
    }
}

TEST(ResolveHostAddress, WorksAgainAfterAFailure) {
    std::string address;
    EXPECT_FALSE(ResolveHostAddress("unknown.test", address));
    EXPECT_TRUE(address.empty());
    EXPECT_TRUE(ResolveHostAddress("filed.test", address));
    EXPECT_EQ(address, "10.1.2.3");
}
