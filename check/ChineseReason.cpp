/*
 * Turns a failure reason, as this program, libcurl or SQLite word it in English, into a Chinese
 * text for the user. turn walks the text: a Chinese text is kept, and only its bracketed tail or
 * what follows its last full-width colon is turned again. An English text first has a trailing
 * proxy note split off, then goes through known, which tries fixed beginnings in order and then
 * patterns that carry a host, code or number into the Chinese wording. A text nothing matches is
 * kept, with an error label in front only when it is a whole reason of several words.
 */
#include "check/ChineseReason.h"

#include <array>
#include <regex>
#include <utility>

namespace ardentia {

namespace {

constexpr std::string_view kOpen = "（";
constexpr std::string_view kClose = "）";
constexpr std::string_view kColon = "：";

bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool isEnglish(std::string_view text) {
    // Only the first byte is tested: any text starting with an ASCII byte (a digit or bracket too)
    // counts as English, while a Chinese character's UTF-8 lead byte is 0x80 or above; empty is
    // not English.
    return !text.empty() && static_cast<unsigned char>(text.front()) < 0x80;
}

// Returns the group's text, or empty when there is no match; callers take empty as no match, so a
// group that matched nothing falls through as well.
std::string match(std::string_view text, const std::regex& pattern, int group) {
    std::match_results<std::string_view::const_iterator> found;
    if (!std::regex_search(text.begin(), text.end(), found, pattern))
        return {};
    return found[group].str();
}

// Any of the three phrases anywhere in the text counts, so this also catches texts that only end
// in a timeout.
bool timedOut(std::string_view text) {
    return contains(text, "timed out") || contains(text, "Timeout was reached") ||
           contains(text, "Connection timeout");
}

// libcurl's text of a failed connection, with or without the time it took.
std::string connectFailure(std::string_view text) {
    // Example: "Failed to connect to example.org port 443 after 3000 ms: Timeout was reached"
    // gives where "example.org:443" and, because it timed out, the timeout wording; without a
    // timeout phrase it becomes the cannot-connect wording.
    static const std::regex pattern(R"re(^Failed to connect to (\S+) port (\d+))re");
    std::match_results<std::string_view::const_iterator> found;
    if (!std::regex_search(text.begin(), text.end(), found, pattern))
        return {};
    const std::string where = found[1].str() + ":" + found[2].str();
    return timedOut(text) ? "连接 " + where + " 超时" : "无法连接到 " + where;
}

// The English forms this program and libcurl give, one at a time; empty when none matches.
std::string known(std::string_view text) {
    struct Fixed {
        std::string_view english;
        std::string_view chinese;
    };
    // Texts matched by their beginning.
    static constexpr std::array kFixed{
        Fixed{"Empty reply from server", "服务器返回了空应答"},
        Fixed{"Recv failure: Connection reset by peer", "接收数据失败：连接被对方重置"},
        Fixed{"Recv failure", "接收数据失败"},
        Fixed{"Send failure", "发送数据失败"},
        Fixed{"Failed sending", "发送请求失败"},
        Fixed{"Weird server reply", "服务器的应答无法识别"},
        Fixed{"Unsupported HTTP version", "服务器的应答无法识别"},
        Fixed{"Invalid status line", "服务器的应答无法识别"},
        Fixed{"Unsupported proxy", "不支持的代理类型"},
        Fixed{"Proxy CONNECT aborted", "代理服务器中断了连接"},
        Fixed{"Couldn't connect to server", "无法连接到服务器"},
        Fixed{"Couldn't resolve host name", "无法解析主机名"},
        Fixed{"Couldn't resolve proxy name", "无法解析代理服务器的名称"},
        Fixed{"Login denied", "登录被拒绝"},
        Fixed{"stopped before the registry answered", "在备案查询系统应答前已停止"},
        Fixed{"stopped before the second query", "在第二次查询前已停止"},
        Fixed{"the HTTP client's callback failed", "内存不足"},
        Fixed{"out of memory", "内存不足"},
        Fixed{"the HTTP client could not be made", "无法创建 HTTP 客户端"},
        Fixed{"the HTTP client could not start", "HTTP 客户端无法启动"},
        Fixed{"the HTTP client failed", "HTTP 客户端出错"},
        Fixed{"the request could not be set up", "无法设置查询请求"},
        Fixed{"unknown error", "未知错误"},
        // SQLite's messages.
        Fixed{"file is not a database", "文件不是有效的数据库"},
        Fixed{"database is locked", "数据库被其他程序锁定"},
        Fixed{"database table is locked", "数据表被其他程序锁定"},
        Fixed{"database or disk is full", "数据库或磁盘已满"},
        Fixed{"attempt to write a readonly database", "数据库文件只读，无法写入"},
        Fixed{"unable to open database file", "无法打开数据库文件"},
        Fixed{"disk I/O error", "磁盘读写错误"},
        Fixed{"database disk image is malformed", "数据库文件已损坏"},
        Fixed{"string or blob too big", "数据过长"},
        Fixed{"no such table", "数据库中缺少数据表"},
        Fixed{"interrupted", "操作被中断"},
    };
    // Beginnings are tried in the array's order and the first wins, which is why "Recv failure:
    // Connection reset by peer" stands before the shorter "Recv failure" that would otherwise take
    // it.
    for (const Fixed& fixed : kFixed)
        if (startsWith(text, fixed.english))
            return std::string(fixed.chinese);

    if (std::string host = match(text, std::regex(R"re(^Could not resolve host: (\S+))re"), 1);
        !host.empty())
        return "无法解析主机名：" + host;
    if (std::string host = match(text, std::regex(R"re(^Could not resolve proxy: (\S+))re"), 1);
        !host.empty())
        return "无法解析代理服务器的名称：" + host;
    if (std::string failure = connectFailure(text); !failure.empty())
        return failure;
    // Tested before timedOut, which would also match it and give the generic connection timeout.
    if (startsWith(text, "Resolving timed out"))
        return "解析主机名超时";
    if (timedOut(text))
        return "连接超时";
    if (std::string seconds =
            match(text, std::regex(R"re(^no data from the registry for (\d+) ms)re"), 1);
        !seconds.empty()) {
        // The number is shown in seconds when it is whole: 3000 gives "3 秒", while 2500 stays
        // "2500 毫秒".
        const long ms = std::stol(seconds);
        const std::string shown = ms % 1000 == 0 ? std::to_string(ms / 1000) + " 秒"
                                                 : seconds + " 毫秒";
        return "连接超时：备案查询系统 " + shown + "内没有应答";
    }
    if (std::string code = match(text, std::regex(R"re(^Received HTTP code (\d+) from proxy)re"), 1);
        !code.empty())
        return "代理服务器拒绝了请求（" + code + "）";
    if (startsWith(text, "the proxy refused the request"))
        return "代理服务器拒绝了请求（407）";
    if (std::string code =
            match(text, std::regex(R"re(^the registry answered with status (\d+))re"), 1);
        !code.empty())
        return "备案查询系统返回了错误状态码 " + code;
    if (std::string bytes = match(text, std::regex(R"re(^the answer is longer than (\d+) bytes)re"), 1);
        !bytes.empty())
        return "应答超过 " + bytes + " 字节";
    if (std::string most = match(text, std::regex(R"re(^Maximum \((\d+)\) redirects)re"), 1);
        !most.empty())
        return "重定向次数过多（超过 " + most + " 次）";
    if (std::string why =
            match(text, std::regex(R"re(^the HTTP client library could not be loaded: (.*)$)re"), 1);
        !why.empty())
        return "无法加载 HTTP 客户端库（" + why + "）";
    if (std::string setting =
            match(text, std::regex(R"re(^the proxy setting "(.*)" is not a proxy address)re"), 1);
        !setting.empty())
        return "代理设置“" + setting + "”不是有效的代理地址";
    {
        static const std::regex pattern(R"re(^the proxy in (\S+) \("(.*)"\) is not)re");
        std::match_results<std::string_view::const_iterator> found;
        if (std::regex_search(text.begin(), text.end(), found, pattern))
            return "环境变量 " + found[1].str() + " 中的代理“" + found[2].str() +
                   "”不是 http://、https://、socks5:// 或 socks5h:// 代理地址";
    }
    // These loose substring tests come last so that every more specific form above wins; SOCKS is
    // tried before certificate, and certificate before SSL or TLS.
    if (contains(text, "SOCKS"))
        return "通过 SOCKS 代理连接失败";
    if (contains(text, "certificate"))
        return "服务器证书无法验证";
    if (contains(text, "SSL") || contains(text, "TLS"))
        return "加密连接（TLS）失败";
    return {};
}

// " (proxy SHOWN)" or " (proxy SHOWN from VARIABLE)" at the end of a query's reason.
std::pair<std::string_view, std::string> splitProxy(std::string_view text) {
    // The last " (proxy " is taken; 8 is its length and the extra 1 drops the closing bracket.
    // Example: "Empty reply from server (proxy p:8080 from HTTPS_PROXY)" splits into "Empty reply
    // from server" and a note naming p:8080 and HTTPS_PROXY; a text not ending in ")" keeps
    // everything with no note.
    const std::size_t at = text.rfind(" (proxy ");
    if (at == std::string_view::npos || !endsWith(text, ")"))
        return {text, {}};
    std::string_view named = text.substr(at + 8, text.size() - at - 9);
    std::string shown;
    if (const std::size_t from = named.rfind(" from "); from != std::string_view::npos)
        shown = "（代理 " + std::string(named.substr(0, from)) + "，取自环境变量 " +
                std::string(named.substr(from + 6)) + "）";
    else
        shown = "（代理 " + std::string(named) + "）";
    return {text.substr(0, at), std::move(shown)};
}

// nested is true for a piece cut out of a larger text; it only keeps an unknown English piece free
// of the error label.
std::string turn(std::string_view text, bool nested) {
    // A Chinese text with an English part in brackets at its end, or after its last colon.
    if (!isEnglish(text)) {
        // Example: "查询失败（Empty reply from server）" keeps its Chinese head, turns the bracketed
        // part through known and puts the brackets back around it.
        if (endsWith(text, kClose)) {
            const std::size_t open = text.rfind(kOpen);
            if (open != std::string_view::npos) {
                const std::string_view inner =
                    text.substr(open + kOpen.size(), text.size() - open - kOpen.size() - kClose.size());
                return turn(text.substr(0, open), true) + std::string(kOpen) + turn(inner, true) +
                       std::string(kClose);
            }
        }
        // Without a bracketed tail, only what follows the last full-width colon is turned; a
        // Chinese text with neither stays unchanged.
        if (const std::size_t colon = text.rfind(kColon); colon != std::string_view::npos)
            return std::string(text.substr(0, colon + kColon.size())) +
                   turn(text.substr(colon + kColon.size()), true);
        return std::string(text);
    }
    // The proxy note is put back only when known matches; otherwise the colon and fallback paths
    // below work on the whole text, note included.
    const auto [main, proxy] = splitProxy(text);
    if (std::string chinese = known(main); !chinese.empty())
        return chinese + proxy;
    // "ADDRESS：reason": the address stays as it is.
    if (const std::size_t colon = text.find(kColon); colon != std::string_view::npos)
        return std::string(text.substr(0, colon + kColon.size())) +
               turn(text.substr(colon + kColon.size()), true);
    // A name or a number stays as it is, and so does another party's own text quoted inside a
    // Chinese one (a robot's refusal); an unknown reason of our own says that it is one.
    if (!contains(text, " ") || nested)
        return std::string(text);
    return "错误：" + std::string(text);
}

} // namespace

// The entry point turns the reason at the top level, so an unknown English reason of several words
// gets the error label.
std::string ChineseReason(std::string_view reason) {
    return turn(reason, false);
}

} // namespace ardentia
