#pragma once
// The alert's message: a title and its lines, in Chinese, made from a run's notice, and the forms
// the channels send it in (plain text, markdown, the webhook's JSON), cut to a channel's limit.

#include "notify/RunNotice.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

struct NoticeText {
    std::string title;
    std::vector<std::string> lines;
};

// At most so many lines of changed sites; then one line says how many more.
inline constexpr std::size_t kMostChangeLines = 50;

// How the texts that come from outside (site names and addresses, the registry's texts, the
// reasons of failures) go into the lines: as they are, or escaped for markdown, so that they show
// as text and add no link or formatting.
enum class NoticeStyle { Plain, Markdown };

// "Ardentia：N 个网站的备案情况发生变化" (or the problem's title, or the run's end), one line a
// changed site "名称（domain）：已备案 京ICP备… → 未备案", the problem, the run's figures.
NoticeText ComposeNotice(const RunNotice& notice, NoticeStyle style = NoticeStyle::Plain);

// The text with every character markdown gives a meaning to (ASCII punctuation of emphasis,
// links, headings, lists, code, tables, HTML and entities) escaped with a backslash.
std::string MarkdownEscaped(std::string_view text);
// The test message: the title "Ardentia：测试通知" and when it was sent.
NoticeText ComposeTestNotice(std::string_view sentAt);

// The problem as the message tells it: the notice's own text, or one for an ending that went
// wrong; empty when nothing went wrong.
std::string ProblemText(const RunNotice& notice);

// The title, a blank line and the lines.
std::string PlainText(const NoticeText& text);
// The title as a heading and the lines as paragraphs (lineBreak between them).
std::string MarkdownText(const NoticeText& text, std::string_view lineBreak);

// At most mostBytes of the UTF-8 text, never ending inside a character; a text that had to be
// cut ends with "…" (within the limit).
std::string CutUtf8(std::string_view text, std::size_t mostBytes);

// The webhook's JSON object: program, run (started_at, ended_at, ending, counts), changes (id,
// sitename, sitedesc, domain, before, after) and, when the run went wrong, problem. test: a test
// message (it says "test": true).
std::string WebhookJson(const RunNotice& notice, bool test = false);

} // namespace ardentia
