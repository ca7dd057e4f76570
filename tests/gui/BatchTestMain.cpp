// main of the batch check tests: they resolve the sites' names, so they run where names come from
// their own hosts text only (no query leaves the machine), with a QApplication around them.
#include "BatchHosts.h"
#include "tests/support/PrivateConfigHome.h"
#include "tools/registry_standin/PrivateHostsGtest.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ardentia::standin::EnterPrivateHostsOrSkipTests(ardentia::test::BatchHostsText());
    const ardentia::test::PrivateConfigHome configHome; // never the user's settings
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
