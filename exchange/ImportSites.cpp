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
    CutImportCellText(cell.text);
    return std::move(cell.text);
}

bool HoldsText(const ImportRow& row) {
    return std::any_of(row.begin(), row.end(),
                       [](const ImportCell& cell) { return !TrimCell(cell.text).empty(); });
}

} // namespace

void ImportSiteCollector::row(ImportRow& row) {
    if (!HoldsText(row))
        return;
    if (m_layout == Layout::Unknown) {
        const bool header = std::any_of(row.begin(), row.end(), [](const ImportCell& cell) {
            return NamesColumn(kAddressTitles, cell.text) || NamesColumn(kNameTitles, cell.text);
        });
        if (!header) {
            m_layout = Layout::Plain;
        } else {
            bool hasAddress = false;
            for (const ImportCell& cell : row) {
                if (!hasAddress && NamesColumn(kAddressTitles, cell.text)) {
                    m_addressColumn = cell.column;
                    hasAddress = true;
                } else if (!m_hasNameColumn && NamesColumn(kNameTitles, cell.text)) {
                    m_nameColumn = cell.column;
                    m_hasNameColumn = true;
                }
            }
            if (!hasAddress) {
                std::string found;
                for (const ImportCell& cell : row) {
                    const std::string_view title = TrimCell(cell.text);
                    if (title.empty())
                        continue;
                    found += found.empty() ? "“" : "”、“";
                    found += title;
                }
                throw Error("标题行中没有网站地址列（找到的列：" + found +
                            "”；网站地址列的标题应为 网站地址URL、网站地址、网址、域名、URL、"
                            "address、url 或 domain）");
            }
            m_layout = Layout::Header;
            return;
        }
    }
    if (m_layout == Layout::Header) {
        ImportCell* address = CellAt(row, m_addressColumn);
        if (!address || TrimCell(address->text).empty()) {
            ++m_out.emptyAddresses;
            return;
        }
        ImportSite site;
        site.address = TakeCut(*address);
        ImportCell* name = m_hasNameColumn ? CellAt(row, m_nameColumn) : nullptr;
        site.name = !name || TrimCell(name->text).empty() ? site.address : TakeCut(*name);
        m_out.sites.push_back(std::move(site));
        return;
    }
    // Without a header the table's width decides at its end which cell is the address: keep the
    // first two cells, as name and address for now.
    for (auto cell = row.rbegin(); cell != row.rend(); ++cell) {
        if (!TrimCell(cell->text).empty()) {
            m_width = std::max(m_width, cell->column + 1);
            break;
        }
    }
    ImportSite site;
    if (ImportCell* first = CellAt(row, 0))
        site.name = TakeCut(*first);
    if (ImportCell* second = CellAt(row, 1))
        site.address = TakeCut(*second);
    m_out.sites.push_back(std::move(site));
}

ImportedSites ImportSiteCollector::finish() {
    if (m_layout == Layout::Unknown)
        throw Error("文件中没有任何数据");
    if (m_layout == Layout::Plain) {
        if (m_width <= 1) {
            // One column: the addresses (every row kept holds its text there).
            for (ImportSite& site : m_out.sites)
                site.address = site.name;
        } else {
            std::size_t kept = 0;
            for (ImportSite& site : m_out.sites) {
                if (TrimCell(site.address).empty()) {
                    ++m_out.emptyAddresses;
                    continue;
                }
                if (TrimCell(site.name).empty())
                    site.name = site.address;
                if (&m_out.sites[kept] != &site)
                    m_out.sites[kept] = std::move(site);
                ++kept;
            }
            m_out.sites.resize(kept);
        }
    }
    return std::move(m_out);
}

ImportedSites SitesFromRows(ImportRows rows) {
    ImportSiteCollector collector;
    for (ImportRow& row : rows)
        collector.row(row);
    return collector.finish();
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
