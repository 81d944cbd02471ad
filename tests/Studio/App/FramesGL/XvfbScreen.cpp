/*
 * Runs a virtual X server whose screen is kept in a file, and takes pixels straight from that
 * file. The constructor forks Xvfb, learns the display number through a pipe, and sets display_
 * only once the screen file exists. Start launches a program with DISPLAY naming that server,
 * while Read decodes the file afresh on each call and Pixel picks one point from the result. The
 * destructor ends the server.
 */
#include "XvfbScreen.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace yq::test {

namespace fs = std::filesystem;

XvfbScreen::XvfbScreen(const fs::path& folder, int width, int height, bool whiteRoot)
    : file_(folder / "Xvfb_screen0"), width_(width), height_(height) {
    fs::create_directories(folder);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    // The strings are built before the fork, so the child only has to call fcntl, exec and _exit.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fbdir = folder.string();
    const std::string fd = std::to_string(ready[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only the write end crosses exec: Xvfb writes the display it took there.
        ::fcntl(ready[1], F_SETFD, 0);
        if (whiteRoot)
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-fbdir", fbdir.c_str(),
                     "-wr", "-nolisten", "tcp", static_cast<char*>(nullptr));
        else
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-fbdir", fbdir.c_str(),
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return;
    }
    // From here the destructor has a child to stop, even if the startup below gives up.
    pid_ = pid;
    std::string number;
    // A loaded machine can take seconds to start a server: the deadlines only end a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The number may arrive in pieces, and the newline marks its end. The short poll keeps the
    // deadline checked; with the parent's write end closed, a dead server shows up as end of file.
    while (std::chrono::steady_clock::now() < deadline && (number.empty() || number.back() != '\n')) {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[16];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0)
            break; // Xvfb ended without a display
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (number.empty() || number.back() != '\n')
        return;
    number.pop_back();
    while (!fs::exists(file_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(file_))
        display_ = ":" + number;
}

XvfbScreen::~XvfbScreen() {
    // kill with 0 or -1 would signal a whole group of processes, hence the test. waitpid then
    // reaps the child so that no zombie stays.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Gives three bytes per pixel, row by row, or an empty vector if the header doesn't fit the
// expected screen or the file is too short.
std::vector<std::uint8_t> XvfbScreen::Read() const {
    std::ifstream in(file_, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&](std::size_t i) -> std::uint32_t {
        // Words are big-endian; one past the end reads as 0, so an empty file fails the bits test
        // below.
        return b.size() < (i + 1) * 4 ? 0
                                      : std::uint32_t(b[i * 4]) << 24 | std::uint32_t(b[i * 4 + 1]) << 16 |
                                            std::uint32_t(b[i * 4 + 2]) << 8 | b[i * 4 + 3];
    };
    // The XWD header: its size, the screen's size, byte order, bits per pixel, bytes
    // per line and the colour map entries that come before the pixels.
    const std::uint32_t header = word(0), width = word(4), height = word(5), byteOrder = word(7);
    const std::uint32_t bits = word(11), line = word(12), colours = word(19);
    if (bits != 32 || width != std::uint32_t(width_) || height != std::uint32_t(height_) ||
        line < std::uint32_t(width_) * 4)
        return {};
    const std::size_t start = std::size_t(header) + std::size_t(colours) * 12;
    // Testing start first keeps the unsigned subtraction from wrapping.
    if (start > b.size() || std::size_t(line) * height > b.size() - start)
        return {};
    std::vector<std::uint8_t> rgb(std::size_t(width_) * std::size_t(height_) * 3);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            // Rows are line bytes apart, which may exceed width * 4 through padding.
            const std::uint8_t* p = &b[start + std::size_t(y) * line + std::size_t(x) * 4];
            // A 24-bit TrueColor visual: red in the high byte of the pixel word.
            const std::uint32_t v = byteOrder == 0 ? (std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0])
                                                   : (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
            std::uint8_t* o = &rgb[(std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 3];
            o[0] = std::uint8_t(v >> 16), o[1] = std::uint8_t(v >> 8), o[2] = std::uint8_t(v);
        }
    return rgb;
}

bool XvfbScreen::Pixel(int x, int y, std::uint8_t rgb[3]) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return false;
    const std::vector<std::uint8_t> all = Read();
    if (all.empty())
        return false;
    // With a width of 10, x = 3 and y = 2 give (20 + 3) * 3 = 69.
    const std::size_t at = (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 3;
    rgb[0] = all[at], rgb[1] = all[at + 1], rgb[2] = all[at + 2];
    return true;
}

std::unique_ptr<ProgramProcess> XvfbScreen::Start(const fs::path& home, const std::vector<std::string>& args) const {
    const char* previous = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer from getenv.
    const std::string keep = previous ? previous : "";
    ::setenv("DISPLAY", display_.c_str(), 1);
    auto program = std::make_unique<ProgramProcess>(home, args);
    // Tests the pointer, not the text, so a DISPLAY that was set but empty is put back and not
    // removed.
    if (previous)
        ::setenv("DISPLAY", keep.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    return program;
}

} // namespace yq::test
