// Main of the command-line tests: they run where names come from the tests' own hosts text only,
// so that no name query of the check leaves the machine.
#include "tests/cli/CliFixture.h"
#include "tools/registry_standin/PrivateHostsGtest.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ardentia::standin::EnterPrivateHostsOrSkipTests(ardentia::test::CliHostsText());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
