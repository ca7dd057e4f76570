// Reading a site's address: the host, the name looked up and the query domain.
#include "check/SiteAddress.h"

#include <gtest/gtest.h>

using namespace ardentia;

namespace {

struct Case {
    std::string address, domain;
};

void ExpectDomains(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(DeriveQueryDomain(c.address), c.domain) << "address: \"" << c.address << '"';
}

} // namespace

// Addresses whose query domain is the one the earlier fixed-pattern reading gave.
TEST(DeriveQueryDomain, AddressesReadAsBefore) {
    ExpectDomains({
        {"www.example.com", "example.com"},
        {"http://www.example.com/index.html", "example.com"},
        {"news.example.com", "example.com"},
        {"x.y.example.org", "example.org"},
        {"www.example.com.cn", "example.com.cn"},
        {"bbs.example.com.cn", "example.com.cn"},
        {"bbs.example.cn", "example.cn"},
        {"bbs.example.net", "example.net"},
        {"bbs.example.net.cn", "example.net.cn"},
        {"www.example.gov.cn", "example.gov.cn"},
        {"example.gd.cn", "example.gd.cn"},
        {"blog.example.info", "example.info"},
        {"", ""},
        {"https://www.example.com/", "example.com"},
        {"HTTP://WWW.EXAMPLE.COM/", "example.com"},
    });
}

// Addresses whose query domain is now another one, grouped by why.
TEST(DeriveQueryDomain, SchemesPortsAndTheRestOfAnAddress) {
    ExpectDomains({
        {"https://example.com/", "example.com"},        // was "https:": only http:// was cut
        {"http://example.com/www.test", "example.com"}, // was "test": "www." in the path
        {"www.example.com:8080/x", "example.com"},      // was "com:8080": the port stayed
        {"http://example.com?x=1&y=2", "example.com"},  // was "com?x=1&y=2", posted as form keys
        {"ftp://user:pw@files.example.com:21/", "example.com"}, // a user name and another scheme
        {"//cdn.example.com/lib.js", "example.com"},            // no scheme
        {"https://example.com#top", "example.com"},
        {"see http://example.com", ""}, // was "example.com": not an address at all
    });
}

TEST(DeriveQueryDomain, PublicSuffixes) {
    ExpectDomains({
        {"a.b.c.example.com", "example.com"},    // was "c.example.com": never more than two drops
        {"example.company.com", "company.com"},  // was itself: "company" begins with "com"
        {"shop.cnexample.com", "cnexample.com"}, // was itself: "cnexample" begins with "cn"
        {"example.org.cn", "example.org.cn"},    // was "org.cn"
        {"example.edu.cn", "example.edu.cn"},    // was "edu.cn": the education network's filing
        {"news.e-site.edu.cn", "e-site.edu.cn"}, // was "edu.cn"
        {"sub.example.co.uk", "example.co.uk"},  // was "co.uk"
        {"www.example.ac.cn", "example.ac.cn"},
        {"pages.example.github.io", "github.io"}, // the suffix list's private section counts not
        {"com.cn", ""},                           // a public suffix itself
        {"localhost", ""},                        // was itself: one label
    });
}

TEST(DeriveQueryDomain, NewTopLevelDomains) {
    ExpectDomains({
        {"www.example.top", "example.top"},     // was "top"
        {"www.example.cc", "example.cc"},       // was "cc"
        {"example.network", "example.network"}, // was "network"
        {"shop.example.xyz", "example.xyz"},
    });
}

TEST(DeriveQueryDomain, ChineseNamesInUnicodeAndPunycode) {
    ExpectDomains({
        {"www.小度测试.中国", "小度测试.中国"}, // was "中国"
        {"网站.中国", "网站.中国"},             // was "中国"
        {"网站。中国", "网站.中国"},            // the ideographic full stop is a dot
        {"xn--5tzm5g.xn--fiqs8s", "网站.中国"}, // punycode in, Unicode out
        {"WWW.中文网.COM.CN/X", "中文网.com.cn"},
        {"ＷＷＷ．ＥＸＡＭＰＬＥ．ＣＯＭ", "example.com"}, // full-width forms
        {"Bücher.example.de", "example.de"},
        {"xn--abc.com", ""}, // no valid A-label
    });
    const SiteAddress chinese = ReadSiteAddress("http://www.小度测试.中国/");
    EXPECT_EQ(chinese.kind, HostKind::Name);
    EXPECT_EQ(chinese.host, "www.小度测试.中国");
    EXPECT_EQ(chinese.lookupName, "www.xn--yet23dmvurx3a.xn--fiqs8s");
    EXPECT_EQ(chinese.queryDomainAscii, "xn--yet23dmvurx3a.xn--fiqs8s");
    // The registry is asked in GBK; a name GBK cannot hold goes in its ASCII form.
    EXPECT_EQ(QueryDomainForm(chinese), "\xD0\xA1\xB6\xC8\xB2\xE2\xCA\xD4.\xD6\xD0\xB9\xFA");
    EXPECT_EQ(QueryDomainForm(ReadSiteAddress("www.ตัวอย่าง.ไทย")), "xn--72c1a1bt4awk9o.xn--o3cw4h");
    EXPECT_EQ(QueryDomainForm(ReadSiteAddress("www.example.com")), "example.com");
}

TEST(DeriveQueryDomain, IpLiterals) {
    ExpectDomains({
        {"192.168.1.1", ""},            // was "1.1", and "1.1" was posted
        {"http://192.0.2.7:8080/", ""}, // was "2.7:8080"
        {"[2001:db8::1]:443", ""},
        {"1.2.3.999", ""},   // no address and no name
        {"example.123", ""}, // a number ends only an address
    });
    struct Literal {
        std::string address;
        HostKind kind;
        std::string host;
    } literals[] = {
        {"http://192.0.2.7:8080/", HostKind::IPv4, "192.0.2.7"},
        {"１９２．１６８．１．１", HostKind::IPv4, "192.168.1.1"},
        {"0x7f.1", HostKind::IPv4, "127.0.0.1"}, // as a browser reads it
        {"[2001:DB8:0::1]:443", HostKind::IPv6, "2001:db8::1"},
        {"2001:db8::1", HostKind::IPv6, "2001:db8::1"},
        {"1.2.3.999", HostKind::None, ""},
    };
    for (const Literal& l : literals) {
        const SiteAddress read = ReadSiteAddress(l.address);
        EXPECT_EQ(read.kind, l.kind) << l.address;
        EXPECT_EQ(read.host, l.host) << l.address;
        EXPECT_EQ(read.lookupName, l.host) << l.address;
        EXPECT_FALSE(read.hasDomain()) << l.address;
        EXPECT_FALSE(read.error.empty()) << l.address;
        EXPECT_EQ(read.isIpLiteral(), l.kind != HostKind::None) << l.address;
    }
}

TEST(DeriveQueryDomain, BlanksAndDots) {
    ExpectDomains({
        {"example.com.", "example.com"}, // was itself
        {"example.com ", "example.com"}, // was "com "
        {" \twww.example.com\r\n", "example.com"},
        {"\xE3\x80\x80www.example.com\xE3\x80\x80", "example.com"}, // ideographic blanks
        {"www.example.com../", "example.com"},
        {"a..example.com", ""},
        {".", ""},
        {"http://", ""},
        {"/", ""},
        {"www.exa mple.com", ""},
    });
}

TEST(ReadSiteAddress, NothingOddReachesTheResolverOrTheForm) {
    // Whatever is read into a name holds letters, digits, "-", "_" and dots only.
    for (const char* address :
         {"exa&mple.com", "example.com&ym=other.cn", "exa=mple.com", "exa%41mple.com",
          "exa\"mple.com", "exa'mple.com", "example.com\n.cn"}) {
        const SiteAddress read = ReadSiteAddress(address);
        EXPECT_EQ(read.kind, HostKind::None) << address;
        EXPECT_TRUE(read.lookupName.empty()) << address;
        EXPECT_FALSE(read.hasDomain()) << address;
    }
    EXPECT_EQ(ReadSiteAddress(std::string("a\0b.example.com", 15)).kind, HostKind::None);
    const std::string huge(1 << 20, 'a');
    EXPECT_EQ(ReadSiteAddress(huge).kind, HostKind::None);
    EXPECT_EQ(ReadSiteAddress(std::string(63, 'a') + ".com").queryDomain,
              std::string(63, 'a') + ".com");
    EXPECT_EQ(ReadSiteAddress(std::string(64, 'a') + ".com").kind, HostKind::None);
    EXPECT_EQ(ReadSiteAddress("\xFF\xFE.example.com").kind, HostKind::None); // no UTF-8
}

TEST(ReadSiteAddress, AControlCharacterAnywhereLeavesNoDomain) {
    using namespace std::string_literals;
    // A C text would end at the NUL: "例子\0abc.com" must not be read as 例子.com. (Control
    // characters at either end are trimmed away as blanks are.)
    for (const std::string& address :
         {"例子\0abc.com"s, "例子.com\0.evil.cn"s, "http://例子.com/\0x"s, "[::1\0]"s,
          "10.0.0.1\0.example.com"s, "exam\x01ple.com"s, "example.com/\x1F/"s,
          "exa\x7Fmple.com"s, "exam\tple.com"s, "www.example.com\rx"s}) {
        const SiteAddress read = ReadSiteAddress(address);
        EXPECT_EQ(read.kind, HostKind::None) << address;
        EXPECT_FALSE(read.hasDomain()) << address;
        EXPECT_TRUE(read.lookupName.empty()) << address;
        EXPECT_EQ(read.error, "a control character in the address") << address;
        EXPECT_EQ(ReadSiteHost(address).kind, HostKind::None) << address;
    }
}

TEST(ReadSiteAddress, SaysWhyThereIsNoDomain) {
    EXPECT_EQ(ReadSiteAddress("").error, "empty address");
    EXPECT_EQ(ReadSiteAddress("10.0.0.1").error, "an IP address");
    EXPECT_EQ(ReadSiteAddress("localhost").error, "a single-label name");
    EXPECT_EQ(ReadSiteAddress("com.cn").error, "the name is a public suffix");
    EXPECT_TRUE(ReadSiteAddress("www.example.com").error.empty());
    const SiteAddress host = ReadSiteAddress("localhost");
    EXPECT_EQ(host.kind, HostKind::Name);
    EXPECT_EQ(host.lookupName, "localhost");
}

TEST(ReadSiteHost, TheSameHostWithoutTheDomain) {
    for (const std::string_view address :
         {"https://User@News.Example.edu.cn:8443/x", "www.例子.中国", "xn--fiqs8s", "192.0.2.7:80",
          "[2001:db8::1]", "com.cn", "a b", ""}) {
        const SiteAddress full = ReadSiteAddress(address);
        const SiteAddress host = ReadSiteHost(address);
        EXPECT_EQ(host.kind, full.kind) << address;
        EXPECT_EQ(host.host, full.host) << address;
        EXPECT_EQ(host.lookupName, full.lookupName) << address;
        if (host.kind == HostKind::Name) {
            EXPECT_FALSE(host.hasDomain()) << address;
        }
    }
}

TEST(PublicSuffixListVersion, NamesTheBuiltInList) {
    EXPECT_NE(PublicSuffixListVersion().find("public suffix list of 20"), std::string::npos)
        << PublicSuffixListVersion();
}
