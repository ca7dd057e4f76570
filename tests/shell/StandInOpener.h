#pragma once
// A stand-in for the desktop's opener (xdg-open): a small script that notes each address it is
// given, one a line, and exits with the status the test chooses, after an optional pause.

#include "shell/PageOpener.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ardentia::test {

class StandInOpener {
public:
    explicit StandInOpener(int exitStatus = 0, double pauseSeconds = 0) {
        const auto script = m_dir / "opener";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_log.string()
                              << "'\nsleep " << pauseSeconds << "\nexit " << exitStatus << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        SetDesktopOpener(QString::fromStdString(script.string()));
    }
    ~StandInOpener() { SetDesktopOpener({}); }
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    // The addresses given so far, once at least `expected` have come (or after 5 s).
    std::vector<QUrl> opened(std::size_t expected) const {
        std::vector<QUrl> urls;
        (void)QTest::qWaitFor([&] {
            urls.clear();
            QFile file(QString::fromStdString(m_log.string()));
            if (file.open(QIODevice::ReadOnly))
                for (const QByteArray& line : file.readAll().split('\n'))
                    if (!line.isEmpty())
                        urls.push_back(QUrl(QString::fromUtf8(line)));
            return urls.size() >= expected;
        }, 5000);
        return urls;
    }

private:
    TempDir m_dir{"ardentia-opener"};
    std::filesystem::path m_log = m_dir / "opened.txt";
};

} // namespace ardentia::test
