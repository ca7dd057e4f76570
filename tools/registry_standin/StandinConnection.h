#pragma once
// One connection of the registry stand-in: read the request, record it, answer it as the table
// says.

#include "tools/registry_standin/RegistryStandin.h"
#include "tools/registry_standin/UniqueFd.h"

#include <cstdint>

namespace ardentia::standin {

// What a connection needs of the server.
class StandinTable {
public:
    virtual Behaviour answerFor(const std::string& domain) const = 0;
    virtual void record(RecordedRequest request) = 0;
    virtual void countSent(std::size_t bodyBytes) = 0;

protected:
    ~StandinTable() = default;
};

// Serves one request on the connection, then closes it. Every wait also ends when stopFd becomes
// readable. port is the server's own, for the redirects' locations.
void ServeConnection(UniqueFd connection, int stopFd, std::uint16_t port, StandinTable& table);

// Splits the request line and the head of a request whose bytes are complete. Returns false when
// the bytes hold no complete head.
bool ParseRequest(const std::string& bytes, RecordedRequest& request);

} // namespace ardentia::standin
