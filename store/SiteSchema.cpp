/*
 * Holds the site table's schema and helpers around it: case-insensitive lookup of column names,
 * counting UTF-8 characters, and strict checking of check-date text. CreateSiteDatabaseFile
 * creates the file exclusively, then opens it as an empty SQLite database and creates the siteinfo
 * table, whose check constraints enforce the lengths and the canonical date form.
 */
#include "store/SiteSchema.h"

#include "store/Sqlite.h"
#include "text/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ardentia {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Returns -1 as soon as a non-digit appears, so callers treat any negative result as malformed;
// "2a" gives -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

// Names are compared ignoring ASCII case, so "SITEIP" finds siteIP; the first match wins, and -1
// means no such column.
int FindSiteColumn(std::string_view name) {
    for (int i = 0; i < kSiteColumnCount; ++i)
        if (EqualsIgnoringCase(kSiteColumns[i].name, name))
            return i;
    return -1;
}

// Counts every byte that is not a continuation byte (10xxxxxx); the two-byte "é" counts as 1.
int CountUtf8Chars(std::string_view utf8) {
    int count = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

bool IsCheckDateText(std::string_view text) {
    // YYYY-MM-DD HH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':')
        return false;
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2),
              second = Digits(text, 17, 2);
    // Day is only checked for being at least 1 here; its upper bound depends on the month and is
    // checked below.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year and 1900 is not, so "1900-02-29 00:00:00" is rejected.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

// datetime(julianday(x)) gives x back only for a real date in the canonical form: 2024-02-30
// comes back as 2024-03-01, 24:00:00 as the next day.
const std::string_view kCreateSiteTableSql = R"sql(create table siteinfo (
    id integer primary key autoincrement,
    sitename varchar(255) check (length(sitename) <= 255),
    siteurl varchar(255) check (length(siteurl) <= 255),
    sitedesc text,
    state varchar(50) check (length(state) <= 50),
    checkdate text check (checkdate is null or datetime(julianday(checkdate)) is checkdate),
    sponsor text,
    licence_no varchar(255) check (length(licence_no) <= 255),
    sitename_ba text,
    siteurl_ba text,
    is_register varchar(255) check (length(is_register) <= 255),
    siteIP varchar(255) check (length(siteIP) <= 255),
    siteAddr text
))sql";

void CreateSiteDatabaseFile(const std::filesystem::path& file) {
    // O_EXCL: an existing file (or link) is never replaced, not even one that appears meanwhile.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error("无法创建文件 " + file.string() + "：" + std::strerror(errno));
    ::close(fd);
    // From here the file is known to be the one just created, so on any failure it is removed and
    // the error is raised again.
    try {
        auto connection = sqlite::Connection::openEmptyFile(file);
        connection->exec(kCreateSiteTableSql);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw;
    }
}

} // namespace ardentia
