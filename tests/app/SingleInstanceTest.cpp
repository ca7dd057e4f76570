// The single instance, each test with a key of its own so that it never meets a real running
// program: the first start runs, later ones tell it to show itself, and what a killed program
// left behind is taken over.
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>
#include <vector>

using namespace ardentia;

namespace {

QString FreshKey() {
    // Id128 gives 32 hex digits without braces or dashes, so the key stays a plain name. A new one
    // per test keeps leftovers of other tests and runs out of its way.
    return QStringLiteral("KorvaneTest-") + QUuid::createUuid().toString(QUuid::Id128);
}

QString RuntimePath(const QString& name) {
    // Builds the paths of the runtime folder that the takeover test writes its lock and socket
    // files into.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(name);
}

} // namespace

TEST(SingleInstance, TheFirstStartRunsAndLaterOnesTellItToShowItself) {
    const QString key = FreshKey();
    TSingleInstance running(key);
    ASSERT_EQ(running.Start(), TSingleInstance::Role::Primary);
    std::vector<int> messages;
    // Connected before the later starts, so that no message can arrive before it is listened for.
    QObject::connect(&running, &TSingleInstance::messageReceived,
                     [&messages](int message) { messages.push_back(message); });

    for (int i = 0; i < 2; ++i) {
        // Each later instance is destroyed at the end of its iteration. Its message reaches the
        // running one only as the event loop runs, which qWaitFor does.
        TSingleInstance later(key);
        EXPECT_EQ(later.Start(), TSingleInstance::Role::Secondary);
    }
    ASSERT_TRUE(QTest::qWaitFor([&messages] { return messages.size() == 2; }, 3000));
    EXPECT_EQ(messages, (std::vector<int>{WM_SHOW_INSTANCE, WM_SHOW_INSTANCE}));
    EXPECT_EQ(WM_SHOW_INSTANCE, 5120);
}

TEST(SingleInstance, AfterTheRunningOneHasEndedTheNextStartRuns) {
    const QString key = FreshKey();
    {
        // Leaving the scope destroys the first instance, which must free the key for the next
        // start.
        TSingleInstance first(key);
        ASSERT_EQ(first.Start(), TSingleInstance::Role::Primary);
    }
    TSingleInstance next(key);
    EXPECT_EQ(next.Start(), TSingleInstance::Role::Primary);
}

TEST(SingleInstance, TheLockAndSocketOfAKilledProgramAreTakenOver) {
    const QString key = FreshKey();
    // A process that has ended: its id names no running program.
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    gone.kill();
    gone.waitForFinished();

    QFile lock(RuntimePath(key + QStringLiteral(".lock")));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + "\nkorvane\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    lock.close();
    // An empty regular file where the socket would be. The new instance must take it over and
    // listen, since the later start finds it as Secondary.
    QFile socket(RuntimePath(key + QStringLiteral(".socket")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();

    TSingleInstance instance(key);
    EXPECT_EQ(instance.Start(), TSingleInstance::Role::Primary)
        << instance.ErrorText().toStdString();
    TSingleInstance later(key);
    EXPECT_EQ(later.Start(), TSingleInstance::Role::Secondary);
}

TEST(SingleInstance, TheSocketAdmitsOnlyItsUser) {
    const QString key = FreshKey();
    TSingleInstance running(key);
    ASSERT_EQ(running.Start(), TSingleInstance::Role::Primary);
    const QFileInfo socket(running.ServerName());
    EXPECT_TRUE(socket.exists());
    // Neither group nor others may read or write the socket, and the folder holding it must not be
    // traversable by them.
    EXPECT_FALSE(socket.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther |
                                         QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    const QFileInfo folder(socket.absolutePath());
    EXPECT_FALSE(folder.permissions() & (QFileDevice::ExeOther | QFileDevice::ExeGroup));
}

TEST(SingleInstance, TheDefaultKeyNamesTheDesktop) {
    const QString key = TSingleInstance::DefaultKey();
    EXPECT_TRUE(key.startsWith(QStringLiteral("Korvane-")));
    EXPECT_FALSE(key.contains(QLatin1Char('/')));
    EXPECT_FALSE(key.contains(QLatin1Char(':')));
}
