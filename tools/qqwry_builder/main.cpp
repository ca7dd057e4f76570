// qqwry_builder: writes IP location data files (QQWry.Dat format).
//   open-data  the shipped file, from the open country and operator data sets
//   ranges     a small file from a text list of ranges (fixtures)
//   seeds      the fuzz seed corpus, one file per form
// Every file is written beside its final name and renamed into place, so a failed build never
// leaves a half-written file under that name.

#include "DataFileWriter.h"
#include "LocationFile.h"
#include "OpenData.h"
#include "SeedFiles.h"
#include "location/untTQQWry.h"
#include "text/Gbk.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace ardentia::tools;

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // The bytes go to name.part first, and the rename then replaces any existing file under the
    // final name in one step.
    const std::filesystem::path temporary = path.string() + ".part";
    {
        // The block is scoped so that the stream is closed before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A stream that failed to open or to write is left in a failed state, so flush reports
        // both cases.
        if (!out.flush())
            throw BuildError(temporary.string() + ": cannot be written");
    }
    // A failed rename throws filesystem_error, which main reports like any other error.
    std::filesystem::rename(temporary, path);
}

std::uint32_t ParseDotted(const std::string& text, const std::string& where) {
    std::uint32_t value = 0;
    const std::vector<std::string> parts = ardentia::SplitText(text, '.');
    if (parts.size() != 4)
        throw BuildError(where + ": \"" + text + "\" is not a dotted IPv4 address");
    for (const std::string& part : parts) {
        unsigned number = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
        // Each part must be a nonempty run of decimal digits no greater than 255; a sign, a space
        // or a value too big for unsigned fails here. Leading zeros are read as decimal.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || number > 255)
            throw BuildError(where + ": \"" + text + "\" is not a dotted IPv4 address");
        value = value << 8 | number;
    }
    return value;
}

// Lines "START<TAB>END<TAB>COUNTRY[<TAB>AREA]" with dotted addresses and UTF-8 texts; empty
// lines and lines starting with # are skipped.
std::vector<LocationRange> ReadRangeList(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw BuildError(path + ": cannot be read");
    std::vector<LocationRange> ranges;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = path + ":" + std::to_string(number);
        const std::vector<std::string> fields = ardentia::SplitText(line, '\t');
        if (fields.size() < 3 || fields.size() > 4)
            throw BuildError(where + ": expected START, END, COUNTRY and AREA separated by tabs");
        // A missing AREA becomes an empty text; the order and overlap of the ranges are checked by
        // BuildDataFile.
        ranges.push_back({ParseDotted(fields[0], where), ParseDotted(fields[1], where),
                          ardentia::Utf8ToGbk(fields[2]),
                          fields.size() > 3 ? ardentia::Utf8ToGbk(fields[3]) : std::string()});
    }
    return ranges;
}

// Opens the written file with the reader and looks up every entry once, so that a file the
// program cannot read never ships.
void CheckWithReader(const std::filesystem::path& path) {
    ardentia::TQQWry reader(path.string());
    std::vector<std::string> fields;
    // Entries are numbered from 1 here, up to and including the count, and fields is reused for
    // each call.
    for (std::int64_t k = 1; k <= reader.GetEntryCount(); ++k)
        reader.EntryFields(fields, k);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes IP location data files (QQWry.Dat format)"};
    // Exactly one subcommand must be given.
    app.require_subcommand(1);

    std::string countries, operators, isoJson, isoCatalog, output;
    CLI::App* openData =
        app.add_subcommand("open-data", "Build the shipped file from the open data sets");
    openData->add_option("--countries", countries, "geo-whois-asn-country-ipv4-num.csv")
        ->required()
        ->check(CLI::ExistingFile);
    openData->add_option("--operators", operators, "asn-ipv4-num.csv")
        ->required()
        ->check(CLI::ExistingFile);
    openData->add_option("--iso-json", isoJson, "iso-codes' iso_3166-1.json")
        ->required()
        ->check(CLI::ExistingFile);
    openData->add_option("--iso-catalog", isoCatalog, "iso-codes' zh_CN iso_3166-1.mo")
        ->required()
        ->check(CLI::ExistingFile);
    // output is shared with the ranges subcommand; only one subcommand runs, so the two never
    // clash.
    openData->add_option("-o,--output", output, "data file to write")->required();

    std::string rangeList;
    CLI::App* ranges = app.add_subcommand("ranges", "Write a data file from a text list of ranges");
    ranges->add_option("list", rangeList, "START<TAB>END<TAB>COUNTRY[<TAB>AREA] lines, UTF-8")
        ->required()
        ->check(CLI::ExistingFile);
    ranges->add_option("-o,--output", output, "data file to write")->required();

    std::string seedDir;
    CLI::App* seeds = app.add_subcommand("seeds", "Write the fuzz seed corpus");
    seeds->add_option("dir", seedDir, "folder to write the seed files into")->required();

    // Returns from main on a parse error or on a help request, before anything is written.
    CLI11_PARSE(app, argc, argv);

    try {
        if (*openData) {
            OpenDataSummary summary;
            const auto names = ReadCountryNames(isoJson, isoCatalog);
            const std::vector<LocationRange> merged =
                MergeOpenData(countries, operators, names, summary);
            // The file is checked only once it is in place under its name, and the summary reads
            // its size from disk.
            WriteFile(output, BuildDataFile(merged));
            CheckWithReader(output);
            std::cout << "qqwry_builder: " << output << ": " << merged.size() << " entries from "
                      << summary.countryRows << " country and " << summary.operatorRows
                      << " operator ranges, " << std::filesystem::file_size(output) << " bytes\n";
            // Codes kept untranslated are reported on stderr but do not fail the build.
            for (const std::string& code : summary.unnamedCodes)
                std::cerr << "qqwry_builder: no Chinese name for country code " << code
                          << ", kept the code\n";
        } else if (*ranges) {
            WriteFile(output, BuildDataFile(ReadRangeList(rangeList)));
        } else if (*seeds) {
            // Creates the folder and any missing parents; an existing folder is not an error.
            std::filesystem::create_directories(seedDir);
            for (const auto& [name, bytes] : SeedFiles())
                WriteFile(std::filesystem::path(seedDir) / name, bytes);
        }
    } catch (const std::exception& e) {
        // Any error ends the program with status 1 and a message, and files already renamed into
        // place stay.
        std::cerr << "qqwry_builder: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
