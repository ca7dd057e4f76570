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
#include <functional>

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

namespace {

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The key of the addresses most lists hold, without the host reader's IDNA work: a plain host
// name of ASCII labels, and labels of ASCII letters and digits with the common Chinese characters
// (U+4E00 to U+9FA5, which IDNA 2008 takes as they are and UTS #46 leaves unchanged), after an
// optional scheme or "//" and before an optional path. For those, the host reader's host is the
// name lower-cased: nullopt sends every other address (user names, ports, literals, A-labels,
// other characters, names near a length limit) to the reader itself.
std::optional<std::string> PlainHostKey(std::string_view address) {
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= 32)
        address.remove_prefix(1);
    while (!address.empty() && static_cast<unsigned char>(address.back()) <= 32)
        address.remove_suffix(1);
    // An ideographic space the reader would trim is no character of a plain name: it goes to the
    // reader below.
    if (address.empty())
        return std::nullopt;
    std::size_t letters = 0;
    while (letters < address.size() && (address[letters] | 0x20) >= 'a' &&
           (address[letters] | 0x20) <= 'z')
        ++letters;
    if (letters > 0 && address.substr(letters, 3) == "://")
        address.remove_prefix(letters + 3);
    else if (address.starts_with("//"))
        address.remove_prefix(2);
    std::string_view host = address.substr(0, address.find_first_of("/\\?#"));
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty())
        return std::nullopt;

    std::string key;
    key.reserve(host.size());
    // The label in hand: its ASCII bytes, its Chinese characters, where it starts in key.
    std::size_t ascii = 0, chinese = 0, labelStart = 0, asciiFormLength = 0;
    const auto endLabel = [&] {
        if (ascii + chinese == 0 || ascii > 63)
            return false;
        // A label's A-label form is "xn--", its ASCII, "-" and at most seven digits a
        // character: well inside 63 bytes, as the name inside 253, or the reader decides.
        const std::size_t form = chinese == 0 ? ascii : 5 + ascii + 7 * chinese;
        if (form > 63)
            return false;
        asciiFormLength += form + 1;
        const std::string_view label = std::string_view(key).substr(labelStart);
        if (label.size() >= 4 && label[2] == '-' && label[3] == '-')
            return false; // "xn--" and other reserved forms
        if (chinese > 0 && label.find_first_of("-_") != std::string_view::npos)
            return false;
        return true;
    };
    for (std::size_t i = 0; i < host.size();) {
        const auto c = static_cast<unsigned char>(host[i]);
        if (c == '.') {
            if (!endLabel())
                return std::nullopt;
            key += '.';
            ascii = chinese = 0;
            labelStart = key.size();
            ++i;
        } else if (c < 0x80) {
            if (!IsAsciiAlnum(c) && c != '-' && c != '_')
                return std::nullopt;
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            ++ascii;
            ++i;
        } else {
            if (host.size() - i < 3 || c < 0xE4 || c > 0xE9)
                return std::nullopt;
            const auto c1 = static_cast<unsigned char>(host[i + 1]);
            const auto c2 = static_cast<unsigned char>(host[i + 2]);
            if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80)
                return std::nullopt;
            const std::uint32_t code = (c & 0x0Fu) << 12 | (c1 & 0x3Fu) << 6 | (c2 & 0x3Fu);
            if (code < 0x4E00 || code > 0x9FA5)
                return std::nullopt;
            key.append(host.substr(i, 3));
            ++chinese;
            i += 3;
        }
    }
    if (!endLabel() || asciiFormLength - 1 > 253)
        return std::nullopt;
    // A last label that starts with a digit may make the name an IPv4 literal.
    const unsigned char last = static_cast<unsigned char>(key[labelStart]);
    if (last >= '0' && last <= '9')
        return std::nullopt;
    return key;
}

} // namespace

std::string ImportDuplicateKey(std::string_view address) {
    if (auto plain = PlainHostKey(address))
        return std::move(*plain);
    // The host a check would look up, so that "http://www.example.com/" and "www.example.com:80"
    // name one site; an address without a readable host keeps its own text.
    const SiteAddress read = ReadSiteHost(address);
    if (read.kind != HostKind::None)
        return read.host;
    return AsciiLower(TrimCell(address));
}

namespace {

// A set of keys by open addressing over one array of indices: one allocation, not one a key.
class KeySet {
public:
    explicit KeySet(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected * 2)
            size <<= 1;
        m_slots.assign(size, kEmpty);
        m_hashes.assign(size, 0);
    }
    // Whether the key was new (it is kept then).
    bool insert(std::string&& key) {
        const std::size_t hash = std::hash<std::string_view>{}(key);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            if (m_slots[i] == kEmpty) {
                if ((m_keys.size() + 1) * 2 > m_slots.size()) {
                    grow();
                    return insert(std::move(key));
                }
                m_slots[i] = static_cast<std::uint32_t>(m_keys.size());
                m_hashes[i] = hash;
                m_keys.push_back(std::move(key));
                return true;
            }
            if (m_hashes[i] == hash && m_keys[m_slots[i]] == key)
                return false;
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    void grow() {
        std::vector<std::uint32_t> slots(m_slots.size() * 2, kEmpty);
        std::vector<std::size_t> hashes(slots.size(), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t old = 0; old < m_slots.size(); ++old) {
            if (m_slots[old] == kEmpty)
                continue;
            std::size_t i = m_hashes[old] & mask;
            while (slots[i] != kEmpty)
                i = (i + 1) & mask;
            slots[i] = m_slots[old];
            hashes[i] = m_hashes[old];
        }
        m_slots = std::move(slots);
        m_hashes = std::move(hashes);
    }
    std::vector<std::uint32_t> m_slots;
    std::vector<std::size_t> m_hashes;
    std::vector<std::string> m_keys;
};

} // namespace

std::vector<bool> FindImportDuplicates(const SiteDataset& list,
                                       const std::vector<ImportSite>& sites) {
    KeySet seen(static_cast<std::size_t>(list.rowCount()) + sites.size());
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
        duplicate[i] = !seen.insert(std::move(key));
    }
    return duplicate;
}

} // namespace ardentia
