#include "text/Gbk.h"
#include "tools/registry_standin/RegistryStandin.h"

namespace ardentia::standin {

namespace {

// The page around the result table, as the registry frames it.
std::string framedPage(const std::string& tableRows) {
    return Utf8ToGbk("<html>\r\n<head>\r\n"
                     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n"
                     "<title>ICP/IP地址/域名信息备案管理系统</title>\r\n"
                     "</head>\r\n<body>\r\n"
                     "<table width=\"100%\" border=\"0\" cellspacing=\"1\" cellpadding=\"0\">\r\n"
                     "<tr class=\"t02\"><td "
                     "align=\"center\">序号</td><td>主办单位名称</td><td>网站备案/许可证号</td>"
                     "<td>网站名称</td><td>网站首页网址</td><td "
                     "align=\"center\">审核状态</td></tr>\r\n") +
           tableRows + Utf8ToGbk("</table>\r\n</body>\r\n</html>\r\n");
}

} // namespace

std::string FiledPage(const FiledCells& cells) {
    auto left = [](const std::string& text) {
        return "<td align=\"left\">" + Utf8ToGbk(text) + "</td>\r\n";
    };
    // The markup around the cells is ASCII, the same bytes in UTF-8 and GBK, so it joins the
    // converted cells without conversion.
    const std::string row =
        "<tr bgcolor=\"#FFFFFF\" class=\"t01\" onMouseOver=\"OnTrMouseOver(this)\" "
        "onMouseOut=\"OnTrMouseOut(this)\">\r\n"
        "<td align=\"center\">1</td>\r\n" +
        left(cells.sponsor) + left(cells.licenceNo) + left(cells.siteName) + left(cells.siteUrl) +
        "<td align=\"center\">" + Utf8ToGbk(cells.state) + "</td>\r\n</tr>\r\n";
    return framedPage(row);
}

std::string NotFiledPage() {
    return framedPage(Utf8ToGbk(
        "<tr class=\"t01\"><td colspan=\"6\" align=\"center\">没有符合条件的记录</td></tr>\r\n"));
}

// Every other field keeps its default, so the page goes out at once with status 200.
Behaviour FiledAnswer(const FiledCells& cells) {
    Behaviour behaviour;
    behaviour.body = FiledPage(cells);
    return behaviour;
}

Behaviour NotFiledAnswer() {
    Behaviour behaviour;
    behaviour.body = NotFiledPage();
    return behaviour;
}

} // namespace ardentia::standin
