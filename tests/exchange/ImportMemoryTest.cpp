// Imports of small hostile files, each run whole (read, duplicates, store) in a child process with
// its address space capped: what an import holds follows the data it keeps, not what the file
// claims or how often it names one text.
#include "exchange/ImportSites.h"
#include "exchange/SiteImport.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/exchange/XlsBuilder.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

using namespace ardentia;

namespace {

constexpr long kMiB = 1024 * 1024;
// What an import of a file under 1 MB may peak at.
constexpr long kPeakLimit = 256 * kMiB;

struct Outcome {
    int exitCode = -1;   // 0 imported, 1 refused (Error), 3 out of memory
    std::string message; // the count imported, or the error
    long peakBytes = 0;  // the child's largest resident set
};

long AddressSpaceNow() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}

// Imports the file as `korvane-cli import` does, in a child whose address space may grow by at
// most the peak limit and a margin: an import that would take gigabytes fails there at once
// instead of pressing on the machine.
Outcome ImportInChild(const std::filesystem::path& file, const std::filesystem::path& database) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {-1, "pipe failed", 0};
    const long cap = AddressSpaceNow() + kPeakLimit + 64 * kMiB;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const rlimit limit{static_cast<rlim_t>(cap), static_cast<rlim_t>(cap)};
        setrlimit(RLIMIT_AS, &limit);
        std::string message;
        int code = 0;
        try {
            const ImportedSites read = ReadImportSites(file);
            SiteDatabase db;
            db.open(database);
            SiteDataset list(db);
            list.RefreshSiteList();
            FindImportDuplicates(list, read.sites);
            message = std::to_string(StoreImportSites(list, db, read.sites)) + " imported, " +
                      std::to_string(read.emptyAddresses) + " without an address";
        } catch (const std::bad_alloc&) {
            message = "out of memory";
            code = 3;
        } catch (const std::exception& e) {
            message = e.what();
            code = 1;
        }
        const ssize_t written = write(pipeFds[1], message.data(), message.size());
        _exit(written == static_cast<ssize_t>(message.size()) ? code : 4);
    }
    close(pipeFds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        outcome.message.append(buffer, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return {-1, "wait failed", 0};
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.peakBytes = usage.ru_maxrss * 1024;
    return outcome;
}

// A zip member written in pieces, so that a part of hundreds of megabytes is never built whole.
using Writer = std::function<void(const std::function<void(std::string_view)>&)>;

void WriteZip(const std::filesystem::path& file,
              const std::vector<std::pair<std::string, Writer>>& members) {
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, write] : members) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_BEST_COMPRESSION, 1),
                  ZIP_OK);
        write([&](std::string_view piece) {
            zipWriteInFileInZip(zip, piece.data(), static_cast<unsigned>(piece.size()));
        });
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

Writer Text(std::string text) {
    return [text = std::move(text)](const auto& put) { put(text); };
}

// A workbook of one sheet: its rows written by rows(put), its shared strings by strings(put).
void WriteWorkbook(const std::filesystem::path& file, const Writer& rows, const Writer& strings) {
    const std::string root = "http://schemas.openxmlformats.org/";
    const std::string main = root + "spreadsheetml/2006/main";
    const std::string rels = root + "officeDocument/2006/relationships";
    const std::string package = root + "package/2006/relationships";
    WriteZip(file,
             {{"[Content_Types].xml", Text("<?xml version=\"1.0\"?><Types/>")},
              {"_rels/.rels", Text("<Relationships xmlns=\"" + package +
                                   "\"><Relationship Id=\"rId1\" Type=\"" + rels +
                                   "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")},
              {"xl/workbook.xml", Text("<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rels +
                                       "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                       "</sheets></workbook>")},
              {"xl/_rels/workbook.xml.rels",
               Text("<Relationships xmlns=\"" + package + "\"><Relationship Id=\"rId1\" Type=\"" +
                    rels + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                           "<Relationship Id=\"rId2\" Type=\"" +
                    rels + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>")},
              {"xl/worksheets/sheet1.xml",
               [&](const auto& put) {
                   put("<worksheet xmlns=\"" + main + "\"><sheetData>");
                   rows(put);
                   put("</sheetData></worksheet>");
               }},
              {"xl/sharedStrings.xml", [&](const auto& put) {
                   put("<sst xmlns=\"" + main + "\">");
                   strings(put);
                   put("</sst>");
               }}});
}

// Calls put with text repeated count times, in pieces of about a megabyte.
void PutRepeated(const std::function<void(std::string_view)>& put, std::string_view text,
                 std::size_t count) {
    const std::size_t perPiece = std::max<std::size_t>(1, kMiB / text.size());
    std::string piece;
    for (std::size_t i = 0; i < perPiece; ++i)
        piece += text;
    for (std::size_t done = 0; done < count;) {
        const std::size_t now = std::min(perPiece, count - done);
        put(std::string_view(piece).substr(0, now * text.size()));
        done += now;
    }
}

class ImportMemory : public ::testing::Test {
protected:
    void SetUp() override { CreateSiteDatabaseFile(m_dir / "SiteDB.dll"); }

    Outcome import(const std::filesystem::path& file) {
        EXPECT_LT(std::filesystem::file_size(file), 1u << 20) << file << " is not a small file";
        const Outcome outcome = ImportInChild(file, m_dir / "SiteDB.dll");
        std::cout << file.filename().string() << ": peak " << outcome.peakBytes / kMiB << " MiB, "
                  << outcome.message << '\n';
        EXPECT_LE(outcome.peakBytes, kPeakLimit)
            << file.filename() << " peaked at " << outcome.peakBytes / kMiB << " MiB";
        EXPECT_NE(outcome.exitCode, 3) << file.filename() << ": " << outcome.message;
        return outcome;
    }

    test::TempDir m_dir;
};

TEST_F(ImportMemory, OneLongSharedStringNamedByThousandsOfCells) {
    // 3,000 rows whose name and address both name one shared string of 1 MiB: each site keeps
    // its 255-byte cut, never a copy of the string.
    const auto file = m_dir / "shared.xlsx";
    WriteWorkbook(
        file,
        [](const auto& put) {
            put("<row><c t=\"inlineStr\"><is><t>网站名称</t></is></c>"
                "<c t=\"inlineStr\"><is><t>网址</t></is></c></row>");
            PutRepeated(put, "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>", 3000);
        },
        [](const auto& put) {
            put("<si><t>");
            PutRepeated(put, "x", std::size_t{1} << 20);
            put("</t></si>");
        });
    const Outcome outcome = import(file);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.message;
    EXPECT_EQ(outcome.message, "3000 imported, 0 without an address");
    SiteDatabase db;
    db.open(m_dir / "SiteDB.dll");
    SiteDataset list(db);
    list.RefreshSiteList();
    ASSERT_EQ(list.rowCount(), 3000);
    EXPECT_EQ(list.value(2999, SiteColumn::sitedesc), std::string(255, 'x'));
}

TEST_F(ImportMemory, EmptyRowsAreSkippedUnkept) {
    // A million empty rows around two sites: read and passed over, not counted as rows without
    // an address.
    const auto file = m_dir / "empty-rows.xlsx";
    WriteWorkbook(
        file,
        [](const auto& put) {
            PutRepeated(put, "<row/>", 500000);
            put("<row><c t=\"s\"><v>0</v></c></row>");
            PutRepeated(put, "<row/>", 500000);
            put("<row><c t=\"inlineStr\"><is><t>b.example</t></is></c></row>");
            PutRepeated(put, "<row></row>", 40000);
        },
        Text("<si><t>a.example</t></si>"));
    const Outcome outcome = import(file);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.message;
    EXPECT_EQ(outcome.message, "2 imported, 0 without an address");
}

TEST_F(ImportMemory, MoreRowsThanASheetHoldsAreRefused) {
    // 44 million empty rows in 300 KB: more than the format's 1,048,576, refused while reading.
    const auto file = m_dir / "many-rows.xlsx";
    WriteWorkbook(
        file, [](const auto& put) { PutRepeated(put, "<row/>", 44000000); },
        Text("<si><t>a.example</t></si>"));
    const Outcome outcome = import(file);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.message;
    EXPECT_NE(outcome.message.find("1048576 行"), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find(file.string()), std::string::npos) << outcome.message;
}

TEST_F(ImportMemory, SharedStringTableOfEmptyEntriesIsRefused) {
    // Ten million empty shared strings would be as many strings held.
    const auto file = m_dir / "empty-strings.xlsx";
    WriteWorkbook(
        file, [](const auto& put) { put("<row><c t=\"s\"><v>0</v></c></row>"); },
        [](const auto& put) { PutRepeated(put, "<si/>", 10000000); });
    const Outcome outcome = import(file);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.message;
    EXPECT_NE(outcome.message.find("共享字符串表太大"), std::string::npos) << outcome.message;
}

TEST_F(ImportMemory, XlsWhoseDimensionsClaimMoreCellsThanCanBeLaidOut) {
    const struct {
        const char* what;
        test::XlsClaim claim;
        int exitCode;
        const char* said;
    } cases[] = {
        {"a whole sheet's 65,536 x 256 cells in a few kilobytes: refused", {65536, 256}, 1,
         "65536 行 × 256 列"},
        {"65,536 rows of 16 columns (in both sheets): read", {65536, 16}, 0,
         "1 imported, 0 without an address"},
    };
    for (const auto& c : cases) {
        const auto file = m_dir / "claims.xls";
        test::WriteFileText(file, test::CompoundXls({{"网址"}, {"a.example"}}, false, c.claim));
        const Outcome outcome = import(file);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.what << ": " << outcome.message;
        EXPECT_NE(outcome.message.find(c.said), std::string::npos)
            << c.what << ": " << outcome.message;
    }
}

} // namespace
