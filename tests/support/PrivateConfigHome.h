#pragma once
// Points XDG_CONFIG_HOME at a private folder for the rest of the process (and the programs it
// starts), so that the program's settings file is never read from or written to the real user's
// configuration folder. Made in main before the application object: Qt reads the folder once.

#include "tests/support/TempDir.h"

#include <cstdlib>

namespace ardentia::test {

class PrivateConfigHome {
public:
    PrivateConfigHome() : m_dir("ardentia-config") {
        ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    }

    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
};

} // namespace ardentia::test
