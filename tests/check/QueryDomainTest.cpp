/*
 * Checks, case by case, which part of a site address DeriveQueryDomain returns for the registry
 * query: a table of addresses with their expected domains, then odd inputs that must come back
 * without failing. The expected values include outputs that keep a port, a trailing dot or a
 * trailing space, so any change to how labels are picked shows up in this table.
 */
#include "check/QueryDomain.h"

#include <gtest/gtest.h>

using ardentia::DeriveQueryDomain;

TEST(DeriveQueryDomain, SampleAddresses) {
    struct Case {
        std::string address, domain;
    } cases[] = {
        {"www.example.com", "example.com"},
        {"http://www.example.com/index.html", "example.com"},
        {"news.example.com", "example.com"},
        {"a.b.c.example.com", "c.example.com"},
        {"x.y.example.org", "example.org"},
        {"example.company.com", "example.company.com"},
        {"www.example.com.cn", "example.com.cn"},
        {"bbs.example.com.cn", "example.com.cn"},
        {"bbs.example.cn", "example.cn"},
        {"shop.cnexample.com", "shop.cnexample.com"},
        {"bbs.example.net", "example.net"},
        {"bbs.example.net.cn", "example.net.cn"},
        {"example.org.cn", "org.cn"},
        {"example.edu.cn", "edu.cn"},
        {"www.example.gov.cn", "example.gov.cn"},
        {"example.gd.cn", "example.gd.cn"},
        {"blog.example.info", "example.info"},
        {"sub.example.co.uk", "co.uk"},
        {"example.com.", "example.com."},
        {"example.com ", "com "},
        {"www.example.com:8080/x", "com:8080"},
        {"192.168.1.1", "1.1"},
        {"localhost", "localhost"},
        {"", ""},
        {"https://www.example.com/", "example.com"},
        {"https://example.com/", "https:"},
        {"http://example.com/www.test", "test"},
        {"see http://example.com", "example.com"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeriveQueryDomain(c.address), c.domain) << "address: \"" << c.address << '"';
}

TEST(DeriveQueryDomain, OddInputNeverFails) {
    EXPECT_EQ(DeriveQueryDomain("."), "");
    EXPECT_EQ(DeriveQueryDomain("http://"), "");
    EXPECT_EQ(DeriveQueryDomain("/"), "");
    // The explicit length of 8 keeps the embedded NUL in the input, and the label before it is
    // dropped like any other.
    EXPECT_EQ(DeriveQueryDomain(std::string("a\0.b.com", 8)), "b.com");
    // Non-ASCII bytes are treated as plain label bytes: only the part after the dot comes back.
    EXPECT_EQ(DeriveQueryDomain("\xCD\xF8\xD5\xBE.\xD6\xD0\xB9\xFA"), "\xD6\xD0\xB9\xFA");
    // A single 1 MiB label without dots comes back whole, unchanged in size.
    const std::string huge(1 << 20, 'a');
    EXPECT_EQ(DeriveQueryDomain(huge), huge);
}
