// Fuzz target: include expansion of shader files from untrusted text. The input
// is split at 0xFF bytes into up to eight files named a.glsl ... h.glsl (plus
// one under "lib/"), registered with an in-memory source; the first is expanded.
// Each expansion either succeeds or fails with its message, within the size and
// depth bounds, and never reaches a file that is not registered.

#include "Render/PreRender/Scene/ShaderFileLoader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace {

using namespace yq::render;

class MemorySource final : public ShaderFileSource {
public:
    std::map<std::string, std::string> files;
    Result ReadShaderFile(const std::string& path, std::string& text) override {
        const auto it = files.find(path);
        if (it == files.end())
            return Result::NoAsset;
        text = it->second;
        return Result::Found;
    }
    bool Exists(const std::string& path) override { return files.contains(path); }
    Result ReadShaderAsset(const yq::Guid&, std::string& path, std::string& text) override {
        path = "a.glsl";
        return ReadShaderFile(path, text);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySource source;
    const std::string all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (char name = 'a'; name <= 'h' && start <= all.size(); ++name) {
        const std::size_t end = std::min(all.find('\xFF', start), all.size());
        source.files[std::string(1, name) + ".glsl"] = all.substr(start, end - start);
        start = end + 1;
    }
    source.files["lib/common.glsl"] = "#include \"a.glsl\"\nvoid common() {}\n";
    ShaderFileLoader loader(source);
    loader.SetIncludeDirectories({"lib"});
    std::string out;
    std::vector<std::string> includes;
    if (loader.LoadCollectingIncludes("a.glsl", nullptr, out, includes) &&
        out.size() > ShaderFileLoader::kMaxExpandedBytes)
        __builtin_trap();
    for (const std::string& p : includes)
        if (!source.files.contains(p))
            __builtin_trap(); // an include resolved to a file that is not registered
    std::string asset;
    (void)loader.LoadAsset(yq::Guid::FromString("00000000000000000000000000000000"), asset);
    return 0;
}
