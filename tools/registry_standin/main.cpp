// registry-standin: the registry stand-in as a program, for the demo. Answers the query page on
// 127.0.0.1 from a small table of sample domains until it is interrupted.

#include "tools/registry_standin/RegistryStandin.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>

using namespace ardentia::standin;
using namespace std::chrono_literals;

namespace {

// domain is matched exactly against the bytes after "ym=" in the query body.
struct SampleSite {
    const char* domain;
    Behaviour behaviour;
};

Behaviour withRedirect(Behaviour behaviour) {
    // One 302 to the moved path on the same host: hop 0 gets the redirect, hop 1 the filed page.
    behaviour.redirects = {{302, true, false}};
    return behaviour;
}

Behaviour withDelay(Behaviour behaviour) {
    // 1.5 s of silence before the page's first byte; a redirect would not be delayed.
    behaviour.delay = 1500ms;
    return behaviour;
}

std::vector<SampleSite> sampleTable() {
    return {
        {"example.com", FiledAnswer({"示例网络科技有限公司", "京ICP备00000001号-1", "示例网",
                                     "www.example.com", "已备案"})},
        {"example.cn", FiledAnswer({"示例信息技术有限公司", "沪ICP备00000002号", "示例资讯",
                                    "www.example.cn", "审核中"})},
        {"example.com.cn", withDelay(FiledAnswer({"示例商贸有限公司", "粤ICP备00000003号",
                                                  "示例商城", "www.example.com.cn", "已备案"}))},
        {"example.org", withRedirect(FiledAnswer({"示例开源社区", "浙ICP备00000004号", "示例社区",
                                                  "www.example.org", "已备案"}))},
        {"example.net", NotFiledAnswer()},
    };
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Stand-in for the filing registry's query page, on 127.0.0.1"};
    std::uint16_t port = 0;
    bool list = false;
    app.add_option("-p,--port", port, "Port to listen on (0: a free port the system chooses)");
    app.add_flag("--list", list, "Print the sample table's domains and end");
    CLI11_PARSE(app, argc, argv);

    // Built before --list is checked, so listing and serving show the same domains.
    const auto table = sampleTable();
    if (list) {
        for (const auto& site : table)
            std::printf("%s\n", site.domain);
        return 0;
    }

    // Blocked before the server's threads start, so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        // Throws std::runtime_error when the port cannot be bound; the catch below turns that into
        // exit status 1.
        RegistryStandin standin(port);
        for (const auto& site : table)
            standin.setAnswer(site.domain, site.behaviour);
        std::printf("registry-standin listening on %s\n", standin.host().c_str());
        // Flushed so that a caller reading through a pipe sees the address at once.
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::printf("registry-standin: %zu requests answered\n", standin.requestCount());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
