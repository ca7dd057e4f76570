#pragma once
// Tests and benchmarks must not send a name query off the machine. EnterPrivateHosts re-runs the
// program in a private mount namespace (unshare -m, as root) in which /etc/hosts holds the given
// text and /etc/nsswitch.conf sends host look-ups to that file only: a listed name resolves as
// listed, any other fails at once without a query.

#include <string>

namespace ardentia::standin {

// Call first thing in main. Returns once the program runs inside the namespace (re-executing it
// there when needed, with the same arguments); ends the program with a message on stderr when the
// namespace cannot be made.
void EnterPrivateHosts(int argc, char** argv, const std::string& hostsText);

} // namespace ardentia::standin
