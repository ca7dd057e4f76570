#include "cli/LookupCommands.h"

#include "check/QueryDomain.h"
#include "cli/IpLookups.h"
#include "location/untTQQWry.h"
#include "text/Gbk.h"

namespace ardentia::cli {

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

void DomainCommand(const std::vector<std::string>& addresses, std::ostream& out) {
    // As the batch run: lower-cased while UTF-8 (in GBK a second byte may look like A to Z),
    // then derived from the GBK form.
    for (const std::string& address : addresses)
        out << GbkToUtf8(DeriveQueryDomain(Utf8ToGbk(lowerAscii(address)))) << '\n';
}

void IpCommand(const std::filesystem::path& ipdb, const std::vector<std::string>& addresses,
               std::istream& in, std::ostream& out) {
    const TQQWry reader(ipdb.string());
    IpLookups lookups(reader, out);
    for (const std::string& address : addresses) {
        if (address != "-") {
            lookups.lookUp(address);
            continue;
        }
        // One address a line; a CR before the line break goes with it.
        std::string carried;
        std::vector<char> chunk(1 << 16);
        const auto line = [&](std::string_view text) {
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            lookups.lookUp(text);
        };
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount()) {
            std::string_view rest(chunk.data(), static_cast<std::size_t>(in.gcount()));
            for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
                if (carried.empty()) {
                    line(rest.substr(0, end));
                } else {
                    carried.append(rest.substr(0, end));
                    line(carried);
                    carried.clear();
                }
                rest.remove_prefix(end + 1);
            }
            carried.append(rest);
        }
        if (!carried.empty())
            line(carried);
        if (in.bad())
            throw Error("cannot read the addresses from standard input");
    }
    lookups.finish();
}

} // namespace ardentia::cli
