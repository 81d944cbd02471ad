#pragma once
// Which local process is at the other end of a loopback TCP connection. Every local
// peer of a server shares the address 127.0.0.1, so a cap of places per address would
// let one local process lock every other local client out; counted per process, it
// cannot.

#include <string>
#include <vector>

namespace yq::network {

// For each connected socket `fds[i]`, the local owner of its peer end: "process N" when
// the process holding that end was found, "user N" when only its owner is known (a
// process of another user cannot be looked into), empty when the peer is not on this
// machine's IPv4 loopback or cannot be told. One read of the kernel's TCP table and one
// bounded walk of the process table answer all of them.
std::vector<std::string> LoopbackPeerOwners(const std::vector<int>& fds);

} // namespace yq::network
