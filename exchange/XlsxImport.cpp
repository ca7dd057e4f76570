// The .xlsx reader: the zip through minizip, read from memory, and the parts through expat.
#include "exchange/XlsxImport.h"

#include "text/Error.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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

    // The unpacked bytes of the member of that name (its case ignored); nullopt when there is
    // none. Error when the member cannot be unpacked whole.
    std::optional<std::string> member(const std::string& name) {
        unzFile zip = m_zip.get();
        if (unzLocateFile(zip, name.c_str(), 2) != UNZ_OK)
            return std::nullopt;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw broken(name);
        if (info.flag & 1)
            throw Error("工作簿已加密（" + name + "）");
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            throw broken(name);
        std::string out;
        out.reserve(static_cast<std::size_t>(std::min<ZPOS64_T>(info.uncompressed_size, 1 << 26)));
        char piece[1 << 16];
        for (;;) {
            const int got = unzReadCurrentFile(zip, piece, sizeof piece);
            if (got < 0) {
                unzCloseCurrentFile(zip);
                throw broken(name);
            }
            if (got == 0)
                break;
            if (out.size() + static_cast<std::size_t>(got) > kMaxPartBytes) {
                unzCloseCurrentFile(zip);
                throw Error("压缩包中的 " + name + " 太大");
            }
            out.append(piece, static_cast<std::size_t>(got));
        }
        // The check of the member's CRC.
        if (unzCloseCurrentFile(zip) != UNZ_OK)
            throw broken(name);
        return out;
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

// Parses xml with the handler's start, end and text calls (Handler::start(local, attributes),
// end(local), text(view)). Error naming the part when it is not well-formed.
template <typename Handler>
void ParseXml(std::string_view xml, const std::string& part, Handler& handler) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        XML_ParserCreate(nullptr));
    if (!parser)
        throw Error("内存不足");
    XML_SetUserData(parser.get(), &handler);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            static_cast<Handler*>(data)->start(LocalName(name), attributes);
        },
        [](void* data, const XML_Char* name) {
            static_cast<Handler*>(data)->end(LocalName(name));
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        static_cast<Handler*>(data)->text(std::string_view(text, static_cast<std::size_t>(length)));
    });
    // Parts of a few hundred megabytes are fed in pieces: expat takes an int length.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    do {
        const std::size_t length = std::min(xml.size(), kPiece);
        const bool last = length == xml.size();
        if (XML_Parse(parser.get(), xml.data(), static_cast<int>(length), last) != XML_STATUS_OK)
            throw Error(part + " 不是完好的 XML（第 " +
                        std::to_string(XML_GetCurrentLineNumber(parser.get())) + " 行：" +
                        XML_ErrorString(XML_GetErrorCode(parser.get())) + "）");
        xml.remove_prefix(length);
    } while (!xml.empty());
}

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

struct RelationshipsHandler {
    std::vector<Relationship> found;
    void start(std::string_view name, const XML_Char** attributes) {
        if (name != "Relationship")
            return;
        const XML_Char* id = Attribute(attributes, "Id");
        const XML_Char* type = Attribute(attributes, "Type");
        const XML_Char* target = Attribute(attributes, "Target");
        const XML_Char* mode = Attribute(attributes, "TargetMode");
        if (target && !(mode && std::string_view(mode) == "External"))
            found.push_back({id ? id : "", type ? type : "", target});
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

bool TypeEndsWith(const Relationship& relationship, std::string_view suffix) {
    return std::string_view(relationship.type).ends_with(suffix);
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

// The texts of the shared strings, in order: the runs of each <si>, phonetic runs left out.
struct SharedStringsHandler {
    std::vector<std::string> strings;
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
            strings.push_back(std::move(current));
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
            current.append(text);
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

struct SheetHandler {
    const std::vector<std::string>* shared = nullptr;
    ImportRows rows;
    ImportRow row;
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
    std::optional<std::string> error;

    void start(std::string_view name, const XML_Char** attributes) {
        if (name == "row") {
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
            // Cells nearly always come in rising columns; a row that does not is put in order,
            // and of a cell given twice the last one counts.
            const auto rising = [](const ImportCell& a, const ImportCell& b) {
                return a.column >= b.column;
            };
            if (std::adjacent_find(row.begin(), row.end(), rising) == row.end()) {
                rows.push_back(std::move(row));
                row = ImportRow();
                inRow = false;
                return;
            }
            std::stable_sort(row.begin(), row.end(), [](const ImportCell& a, const ImportCell& b) {
                return a.column < b.column;
            });
            ImportRow unique;
            unique.reserve(row.size());
            for (ImportCell& cell : row) {
                if (!unique.empty() && unique.back().column == cell.column)
                    unique.back() = std::move(cell);
                else
                    unique.push_back(std::move(cell));
            }
            rows.push_back(std::move(unique));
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
            value.append(text);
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
            if (!digits || index >= shared->size()) {
                if (!error)
                    error = "单元格引用了不存在的共享字符串 " + value;
                return;
            }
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
        }
        if (!text.empty())
            row.push_back({column, std::move(text)});
    }
};

std::string Required(MemoryZip& zip, const std::string& name) {
    auto bytes = zip.member(name);
    if (!bytes)
        throw Error("工作簿中缺少 " + name);
    return std::move(*bytes);
}

std::vector<Relationship> ReadRelationships(MemoryZip& zip, const std::string& part) {
    RelationshipsHandler handler;
    const std::string name = RelationshipsOf(part);
    if (const auto xml = zip.member(name))
        ParseXml(*xml, name, handler);
    return handler.found;
}

} // namespace

ImportRows ReadXlsxRows(std::string_view bytes) {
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
    std::string workbookPart = "xl/workbook.xml";
    for (const Relationship& r : ReadRelationships(zip, "")) {
        if (TypeEndsWith(r, "/officeDocument")) {
            workbookPart = ResolveTarget("", r.target);
            break;
        }
    }
    WorkbookHandler workbook;
    ParseXml(Required(zip, workbookPart), workbookPart, workbook);
    if (!workbook.anySheet)
        throw Error("工作簿中没有工作表");

    const std::vector<Relationship> relationships = ReadRelationships(zip, workbookPart);
    std::optional<std::string> sheetPart;
    std::string sharedPart;
    for (const Relationship& r : relationships) {
        if (workbook.firstSheet && r.id == *workbook.firstSheet)
            sheetPart = ResolveTarget(workbookPart, r.target);
        if (TypeEndsWith(r, "/sharedStrings") && sharedPart.empty())
            sharedPart = ResolveTarget(workbookPart, r.target);
    }
    if (!sheetPart)
        throw Error("工作簿的第一个工作表找不到对应的部件");

    SharedStringsHandler shared;
    if (!sharedPart.empty()) {
        if (const auto xml = zip.member(sharedPart))
            ParseXml(*xml, sharedPart, shared);
    }
    SheetHandler sheet;
    sheet.shared = &shared.strings;
    ParseXml(Required(zip, *sheetPart), *sheetPart, sheet);
    if (sheet.error)
        throw Error(*sheet.error);
    return std::move(sheet.rows);
}

} // namespace ardentia
