// The columns of an import table, the cut of its cells and the duplicate key.
#include "exchange/ImportSites.h"

#include "check/SiteAddress.h"

#include "exchange/SiteImport.h"
#include "store/SiteDataset.h"
#include "text/Error.h"
#include "text/Gbk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

namespace ardentia {

namespace {

// Bytes 0-32, the ideographic space and a byte-order mark at either end.
std::string_view TrimCell(std::string_view text) {
    static constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        if (static_cast<unsigned char>(text.front()) <= 32) {
            text.remove_prefix(1);
            changed = true;
        } else if (text.starts_with(kIdeographicSpace) || text.starts_with(kByteOrderMark)) {
            text.remove_prefix(3);
            changed = true;
        }
        if (text.empty())
            break;
        if (static_cast<unsigned char>(text.back()) <= 32) {
            text.remove_suffix(1);
            changed = true;
        } else if (text.ends_with(kIdeographicSpace) || text.ends_with(kByteOrderMark)) {
            text.remove_suffix(3);
            changed = true;
        }
    }
    return text;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The titles as they match: ASCII letters lower-cased (URL and url are one).
constexpr std::array<std::string_view, 7> kAddressTitles{"网站地址url", "网站地址", "网址",  "域名",
                                                         "url",         "address",  "domain"};
constexpr std::array<std::string_view, 4> kNameTitles{"网站名称", "名称", "name", "sitename"};

template <std::size_t N>
bool NamesColumn(const std::array<std::string_view, N>& titles, std::string_view cell) {
    const std::string key = AsciiLower(TrimCell(cell));
    return std::find(titles.begin(), titles.end(), key) != titles.end();
}

// The cell in column, or nullptr.
ImportCell* CellAt(ImportRow& row, std::uint32_t column) {
    const auto it = std::lower_bound(
        row.begin(), row.end(), column,
        [](const ImportCell& cell, std::uint32_t wanted) { return cell.column < wanted; });
    return it == row.end() || it->column != column ? nullptr : &*it;
}

// The cut of a cell's text, taken out of the cell: most cells need no cut and are moved.
std::string TakeCut(ImportCell& cell) {
    if (cell.text.size() <= kImportLineLimit)
        return std::move(cell.text);
    return CutImportCell(cell.text);
}

bool HoldsText(const ImportRow& row) {
    return std::any_of(row.begin(), row.end(),
                       [](const ImportCell& cell) { return !TrimCell(cell.text).empty(); });
}

} // namespace

std::string CutImportCell(std::string_view utf8) {
    // A GBK text is never longer than its UTF-8: most cells need no look at their characters.
    if (utf8.size() <= kImportLineLimit)
        return std::string(utf8);
    if (Utf8ToGbk(utf8).size() <= kImportLineLimit)
        return std::string(utf8);
    // Character by character, each as wide as its GBK text.
    std::size_t gbkBytes = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
        length = std::min(length, utf8.size() - i);
        const std::size_t width = length == 1 ? 1 : Utf8ToGbk(utf8.substr(i, length)).size();
        if (gbkBytes + width > kImportLineLimit)
            break;
        gbkBytes += width;
        i += length;
    }
    return std::string(utf8.substr(0, i));
}

ImportedSites SitesFromRows(ImportRows rows) {
    const auto first = std::find_if(rows.begin(), rows.end(), HoldsText);
    if (first == rows.end())
        throw Error("文件中没有任何数据");

    std::optional<std::uint32_t> nameColumn;
    std::optional<std::uint32_t> addressColumn;
    auto data = rows.begin();
    const bool header = std::any_of(first->begin(), first->end(), [](const ImportCell& cell) {
        return NamesColumn(kAddressTitles, cell.text) || NamesColumn(kNameTitles, cell.text);
    });
    if (header) {
        for (const ImportCell& cell : *first) {
            if (!addressColumn && NamesColumn(kAddressTitles, cell.text))
                addressColumn = cell.column;
            else if (!nameColumn && NamesColumn(kNameTitles, cell.text))
                nameColumn = cell.column;
        }
        if (!addressColumn) {
            std::string found;
            for (const ImportCell& cell : *first) {
                const std::string_view title = TrimCell(cell.text);
                if (title.empty())
                    continue;
                found += found.empty() ? "“" : "”、“";
                found += title;
            }
            throw Error(
                "标题行中没有网站地址列（找到的列：" + found +
                "”；网站地址列的标题应为 网站地址URL、网站地址、网址、域名、URL、address、url "
                "或 domain）");
        }
        data = first + 1;
    } else {
        std::uint32_t width = 0;
        for (const ImportRow& row : rows) {
            for (auto cell = row.rbegin(); cell != row.rend(); ++cell) {
                if (!TrimCell(cell->text).empty()) {
                    width = std::max(width, cell->column + 1);
                    break;
                }
            }
        }
        if (width <= 1) {
            addressColumn = 0;
        } else {
            nameColumn = 0;
            addressColumn = 1;
        }
        // Blank rows before the first one that holds anything are no rows of the list.
        data = first;
    }

    ImportedSites out;
    out.sites.reserve(static_cast<std::size_t>(rows.end() - data));
    for (auto row = data; row != rows.end(); ++row) {
        ImportCell* address = CellAt(*row, *addressColumn);
        if (!address || TrimCell(address->text).empty()) {
            ++out.emptyAddresses;
            continue;
        }
        ImportSite site;
        site.address = TakeCut(*address);
        ImportCell* name = nameColumn ? CellAt(*row, *nameColumn) : nullptr;
        site.name = !name || TrimCell(name->text).empty() ? site.address : TakeCut(*name);
        out.sites.push_back(std::move(site));
    }
    return out;
}

std::string ImportDuplicateKey(std::string_view address) {
    // The host a check would look up, so that "http://www.example.com/" and "www.example.com:80"
    // name one site; an address without a readable host keeps its own text.
    const SiteAddress read = ReadSiteHost(address);
    if (read.kind != HostKind::None)
        return read.host;
    return AsciiLower(TrimCell(address));
}

std::vector<bool> FindImportDuplicates(const SiteDataset& list,
                                       const std::vector<ImportSite>& sites) {
    std::unordered_set<std::string> seen;
    seen.reserve(static_cast<std::size_t>(list.rowCount()) + sites.size());
    for (int row = 0; row < list.rowCount(); ++row) {
        if (const auto address = list.value(row, SiteColumn::sitedesc)) {
            std::string key = ImportDuplicateKey(*address);
            if (!key.empty())
                seen.insert(std::move(key));
        }
    }
    std::vector<bool> duplicate(sites.size(), false);
    for (std::size_t i = 0; i < sites.size(); ++i) {
        std::string key = ImportDuplicateKey(sites[i].address);
        if (key.empty())
            continue;
        duplicate[i] = !seen.insert(std::move(key)).second;
    }
    return duplicate;
}

} // namespace ardentia
