// console-standin: the registry stand-in for the console's browser tests. Answers the query
// page on 127.0.0.1 from a table file, read at the start and again at each SIGHUP, so that a
// test can change what the registry says between two runs (and so make filings change).
//
// Table: one domain a line, fields separated by tabs:
//   DOMAIN  STATE  SPONSOR  LICENCE  NAME  HOME
// STATE "-" answers "no filing" (the other fields may be left out). A line "*  DELAY_MS" sets a
// silence before every answer, so that a run lasts long enough to be watched. Every domain the
// table does not name gets "no filing".
// Prints "console-standin listening on 127.0.0.1:PORT" once it listens.

#include "tools/registry_standin/RegistryStandin.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ardentia::standin;

namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

void LoadTable(RegistryStandin& standin, const std::string& file) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read the table " + file);
    std::chrono::milliseconds delay{0};
    std::vector<std::pair<std::string, Behaviour>> answers;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto fields = Fields(line);
        if (fields.empty() || fields[0].empty() || fields[0][0] == '#')
            continue;
        if (fields[0] == "*") {
            delay = std::chrono::milliseconds(fields.size() > 1 ? std::stoi(fields[1]) : 0);
            continue;
        }
        if (fields.size() < 2 || fields[1] == "-") {
            answers.emplace_back(fields[0], NotFiledAnswer());
            continue;
        }
        const auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
        answers.emplace_back(fields[0],
                             FiledAnswer({field(2), field(3), field(4), field(5), field(1)}));
    }
    Behaviour fallback = NotFiledAnswer();
    fallback.delay = delay;
    standin.setDefaultAnswer(fallback);
    for (auto& [domain, behaviour] : answers) {
        behaviour.delay = delay;
        standin.setAnswer(domain, behaviour);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fputs("usage: console-standin TABLE\n", argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    const std::string table = argv[1];
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        RegistryStandin standin(0);
        LoadTable(standin, table);
        std::printf("console-standin listening on %s\n", standin.host().c_str());
        std::fflush(stdout);
        for (;;) {
            int signal = 0;
            sigwait(&signals, &signal);
            if (signal != SIGHUP)
                break;
            LoadTable(standin, table);
            std::printf("console-standin: table read again\n");
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "console-standin: %s\n", error.what());
        return 1;
    }
    return 0;
}
