#pragma once
// For the main of a test program whose tests resolve names: runs them on the private hosts file,
// or, where no namespace can be made, has every test of the program skipped with the reason
// (a test run without it would send its name queries off the machine). The program still lists
// its tests, so test discovery works either way.

#include "tools/registry_standin/PrivateHosts.h"

#include <gtest/gtest.h>
#include <string>

namespace ardentia::standin {

// Marks each test skipped as it starts: its SetUp and its body do not run.
class SkipEveryTest : public ::testing::EmptyTestEventListener {
public:
    explicit SkipEveryTest(std::string reason) : m_reason(std::move(reason)) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        GTEST_SKIP() << "needs a private hosts file, and no namespace can be made here ("
                     << m_reason << ")";
    }

private:
    std::string m_reason;
};

// Call first thing in main, before any thread starts.
inline void EnterPrivateHostsOrSkipTests(const std::string& hostsText) {
    std::string reason = EnterPrivateHosts(hostsText);
    if (!reason.empty())
        ::testing::UnitTest::GetInstance()->listeners().Append(
            new SkipEveryTest(std::move(reason)));
}

} // namespace ardentia::standin
