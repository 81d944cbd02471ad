/*
 * Finds out which local process or user is at the other end of loopback TCP connections, using
 * Linux's /proc. Endpoints notes both addresses of each socket, ReadTcpTable finds the peer's row
 * and takes its user and inode, and FindHolders searches process descriptors for that inode. All
 * three steps fill the same Wanted records, and a later step works only on what the earlier one
 * found. If a step finds nothing, the result falls back from process to user to empty.
 */
#include "Network/Stream/LoopbackPeers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace yq::network {
namespace {

// Bounds of the walks: a machine with more is looked into only this far, and the
// peers not found by then count by their user.
constexpr int kMaxTableLines = 1 << 16;
constexpr int kMaxProcesses = 1 << 15;
constexpr int kMaxFdsPerProcess = 1 << 14;

struct Wanted {
    std::uint32_t peerAddress = 0; // as the kernel's table prints them: the raw value in host order
    std::uint32_t peerPort = 0;
    std::uint32_t ownAddress = 0;
    std::uint32_t ownPort = 0;
    bool loopback = false;
    bool inTable = false;
    unsigned uid = 0;
    unsigned long inode = 0;
    long pid = 0;
};

bool Endpoints(int fd, Wanted& w) {
    sockaddr_in own{}, peer{};
    socklen_t ownLength = sizeof own, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || own.sin_family != AF_INET ||
        peer.sin_family != AF_INET)
        return false;
    if ((ntohl(peer.sin_addr.s_addr) >> 24) != 127)
        return false;
    w.peerAddress = peer.sin_addr.s_addr;
    w.peerPort = ntohs(peer.sin_port);
    w.ownAddress = own.sin_addr.s_addr;
    w.ownPort = ntohs(own.sin_port);
    return true;
}

// The peer's end is the table's row whose local end is our peer and whose remote end
// is us: its owner and its socket's inode.
void ReadTcpTable(std::vector<Wanted>& wanted) {
    std::FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f)
        return;
    char line[512];
    int lines = 0;
    while (lines++ < kMaxTableLines && std::fgets(line, sizeof line, f)) {
        unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, uid = 0;
        unsigned long inode = 0;
        // Starred fields are skipped and do not count, which leaves six values for a complete row.
        if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u %*d %lu", &localAddress, &localPort,
                        &remoteAddress, &remotePort, &uid, &inode) != 6)
            continue; // the heading, or a row cut short
        for (Wanted& w : wanted)
            if (w.loopback && !w.inTable && w.peerAddress == localAddress && w.peerPort == localPort &&
                w.ownAddress == remoteAddress && w.ownPort == remotePort) {
                w.inTable = true;
                w.uid = uid;
                w.inode = inode;
            }
    }
    std::fclose(f);
}

bool AllNumber(const char* s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The processes holding the wanted inodes, among those of the peers' users.
void FindHolders(std::vector<Wanted>& wanted) {
    std::unordered_map<unsigned long, Wanted*> byInode;
    // Inode 0 names no open socket, so such a peer keeps only its user. The map points into
    // wanted, which must not be resized while the search runs.
    for (Wanted& w : wanted)
        if (w.inTable && w.inode != 0)
            byInode.emplace(w.inode, &w);
    if (byInode.empty())
        return;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    // Counts peers still without a process; both loops stop as soon as it reaches 0.
    std::size_t left = byInode.size();
    int processes = 0;
    while (left > 0 && processes < kMaxProcesses) {
        const dirent* e = ::readdir(proc);
        if (!e)
            break;
        if (!AllNumber(e->d_name))
            continue;
        ++processes;
        const std::string base = std::string("/proc/") + e->d_name;
        struct stat st{};
        if (::stat(base.c_str(), &st) != 0)
            continue;
        // Opening descriptor directories is the costly part, so a process is passed over unless
        // its user owns a peer that is still unresolved.
        bool ownerWanted = false;
        for (const auto& [inode, w] : byInode)
            ownerWanted = ownerWanted || (w->pid == 0 && w->uid == st.st_uid);
        if (!ownerWanted)
            continue;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds)
            continue; // another user's, or gone
        int seen = 0;
        while (left > 0 && seen++ < kMaxFdsPerProcess) {
            const dirent* fd = ::readdir(fds);
            if (!fd)
                break;
            char target[64];
            // readlinkat writes no terminating zero, so one byte is kept back for it.
            const ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target - 1);
            // The prefix takes 8 characters, and a digit and the closing bracket make at least 10.
            // For socket:[12345] the number parsed is 12345, as strtoul stops at the bracket.
            if (n <= 9 || std::strncmp(target, "socket:[", 8) != 0)
                continue;
            target[n] = '\0';
            const unsigned long inode = std::strtoul(target + 8, nullptr, 10);
            auto it = byInode.find(inode);
            // Several descriptors or processes can hold one socket, for instance after a fork. The
            // first one found is kept, and left drops only once for each peer.
            if (it != byInode.end() && it->second->pid == 0) {
                it->second->pid = std::strtol(e->d_name, nullptr, 10);
                --left;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
}

} // namespace

// The result has one text for each descriptor, in the same order. Negative descriptors and peers
// that are not loopback get an empty text, and without any loopback peer /proc is not read.
std::vector<std::string> LoopbackPeerOwners(const std::vector<int>& fds) {
    std::vector<Wanted> wanted(fds.size());
    bool any = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        wanted[i].loopback = fds[i] >= 0 && Endpoints(fds[i], wanted[i]);
        any = any || wanted[i].loopback;
    }
    std::vector<std::string> out(fds.size());
    if (!any)
        return out;
    ReadTcpTable(wanted);
    FindHolders(wanted);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const Wanted& w = wanted[i];
        if (w.pid > 0)
            out[i] = "process " + std::to_string(w.pid);
        else if (w.inTable)
            out[i] = "user " + std::to_string(w.uid);
    }
    return out;
}

} // namespace yq::network
