// Main of the check tests that resolve names: they run where names come from the hosts text of
// CheckFixture.h only, so that no query leaves the machine.
#include "tests/check/CheckFixture.h"
#include "tools/registry_standin/PrivateHostsGtest.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ardentia::standin::EnterPrivateHostsOrSkipTests(ardentia::test::TestHostsText());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
