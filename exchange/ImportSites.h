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

// The sites of a table's rows (whose texts are moved into the sites). A first row naming a column
// of the address (网站地址URL, 网站地址, 网址, 域名, URL, address, url, domain) or of the name
// (网站名称, 名称, name, sitename) is a header; names are matched trimmed, ASCII letters in any
// case. Without a header a table of one column holds addresses, a wider one the name in its first
// column and the address in its second. Other columns are ignored; rows whose address is empty (or
// blank) are skipped and counted. Every cell is cut as a line of a text import is (255 bytes in
// GBK). Error when a header names no address column (the columns it names are listed) or when no
// row holds anything.
ImportedSites SitesFromRows(ImportRows rows);

// The cut of a UTF-8 cell: at most as much as 255 bytes of its GBK text hold, never splitting a
// character. Characters GBK cannot hold count as one byte and are kept.
std::string CutImportCell(std::string_view utf8);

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
