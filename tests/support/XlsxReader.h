/*
 * Reads the whole zip into memory first, then turns four of its members into one XlsxSheet: the
 * workbook gives the first sheet's name, sharedStrings gives a table of texts, styles gives one
 * bold flag per cell format, and sheet1 gives the pane, filter, column widths and cells. XmlParser
 * is a recursive descent over one string_view with a single moving cursor, building an XmlElement
 * tree that the reader then walks by element name. Every failure, in the zip, in the XML or a
 * missing member, throws std::runtime_error.
 */
#pragma once
// Reads an .xlsx back for tests: the zip's members through minizip, their XML through a small
// parser that knows elements, attributes, text and the five entities, and the first sheet's cells
// with the title row's look (bold, frozen, filtered) and the column widths. Checks cells, not
// bytes, so that the library that writes the file may lay it out as it likes.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unzip.h>
#include <utility>
#include <vector>

namespace ardentia::test {

// Every member of a zip file by name; throws when the file is no readable zip (a bad checksum
// included).
inline std::map<std::string, std::string> ReadZip(const std::filesystem::path& file) {
    // unzOpen64 returns null when the file cannot be opened or holds no zip directory.
    unzFile zip = unzOpen64(file.c_str());
    if (!zip)
        throw std::runtime_error("not a zip file: " + file.string());
    std::map<std::string, std::string> members;
    try {
        // The loop stops when unzGoToNextFile reports no further member, or on any error status.
        for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
            char name[512];
            unz_file_info64 info{};
            if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                    UNZ_OK ||
                unzOpenCurrentFile(zip) != UNZ_OK)
                throw std::runtime_error("cannot open a member of " + file.string());
            // Sized from the header's uncompressed size so that one read fetches the whole member;
            // a shorter read throws below.
            std::string data(info.uncompressed_size, '\0');
            const int read =
                unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
            // Closing checks the member's CRC.
            if (unzCloseCurrentFile(zip) != UNZ_OK || read != static_cast<int>(data.size()))
                throw std::runtime_error(std::string("damaged member ") + name);
            // Two members with the same name keep only the later one's bytes.
            members[name] = std::move(data);
        }
    } catch (...) {
        // The handle is closed before rethrowing, so it is closed on every path out.
        unzClose(zip);
        throw;
    }
    unzClose(zip);
    return members;
}

// One element of the tree; mixed content keeps no order between text and children.
struct XmlElement {
    std::string name; // without its namespace prefix
    std::map<std::string, std::string> attributes;
    std::vector<XmlElement> children;
    std::string text; // the text directly inside, entities resolved

    // Searches direct children only, returning the first match; nullptr when none has that name.
    const XmlElement* child(std::string_view childName) const {
        for (const XmlElement& c : children)
            if (c.name == childName)
                return &c;
        return nullptr;
    }
    // A missing attribute reads as an empty string, which the callers' atoi then turns into 0.
    std::string attribute(const std::string& key) const {
        const auto it = attributes.find(key);
        return it == attributes.end() ? std::string() : it->second;
    }
    // Every element of that name below this one, in document order.
    void findAll(std::string_view wanted, std::vector<const XmlElement*>& out) const {
        for (const XmlElement& c : children) {
            if (c.name == wanted)
                out.push_back(&c);
            c.findAll(wanted, out);
        }
    }
};

// Throws on input it cannot follow rather than guessing; the cursor m_at only moves forward.
class XmlParser {
public:
    explicit XmlParser(std::string_view text) : m_text(text) {}

    // Declarations and comments are skipped only before the root; anything after the root's end is
    // ignored.
    XmlElement document() {
        skipProlog();
        XmlElement root = element();
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error("XML: " + why + " at " + std::to_string(m_at));
    }
    bool startsWith(std::string_view s) const { return m_text.substr(m_at, s.size()) == s; }
    void skipSpace() {
        while (m_at < m_text.size() &&
               std::string_view(" \t\r\n").find(m_text[m_at]) != std::string_view::npos)
            ++m_at;
    }
    // Handles "<?...?>" and "<!--...-->" in any number and order, with whitespace between.
    void skipProlog() {
        for (;;) {
            skipSpace();
            if (startsWith("<?"))
                m_at = m_text.find("?>", m_at) + 2;
            else if (startsWith("<!--"))
                m_at = m_text.find("-->", m_at) + 3;
            else
                return;
        }
    }
    // A name ends at whitespace, '/', '>' or '=', and keeps any namespace prefix.
    std::string name() {
        const std::size_t start = m_at;
        while (m_at < m_text.size() &&
               std::string_view(" \t\r\n/>=").find(m_text[m_at]) == std::string_view::npos)
            ++m_at;
        std::string full(m_text.substr(start, m_at - start));
        if (full.empty())
            fail("name expected");
        return full;
    }
    // "x:row" becomes "row"; a name without a colon is returned as is.
    static std::string local(const std::string& full) {
        const auto colon = full.find(':');
        return colon == std::string::npos ? full : full.substr(colon + 1);
    }
    // Numeric references are turned into UTF-8: "&#x41;" takes the hex digits "41", 65, and
    // appends "A"; "&#65;" reads the same value in decimal. Setting i to the ';' lets the loop's
    // increment step past it.
    std::string decode(std::string_view raw) const {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            const auto end = raw.find(';', i);
            if (end == std::string_view::npos)
                fail("entity without end");
            const std::string_view entity = raw.substr(i + 1, end - i - 1);
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (!entity.empty() && entity[0] == '#') {
                const bool hex = entity.size() > 1 && entity[1] == 'x';
                const std::string digits(entity.substr(hex ? 2 : 1));
                appendUtf8(out, static_cast<std::uint32_t>(
                                    std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10)));
            } else
                fail("unknown entity");
            i = end;
        }
        return out;
    }
    // Reads the start tag and its attributes, then alternates text runs and child elements until
    // the first "</", whose '>' ends the element.
    XmlElement element() {
        if (!startsWith("<"))
            fail("element expected");
        ++m_at;
        XmlElement e;
        e.name = local(name());
        for (;;) {
            skipSpace();
            // A self-closing tag ends the element with no text and no children.
            if (startsWith("/>")) {
                m_at += 2;
                return e;
            }
            if (startsWith(">")) {
                ++m_at;
                break;
            }
            // Attribute keys keep their prefix, unlike element names.
            const std::string key = name();
            skipSpace();
            if (!startsWith("="))
                fail("= expected");
            ++m_at;
            skipSpace();
            // Either quote character may open the value; the same character must close it.
            const char quote = m_text[m_at];
            const auto end = m_text.find(quote, m_at + 1);
            if ((quote != '"' && quote != '\'') || end == std::string_view::npos)
                fail("attribute value expected");
            e.attributes[key] = decode(m_text.substr(m_at + 1, end - m_at - 1));
            m_at = end + 1;
        }
        for (;;) {
            const auto next = m_text.find('<', m_at);
            if (next == std::string_view::npos)
                fail("unclosed element " + e.name);
            // Every run is appended, so "<t>a<b/>c</t>" gives the text "ac" with one child b.
            e.text += decode(m_text.substr(m_at, next - m_at));
            m_at = next;
            if (startsWith("</")) {
                m_at = m_text.find('>', m_at) + 1;
                return e;
            }
            e.children.push_back(element());
        }
    }

public:
    // 0xE9 is below 0x800, so it becomes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    static void appendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

private:
    // A view only: the text passed to the constructor must outlive the parser.
    std::string_view m_text;
    std::size_t m_at = 0;
};

inline XmlElement ParseXml(std::string_view text) {
    return XmlParser(text).document();
}

// A cell's text as a spreadsheet program shows it: the format's escapes "_xHHHH_" resolved.
inline std::string UnescapeCellText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape is seven characters, so i + 7 must not pass the end; "a_x0041_b" gives "aAb",
        // the i += 6 plus the loop's step landing after the closing '_'. When the four characters
        // are not all hex, the '_' is copied as it stands.
        if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            const std::string hex(text.substr(i + 2, 4));
            char* end = nullptr;
            const auto code = std::strtoul(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 4) {
                XmlParser::appendUtf8(out, static_cast<std::uint32_t>(code));
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// number is set only when isNumber is true; text only for the string cell types.
struct XlsxCell {
    bool isNumber = false;
    double number = 0;
    std::string text; // for a text cell
    bool bold = false;
};

struct XlsxSheet {
    std::string name;
    // Ordered by row, then column, so iteration goes row by row.
    std::map<std::pair<int, int>, XlsxCell> cells; // (row, column), both from 0
    int frozenRows = 0;                            // rows kept in view above the pane
    std::string autoFilter;                        // the filter's range, "A1:I3"
    std::map<int, double> widths;                  // column (from 0) -> width in characters

    const XlsxCell* cell(int row, int column) const {
        const auto it = cells.find({row, column});
        return it == cells.end() ? nullptr : &it->second;
    }
};

// "B12" -> (11, 1).
inline std::pair<int, int> CellPosition(std::string_view ref) {
    // "AA3": the letters give 1 * 26 + 1 = 27, so column 26, and "3" gives row 2.
    int column = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i)
        column = column * 26 + (ref[i] - 'A' + 1);
    return {std::atoi(std::string(ref.substr(i)).c_str()) - 1, column - 1};
}

// The t pieces are joined first and unescaped once, as one text.
inline std::string AllText(const XmlElement& e) {
    // A rich text holds its pieces in <r><t>; a plain one in <t>.
    std::vector<const XmlElement*> pieces;
    e.findAll("t", pieces);
    std::string text;
    for (const XmlElement* piece : pieces)
        text += piece->text;
    return UnescapeCellText(text);
}

// Throws when xl/workbook.xml, xl/styles.xml or xl/worksheets/sheet1.xml is missing;
// xl/sharedStrings.xml may be absent.
inline XlsxSheet ReadXlsx(const std::filesystem::path& file) {
    const auto members = ReadZip(file);
    const auto member = [&](const std::string& name) -> const std::string& {
        const auto it = members.find(name);
        if (it == members.end())
            throw std::runtime_error("no " + name + " in " + file.string());
        return it->second;
    };
    XlsxSheet sheet;
    const XmlElement workbook = ParseXml(member("xl/workbook.xml"));
    // The name comes from the first child of sheets; with none it stays empty.
    if (const XmlElement* sheets = workbook.child("sheets"); sheets && !sheets->children.empty())
        sheet.name = sheets->children.front().attribute("name");

    std::vector<std::string> shared;
    // A cell of type "s" holds an index into this table, in the order of the si elements.
    if (members.count("xl/sharedStrings.xml"))
        for (const XmlElement& si : ParseXml(member("xl/sharedStrings.xml")).children)
            shared.push_back(AllText(si));

    // Bold fonts, and the cell formats that use them.
    std::vector<bool> boldFormat;
    {
        // A cell's s attribute indexes cellXfs, and each format's fontId indexes fonts: with fonts
        // [plain, bold] and format 1 naming fontId 1, a cell with s="1" is bold. An index past
        // either list reads as not bold.
        const XmlElement styles = ParseXml(member("xl/styles.xml"));
        std::vector<bool> boldFont;
        if (const XmlElement* fonts = styles.child("fonts"))
            for (const XmlElement& font : fonts->children)
                boldFont.push_back(font.child("b") != nullptr);
        if (const XmlElement* xfs = styles.child("cellXfs"))
            for (const XmlElement& xf : xfs->children) {
                const auto font =
                    static_cast<std::size_t>(std::atoi(xf.attribute("fontId").c_str()));
                boldFormat.push_back(font < boldFont.size() && boldFont[font]);
            }
    }

    const XmlElement ws = ParseXml(member("xl/worksheets/sheet1.xml"));
    std::vector<const XmlElement*> found;
    ws.findAll("pane", found);
    // ySplit counts the rows above the split; with several frozen panes the last one found wins.
    for (const XmlElement* pane : found)
        if (pane->attribute("state") == "frozen")
            sheet.frozenRows = std::atoi(pane->attribute("ySplit").c_str());
    if (const XmlElement* filter = ws.child("autoFilter"))
        sheet.autoFilter = filter->attribute("ref");
    // min and max are 1-based and inclusive: min 2, max 3, width 12 sets widths[1] and widths[2]
    // to 12.
    if (const XmlElement* cols = ws.child("cols"))
        for (const XmlElement& col : cols->children)
            for (int c = std::atoi(col.attribute("min").c_str());
                 c <= std::atoi(col.attribute("max").c_str()); ++c)
                sheet.widths[c - 1] = std::atof(col.attribute("width").c_str());

    found.clear();
    ws.findAll("c", found);
    for (const XmlElement* c : found) {
        XlsxCell cell;
        const std::string type = c->attribute("t");
        const XmlElement* v = c->child("v");
        // The shared-string index is the text of the cell's v; at() throws for an index past the
        // table.
        if (type == "s") {
            cell.text = shared.at(static_cast<std::size_t>(std::atoi(v->text.c_str())));
        } else if (type == "inlineStr") {
            cell.text = c->child("is") ? AllText(*c->child("is")) : std::string();
        } else if (type == "str") {
            cell.text = v ? UnescapeCellText(v->text) : std::string();
        } else if (v) {
            cell.isNumber = true;
            cell.number = std::strtod(v->text.c_str(), nullptr);
        } else {
            continue; // a formatted empty cell
        }
        // Without an s attribute atoi gives 0, the first format.
        const auto style = static_cast<std::size_t>(std::atoi(c->attribute("s").c_str()));
        cell.bold = style < boldFormat.size() && boldFormat[style];
        // Placed by its r reference, which replaces any cell already read for the same position.
        sheet.cells[CellPosition(c->attribute("r"))] = std::move(cell);
    }
    return sheet;
}

} // namespace ardentia::test
