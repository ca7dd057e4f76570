#include "cli/LookupCommands.h"

#include "check/QueryDomain.h"
#include "location/untTQQWry.h"
#include "text/Gbk.h"

#include <nlohmann/json.hpp>

namespace ardentia::cli {

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string dump(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void DomainCommand(const std::vector<std::string>& addresses, std::ostream& out) {
    // As the batch run: lower-cased while UTF-8 (in GBK a second byte may look like A to Z),
    // then derived from the GBK form.
    for (const std::string& address : addresses)
        out << GbkToUtf8(DeriveQueryDomain(Utf8ToGbk(lowerAscii(address)))) << '\n';
}

void IpCommand(const std::filesystem::path& ipdb, const std::vector<std::string>& addresses,
               std::ostream& out) {
    const TQQWry reader(ipdb.string());
    for (const std::string& address : addresses) {
        nlohmann::ordered_json line;
        line["address"] = address;
        try {
            const std::int64_t entry = reader.FindEntry(address);
            std::vector<std::string> fields;
            reader.EntryFields(fields, entry);
            line["entry"] = entry;
            auto& items = line["fields"] = nlohmann::ordered_json::array();
            for (const std::string& field : fields)
                items.push_back(GbkToUtf8(field));
            line["location"] = GbkToUtf8(fields[2] + "(" + fields[3] + ")");
        } catch (const Error& e) {
            line = {{"address", address}, {"error", e.what()}};
        }
        out << dump(line) << '\n';
    }
}

} // namespace ardentia::cli
