/*
 * Turns the summary of a batch run into alert texts: ComposeNotice builds a title and lines in
 * plain or Markdown style, PlainText and MarkdownText join them into one message, CutUtf8 shortens
 * a message to a byte limit, and WebhookJson renders the same run as JSON. Texts taken from the
 * site list pass through OneLine, and in Markdown style also through MarkdownEscaped, before they
 * are placed in a line. ProblemText picks the problem message that both the text and the JSON
 * forms use.
 */
#include "notify/NoticeMessage.h"

#include <nlohmann/json.hpp>

namespace ardentia {
namespace {

// A text from the site list on one line: control characters become blanks.
std::string OneLine(std::string_view text) {
    // Bytes of 0x80 and above are kept, so multi-byte UTF-8 characters pass through intact.
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return line;
}

// A text from outside on one line, in the message's style.
std::string Shown(std::string_view text, NoticeStyle style) {
    const std::string line = OneLine(text);
    return style == NoticeStyle::Markdown ? MarkdownEscaped(line) : line;
}

// No state gives 未检查过, and a missing or empty isRegister gives 无结果. A non-empty licence number is
// appended after a space, so the registration text "X" with licence "L" reads "X L".
std::string FilingShown(const std::optional<FilingState>& state, NoticeStyle style) {
    if (!state)
        return "未检查过";
    std::string text = state->isRegister && !state->isRegister->empty()
                           ? Shown(*state->isRegister, style)
                           : std::string("无结果");
    if (state->licenceNo && !state->licenceNo->empty())
        text += " " + Shown(*state->licenceNo, style);
    return text;
}

std::string EndingShown(NoticeEnding ending) {
    switch (ending) {
    case NoticeEnding::Completed:
        return "已完成";
    case NoticeEnding::Stopped:
        return "已停止";
    case NoticeEnding::CutOff:
        return "未检查完";
    case NoticeEnding::GivenUp:
        return "已放弃";
    case NoticeEnding::Failed:
        return "未能完成";
    }
    // Reached only for a value outside the five named endings; unlike NoticeEndingName, which
    // falls back to "failed", this gives an empty string.
    return {};
}

std::string FiguresLine(const RunCounts& counts) {
    std::string line = "共检查 " + std::to_string(counts.checked) + " 个网站：已备案 " +
                       std::to_string(counts.filed) + " 个，未备案 " +
                       std::to_string(counts.notFiled) + " 个，查询失败 " +
                       std::to_string(counts.failed) + " 个，未保存 " +
                       std::to_string(counts.notStored) + " 个";
    // The no-domain figure appears only when the run counted it; otherwise it is left out rather
    // than shown as 0.
    if (counts.noDomain)
        line += "，无域名 " + std::to_string(*counts.noDomain) + " 个";
    line += "，备案情况变化 " + std::to_string(counts.changed) + " 个";
    return line;
}

// An absent text becomes JSON null, so its key is still written.
nlohmann::ordered_json OptionalJson(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// No state gives null; otherwise all three keys are written, each one null when its value is
// absent.
nlohmann::ordered_json FilingJson(const std::optional<FilingState>& state) {
    if (!state)
        return nullptr;
    nlohmann::ordered_json json;
    json["is_register"] = OptionalJson(state->isRegister);
    json["licence_no"] = OptionalJson(state->licenceNo);
    json["sponsor"] = OptionalJson(state->sponsor);
    return json;
}

} // namespace

const char* NoticeEndingName(NoticeEnding ending) {
    switch (ending) {
    case NoticeEnding::Completed:
        return "completed";
    case NoticeEnding::Stopped:
        return "stopped";
    case NoticeEnding::CutOff:
        return "cut_off";
    case NoticeEnding::GivenUp:
        return "given_up";
    case NoticeEnding::Failed:
        return "failed";
    }
    return "failed";
}

// A non-empty explicit problem wins and is flattened to one line. Without one, only GivenUp and
// Failed get a fixed message; any other ending gives an empty string, which the callers here take
// as no problem.
std::string ProblemText(const RunNotice& notice) {
    if (notice.problem && !notice.problem->empty())
        return OneLine(*notice.problem);
    if (notice.ending == NoticeEnding::GivenUp)
        return "注册查询连续失败，批量检查已放弃";
    if (notice.ending == NoticeEnding::Failed)
        return "批量检查未能完成";
    return {};
}

std::string MarkdownEscaped(std::string_view text) {
    // Every character of this set gets a backslash before it, so "a.b(1)" becomes "a\.b\(1\)"; the
    // reserve allows for about one escape in every four characters.
    static constexpr std::string_view kMeaningful = "\\`*_{}[]()#+-.!|<>~&=";
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        if (kMeaningful.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// The title names the changes first, then a problem, and only otherwise the ending; when a run has
// both changes and a problem, the problem still appears in a line below.
NoticeText ComposeNotice(const RunNotice& notice, NoticeStyle style) {
    NoticeText text;
    const std::string problem = ProblemText(notice);
    if (!notice.changes.empty())
        text.title =
            "Ardentia：" + std::to_string(notice.changes.size()) + " 个网站的备案情况发生变化";
    else if (!problem.empty())
        text.title = "Ardentia：批量检查出现问题";
    else
        text.title = "Ardentia：批量检查" + EndingShown(notice.ending) + "，备案情况没有变化";

    // At most kMostChangeLines changes are listed; when there are more, a single line gives the
    // number left out, changes.size() - kMostChangeLines.
    for (std::size_t i = 0; i < notice.changes.size() && i < kMostChangeLines; ++i) {
        const SiteChange& change = notice.changes[i];
        text.lines.push_back(Shown(change.sitename, style) + "（" + Shown(change.domain, style) +
                             "）：" + FilingShown(change.before, style) + " → " +
                             FilingShown(change.after, style));
    }
    if (notice.changes.size() > kMostChangeLines)
        text.lines.push_back("……另有 " + std::to_string(notice.changes.size() - kMostChangeLines) +
                             " 个网站");
    if (!problem.empty())
        text.lines.push_back("问题：" + Shown(problem, style));
    text.lines.push_back(FiguresLine(notice.counts));
    // startedAt and endedAt are inserted as given, without escaping, in either style.
    text.lines.push_back("开始 " + notice.startedAt + "，结束 " + notice.endedAt + "（" +
                         EndingShown(notice.ending) + "）");
    return text;
}

// Fixed texts plus sentAt as given, the same in both styles.
NoticeText ComposeTestNotice(std::string_view sentAt) {
    return {
        "Ardentia：测试通知",
        {"这是一条测试通知：收到它说明此通知渠道设置正确。", "发送时间 " + std::string(sentAt)}};
}

// Title, then a blank line only when there are lines, then the lines; each line, the last one
// included, ends in LF.
std::string PlainText(const NoticeText& text) {
    std::string plain = text.title + "\n";
    if (!text.lines.empty())
        plain += "\n";
    for (const std::string& line : text.lines)
        plain += line + "\n";
    return plain;
}

// The caller chooses the separator; it goes between the heading and each line, never after the
// last one.
std::string MarkdownText(const NoticeText& text, std::string_view lineBreak) {
    std::string markdown = "### " + text.title;
    for (const std::string& line : text.lines) {
        markdown += lineBreak;
        markdown += line;
    }
    return markdown;
}

// Keeps text that fits; otherwise the ellipsis's bytes are reserved and the cut moves back off
// UTF-8 continuation bytes, so no character is split and the result never exceeds mostBytes. With
// mostBytes 8 and a three-byte ellipsis, the cut starts at 5; if byte 5 continues a character that
// began at byte 3, the result is bytes 0 to 2 plus the ellipsis, 6 bytes. A limit too small even
// for the ellipsis gives an empty string.
std::string CutUtf8(std::string_view text, std::size_t mostBytes) {
    if (text.size() <= mostBytes)
        return std::string(text);
    static constexpr std::string_view kEllipsis = "…";
    if (mostBytes < kEllipsis.size())
        return {};
    std::size_t cut = mostBytes - kEllipsis.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

// ordered_json keeps keys in insertion order: program, test, run, changes, problem. test is
// written only for a test send, no_domain only when it was counted, and problem only when it is
// non-empty; changes is always an array, empty when nothing changed. dump(-1) gives compact JSON
// on a single line.
std::string WebhookJson(const RunNotice& notice, bool test) {
    nlohmann::ordered_json json;
    json["program"] = "Ardentia";
    if (test)
        json["test"] = true;
    nlohmann::ordered_json counts;
    counts["checked"] = notice.counts.checked;
    counts["filed"] = notice.counts.filed;
    counts["not_filed"] = notice.counts.notFiled;
    counts["failed"] = notice.counts.failed;
    counts["not_stored"] = notice.counts.notStored;
    if (notice.counts.noDomain)
        counts["no_domain"] = *notice.counts.noDomain;
    counts["changed"] = notice.counts.changed;
    json["run"] = {{"started_at", notice.startedAt},
                   {"ended_at", notice.endedAt},
                   {"ending", NoticeEndingName(notice.ending)},
                   {"counts", counts}};
    json["changes"] = nlohmann::ordered_json::array();
    for (const SiteChange& change : notice.changes) {
        nlohmann::ordered_json one;
        one["id"] = change.id;
        one["sitename"] = change.sitename;
        one["sitedesc"] = change.sitedesc;
        one["domain"] = change.domain;
        one["before"] = FilingJson(change.before);
        one["after"] = FilingJson(change.after);
        json["changes"].push_back(std::move(one));
    }
    if (const std::string problem = ProblemText(notice); !problem.empty())
        json["problem"] = problem;
    // Texts from the list that are not valid UTF-8 are passed with replacement characters rather
    // than failing the whole message.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace ardentia
