#pragma once
// Runs korvane-cli as a process in a private folder and reads back what it printed and stored.
// Every process gets a private home and configuration folder, so that no test reads or writes the
// user's own settings.

#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/FileText.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ardentia::test {

// The hosts file the tests resolve from; every other name fails at once.
inline std::string CliHostsText() {
    return "127.0.0.1 localhost\n"
           "10.1.2.3 example.com example.cn example.org example.net\n"
           "10.1.9.9 www.example.com\n";
}

struct Ran {
    int status = -1; // exit status; -1 when the process did not exit normally
    std::string out, err;
};

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("ARDENTIA_BIN_DIR");
        ASSERT_NE(bin, nullptr) << "ARDENTIA_BIN_DIR is not set";
        m_program = std::filesystem::path(bin) / "korvane-cli";
        ASSERT_TRUE(std::filesystem::exists(m_program)) << m_program;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ardentia-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        db = dir / "SiteDB.dll";
        env["HOME"] = (dir / "home").string();
        env["XDG_CONFIG_HOME"] = (dir / "config").string();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // korvane-cli with the arguments, in dir, standard input empty unless stdinFile names a file.
    // stdoutFile: where standard output goes instead of being captured.
    Ran cli(const std::vector<std::string>& args, const std::string& stdoutFile = {},
            const std::string& stdinFile = "/dev/null") {
        std::vector<std::string> argv{m_program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, stdoutFile, stdinFile);
    }

    // Any program (argv[0] a path), the same way.
    Ran runProgram(std::vector<std::string> argv, const std::string& stdoutFile = {},
                   const std::string& stdinFile = "/dev/null") {
        const auto outFile = dir / ".out", errFile = dir / ".err";
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1,
                                         stdoutFile.empty() ? outFile.c_str() : stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        pid_t pid = 0;
        std::vector<std::string> environment = environmentOf(env);
        std::vector<char*> cenv;
        for (auto& variable : environment)
            cenv.push_back(variable.data());
        cenv.push_back(nullptr);
        const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        Ran result;
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return result;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (stdoutFile.empty())
            result.out = ReadFileText(outFile);
        result.err = ReadFileText(errFile);
        return result;
    }

    // This process's environment with the changes (nullopt: unset).
    static std::vector<std::string>
    environmentOf(const std::map<std::string, std::optional<std::string>>& changes) {
        std::vector<std::string> out;
        for (char** variable = environ; *variable; ++variable) {
            const std::string text = *variable;
            if (!changes.contains(text.substr(0, text.find('='))))
                out.push_back(text);
        }
        for (const auto& [name, value] : changes)
            if (value)
                out.push_back(name + "=" + *value);
        return out;
    }

    // The settings file korvane-cli uses with the environment above.
    std::filesystem::path settingsFile() const {
        return dir / "config" / "Ardentia" / "Ardentia.ini";
    }

    // The same with --db set to the test's database.
    Ran cliDb(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db.string()});
        return cli(args);
    }

    // Every site as list --json gives it.
    std::vector<nlohmann::json> sites() {
        const Ran listed = cliDb({"list", "--json"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        std::vector<nlohmann::json> out;
        for (const auto& line : Lines(listed.out))
            out.push_back(nlohmann::json::parse(line));
        return out;
    }

    std::filesystem::path dir, db;
    // Changes to the environment of the processes the test runs (nullopt: unset).
    std::map<std::string, std::optional<std::string>> env;
    std::filesystem::path m_program;
};

} // namespace ardentia::test
