/*
 * Reads the country and operator CSV files of numeric IPv4 ranges and merges them into ranges that
 * cover the whole IPv4 space, each with one country text and one area text. ReadRows checks each
 * data set's rows and lets a callback intern each row's GBK text in a TextTable. A Coverage then
 * flattens the overlapping rows into runs that each carry one text id. MergeOpenData walks both
 * run maps in step, starting a range wherever either id changes and joining neighbours whose texts
 * match. ReadCountryNames supplies the code-to-Chinese-name map that the country callback looks
 * names up in.
 */
#include "OpenData.h"

#include "DataFileWriter.h"
#include "GettextCatalog.h"
#include "text/Gbk.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace ardentia::tools {

namespace {

// One past the highest IPv4 address, 2^32, held in 64 bits so that exclusive range ends and the
// closing run key both fit.
constexpr std::uint64_t kAddressSpaceEnd = std::uint64_t{1} << 32;
// Text id of no text: TextTable gives it to an empty text, and Coverage gives it to addresses that
// no row covers.
constexpr int kNoText = -1;

// Codes the data sets use that ISO 3166-1 does not assign.
const std::map<std::string, std::string> kExtraCountryNames = {
    {"XK", "科索沃"},
};

// Fields of one CSV line; a quoted field may hold commas and doubled quotes.
std::vector<std::string> SplitCsvLine(std::string_view line) {
    // Starts with one empty field, so an empty line yields one field and a trailing comma adds an
    // empty last field. Example: a,"b,""c""" gives a and b,"c".
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::uint32_t ParseAddress(const std::string& text, const std::string& where) {
    std::uint64_t value = 0;
    // Only a whole field of decimal digits below 2^32 passes: an empty field, a sign or trailing
    // characters fail from_chars or the end check, and parsing into 64 bits lets values of 2^32
    // and above be rejected by the range test.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value >= kAddressSpaceEnd)
        throw BuildError(where + ": \"" + text + "\" is not an IPv4 address number");
    return static_cast<std::uint32_t>(value);
}

struct Row {
    std::uint32_t start;
    std::uint32_t end;
    int text;
};

// Which text covers each address: runs keyed by their first address, the last run ending at
// the end of the address space. Narrower ranges are painted last, so they win where ranges
// overlap.
class Coverage {
public:
    explicit Coverage(std::vector<Row> rows) {
        // Widest rows come first, so each narrower row is painted over the wider ones it sits in.
        // The sort is stable, so among rows of equal width the later row in the file wins. The
        // width end - start cannot wrap, since ReadRows rejects end < start.
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return a.end - a.start > b.end - b.start;
        });
        for (const Row& row : rows)
            Paint(row.start, std::uint64_t{row.end} + 1, row.text);
    }

    const std::map<std::uint64_t, int>& Runs() const { return m_runs; }

private:
    // Makes a run boundary at at, copying the text of the run that contains it. The key 0 means
    // upper_bound never returns begin, and at 2^32 the closing key is found itself, so nothing is
    // added.
    void Split(std::uint64_t at) {
        auto it = std::prev(m_runs.upper_bound(at));
        if (it->first != at)
            m_runs.emplace_hint(std::next(it), at, it->second);
    }

    // Gives [start, end) the text, with end exclusive: after both splits, the run at start takes
    // the text and every boundary strictly inside is erased. Example: on {0:none, 2^32:none},
    // Paint(10, 20, 5) yields {0:none, 10:5, 20:none, 2^32:none}. The closing key is never erased,
    // because end is at most 2^32.
    void Paint(std::uint64_t start, std::uint64_t end, int text) {
        Split(start);
        Split(end);
        const auto first = m_runs.find(start);
        first->second = text;
        m_runs.erase(std::next(first), m_runs.find(end));
    }

    // The whole space starts uncovered; the key 2^32 closes the last run and is never a run
    // itself.
    std::map<std::uint64_t, int> m_runs{{0, kNoText}, {kAddressSpaceEnd, kNoText}};
};

// Reads rows of a numeric IPv4 CSV; text(fields) names the row's text by its number in texts.
template <typename TextOf>
std::vector<Row> ReadRows(const std::string& path, std::size_t minFields, TextOf textOf) {
    std::ifstream in(path);
    if (!in)
        throw BuildError(path + ": cannot be read");
    std::vector<Row> rows;
    std::string line;
    // Line numbers also count skipped empty lines, so messages name each line by its number in the
    // file.
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        // Drops the CR of a CRLF line so that it does not end up in the last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::string where = path + ":" + std::to_string(number);
        const std::vector<std::string> fields = SplitCsvLine(line);
        if (fields.size() < minFields)
            throw BuildError(where + ": expected " + std::to_string(minFields) + " fields");
        Row row{ParseAddress(fields[0], where), ParseAddress(fields[1], where), kNoText};
        if (row.end < row.start)
            throw BuildError(where + ": the range ends before it starts");
        // The callback runs only for rows whose addresses passed the checks, so the summary counts
        // only accepted rows.
        row.text = textOf(fields);
        rows.push_back(row);
    }
    return rows;
}

// Numbers distinct texts in the order they are first seen.
class TextTable {
public:
    int Id(const std::string& text) {
        // Empty texts get no id, so they read back as the shared empty string.
        if (text.empty())
            return kNoText;
        // emplace keeps the first id of a repeated text; a new text gets the next index into
        // m_texts.
        const auto [it, added] = m_ids.emplace(text, static_cast<int>(m_texts.size()));
        if (added)
            m_texts.push_back(text);
        return it->second;
    }
    const std::string& Text(int id) const { return id == kNoText ? m_empty : m_texts[id]; }

private:
    std::unordered_map<std::string, int> m_ids;
    std::vector<std::string> m_texts;
    std::string m_empty;
};

} // namespace

std::unordered_map<std::string, std::string> ReadCountryNames(const std::string& isoJsonPath,
                                                              const std::string& zhCatalogPath) {
    const auto translations = ReadGettextCatalog(zhCatalogPath);
    std::ifstream in(isoJsonPath);
    if (!in)
        throw BuildError(isoJsonPath + ": cannot be read");
    std::unordered_map<std::string, std::string> names;
    try {
        const nlohmann::json document = nlohmann::json::parse(in);
        for (const auto& country : document.at("3166-1")) {
            const std::string code = country.at("alpha_2").get<std::string>();
            std::string name = country.at("name").get<std::string>();
            // The common name is used only when the catalog translates it. Otherwise the formal
            // name is translated, or kept as it is where the catalog has no entry for it.
            if (country.contains("common_name")) {
                const std::string common = country.at("common_name").get<std::string>();
                if (translations.contains(common))
                    name = common;
            }
            const auto translated = translations.find(name);
            // emplace keeps the first entry for a code that appears twice.
            names.emplace(code, translated != translations.end() ? translated->second : name);
        }
    } catch (const nlohmann::json::exception& e) {
        // Missing keys and wrong types also throw json exceptions from at and get, so every
        // malformed document is reported with the file's path.
        throw BuildError(isoJsonPath + ": " + e.what());
    }
    // These are added after the JSON with emplace, so a code that the JSON does name keeps its
    // JSON name.
    for (const auto& [code, name] : kExtraCountryNames)
        names.emplace(code, name);
    return names;
}

std::vector<LocationRange>
MergeOpenData(const std::string& countryCsvPath, const std::string& operatorCsvPath,
              const std::unordered_map<std::string, std::string>& countryNames,
              OpenDataSummary& summary) {
    TextTable countries;
    const Coverage countryCoverage(
        ReadRows(countryCsvPath, 3, [&](const std::vector<std::string>& f) {
            std::string name;
            // A code with no name becomes its own text, and it is listed once in the summary
            // however many rows use it.
            if (const auto found = countryNames.find(f[2]); found != countryNames.end()) {
                name = found->second;
            } else {
                name = f[2];
                if (std::find(summary.unnamedCodes.begin(), summary.unnamedCodes.end(), name) ==
                    summary.unnamedCodes.end())
                    summary.unnamedCodes.push_back(name);
            }
            ++summary.countryRows;
            // Texts are interned after conversion to GBK, so ids and the texts they read back are
            // GBK.
            return countries.Id(Utf8ToGbk(name));
        }));
    TextTable operators;
    const Coverage operatorCoverage(
        ReadRows(operatorCsvPath, 4, [&](const std::vector<std::string>& f) {
            ++summary.operatorRows;
            // The operator name is the fourth field; an empty one gets no text.
            return operators.Id(Utf8ToGbk(f[3]));
        }));

    // Walk both coverages at once; a new range starts wherever either text changes.
    std::vector<LocationRange> ranges;
    auto country = countryCoverage.Runs().begin();
    auto op = operatorCoverage.Runs().begin();
    std::uint64_t at = 0;
    // The walk begins at address 0 and ends at 2^32, so the ranges cover the whole space with no
    // gaps.
    while (at < kAddressSpaceEnd) {
        // Each iterator points at the run that holds at; the closing key 2^32 guarantees both have
        // a successor while at < 2^32. Example: country runs {0:A, 100:B} and operator runs {0:X,
        // 50:Y} give 0-49 A/X, 50-99 A/Y, then 100 to the end B/Y.
        const std::uint64_t next = std::min(std::next(country)->first, std::next(op)->first);
        const std::string& countryText = countries.Text(country->second);
        const std::string& areaText = operators.Text(op->second);
        // Adjacent runs can carry equal texts, for instance where a narrow row has the same text
        // as the wide row around it. Such runs are joined into one range.
        if (!ranges.empty() && ranges.back().country == countryText &&
            ranges.back().area == areaText) {
            // next is at most 2^32, so next - 1 always fits in 32 bits.
            ranges.back().end = static_cast<std::uint32_t>(next - 1);
        } else {
            ranges.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(next - 1),
                              countryText, areaText});
        }
        at = next;
        // Both iterators advance when both runs end at the same address.
        if (std::next(country)->first == at)
            ++country;
        if (std::next(op)->first == at)
            ++op;
    }
    return ranges;
}

} // namespace ardentia::tools
