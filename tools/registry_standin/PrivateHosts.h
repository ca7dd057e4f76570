#pragma once
// Tests and benchmarks must not send a name query off the machine. EnterPrivateHosts moves the
// program into a private mount namespace in which /etc/hosts holds the given text and
// /etc/nsswitch.conf sends host look-ups to that file only: a listed name resolves as listed, any
// other fails at once without a query. As root the namespace is made directly (like unshare -m);
// as a normal user inside a user namespace of its own (like unshare -r -m), in which the program
// keeps its user and group ids and gives up the namespace's privileges once the files are in
// place. Where neither can be made (a container without mount namespaces, a chroot, a seccomp
// policy), it says why and changes nothing that the program could notice.

#include <string>

namespace ardentia::standin {

// Call first thing in main, before any thread starts (a user namespace needs a single thread).
// Returns an empty text once names come from hostsText only; otherwise the reason why not.
std::string EnterPrivateHosts(const std::string& hostsText);

} // namespace ardentia::standin
