// The .xlsx reader: the zip through minizip, read from memory, and the parts through expat.
#include "exchange/XlsxImport.h"

#include "text/Error.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <expat.h>
#include <memory>
#include <minizip/unzip.h>
#include <optional>
#include <string>
#include <vector>

namespace ardentia {

namespace {

// The most bytes one part may unpack to: far beyond any list, and a zip bomb stops there.
constexpr std::size_t kMaxPartBytes = std::size_t{256} << 20;

// ---- the zip, read from memory -------------------------------------------------------------

struct MemoryFile {
    std::string_view bytes;
    std::size_t position = 0;
};

voidpf ZCALLBACK MemoryOpen(voidpf opaque, const void*, int) {
    return opaque;
}
uLong ZCALLBACK MemoryRead(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    const std::size_t left = file->bytes.size() - std::min(file->position, file->bytes.size());
    const std::size_t count = std::min<std::size_t>(size, left);
    if (count > 0)
        std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<uLong>(count);
}
uLong ZCALLBACK MemoryWrite(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T ZCALLBACK MemoryTell(voidpf, voidpf stream) {
    return static_cast<MemoryFile*>(stream)->position;
}
long ZCALLBACK MemorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<MemoryFile*>(stream);
    std::size_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = file->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = file->bytes.size();
        break;
    default:
        return -1;
    }
    if (offset > file->bytes.size() || base + offset > file->bytes.size())
        return -1;
    file->position = base + static_cast<std::size_t>(offset);
    return 0;
}
int ZCALLBACK MemoryClose(voidpf, voidpf) {
    return 0;
}
int ZCALLBACK MemoryError(voidpf, voidpf) {
    return 0;
}

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

class MemoryZip {
public:
    explicit MemoryZip(std::string_view bytes) : m_file{bytes} {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = MemoryOpen;
        functions.zread_file = MemoryRead;
        functions.zwrite_file = MemoryWrite;
        functions.ztell64_file = MemoryTell;
        functions.zseek64_file = MemorySeek;
        functions.zclose_file = MemoryClose;
        functions.zerror_file = MemoryError;
        functions.opaque = &m_file;
        m_zip.reset(unzOpen2_64("workbook", &functions));
        if (!m_zip)
            throw Error("压缩包已损坏，无法读取其目录");
    }

    // Whether there is a member of that name (its case ignored); it becomes the one read next.
    bool locate(const std::string& name) {
        return unzLocateFile(m_zip.get(), name.c_str(), 2) == UNZ_OK;
    }

    // Hands the unpacked bytes of the member located last to consume(piece) as they are
    // unpacked, up to kMaxPartBytes. Error when the member cannot be unpacked whole.
    template <typename Consume>
    void read(const std::string& name, const Consume& consume) {
        unzFile zip = m_zip.get();
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw broken(name);
        if (info.flag & 1)
            throw Error("工作簿已加密（" + name + "）");
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            throw broken(name);
        // Closed however the reading ends; the close checks the member's CRC.
        struct Current {
            unzFile zip;
            bool open = true;
            ~Current() {
                if (open)
                    unzCloseCurrentFile(zip);
            }
        } current{zip};
        std::vector<char> piece(std::size_t{1} << 16);
        std::size_t total = 0;
        for (;;) {
            const int got = unzReadCurrentFile(zip, piece.data(), static_cast<unsigned>(piece.size()));
            if (got < 0)
                throw broken(name);
            if (got == 0)
                break;
            total += static_cast<std::size_t>(got);
            if (total > kMaxPartBytes)
                throw Error("压缩包中的 " + name + " 太大");
            consume(std::string_view(piece.data(), static_cast<std::size_t>(got)), false);
        }
        consume(std::string_view(), true);
        current.open = false;
        if (unzCloseCurrentFile(zip) != UNZ_OK)
            throw broken(name);
    }

private:
    static Error broken(const std::string& name) { return Error("压缩包已损坏，无法解压 " + name); }

    MemoryFile m_file;
    std::unique_ptr<void, ZipCloser> m_zip;
};

// ---- XML ---------------------------------------------------------------------------------------

// The local part of a name, without its prefix ("x:c" -> "c"). Parts are read without namespace
// processing: spreadsheet programs write the main namespace with or without a prefix, and
// matching local names is all a reader of cells needs (and far cheaper than namespace names).
std::string_view LocalName(const XML_Char* name) {
    const std::string_view full(name);
    const auto colon = full.rfind(':');
    return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

bool Prefixed(const XML_Char* name) {
    return std::string_view(name).find(':') != std::string_view::npos;
}

// The value of the attribute of that local name, prefixed (r:id) or not (Id); nullptr when absent.
const XML_Char* Attribute(const XML_Char** attributes, std::string_view local,
                          bool prefixed = false) {
    for (std::size_t i = 0; attributes[i]; i += 2) {
        if (LocalName(attributes[i]) == local && Prefixed(attributes[i]) == prefixed)
            return attributes[i + 1];
    }
    return nullptr;
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Parses the member of that name with the handler's start, end and text calls
// (Handler::start(local, attributes), end(local), text(view)) as it is unpacked, so that a part
// is never held whole. Error naming the part when it is not well-formed; an Error the handler
// throws stops the parsing and goes on.
template <typename Handler>
struct ParseContext {
    Handler* handler;
    XML_Parser parser;
    std::optional<Error> error;
};

// Calls call(handler) for a parser's callback. An exception must not cross expat's C frames: the
// first one stops the parser and is thrown again once XML_Parse has returned.
template <typename Handler, typename Call>
void Guarded(void* data, const Call& call) {
    auto* context = static_cast<ParseContext<Handler>*>(data);
    if (context->error)
        return;
    try {
        call(*context->handler);
    } catch (const Error& e) {
        context->error = e;
        XML_StopParser(context->parser, XML_FALSE);
    }
}

template <typename Handler>
void ParseMember(MemoryZip& zip, const std::string& part, Handler& handler) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        XML_ParserCreate(nullptr));
    if (!parser)
        throw Error("内存不足");
    ParseContext<Handler> context{&handler, parser.get(), std::nullopt};
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            Guarded<Handler>(data, [&](Handler& h) { h.start(LocalName(name), attributes); });
        },
        [](void* data, const XML_Char* name) {
            Guarded<Handler>(data, [&](Handler& h) { h.end(LocalName(name)); });
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        Guarded<Handler>(data, [&](Handler& h) {
            h.text(std::string_view(text, static_cast<std::size_t>(length)));
        });
    });
    zip.read(part, [&](std::string_view piece, bool last) {
        const auto status =
            XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), last);
        if (context.error)
            throw *context.error;
        if (status != XML_STATUS_OK)
            throw Error(part + " 不是完好的 XML（第 " +
                        std::to_string(XML_GetCurrentLineNumber(parser.get())) + " 行：" +
                        XML_ErrorString(XML_GetErrorCode(parser.get())) + "）");
    });
}

// What the reader needs of a relationships part: the first target of each wanted type, and the
// target of the wanted id. Nothing else is kept, however many a part lists.
struct RelationshipsHandler {
    std::string wantedId;
    std::optional<std::string> office; // the package's main part
    std::optional<std::string> shared; // the shared strings
    std::optional<std::string> byId;
    void start(std::string_view name, const XML_Char** attributes) {
        if (name != "Relationship")
            return;
        const XML_Char* id = Attribute(attributes, "Id");
        const XML_Char* type = Attribute(attributes, "Type");
        const XML_Char* target = Attribute(attributes, "Target");
        const XML_Char* mode = Attribute(attributes, "TargetMode");
        if (!target || (mode && std::string_view(mode) == "External"))
            return;
        const std::string_view kind = type ? type : "";
        if (!office && kind.ends_with("/officeDocument"))
            office = target;
        if (!shared && kind.ends_with("/sharedStrings"))
            shared = target;
        if (!byId && !wantedId.empty() && id && wantedId == id)
            byId = target;
    }
    void end(std::string_view) {}
    void text(std::string_view) {}
};

// The relationships part of a part, "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string RelationshipsOf(const std::string& part) {
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

// A relationship's target as a member name: absolute ("/xl/...") or relative to the folder of the
// part that names it, with "." and ".." resolved.
std::string ResolveTarget(const std::string& fromPart, const std::string& target) {
    std::string path;
    if (target.starts_with('/')) {
        path = target.substr(1);
    } else {
        const auto slash = fromPart.rfind('/');
        path = (slash == std::string::npos ? "" : fromPart.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string piece =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") {
            if (!pieces.empty())
                pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string& piece : pieces)
        out += (out.empty() ? "" : "/") + piece;
    return out;
}

struct WorkbookHandler {
    std::optional<std::string> firstSheet; // the relationship id of the first worksheet
    bool anySheet = false;
    void start(std::string_view name, const XML_Char** attributes) {
        if (name != "sheet" || anySheet)
            return;
        anySheet = true;
        if (const XML_Char* id = Attribute(attributes, "id", true))
            firstSheet = id;
    }
    void end(std::string_view) {}
    void text(std::string_view) {}
};

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The UTF-16 unit of an escape "_xHHHH_" at i, or -1 when there is none.
long EscapeAt(std::string_view text, std::size_t i) {
    if (text.size() - i < 7 || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_')
        return -1;
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!IsHexDigit(text[k]))
            return -1;
        const char c = text[k];
        unit = unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A text of the format with its escapes decoded: "_xHHHH_" is the UTF-16 unit HHHH (characters
// XML cannot hold, a carriage return, and "_x005F_" the underscore that would otherwise start an
// escape); a pair of escaped surrogates is one character, a lone one U+FFFD, as is NUL.
void DecodeEscapes(std::string& text) {
    std::size_t i = text.find("_x");
    if (i == std::string::npos)
        return;
    std::string out(text, 0, i);
    while (i < text.size()) {
        const long unit = text[i] == '_' ? EscapeAt(text, i) : -1;
        if (unit < 0) {
            out += text[i++];
            continue;
        }
        i += 7;
        std::uint32_t c = static_cast<std::uint32_t>(unit);
        if (c >= 0xD800 && c <= 0xDBFF) {
            const long low = i < text.size() ? EscapeAt(text, i) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                i += 7;
            }
        }
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        AppendUtf8(out, c);
    }
    text = std::move(out);
}

// The shared strings as an import keeps them: each cut, packed into blocks of text that are never
// moved, with one 32-bit start each. A table is far smaller than its part (at least "<si/>", five
// bytes, an entry), and bounded besides: a part of a few hundred megabytes of empty entries must
// not become as many strings.
class SharedStrings {
public:
    void add(std::string_view text) {
        if (m_blocks.empty() || kBlockBytes - m_blocks.back().size() < text.size()) {
            if (m_blocks.size() >= kMaxBytes / kBlockBytes)
                throw tooLarge();
            m_blocks.emplace_back().reserve(kBlockBytes);
        }
        if (m_starts.size() >= kMaxEntries)
            throw tooLarge();
        std::string& block = m_blocks.back();
        m_starts.push_back(static_cast<std::uint32_t>((m_blocks.size() - 1) * kBlockBytes +
                                                      block.size()));
        block.append(text);
    }
    std::size_t size() const { return m_starts.size(); }
    std::string_view operator[](std::size_t index) const {
        const std::uint32_t start = m_starts[index];
        const std::string& block = m_blocks[start / kBlockBytes];
        const std::size_t offset = start % kBlockBytes;
        std::size_t end = block.size();
        if (index + 1 < m_starts.size() && m_starts[index + 1] / kBlockBytes == start / kBlockBytes)
            end = m_starts[index + 1] % kBlockBytes;
        return std::string_view(block).substr(offset, end - offset);
    }

private:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    // Far beyond the strings of any list (a full sheet of two columns is two million).
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
    static constexpr std::size_t kMaxEntries = std::size_t{8} << 20;
    static Error tooLarge() {
        return Error("共享字符串表太大（超过 " + std::to_string(kMaxEntries) + " 个或 " +
                     std::to_string(kMaxBytes >> 20) + " MiB），不像是网站列表");
    }
    std::vector<std::string> m_blocks;
    std::deque<std::uint32_t> m_starts;
};

// The texts of the shared strings, in order: the runs of each <si>, phonetic runs left out.
struct SharedStringsHandler {
    SharedStrings strings;
    std::string current;
    bool inItem = false;
    bool inText = false;
    int phoneticDepth = 0;
    void start(std::string_view name, const XML_Char**) {
        if (name == "si") {
            inItem = true;
            current.clear();
        } else if (name == "rPh") {
            ++phoneticDepth;
        } else if (name == "t" && inItem && phoneticDepth == 0) {
            inText = true;
        }
    }
    void end(std::string_view name) {
        if (name == "si") {
            DecodeEscapes(current);
            CutImportCellText(current);
            strings.add(current);
            current.clear();
            inItem = false;
        } else if (name == "rPh") {
            --phoneticDepth;
        } else if (name == "t") {
            inText = false;
        }
    }
    void text(std::string_view text) {
        if (inText)
            AppendCellText(current, text);
    }
};

// The column of a cell reference ("BC12" -> 54); nullopt when it starts with no letter or names
// a column past the last a sheet can hold.
std::optional<std::uint32_t> ReferenceColumn(std::string_view reference) {
    std::uint32_t column = 0;
    std::size_t letters = 0;
    for (const char c : reference) {
        char upper = c;
        if (upper >= 'a' && upper <= 'z')
            upper = static_cast<char>(upper - 'a' + 'A');
        if (upper < 'A' || upper > 'Z')
            break;
        column = column * 26 + static_cast<std::uint32_t>(upper - 'A' + 1);
        if (++letters > 3)
            return std::nullopt;
    }
    if (letters == 0 || column > 16384)
        return std::nullopt;
    return column - 1;
}

// The most rows and columns a worksheet holds.
constexpr std::size_t kMaxSheetRows = std::size_t{1} << 20;
constexpr std::uint32_t kMaxSheetColumns = 16384;

// The cells of the sheet, handed to the sink row by row: each row's cells kept in rising columns
// (of a cell given twice the last one counts), each text cut as it is read.
struct SheetHandler {
    const SharedStrings* shared = nullptr;
    ImportRowSink* sink = nullptr;
    ImportRow row;
    std::size_t rowCount = 0;
    bool inRow = false;
    std::uint32_t nextColumn = 0;
    // The cell in hand.
    bool inCell = false;
    std::uint32_t column = 0;
    char type = 'n'; // 's' a shared string, 'n' a number, 't' a cell that holds its text
    std::string value;
    bool inValue = false;
    bool inInlineText = false;
    int phoneticDepth = 0;

    void start(std::string_view name, const XML_Char** attributes) {
        if (name == "row") {
            if (++rowCount > kMaxSheetRows)
                throw Error("工作表超过 " + std::to_string(kMaxSheetRows) +
                            " 行，多于 .xlsx 工作表所能容纳的行数");
            inRow = true;
            row.clear();
            nextColumn = 0;
        } else if (name == "c" && inRow) {
            inCell = true;
            value.clear();
            const XML_Char* t = Attribute(attributes, "t");
            // "s" a shared string, "n" (or none) a number; any other type holds its text.
            type = !t || std::string_view(t) == "n" ? 'n' : std::string_view(t) == "s" ? 's' : 't';
            column = nextColumn;
            if (const XML_Char* reference = Attribute(attributes, "r")) {
                if (const auto parsed = ReferenceColumn(reference))
                    column = *parsed;
            }
            if (column >= kMaxSheetColumns)
                throw Error("工作表的单元格超出了第 " + std::to_string(kMaxSheetColumns) +
                            " 列，多于 .xlsx 工作表所能容纳的列数");
            nextColumn = column + 1;
        } else if (inCell && name == "v") {
            inValue = true;
        } else if (inCell && name == "rPh") {
            ++phoneticDepth;
        } else if (inCell && name == "t" && phoneticDepth == 0) {
            inInlineText = true;
        }
    }
    void end(std::string_view name) {
        if (name == "row" && inRow) {
            sink->row(row);
            row.clear();
            inRow = false;
        } else if (name == "c" && inCell) {
            endCell();
            inCell = false;
        } else if (name == "v") {
            inValue = false;
        } else if (name == "rPh") {
            --phoneticDepth;
        } else if (name == "t") {
            inInlineText = false;
        }
    }
    void text(std::string_view text) {
        if (inValue || inInlineText)
            AppendCellText(value, text);
    }
    void endCell() {
        std::string text;
        if (type == 's') {
            std::size_t index = 0;
            bool digits = !value.empty() && value.size() <= 9;
            for (const char c : value) {
                if (c < '0' || c > '9')
                    digits = false;
                else
                    index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            if (!digits || index >= shared->size())
                throw Error("单元格引用了不存在的共享字符串 " + value);
            text = (*shared)[index];
        } else if (type == 'n') {
            // Numbers as Excel writes them; one in another form is kept as written.
            double number = 0;
            const char* end = value.data() + value.size();
            const auto parsed = std::from_chars(value.data(), end, number);
            text = !value.empty() && parsed.ec == std::errc() && parsed.ptr == end
                       ? ImportNumberText(number)
                       : value;
        } else {
            text = std::move(value); // inlineStr, str (a formula's text), b, e
            value.clear();
            DecodeEscapes(text);
        }
        CutImportCellText(text);
        // Cells nearly always come in rising columns; one that does not takes its place.
        if (row.empty() || row.back().column < column) {
            if (!text.empty())
                row.push_back({column, std::move(text)});
            return;
        }
        const auto at = std::lower_bound(
            row.begin(), row.end(), column,
            [](const ImportCell& cell, std::uint32_t wanted) { return cell.column < wanted; });
        if (at != row.end() && at->column == column) {
            if (text.empty())
                row.erase(at);
            else
                at->text = std::move(text);
        } else if (!text.empty()) {
            row.insert(at, {column, std::move(text)});
        }
    }
};

// The relationships of a part; none when it has no relationships part.
RelationshipsHandler ReadRelationships(MemoryZip& zip, const std::string& part,
                                       std::string wantedId = {}) {
    RelationshipsHandler handler;
    handler.wantedId = std::move(wantedId);
    const std::string name = RelationshipsOf(part);
    if (zip.locate(name))
        ParseMember(zip, name, handler);
    return handler;
}

template <typename Handler>
void ParseRequired(MemoryZip& zip, const std::string& part, Handler& handler) {
    if (!zip.locate(part))
        throw Error("工作簿中缺少 " + part);
    ParseMember(zip, part, handler);
}

} // namespace

void ReadXlsxRows(std::string_view bytes, ImportRowSink& sink) {
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // An encrypted workbook is a compound document holding the encrypted package.
        static constexpr char16_t kEncryptionInfo[] = u"EncryptionInfo";
        const std::string_view name(reinterpret_cast<const char*>(kEncryptionInfo),
                                    sizeof kEncryptionInfo - 2);
        if (bytes.find(name) != std::string_view::npos)
            throw Error("工作簿已加密，请先在电子表格程序中取消密码再导入");
        throw Error("这不是 .xlsx 工作簿（可能是 .xls 文件，请改用 .xls 扩展名）");
    }
    if (!bytes.starts_with("PK\x03\x04") && !bytes.starts_with("PK\x05\x06"))
        throw Error("这不是 .xlsx 工作簿（不是 zip 压缩包）");
    MemoryZip zip(bytes);

    // The workbook: the package's main part.
    const RelationshipsHandler package = ReadRelationships(zip, "");
    const std::string workbookPart =
        package.office ? ResolveTarget("", *package.office) : "xl/workbook.xml";
    WorkbookHandler workbook;
    ParseRequired(zip, workbookPart, workbook);
    if (!workbook.anySheet)
        throw Error("工作簿中没有工作表");

    const RelationshipsHandler parts =
        ReadRelationships(zip, workbookPart, workbook.firstSheet.value_or(""));
    if (!parts.byId)
        throw Error("工作簿的第一个工作表找不到对应的部件");
    const std::string sheetPart = ResolveTarget(workbookPart, *parts.byId);

    SharedStringsHandler shared;
    if (parts.shared) {
        const std::string sharedPart = ResolveTarget(workbookPart, *parts.shared);
        if (zip.locate(sharedPart))
            ParseMember(zip, sharedPart, shared);
    }
    SheetHandler sheet;
    sheet.shared = &shared.strings;
    sheet.sink = &sink;
    ParseRequired(zip, sheetPart, sheet);
}

ImportRows ReadXlsxRows(std::string_view bytes) {
    ImportRowCollector rows;
    ReadXlsxRows(bytes, rows);
    return std::move(rows.rows);
}

} // namespace ardentia
