#pragma once
// The main window against the registry stand-in: a data file of the test's own, three sample
// sites with known answers.
#include "GridImage.h"
#include "WindowFixture.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/RegistryStandin.h"

namespace ardentia::test {

using Texts = std::vector<std::optional<std::string>>;

// Packs the four parts with a in the top byte, so Ipv4(10, 1, 0, 0) is 0x0A010000, and ranges
// compare in address order.
inline std::uint32_t Ipv4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) |
           std::uint32_t(d);
}

class BatchCheckTest : public SiteWindowTest {
protected:
    void SetUp() override {
        SiteWindowTest::SetUp();
        // A data file of the test's own: 10.1.0.0/16 lies in 中国(测试网络).
        std::filesystem::remove(dir / "QQWry.Dat");
        WriteBytes(dir / "QQWry.Dat", tools::BuildDataFile({
                                          {Ipv4(1, 0, 0, 0), Ipv4(10, 0, 255, 255),
                                           Utf8ToGbk("保留地址"), Utf8ToGbk("其他")},
                                          {Ipv4(10, 1, 0, 0), Ipv4(10, 1, 255, 255),
                                           Utf8ToGbk("中国"), Utf8ToGbk("测试网络")},
                                          {Ipv4(10, 2, 0, 0), Ipv4(255, 255, 255, 255),
                                           Utf8ToGbk("保留地址"), Utf8ToGbk("其他")},
                                      }));
        // The last text is the filing status that the tests read back from is_register.
        standin.setAnswer("filed-site.com",
                          standin::FiledAnswer({"甲公司", "京ICP备00000001号", "甲网站",
                                                "www.filed-site.com", "已备案"}));
        standin.setAnswer("review-site.com",
                          standin::FiledAnswer({"乙公司", "京ICP备00000002号", "乙网站",
                                                "www.review-site.com", "审核中"}));
        standin.setAnswer("notfiled-site.com", standin::NotFiledAnswer());
    }

    AppSettings settings() override {
        AppSettings s = SiteWindowTest::settings();
        s.registryHost = registryHost.empty() ? standin.host() : registryHost;
        return s;
    }

    // The first address has upper case, a scheme and www, so the check must reduce it to the
    // lower-cased filed-site.com.
    void seedThreeSites() {
        seed({{SiteColumn::sitename, "甲"},
              {SiteColumn::sitedesc, "HTTP://WWW.FILED-SITE.COM/"},
              {SiteColumn::state, "尚未检测"}});
        seed({{SiteColumn::sitename, "乙"},
              {SiteColumn::sitedesc, "review-site.com"},
              {SiteColumn::state, "尚未检测"}});
        seed({{SiteColumn::sitename, "丙"},
              {SiteColumn::sitedesc, "notfiled-site.com"},
              {SiteColumn::state, "尚未检测"}});
    }

    testing::AssertionResult rowInk(const QImage& image, int row, const QColor& pen) {
        return InkIs(image, window->DBGridEh1->visualRect(model().index(row, 1)), pen);
    }

    // Processing events first lets pending repaints, such as those after a reload or a click, land
    // before the viewport is grabbed.
    QImage renderGrid() {
        QApplication::processEvents();
        return window->DBGridEh1->viewport()->grab().toImage();
    }

    standin::RegistryStandin standin;
    std::string registryHost; // empty: the stand-in
};

} // namespace ardentia::test
