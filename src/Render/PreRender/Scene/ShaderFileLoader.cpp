/*
 * Turns a shader file into one text by replacing its include directives with the files they name,
 * and writes line markers around what it inserts. Load, LoadAsset and LoadCollectingIncludes set
 * up a fresh LoadState and hand over to LoadRecursive, which gets the text from the source, has
 * CalcIncludePath resolve an include name, and sends its output through Append, where the size
 * limit is enforced. LoadState carries the paths already included through the whole recursion. The
 * include directory list is the loader's only changing state; a mutex guards it, and it must be
 * set before loads that depend on it.
 */
#include "Render/PreRender/Scene/ShaderFileLoader.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Thread/Logging.h"
#include "Render/Effect.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

namespace yq::render {

namespace {

// Excludes '\n' so that a scan over blanks cannot run into the next line. The cast matters because
// std::isspace is undefined for negative char values, which bytes above 127 can be.
bool IsBlank(char c) { return c != '\n' && std::isspace(static_cast<unsigned char>(c)) != 0; }

// The live asset at a full path. Source roots may carry "." or ".." or a trailing
// '/', so the path is matched against each root in the loader's own form and looked
// up inside that source by its relative path.
std::shared_ptr<Asset> FindLiveAssetByPath(const std::string& path) {
    // A deleted asset registered at the exact path does not end the search; the sources are still
    // tried for a live one.
    if (std::shared_ptr<Asset> exact = Assets::FindAssetByFullPath(path); exact && !exact->deleted)
        return exact;
    for (AssetSource* source : Assets::GetSources()) {
        std::string root = ShaderFileLoader::NormalizePath(source->GetRoot());
        if (root.empty())
            continue;
        // The slash keeps root "/assets" from matching "/assets2/sky.fx". With it,
        // "/assets/sky.fx" is looked up in the source as "sky.fx".
        if (root.back() != '/')
            root += '/';
        // A path no longer than the root has no relative part left to look up.
        if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0)
            continue;
        std::shared_ptr<Asset> inside = source->FindAssetByPath(path.substr(root.size()));
        if (inside && !inside->deleted)
            return inside;
    }
    return nullptr;
}

} // namespace

// Writes `text` only when the result is Found.
ShaderFileSource::Result AssetShaderFileSource::ReadShaderFile(const std::string& path, std::string& text) {
    std::shared_ptr<Asset> asset = FindLiveAssetByPath(path);
    if (!asset)
        return Result::NoAsset;
    std::shared_ptr<const std::string> file = asset->GetShaderFile();
    if (!file)
        return Result::NotShaderFile;
    text = *file;
    return Result::Found;
}

// True for a live asset of whatever type. An include name that hits a non-shader asset therefore
// stops the candidate search, and the load fails afterwards in ReadShaderFile with NotShaderFile.
bool AssetShaderFileSource::Exists(const std::string& path) { return FindLiveAssetByPath(path) != nullptr; }

ShaderFileSource::Result AssetShaderFileSource::ReadShaderAsset(const Guid& assetId, std::string& path,
                                                                std::string& text) {
    AssetLink link;
    link.id = assetId;
    link.assetType = kShaderFileType;
    // A nil id is turned away before the link is resolved.
    if (link.id.IsNil())
        return Result::NoAsset;
    std::shared_ptr<Asset> asset = link.Refresh().asset;
    if (!asset || asset->deleted)
        return Result::NoAsset;
    std::shared_ptr<const std::string> file = asset->GetShaderFile();
    if (!file)
        return Result::NotShaderFile;
    path = asset->fullPath;
    text = *file;
    return Result::Found;
}

ShaderFileLoader& GetShaderFileLoader() {
    // The source is declared first because the loader keeps a reference to it; statics are
    // destroyed in reverse order, so the source outlives the loader.
    static AssetShaderFileSource source;
    static ShaderFileLoader loader(source);
    return loader;
}

std::string ShaderFileLoader::NormalizePath(std::string_view path) {
    std::string s(path);
    // Done before std::filesystem sees the path, since a backslash is an ordinary character there
    // on platforms other than Windows. "fx\.\a\..\sky.fx" becomes "fx/sky.fx".
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.empty())
        return s;
    std::string normal = std::filesystem::path(s).lexically_normal().generic_string();
    // Drops a trailing slash so that a folder has one spelling, but leaves the root "/" alone.
    if (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

void ShaderFileLoader::SetIncludeDirectories(std::vector<std::string> directories) {
    for (std::string& d : directories)
        d = NormalizePath(d);
    // The new list is built before the lock is taken and is never modified once published, so the
    // mutex has to cover only the exchange of the pointer.
    auto next = std::make_shared<const std::vector<std::string>>(std::move(directories));
    std::lock_guard lock(directoriesMutex_);
    includeDirectories_ = std::move(next);
}

// The returned pointer keeps its list alive for as long as the caller holds it, even when
// SetIncludeDirectories installs another one meanwhile.
std::shared_ptr<const std::vector<std::string>> ShaderFileLoader::IncludeDirectories() const {
    std::lock_guard lock(directoriesMutex_);
    return includeDirectories_;
}

std::vector<std::string> ShaderFileLoader::GetIncludeDirectories() const { return *IncludeDirectories(); }

bool ShaderFileLoader::LoadAsset(const Guid& assetId, std::string& out) {
    std::string path, text;
    if (source_.ReadShaderAsset(assetId, path, text) != ShaderFileSource::Result::Found) {
        YQ_LOG_ERROR("Unable to load shader asset '{}'", assetId.ToString());
        return false;
    }
    // Expansion goes to a local string because LoadRecursive leaves partial output behind when it
    // fails.
    std::string expanded;
    LoadState state;
    state.topPath = NormalizePath(path);
    // The text already read is passed along, so the top file is not fetched again by path; the
    // path still serves to resolve its relative includes and to label its lines.
    if (!LoadRecursive(state.topPath, 0, expanded, state, &text)) {
        YQ_LOG_ERROR("Unable to load shader asset '{}'", assetId.ToString());
        return false;
    }
    out = std::move(expanded);
    return true;
}

bool ShaderFileLoader::Load(const std::string& path, const std::string* text, std::string& out) {
    LoadState state;
    state.topPath = NormalizePath(path);
    return LoadRecursive(state.topPath, 0, out, state, text);
}

bool ShaderFileLoader::LoadCollectingIncludes(const std::string& path, const std::string* text, std::string& out,
                                              std::vector<std::string>& includes) {
    LoadState state;
    state.topPath = NormalizePath(path);
    if (!LoadRecursive(state.topPath, 0, out, state, text))
        return false;
    // includeOrder has no duplicates of its own, so the search only guards against paths the
    // caller's list already held. Parents come before the files they include.
    for (const std::string& p : state.includeOrder)
        if (std::find(includes.begin(), includes.end(), p) == includes.end())
            includes.push_back(p);
    return true;
}

// Quoted and angle-bracket names take the same route here. From "/s/fx/sky.fx", the name
// "../common.h" is first tried as "/s/common.h", then below the include directories in list order.
// `out` is written only on success.
bool ShaderFileLoader::CalcIncludePath(const std::string& includingPath, std::string_view name, std::string& out) {
    const std::string include = NormalizePath(name);
    if (include.empty()) {
        YQ_LOG_ERROR("Failed to locate shader include file '{}'", name);
        return false;
    }
    const std::string folder = std::filesystem::path(includingPath).parent_path().generic_string();
    std::vector<std::string> candidates;
    candidates.push_back(NormalizePath(folder.empty() ? include : folder + "/" + include));
    for (const std::string& d : *IncludeDirectories())
        candidates.push_back(NormalizePath(d + "/" + include));
    for (const std::string& c : candidates) {
        if (source_.Exists(c)) {
            out = c;
            return true;
        }
    }
    YQ_LOG_ERROR("Failed to locate shader include file '{}'", name);
    return false;
}

bool ShaderFileLoader::Append(std::string& out, std::string_view piece, LoadState& state) {
    // The limit counts what `out` held before the load too. A piece that would cross it is refused
    // whole, and callers pass the failure up, which ends the load.
    if (out.size() + piece.size() > kMaxExpandedBytes) {
        if (!state.tooLarge)
            YQ_LOG_ERROR("Shader source '{}' grows beyond {} bytes when its includes are expanded; refused",
                         state.topPath, kMaxExpandedBytes);
        state.tooLarge = true;
        return false;
    }
    out.append(piece);
    return true;
}

// `fileNumber` is the nesting depth, not a unique id: two files included by the top file both get
// number 1, and the path in the marker's trailing comment tells them apart. The scan is purely
// textual, so an include inside a block comment or under "#if 0" is expanded as well.
bool ShaderFileLoader::LoadRecursive(const std::string& path, std::size_t fileNumber, std::string& out,
                                     LoadState& state, const std::string* given) {
    std::string text;
    if (given) {
        text = *given;
    } else {
        switch (source_.ReadShaderFile(path, text)) {
        case ShaderFileSource::Result::Found: break;
        case ShaderFileSource::Result::NoAsset:
            YQ_LOG_ERROR("Failed to locate shader file '{}'", path);
            YQ_LOG_ERROR("Failed to load shader file '{}'", path);
            return false;
        case ShaderFileSource::Result::NotShaderFile:
            YQ_LOG_ERROR("Failed to load shader file '{}'", path);
            YQ_LOG_ERROR("Failed to load shader file '{}'", path);
            return false;
        }
    }
    // A NUL ends the file's text.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    if (!Append(out, fmt::format("#line 1 {0} // {0} refers to file '{1}'\n", fileNumber, path), state))
        return false;

    std::size_t pos = 0;
    std::size_t lineNumber = 0;
    while (pos < text.size()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n', pos);
        const std::size_t lineEnd = newline == std::string::npos ? text.size() : newline;
        // A last line without a newline ends the loop by moving `next` to the end of the text.
        const std::size_t next = newline == std::string::npos ? text.size() : newline + 1;
        const std::string_view line(text.data() + pos, lineEnd - pos);

        // Directive: blanks, '#', blanks, "include" as a prefix.
        std::size_t i = 0;
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        bool directive = false;
        if (i < line.size() && line[i] == '#') {
            std::size_t j = i + 1;
            while (j < line.size() && IsBlank(line[j]))
                ++j;
            // `j` is at most line.size(), so substr cannot throw; a short line just fails the
            // comparison.
            if (line.substr(j, 7) == "include") {
                directive = true;
                i = j + 7;
            }
        }
        if (!directive) {
            if (!Append(out, std::string_view(text.data() + pos, next - pos), state))
                return false;
            pos = next;
            continue;
        }
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const char open = i < line.size() ? line[i] : '\0';
        // Without an opening quote or bracket, `close` stays '\0' and the directive is reported as
        // malformed.
        const char close = open == '"' ? '"' : open == '<' ? '>' : '\0';
        const std::size_t closing = close ? line.find(close, i + 1) : std::string_view::npos;
        if (closing == std::string_view::npos) {
            const char* missing = open == '"'   ? "'\"'."
                                  : open == '<' ? "'>'."
                                                : "\" and \" or < and > pair around the include path.";
            YQ_LOG_ERROR("Could not parse the include directive '{}' on line '{}' when loading shader file '{}'. "
                         "Missing {}",
                         line, lineNumber, path, missing);
            return false;
        }
        const std::string_view name = line.substr(i + 1, closing - i - 1);
        const std::size_t after = closing + 1;
        // A carriage return is a line end only when the line feed follows it.
        const bool crlf = after + 1 == line.size() && line[after] == '\r' && newline != std::string::npos;
        const bool trailing = after < line.size() && !crlf;
        if (trailing)
            YQ_LOG_WARN("Characters trailing after the include directive on line '{}' in file '{}' will be stripped.",
                        lineNumber, path);
        std::string resolved;
        if (!CalcIncludePath(path, name, resolved))
            return false;
        if (state.includeSet.contains(resolved)) {
            YQ_LOG_WARN("Detected recursion. File '{}' was already included, skipping ...", resolved);
        } else {
            // The top file is number 0, so number 64 is the deepest one accepted. This also bounds
            // the C++ recursion.
            if (fileNumber + 1 > kMaxIncludeDepth) {
                YQ_LOG_ERROR("Includes nest deeper than {} files at '{}'; refused", kMaxIncludeDepth, resolved);
                return false;
            }
            // Recorded before the file is expanded, so that a cycle such as b including c and c
            // including b again stops at the second b.
            state.includeSet.insert(resolved);
            state.includeOrder.push_back(resolved);
            if (!LoadRecursive(resolved, fileNumber + 1, out, state, nullptr)) {
                YQ_LOG_ERROR("Failed to load the include file '{}'", resolved);
                return false;
            }
        }
        if (!Append(out, fmt::format("\n#line {0} {1} // {1} refers to file '{2}'\n", lineNumber + 1, fileNumber, path),
                    state))
            return false;
        pos = next;
    }
    return true;
}

} // namespace yq::render
