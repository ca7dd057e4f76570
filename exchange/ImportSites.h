#pragma once
// The sites an import file holds: which columns hold the name and the address, the cut of each
// cell, and the key by which a site already in the list is recognised.

#include "exchange/ImportRows.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

class SiteDataset;

struct ImportSite {
    std::string name;    // UTF-8; the address when the file gives no name
    std::string address; // UTF-8
};

struct ImportedSites {
    std::vector<ImportSite> sites;
    std::size_t emptyAddresses = 0; // rows skipped because their address was empty
};

// Gathers the sites of a table from its rows as a reader hands them over, keeping of each row
// only its name and address. A first row naming a column of the address (网站地址URL, 网站地址,
// 网址, 域名, URL, address, url, domain) or of the name (网站名称, 名称, name, sitename) is a
// header; names are matched trimmed, ASCII letters in any case. Without a header a table of one
// column holds addresses, a wider one the name in its first column and the address in its second.
// Other columns are ignored. Blank rows (no cell holding more than blanks) are passed over; rows
// that hold something but no address are skipped and counted. Error, as soon as it is read, for a
// header that names no address column (the columns it names are listed); from finish() when no
// row holds anything.
class ImportSiteCollector : public ImportRowSink {
public:
    void row(ImportRow& row) override;
    // The sites gathered, once the last row has been read.
    ImportedSites finish();

private:
    enum class Layout { Unknown, Header, Plain };
    Layout m_layout = Layout::Unknown;
    std::uint32_t m_nameColumn = 0;
    std::uint32_t m_addressColumn = 0;
    bool m_hasNameColumn = false;
    // Without a header: the first and second cells of each row that holds anything (in name and
    // address), and the width of the table, known only at its end.
    std::uint32_t m_width = 0;
    ImportedSites m_out;
};

// The sites of a table's rows (whose texts are moved into the sites), as ImportSiteCollector
// gathers them.
ImportedSites SitesFromRows(ImportRows rows);

// The key by which two addresses name the same site: the host as the address is read for a check
// (scheme, user, port and path dropped, lower-cased, international names in Unicode), or the
// address trimmed and ASCII lower-cased where it has no readable host. Empty for an empty
// address, which is never a duplicate.
std::string ImportDuplicateKey(std::string_view address);

// For each site, whether its address's key is already held by a record of the list (its
// sitedesc, the pending record included) or by an earlier site of the same import.
std::vector<bool> FindImportDuplicates(const SiteDataset& list,
                                       const std::vector<ImportSite>& sites);

} // namespace ardentia
