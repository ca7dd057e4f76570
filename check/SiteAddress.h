#pragma once
// A site's address read once, the way a browser reads what is typed into its address bar, into
// the value the check carries: the host as shown (Unicode), the name the resolver is asked
// (ASCII, IDNA 2008 A-labels) and the query domain the filing registry is asked (the host's
// registrable domain by the ICANN section of the public suffix list).

#include <string>
#include <string_view>

namespace ardentia {

enum class HostKind {
    None, // empty or unreadable: no host at all
    Name, // a host name
    IPv4, // an IPv4 literal
    IPv6, // an IPv6 literal
};

struct SiteAddress {
    HostKind kind = HostKind::None;
    // Name: lower-case Unicode (UTF-8, NFC), no trailing dot. IPv4: dotted decimal. IPv6: the
    // literal without brackets, as inet_ntop writes it. None: empty.
    std::string host;
    // What the resolver is asked for a name: ASCII, international labels as "xn--" A-labels.
    // For a literal, the literal itself. None: empty.
    std::string lookupName;
    // The registrable domain of the host in Unicode (lower-case, NFC), and in ASCII; both empty
    // when there is none.
    std::string queryDomain;
    std::string queryDomainAscii;
    // Why there is no query domain, in a few English words; empty when there is one.
    std::string error;

    bool hasDomain() const { return !queryDomain.empty(); }
    bool isIpLiteral() const { return kind == HostKind::IPv4 || kind == HostKind::IPv6; }
};

// Reads an address (UTF-8): blanks around it, a scheme ("letters://") or a leading "//", a user
// name, the port, path, query and fragment, and trailing dots are dropped; ASCII letters are
// lower-cased; full-width forms and ideographic full stops are mapped as UTS #46 maps them
// (libidn2, non-transitional). An IPv4 or IPv6 literal is an address, not a name. Never throws
// for bad input: an address without a query domain says why in error.
SiteAddress ReadSiteAddress(std::string_view address);

// The same without the query domain (queryDomain, queryDomainAscii and error stay empty for a
// name): for callers that only need the host, such as the search for duplicates in an import.
SiteAddress ReadSiteHost(std::string_view address);

// The query domain of an address (UTF-8): ReadSiteAddress(address).queryDomain.
std::string DeriveQueryDomain(std::string_view address);

// The bytes the registry's form is given for the query domain: its GBK form, or its ASCII form
// when GBK cannot hold one of its characters. Empty without a query domain.
std::string QueryDomainForm(const SiteAddress& address);

// Which public suffix list the query domains come from: libpsl's built-in list, e.g.
// "public suffix list of 2023-02-09 (libpsl 0.21.2 built-in, sha1 16fe...)".
std::string PublicSuffixListVersion();

} // namespace ardentia
