// Writes the Lua annotation file of the SDK, Sdk/Tessary/apiEmmyKorvane.lua, from the
// registration order of both sides (Studio/App/LuaApiFile.h).
//
//   yq_luaapi_gen <output path>
//   yq_luaapi_gen --help | -h        prints the usage line
//
// A first argument starting with '-' is an option, never the output path: an option the
// tool does not know is refused (exit code 2) and nothing is written.
//
// The file is replaced only when its text changes, so an unchanged API leaves the staged
// file (and what depends on it) as it was. Any failure (a bad definition, records that
// differ between the sides) ends the run with exit code 1 and leaves the file alone.
#include "Core/Thread/Logging.h"
#include "Studio/App/LuaApiFile.h"
#include "Studio/App/RegisterTypes.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Through a temporary file beside the target and a rename, so a reader never sees half.
bool WriteIfChanged(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && ReadWhole(path) == text)
        return true;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            std::fprintf(stderr, "yq_luaapi_gen: cannot write %s\n", tmp.string().c_str());
            return false;
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::fprintf(stderr, "yq_luaapi_gen: cannot replace %s: %s\n", path.string().c_str(), ec.message().c_str());
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

constexpr const char* kUsage = "usage: yq_luaapi_gen <output path>\n";

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return argc == 2 ? 0 : 2;
    }
    if (argc >= 2 && argv[1][0] == '-') {
        std::fprintf(stderr, "yq_luaapi_gen: unknown option %s\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Warnings and errors only: the passes' info lines would fill the build's output.
    yq::Logging::Init("luaapi", 2, true, 1);
    int rc = 0;
    try {
        yq::studio::RegisterTypes();
        const yq::studio::LuaApiPass client = yq::studio::RunLuaApiPass(true);
        const yq::studio::LuaApiPass server = yq::studio::RunLuaApiPass(false);
        const std::string text = yq::studio::LuaApiText(client, server);
        rc = WriteIfChanged(argv[1], text) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "yq_luaapi_gen: %s\n", e.what());
        rc = 1;
    }
    yq::Logging::Shutdown();
    return rc;
}
