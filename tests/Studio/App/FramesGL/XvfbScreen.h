#pragma once
// A virtual screen of its own for one test: an Xvfb server on a display it picks
// itself (no two tests meet on a display number), whose screen lands in a file the
// test reads from outside the program, as a user would see it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace yq::test {

class ProgramProcess;

class XvfbScreen {
public:
    // `whiteRoot`: the root window is white, so a window's own pixels stand out.
    XvfbScreen(const std::filesystem::path& folder, int width, int height, bool whiteRoot = false);
    ~XvfbScreen();
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;

    // False when Xvfb is missing or did not come up in time.
    bool Started() const { return !display_.empty(); }
    const std::string& Display() const { return display_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // The whole screen as RGB, top row first; empty when the file is not yet a 32-bit
    // dump of the screen's size.
    std::vector<std::uint8_t> Read() const;
    // One pixel; false when it cannot be read.
    bool Pixel(int x, int y, std::uint8_t rgb[3]) const;

    // The program started with this screen as its display.
    std::unique_ptr<ProgramProcess> Start(const std::filesystem::path& home, const std::vector<std::string>& args) const;

private:
    std::filesystem::path file_;
    std::string display_;
    int width_ = 0, height_ = 0;
    int pid_ = -1;
};

} // namespace yq::test
