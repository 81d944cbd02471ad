#pragma once
// Helpers of the voxel database tests: a temporary folder, raw file bytes, and
// child processes that are killed at chosen points of their work.

#include "Core/File/FilePath.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::test {

class DbTempDir {
public:
    DbTempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "yqdbtestXXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~DbTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    DbTempDir(const DbTempDir&) = delete;
    DbTempDir& operator=(const DbTempDir&) = delete;
    std::string operator/(const char* name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::vector<std::uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t b[65536];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.insert(out.end(), b, b + n);
        std::fclose(f);
    }
    return out;
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::uint64_t GetU64(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
inline void PutU64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
inline std::size_t PageAt(std::uint64_t p) { return std::size_t(24 + 4096 * p); }

// A forked child that runs a function and reports through a pipe. The child calls
// Point() at each place where it may be stopped: at the point the parent chose, the
// child says so through the pipe and waits there until the parent either kills it
// with SIGKILL or lets it go on. Nothing depends on timing: the parent acts only
// after the child reported that it stands at the chosen point.
class KilledChild {
public:
    // Runs work in a child that stops at point stopAt (0: never). The child's exit
    // code is what work returns.
    KilledChild(std::uint64_t stopAt, const std::function<int()>& work) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe failed");
        pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            Current() = {stopAt, 0, up[1], down[0]};
            const int code = work();
            // The number of points passed, for a parent that counts them.
            const std::uint64_t n = Current().passed;
            (void)!::write(up[1], &n, sizeof n);
            ::_exit(code);
        }
        ::close(up[1]);
        ::close(down[0]);
        readFd = up[0];
        writeFd = down[1];
    }
    ~KilledChild() {
        if (pid > 0 && !waited) {
            ::kill(pid, SIGKILL);
            Wait();
        }
        if (readFd >= 0) ::close(readFd);
        if (writeFd >= 0) ::close(writeFd);
    }
    KilledChild(const KilledChild&) = delete;
    KilledChild& operator=(const KilledChild&) = delete;

    // Waits until the child stands at its point (true) or has finished (false).
    bool ReachedPoint() {
        std::uint64_t word = 0;
        const bool got = ReadWord(word);
        if (got && word == kAtPoint) return true;
        if (got) passed = word;
        Wait();
        return false;
    }
    void Kill() {
        ::kill(pid, SIGKILL);
        Wait();
    }
    // Lets a child that stands at its point go on.
    void Go() { (void)!::write(writeFd, "g", 1); }
    // Waits for the end of a child that was let go.
    void Finish() { (void)ReachedPoint(); }
    void Resume() {
        Go();
        Finish();
    }
    // Kills the child at its point; false when it finished without reaching it.
    bool Run() {
        if (!ReachedPoint()) return false;
        Kill();
        return true;
    }
    // The child's exit code (-1 when it did not exit normally).
    int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    // Points the child passed when it ran to its end.
    std::uint64_t Passed() const { return passed; }

    // In the child: one more point passed.
    static void Point() {
        State& s = Current();
        if (s.up < 0) return;
        ++s.passed;
        if (s.passed == s.stopAt) {
            const std::uint64_t w = kAtPoint;
            (void)!::write(s.up, &w, sizeof w);
            char c;
            if (::read(s.down, &c, 1) != 1) ::_exit(99);
        }
    }

private:
    static constexpr std::uint64_t kAtPoint = ~std::uint64_t(0);
    struct State {
        std::uint64_t stopAt = 0;
        std::uint64_t passed = 0;
        int up = -1;
        int down = -1;
    };
    static State& Current() {
        static State s;
        return s;
    }
    bool ReadWord(std::uint64_t& w) {
        auto* b = reinterpret_cast<unsigned char*>(&w);
        std::size_t got = 0;
        while (got < sizeof w) {
            const ssize_t n = ::read(readFd, b + got, sizeof w - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += std::size_t(n);
        }
        return true;
    }
    void Wait() {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        waited = true;
    }
    pid_t pid = -1;
    int readFd = -1;
    int writeFd = -1;
    int status = 0;
    bool waited = false;
    std::uint64_t passed = 0;
};

} // namespace yq::test
