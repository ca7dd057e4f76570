#include "check/RunNoticeBuilder.h"

#include "notify/NotifyAfterRun.h"
#include "store/SiteDataset.h"

#include <charconv>
#include <unordered_map>

namespace ardentia {

namespace {

std::int64_t idOf(const std::string& text) {
    std::int64_t id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id);
    return id;
}

FilingState stateOf(const FilingKey& key) {
    return {key.isRegister, key.licenceNo, key.sponsor};
}

// The filing a stored result leaves in the record, as its history row holds it.
FilingState stateAfter(const SiteCheckResult& result) {
    FilingState state;
    if (const std::string isRegister = result.isRegister(); !isRegister.empty())
        state.isRegister = isRegister;
    if (result.outcome == FilingOutcome::Filed && result.filed) {
        state.licenceNo = result.filed->licenceNo;
        state.sponsor = result.filed->sponsor;
    }
    return state;
}

NoticeEnding endingOf(BatchRunEnd end) {
    switch (end) {
    case BatchRunEnd::Stopped:
        return NoticeEnding::Stopped;
    case BatchRunEnd::GivenUp:
        return NoticeEnding::GivenUp;
    case BatchRunEnd::Failed:
        return NoticeEnding::Failed;
    case BatchRunEnd::NothingToCheck:
    case BatchRunEnd::Completed:
    case BatchRunEnd::AlreadyRunning:
        break;
    }
    return NoticeEnding::Completed;
}

} // namespace

void RunNoticeBuilder::begin(std::chrono::system_clock::time_point when) {
    m_notice = RunNotice{};
    m_notice.startedAt = LocalTimeText(when);
    m_notice.counts.noDomain = 0;
    m_failure.reset();
    m_backoffFailures = 0;
    m_lastQueryFailure.clear();
}

void RunNoticeBuilder::add(const SiteReport& report) {
    RunCounts& counts = m_notice.counts;
    ++counts.checked;
    switch (report.outcome) {
    case FilingOutcome::QueryFailed:
        ++counts.failed;
        m_lastQueryFailure = report.failure;
        break;
    case FilingOutcome::NotStored:
        ++counts.notStored;
        break;
    case FilingOutcome::NoDomain:
        counts.noDomain = counts.noDomain.value_or(0) + 1;
        break;
    case FilingOutcome::NotFiled:
        ++counts.notFiled;
        break;
    case FilingOutcome::Filed:
        // A result row: its status text decides, as the summary counts it.
        if (report.isRegister == "已备案")
            ++counts.filed;
        else if (report.isRegister == "未备案")
            ++counts.notFiled;
        break;
    }
    if (!report.changed)
        return;
    ++counts.changed;
    SiteChange change;
    change.id = idOf(report.siteId);
    change.sitedesc = report.address;
    change.domain = report.domain;
    if (report.before)
        change.before = stateOf(*report.before);
    change.after = stateAfter(report.result);
    m_notice.changes.push_back(std::move(change));
}

void RunNoticeBuilder::backedOff(int failures) {
    if (m_backoffFailures == 0)
        m_backoffFailures = failures;
}

void RunNoticeBuilder::failed(const std::string& why) {
    m_failure = why;
}

RunNotice RunNoticeBuilder::finish(BatchRunEnd end, const SiteDataset* names,
                                   std::chrono::system_clock::time_point when) {
    RunNotice notice = m_notice;
    if (notice.startedAt.empty())
        notice.startedAt = LocalTimeText(when);
    notice.endedAt = LocalTimeText(when);
    notice.ending = m_failure ? NoticeEnding::Failed : endingOf(end);
    if (m_failure)
        notice.problem = "批量检查失败：" + *m_failure;
    else if (end == BatchRunEnd::GivenUp)
        notice.problem = "注册查询持续失败，批量检查已中止。";
    else if (const int asked = notice.counts.checked - notice.counts.noDomain.value_or(0);
             asked > 0 && notice.counts.failed == asked)
        // Not one query answered: the registry, or the way to it, failed.
        notice.problem = "注册查询全部失败：" + std::to_string(asked) + " 个查询没有一个得到应答" +
                         (m_lastQueryFailure.empty() ? std::string()
                                                     : "（" + m_lastQueryFailure + "）");
    else if (m_backoffFailures > 0)
        notice.problem = "注册查询连续失败 " + std::to_string(m_backoffFailures) +
                         " 次，批量检查曾暂停等待后重试";

    if (names != nullptr && !notice.changes.empty() && names->isOpen()) {
        std::unordered_map<std::int64_t, int> rowOf;
        for (int row = 0; row < names->recordCount(); ++row)
            rowOf.emplace(names->idAt(row), row);
        for (SiteChange& change : notice.changes) {
            const auto found = rowOf.find(change.id);
            if (found == rowOf.end())
                continue;
            change.sitename =
                std::string(names->value(found->second, SiteColumn::sitename).value_or(""));
            if (const auto desc = names->value(found->second, SiteColumn::sitedesc))
                change.sitedesc = std::string(*desc);
        }
    }
    return notice;
}

} // namespace ardentia
