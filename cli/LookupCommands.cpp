/*
 * Runs the domain and ip look-ups over addresses given on the command line or read from standard
 * input. forEachAddress expands "-" into the lines of the input stream, which it reads in 64 KiB
 * chunks, carrying a partial last line over into the next chunk. Each address goes to a
 * ParallelLines or an IpLookups, which make the lines on worker threads and write them in input
 * order. finish must come after the last add so that every remaining line is written.
 */
#include "cli/LookupCommands.h"

#include "check/SiteAddress.h"
#include "cli/IpLookups.h"
#include "cli/JsonText.h"
#include "cli/ParallelLines.h"
#include "location/untTQQWry.h"
#include "text/Error.h"

#include <functional>

namespace ardentia::cli {

namespace {

// Every address given, "-" standing for the lines of in (one a line, a CR before the line break
// going with it).
void forEachAddress(const std::vector<std::string>& addresses, std::istream& in,
                    const std::function<void(std::string_view)>& visit) {
    for (const std::string& address : addresses) {
        if (address != "-") {
            visit(address);
            continue;
        }
        std::string carried;
        std::vector<char> chunk(1 << 16);
        const auto line = [&](std::string_view text) {
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            visit(text);
        };
        // Goes on while a read fills the chunk or a short last read got bytes; for 70,000 bytes:
        // 65,536, then 4,464 with the read failing, then 0, which ends the loop.
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount()) {
            std::string_view rest(chunk.data(), static_cast<std::size_t>(in.gcount()));
            for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
                // Without a carried piece, the line is passed straight from the chunk with no
                // copy.
                if (carried.empty()) {
                    line(rest.substr(0, end));
                } else {
                    carried.append(rest.substr(0, end));
                    line(carried);
                    carried.clear();
                }
                rest.remove_prefix(end + 1);
            }
            // The unfinished tail is copied because the next read overwrites the chunk.
            carried.append(rest);
        }
        // A last line with no line break still counts; input that ends in a line break leaves
        // nothing carried.
        if (!carried.empty())
            line(carried);
        // bad, not fail: fail is also set by the normal end of the input.
        if (in.bad())
            throw Error("cannot read the addresses from standard input");
    }
}

void appendDomainJson(std::string& out, std::string_view given, const SiteAddress& address) {
    out += "{\"address\":";
    AppendJsonString(out, given);
    out += ",\"host\":";
    if (address.kind == HostKind::None)
        out += "null";
    else
        AppendJsonString(out, address.lookupName);
    out += ",\"domain\":";
    if (address.hasDomain()) {
        AppendJsonString(out, address.queryDomain);
    } else {
        // "error" is written only when there is no domain, and gives the reason from the address
        // reader.
        out += "null,\"error\":";
        AppendJsonString(out, address.error);
    }
    out += "}\n";
}

} // namespace

void DomainCommand(const std::vector<std::string>& addresses, bool json, std::istream& in,
                   std::ostream& out) {
    ParallelLines lines(
        [json]() -> ParallelLines::LineMaker {
            return [json](std::string_view given, std::string& text) {
                const SiteAddress address = ReadSiteAddress(given);
                if (json) {
                    appendDomainJson(text, given, address);
                } else {
                    // Without json, an address with no domain gives an empty line, so output lines
                    // still match input addresses one for one.
                    text += address.queryDomain;
                    text += '\n';
                }
            };
        },
        out);
    forEachAddress(addresses, in, [&](std::string_view given) { lines.add(given); });
    lines.finish();
}

void IpCommand(const std::filesystem::path& ipdb, const std::vector<std::string>& addresses,
               std::istream& in, std::ostream& out) {
    // A data file that cannot be opened throws here, before any output.
    const TQQWry reader(ipdb.string());
    IpLookups lookups(reader, out);
    forEachAddress(addresses, in, [&](std::string_view address) { lookups.lookUp(address); });
    lookups.finish();
}

} // namespace ardentia::cli
