#pragma once
// What the check tests share: the names they resolve, a private folder with a site database and
// an IP data file, and the registry stand-in.

#include "check/FilingCheck.h"
#include "location/untTQQWry.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace ardentia::test {

// A name of exactly 255 bytes (four labels of 63 and three dots) and one of 256.
inline std::string Name255() {
    const std::string label(63, 'a');
    return label + "." + label + "." + label + "." + label;
}
inline std::string Name256() {
    return "b" + Name255();
}

// The hosts file the check tests resolve from. Every name a test resolves is here or fails.
inline std::string TestHostsText() {
    return "127.0.0.1 localhost\n"
           "10.1.2.3 example.com www.example.com filed.test\n"
           "10.9.1.1 www.filed.test\n"
           "10.1.7.7 www.xn--yet23dmvurx3a.xn--fiqs8s\n"
           "10.9.9.9 noarea.test\n"
           "0.0.0.5 below.test\n"
           "10.0.0.9 multi.test\n"
           "10.0.0.1 multi.test\n"
           "10.0.0.2 multi.test\n"
           "200.100.7.255 " +
           Name255() +
           "\n"
           "200.100.7.254 " +
           Name256() + "\n";
}

inline std::uint32_t Ipv4(int a, int b, int c, int d) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
           (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

// The IP data file of the tests: 10.1.0.0/16 is 中国(测试网络), 10.9.0.0/16 has no area text,
// nothing lies below 1.0.0.0.
inline std::string TestDataFile() {
    return tools::BuildDataFile({
        {Ipv4(1, 0, 0, 0), Ipv4(10, 0, 255, 255), Utf8ToGbk("保留地址"), Utf8ToGbk("其他")},
        {Ipv4(10, 1, 0, 0), Ipv4(10, 1, 255, 255), Utf8ToGbk("中国"), Utf8ToGbk("测试网络")},
        {Ipv4(10, 2, 0, 0), Ipv4(10, 8, 255, 255), Utf8ToGbk("保留地址"), Utf8ToGbk("其他")},
        {Ipv4(10, 9, 0, 0), Ipv4(10, 9, 255, 255), Utf8ToGbk("测试国"), ""},
        {Ipv4(10, 10, 0, 0), Ipv4(255, 255, 255, 255), Utf8ToGbk("保留地址"), Utf8ToGbk("其他")},
    });
}

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A loopback port that refuses connections: bound, so that no one else takes it, but not listening.
class RefusingPort {
public:
    RefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

using SiteValues = std::map<SiteColumn, std::string>;

// A fresh site database and IP data file in a private folder, the list open, the stand-in up.
class CheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateSiteDatabaseFile(dir / "SiteDB.dll");
        ASSERT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::Opened);
        list.RefreshSiteList();
        WriteFile(dataFile(), TestDataFile());
    }

    std::filesystem::path dataFile() const { return dir / "QQWry.Dat"; }

    // Adds a site whose other columns hold recognisable old values; returns its id text.
    std::string addSite(const std::string& sitedesc) {
        list.append();
        list.setFieldText(SiteColumn::sitename, "旧名称");
        list.setFieldText(SiteColumn::siteurl, "old.example");
        list.setFieldText(SiteColumn::sitedesc, sitedesc);
        list.setFieldText(SiteColumn::state, "尚未检测");
        list.setFieldText(SiteColumn::sponsor, "旧主办单位");
        list.setFieldText(SiteColumn::licence_no, "旧许可证号");
        list.setFieldText(SiteColumn::sitename_ba, "旧备案名称");
        list.setFieldText(SiteColumn::siteurl_ba, "old-ba.example");
        list.setFieldText(SiteColumn::is_register, "旧状态");
        list.setFieldText(SiteColumn::siteIP, "9.9.9.9");
        list.setFieldText(SiteColumn::siteAddr, "旧地址");
        list.post();
        return list.fieldText(SiteColumn::id);
    }

    // Every column of the record as the file holds it now (NULL reads as "").
    SiteValues stored(const std::string& id) {
        SiteDatabase reading;
        reading.open(dir / "SiteDB.dll");
        SiteDataset fresh(reading);
        fresh.RefreshSiteList();
        for (fresh.first(); !fresh.eof(); fresh.next()) {
            if (fresh.fieldText(SiteColumn::id) != id)
                continue;
            SiteValues values;
            for (int c = 0; c < kSiteColumnCount; ++c)
                values[static_cast<SiteColumn>(c)] = fresh.fieldText(static_cast<SiteColumn>(c));
            return values;
        }
        ADD_FAILURE() << "no record with id " << id;
        return {};
    }

    FilingCheck check(const TQQWry* reader) {
        FilingCheck c;
        c.database = &db;
        c.reader = reader;
        c.registryHost = standin.host();
        c.now = [] { return std::chrono::system_clock::from_time_t(1700000000); };
        return c;
    }

    TempDir dir;
    SiteDatabase db;
    SiteDataset list{db};
    standin::RegistryStandin standin;
};

} // namespace ardentia::test
