#include "LocationFile.h"

#include "DataFileWriter.h"

#include <optional>
#include <unordered_map>

namespace ardentia::tools {

namespace {

// A text stored inline whose first byte is 1 or 2 would be read as a redirect; a text reached
// through a redirect is read as text whatever its first byte.
bool NeedsRedirect(const std::string& text) {
    return !text.empty() && (text[0] == 1 || text[0] == 2);
}

class Layout {
public:
    std::uint32_t AddRange(const LocationRange& range) {
        const std::string pairKey = range.country + '\0' + range.area;
        if (const auto found = m_locations.find(pairKey); found != m_locations.end())
            return m_writer.AddRecord(range.end, Redirect(1, found->second));

        // Known() may store a text apart, so the record's own offset is taken after it.
        const auto countryTarget = Known(range.country);
        const auto areaTarget = Known(range.area);
        const std::uint32_t locationOffset = m_writer.Offset() + 4;
        std::string location;
        std::uint32_t countryInline = 0;
        if (countryTarget) {
            location = Redirect(2, *countryTarget);
        } else {
            countryInline = locationOffset;
            location = Text(range.country);
        }
        std::uint32_t areaInline = 0;
        if (areaTarget) {
            location += Redirect(2, *areaTarget);
        } else {
            areaInline = locationOffset + static_cast<std::uint32_t>(location.size());
            location += Text(range.area);
        }
        const std::uint32_t record = m_writer.AddRecord(range.end, location);
        if (countryInline)
            m_texts.emplace(range.country, countryInline);
        if (areaInline)
            m_texts.emplace(range.area, areaInline);
        m_locations.emplace(pairKey, record + 4);
        return record;
    }

    void AddEntry(std::uint32_t start, std::uint32_t record) { m_writer.AddEntry(start, record); }
    std::string Finish() const { return m_writer.Finish(); }

private:
    // Offset to redirect to when the text should not be stored inline: a text seen before and
    // longer than a redirect, or one that must not stand inline (stored apart on first sight).
    std::optional<std::uint32_t> Known(const std::string& text) {
        if (const auto found = m_texts.find(text); found != m_texts.end() && text.size() + 1 > 4)
            return found->second;
        if (NeedsRedirect(text)) {
            const auto [it, added] = m_texts.emplace(text, 0);
            if (added)
                it->second = m_writer.AddBytes(Text(text));
            return it->second;
        }
        return std::nullopt;
    }

    DataFileWriter m_writer;
    std::unordered_map<std::string, std::uint32_t> m_texts;
    std::unordered_map<std::string, std::uint32_t> m_locations;
};

} // namespace

std::string BuildDataFile(const std::vector<LocationRange>& ranges) {
    if (ranges.empty())
        throw BuildError("no ranges to write");
    Layout layout;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const LocationRange& range = ranges[i];
        if (range.end < range.start)
            throw BuildError("range " + std::to_string(i + 1) + " ends before it starts");
        if (i > 0 && range.start <= ranges[i - 1].end)
            throw BuildError("range " + std::to_string(i + 1) +
                             " does not start after the end of the range before it");
        layout.AddEntry(range.start, layout.AddRange(range));
    }
    return layout.Finish();
}

} // namespace ardentia::tools
