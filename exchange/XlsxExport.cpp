// The .xlsx export: the workbook's parts written as XML and zipped into the file as they are made.
// The sheet's rows stream from the caller's values through the compressor to the disk; nothing
// of the list is held besides one buffer of XML.
#include "exchange/XlsxExport.h"

#include "exchange/ReplacingFile.h"
#include "store/CheckDateShown.h"
#include "text/Error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <zip.h>

namespace ardentia {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
// Columns the caller gives no width for and the grid does not know.
constexpr int kFallbackWidth = 64;
// The most columns a sheet of the format holds (A to XFD).
constexpr std::size_t kMaxXlsxColumns = 16384;
// XML gathered before it goes to the compressor.
constexpr std::size_t kFlushBytes = 1 << 20;
// A member of a zip without its 64-bit extensions holds at most this many bytes.
constexpr std::uint64_t kMaxMemberBytes = 0xFFFFFFFFu;
constexpr std::string_view kSheetName = "网站列表";

// Length of the valid UTF-8 character at the start of text; 0 when it is not one.
std::size_t Utf8CharLength(std::string_view text, std::uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, min = 0x10000;
    else
        return 0;
    if (text.size() < length)
        return 0;
    code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text at i starts "_xHHHH_", which a reader of the format takes for an escaped character.
bool StartsEscape(std::string_view text, std::size_t i) {
    return i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
           IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == '_';
}

// Whether XML can hold the character as it is: not a control character but tab and line feed,
// not U+FFFE or U+FFFF. A carriage return would be read back as a line feed.
bool XmlHolds(std::uint32_t code) {
    return (code >= 0x20 || code == '\t' || code == '\n') && code != 0xFFFE && code != 0xFFFF;
}

// The format's escape of a character: "_x" four hex digits "_".
void AppendEscape(std::string& out, std::uint32_t code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char escape[] = {'_',
                           'x',
                           kDigits[(code >> 12) & 0xF],
                           kDigits[(code >> 8) & 0xF],
                           kDigits[(code >> 4) & 0xF],
                           kDigits[code & 0xF],
                           '_'};
    out.append(escape, sizeof escape);
}

// text with the XML markup characters as entities.
void AppendXmlText(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '&' && c != '<' && c != '>')
            continue;
        out.append(text, start, i - start);
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
        start = i + 1;
    }
    out.append(text, start, text.size() - start);
}

int DefaultWidthOf(const std::string& field) {
    for (const ExportColumn& column : DefaultExportColumns())
        if (column.field == field)
            return column.width;
    return kFallbackWidth;
}

// "A" for column 0, "Z", "AA", ... "XFD" for 16383.
std::string ColumnName(std::size_t column) {
    std::string name;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

// The zip the workbook goes into, written through the replacing file: a failed write fails the
// export with the file's own reason.
class ZipOut {
public:
    explicit ZipOut(ReplacingFile& file) : m_file(file) {
        zlib_filefunc64_def io{};
        io.zopen64_file = &Open;
        io.zread_file = &Read;
        io.zwrite_file = &Write;
        io.ztell64_file = &Tell;
        io.zseek64_file = &Seek;
        io.zclose_file = &Close;
        io.zerror_file = &TestError;
        io.opaque = this;
        m_zip = zipOpen2_64(file.temporaryPath().c_str(), APPEND_STATUS_CREATE, nullptr, &io);
        if (!m_zip)
            fail();
    }
    ~ZipOut() {
        if (m_zip)
            zipClose(m_zip, nullptr); // only after a failure: the file is discarded
    }
    ZipOut(const ZipOut&) = delete;
    ZipOut& operator=(const ZipOut&) = delete;

    // Starts a member; its bytes follow with write.
    void begin(const char* name) {
        zip_fileinfo info{};
        info.tmz_date.tm_year = 1980;
        info.tmz_date.tm_mday = 1;
        // The fastest compression: the sheet is tens of megabytes of XML that packs tightly
        // at any level, and the time goes by its length.
        check(zipOpenNewFileInZip64(m_zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_BEST_SPEED, 0));
        m_memberBytes = 0;
    }
    void write(std::string_view bytes) {
        m_memberBytes += bytes.size();
        if (m_memberBytes > kMaxMemberBytes)
            m_file.fail("表格超过 4 GB，无法写入");
        while (!bytes.empty()) {
            const auto piece = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
            check(zipWriteInFileInZip(m_zip, bytes.data(), piece));
            bytes.remove_prefix(piece);
        }
    }
    void end() { check(zipCloseFileInZip(m_zip)); }
    // Writes the zip's directory.
    void close() {
        const int result = zipClose(std::exchange(m_zip, nullptr), nullptr);
        check(result);
    }

    // A whole member.
    void member(const char* name, std::string_view bytes) {
        begin(name);
        write(bytes);
        end();
    }

private:
    void check(int result) {
        if (result != ZIP_OK || m_error)
            fail();
    }
    [[noreturn]] void fail() {
        if (m_error)
            throw Error(*m_error); // the file's own message, the file already discarded
        m_file.fail("无法生成压缩文件");
    }

    static ZipOut& Self(voidpf opaque) { return *static_cast<ZipOut*>(opaque); }
    static voidpf ZCALLBACK Open(voidpf opaque, const void*, int) { return opaque; }
    static uLong ZCALLBACK Read(voidpf, voidpf, void*, uLong) { return 0; }
    static uLong ZCALLBACK Write(voidpf opaque, voidpf, const void* buffer, uLong size) {
        ZipOut& self = Self(opaque);
        if (self.m_error)
            return 0;
        try {
            self.m_file.writeAt(self.m_at, {static_cast<const char*>(buffer), size});
        } catch (const Error& e) {
            self.m_error = e.what();
            return 0;
        }
        self.m_at += size;
        self.m_end = std::max(self.m_end, self.m_at);
        return size;
    }
    static ZPOS64_T ZCALLBACK Tell(voidpf opaque, voidpf) { return Self(opaque).m_at; }
    static long ZCALLBACK Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
        ZipOut& self = Self(opaque);
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            self.m_at = offset;
            return 0;
        case ZLIB_FILEFUNC_SEEK_CUR:
            self.m_at += offset;
            return 0;
        case ZLIB_FILEFUNC_SEEK_END:
            self.m_at = self.m_end + offset;
            return 0;
        default:
            return -1;
        }
    }
    static int ZCALLBACK Close(voidpf, voidpf) { return 0; }
    static int ZCALLBACK TestError(voidpf opaque, voidpf) { return Self(opaque).m_error ? 1 : 0; }

    ReplacingFile& m_file;
    zipFile m_zip = nullptr;
    std::uint64_t m_at = 0;  // where the next write goes
    std::uint64_t m_end = 0; // the length of what was written
    std::uint64_t m_memberBytes = 0;
    std::optional<std::string> m_error; // the first failed write's error
};

// The sheet's XML, handed to the zip a large piece at a time.
class SheetWriter {
public:
    SheetWriter(ZipOut& zip, const std::vector<ExportColumn>& columns) : m_zip(zip) {
        m_xml.reserve(kFlushBytes + (1 << 16));
        for (std::size_t c = 0; c < columns.size(); ++c)
            m_columnNames.push_back(ColumnName(c));
    }

    std::string& xml() { return m_xml; }

    void startRow(std::size_t row) {
        m_row = row + 1;
        const auto [end, ec] = std::to_chars(m_rowName, m_rowName + sizeof m_rowName, m_row);
        m_rowNameLength = static_cast<std::size_t>(end - m_rowName);
        m_rowOpen = false;
    }
    void endRow() {
        if (m_rowOpen)
            m_xml += "</row>";
        if (m_xml.size() >= kFlushBytes)
            flush();
    }

    void cell(std::size_t column, ExportKind kind, std::optional<std::string_view> value) {
        if (!value || value->empty())
            return; // no value: no cell
        switch (kind) {
        case ExportKind::Integer:
            if (const auto v = ExportInteger(*value))
                return number(column, static_cast<double>(*v));
            break; // not an integer after all: written as its text
        case ExportKind::Number:
            // The format has no infinity and no NaN: those stay texts.
            if (const auto v = ExportNumber(*value); v && std::isfinite(*v))
                return number(column, *v);
            break;
        case ExportKind::DateTime:
            return text(column, ShownCheckDate(*value), false);
        case ExportKind::Text:
            break;
        }
        text(column, *value, false);
    }

    void text(std::size_t column, std::string_view utf8, bool bold) {
        XlsxCellText(utf8, m_text);
        open(column);
        m_xml += bold ? "\" s=\"1\" t=\"inlineStr\"><is>" : "\" t=\"inlineStr\"><is>";
        // Blanks at either end are kept only when the text says so.
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
        if (!m_text.empty() && (blank(m_text.front()) || blank(m_text.back())))
            m_xml += "<t xml:space=\"preserve\">";
        else
            m_xml += "<t>";
        AppendXmlText(m_xml, m_text);
        m_xml += "</t></is></c>";
    }

    void flush() {
        m_zip.write(m_xml);
        m_xml.clear();
    }

private:
    void number(std::size_t column, double value) {
        open(column);
        m_xml += "\"><v>";
        char digits[32];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        m_xml.append(digits, end);
        m_xml += "</v></c>";
    }

    // The cell's start up to its reference, the quote left open.
    void open(std::size_t column) {
        if (!m_rowOpen) {
            m_xml += "<row r=\"";
            m_xml.append(m_rowName, m_rowNameLength);
            m_xml += "\">";
            m_rowOpen = true;
        }
        m_xml += "<c r=\"";
        m_xml += m_columnNames[column];
        m_xml.append(m_rowName, m_rowNameLength);
    }

    ZipOut& m_zip;
    std::string m_xml;
    std::vector<std::string> m_columnNames;
    std::size_t m_row = 0;
    char m_rowName[24] = {};
    std::size_t m_rowNameLength = 0;
    bool m_rowOpen = false;
    std::string m_text; // reused: one allocation for all cells
};

constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A name the format gives to one of its namespaces or relationship types: fixed identifiers
// written into the parts as they are, never fetched.
std::string Schema(std::string_view path) {
    return "http://schemas.openxmlformats.org/" + std::string(path);
}

// The attributes that put an element of the workbook or the sheet in the format's namespaces.
std::string MainNamespaces() {
    return "xmlns=\"" + Schema("spreadsheetml/2006/main") + "\" xmlns:r=\"" +
           Schema("officeDocument/2006/relationships") + "\"";
}

std::string ContentTypes() {
    return std::string(kXmlHead) + "<Types xmlns=\"" + Schema("package/2006/content-types") +
           "\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "</Types>";
}

// A relationships part: each target with its type, numbered rId1, rId2, ... in order.
std::string Relationships(
    std::initializer_list<std::pair<std::string_view, std::string_view>> typesAndTargets) {
    std::string xml = std::string(kXmlHead) + "<Relationships xmlns=\"" +
                      Schema("package/2006/relationships") + "\">";
    int id = 0;
    for (const auto& [type, target] : typesAndTargets)
        xml += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"" +
               Schema("officeDocument/2006/relationships/") + std::string(type) + "\" Target=\"" +
               std::string(target) + "\"/>";
    return xml + "</Relationships>";
}

// Two cell formats: 0 plain, 1 bold (the title row).
std::string Styles() {
    return std::string(kXmlHead) + "<styleSheet xmlns=\"" + Schema("spreadsheetml/2006/main") +
           "\">"
           "<fonts count=\"2\">"
           "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "</fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
           "</borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"2\">"
           "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
           "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
           "applyFont=\"1\"/>"
           "</cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
           "</cellStyles>"
           "</styleSheet>";
}

// filterRange: the filter's range as "$A$1:$I$4", empty for none.
std::string Workbook(const std::string& filterRange) {
    std::string xml = std::string(kXmlHead) + "<workbook " + MainNamespaces() +
                      "><bookViews><workbookView/></bookViews><sheets><sheet name=\"" +
                      std::string(kSheetName) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
    if (!filterRange.empty())
        xml += "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" "
               "hidden=\"1\">'" +
               std::string(kSheetName) + "'!" + filterRange + "</definedName></definedNames>";
    return xml + "</workbook>";
}

// The sheet's start, up to its rows: the used range, the frozen title row, the column widths.
void StartSheet(std::string& xml, const std::vector<ExportColumn>& columns,
                const std::string& range) {
    xml += kXmlHead;
    xml += "<worksheet ";
    xml += MainNamespaces();
    xml += "><dimension ref=\"" + range +
           "\"/><sheetViews><sheetView tabSelected=\"1\" "
           "workbookViewId=\"0\"";
    if (columns.empty())
        xml += "/>";
    else
        xml += "><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
               "state=\"frozen\"/><selection pane=\"bottomLeft\"/></sheetView>";
    xml += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    if (!columns.empty()) {
        xml += "<cols>";
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const ExportColumn& info = columns[c];
            const int pixels = info.width > 0       ? info.width
                               : info.field.empty() ? kFallbackWidth
                                                    : DefaultWidthOf(info.field);
            // In characters of 7 pixels, to a 256th.
            char width[32];
            const auto [end, ec] =
                std::to_chars(width, width + sizeof width, std::floor(pixels * 256.0 / 7) / 256);
            const std::string number = std::to_string(c + 1);
            xml += "<col min=\"" + number + "\" max=\"" + number + "\" width=\"" +
                   std::string(width, end) + "\" customWidth=\"1\"/>";
        }
        xml += "</cols>";
    }
    xml += "<sheetData>";
}

} // namespace

std::string XlsxCellText(std::string_view utf8) {
    std::string out;
    XlsxCellText(utf8, out);
    return out;
}

void XlsxCellText(std::string_view utf8, std::string& out) {
    out.clear();
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < utf8.size() && chars < kMaxXlsxCellChars) {
        // Runs of plain printable ASCII go in one piece: nearly every text is one.
        std::size_t run = i;
        while (run < utf8.size() && run - i < kMaxXlsxCellChars - chars) {
            const auto c = static_cast<unsigned char>(utf8[run]);
            if (c >= 0x80 || c == '_' || (c < 0x20 && c != '\t' && c != '\n'))
                break;
            ++run;
        }
        out.append(utf8, i, run - i);
        chars += run - i;
        i = run;
        if (i >= utf8.size() || chars >= kMaxXlsxCellChars)
            break;
        std::uint32_t code = 0;
        if (utf8[i] == '_') {
            out += StartsEscape(utf8, i) ? "_x005F_" : "_";
            ++i;
        } else if (const std::size_t length = Utf8CharLength(utf8.substr(i), code)) {
            if (XmlHolds(code))
                out.append(utf8, i, length);
            else
                AppendEscape(out, code);
            i += length;
        } else {
            out += kReplacement;
            ++i;
        }
        ++chars;
    }
}

void WriteSiteXlsx(const std::filesystem::path& path, const std::vector<ExportColumn>& columns,
                   std::size_t recordCount, const ExportValueReader& value,
                   const std::function<void()>& rowsRead) {
    if (recordCount > kMaxXlsxRecords)
        throw Error("列表共有 " + std::to_string(recordCount) + " 条记录，Excel 工作表最多容纳 " +
                    std::to_string(kMaxXlsxRecords) + " 条，未导出。");
    if (columns.size() > kMaxXlsxColumns)
        throw Error("共有 " + std::to_string(columns.size()) + " 列，Excel 工作表最多容纳 " +
                    std::to_string(kMaxXlsxColumns) + " 列，未导出。");

    // The used range and the filter's, over the title row and every record.
    const std::string lastColumn = columns.empty() ? "A" : ColumnName(columns.size() - 1);
    const std::string lastRow = std::to_string(recordCount + 1);
    const std::string range =
        columns.empty() && recordCount == 0 ? "A1" : "A1:" + lastColumn + lastRow;
    const std::string filterRange =
        columns.empty() ? std::string() : "$A$1:$" + lastColumn + "$" + lastRow;

    // Any failure leaves the file discarded: a failed write with the file's own reason, a
    // failure of the caller's values as it is.
    ReplacingFile file(path);
    {
        ZipOut zip(file);
        zip.member("[Content_Types].xml", ContentTypes());
        zip.member("_rels/.rels", Relationships({{"officeDocument", "xl/workbook.xml"}}));
        zip.member("xl/workbook.xml", Workbook(filterRange));
        zip.member(
            "xl/_rels/workbook.xml.rels",
            Relationships({{"worksheet", "worksheets/sheet1.xml"}, {"styles", "styles.xml"}}));
        zip.member("xl/styles.xml", Styles());

        zip.begin("xl/worksheets/sheet1.xml");
        SheetWriter sheet(zip, columns);
        StartSheet(sheet.xml(), columns, range);
        sheet.startRow(0);
        for (std::size_t c = 0; c < columns.size(); ++c)
            sheet.text(c, columns[c].title, true);
        sheet.endRow();
        for (std::size_t r = 0; r < recordCount; ++r) {
            sheet.startRow(r + 1);
            for (std::size_t c = 0; c < columns.size(); ++c)
                if (!columns[c].field.empty())
                    sheet.cell(c, columns[c].kind, value(r, c));
            sheet.endRow();
        }
        if (rowsRead)
            rowsRead();
        sheet.xml() += "</sheetData>";
        if (!columns.empty())
            sheet.xml() += "<autoFilter ref=\"" + range + "\"/>";
        sheet.xml() += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                       "header=\"0.3\" footer=\"0.3\"/></worksheet>";
        sheet.flush();
        zip.end();
        zip.close();
    }
    file.commit();
}

} // namespace ardentia
