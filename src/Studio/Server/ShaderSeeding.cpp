/*
 * Brings a folder of shader overrides up to date with a stock folder without overwriting copies
 * that were edited. `SeedTessaryShaders` walks the stock files and compares content hashes of the
 * stock file, the override and the manifest entry, which holds the hash recorded when the two last
 * agreed. From these it copies, refreshes or leaves each override and tallies the outcome in a
 * report. The manifest is loaded before the walk, changed in memory through `SeedRun`, and written
 * back after it, so that the next run can tell an old copy from an edit.
 */
#include "Studio/Server/ShaderSeeding.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/Guid.h"
#include "Core/Thread/Logging.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <unordered_map>

namespace yq::studio {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr const char* kManifestName = ".seeded";
constexpr std::size_t kListedEdits = 20;

bool ReadBytes(const FilePath& path, std::string& out) {
    out.clear();
    return FileStream::ReadBinaryFile(path, out);
}

// The tessary that holds the override folder: every file and folder written there is
// made inside it, never through a link that leads out.
std::string TessaryOf(const FilePath& overrideFolder) {
    // The parent is found in the text alone: "/a/b/shaders/" gives "/a/b", "/shaders" gives "/"
    // and "shaders" gives ".". Trailing slashes go first, as otherwise the last slash would cut
    // off nothing but itself; a lone "/" is kept.
    std::string text = overrideFolder.NativeText();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : text.substr(0, slash);
}

// A written override is announced to the registry: added when it is new.
bool WriteOverrideFile(const std::string& tessary, const FilePath& path, std::string_view bytes) {
    // Asked before the write, since afterwards the file exists in either case and a new one could
    // not be told from a changed one.
    const bool existed = FileSystem::IsFile(path);
    const std::string text = path.ToUTF8();
    if (!FileSystem::WriteFileInside(tessary, text, bytes)) {
        YQ_LOG_WARN("Tessary shader overrides: could not write '{}'", text);
        return false;
    }
    Assets::UpdateAssetByFile(text, existed ? 3u : 1u, std::string(), Guid(), false);
    return true;
}

// State of one seeding run. The folders are held by reference, so the run must not outlive the
// paths it was built from. Whoever changes `manifest` sets `dirty`, or the change is not saved.
struct SeedRun {
    const FilePath& stock;
    const FilePath& target;
    std::string tessary;
    SeedManifest manifest;
    bool dirty = false;

    // Copies one stock shader and its ".zma" sidecar, if there is one, over the override. `hash`
    // must be the hash of `content`, because later runs compare the override against it. The
    // manifest entry changes only once every write has succeeded.
    bool CopyStockShader(const std::string& relative, std::string_view content, std::uint64_t hash) {
        const FilePath stockPath = stock.JoinUTF8(relative);
        const FilePath overridePath = target.JoinUTF8(relative);
        const FilePath stockSidecar = FilePath::FromUtf8(stockPath.ToUTF8() + ".zma");
        std::string sidecar;
        const bool hasSidecar = FileSystem::IsFile(stockSidecar);
        // The sidecar is read before anything is written, so a failed read leaves the existing
        // override whole.
        if (hasSidecar && !ReadBytes(stockSidecar, sidecar)) {
            YQ_LOG_WARN("Tessary shader overrides: could not read '{}', '{}' left as it was", stockSidecar.ToUTF8(),
                        overridePath.ToUTF8());
            return false;
        }
        if (!WriteOverrideFile(tessary, overridePath, content))
            return false;
        if (hasSidecar && !WriteOverrideFile(tessary, FilePath::FromUtf8(overridePath.ToUTF8() + ".zma"), sidecar))
            return false;
        manifest[relative] = hash;
        dirty = true;
        return true;
    }
};

// The most common modification time shared by at least half of the override files
// (and by more than one): copies an older build made in one go, before manifests.
std::int64_t LegacyMark(const FilePath& overrideFolder) {
    std::unordered_map<std::int64_t, std::int32_t> counts;
    std::int32_t total = 0;
    for (const FilePath& rel : FileSystem::ListDirectory(overrideFolder, {}, 1000000)) {
        const std::int64_t t = GetFileModifiedSeconds(overrideFolder.Append(rel));
        // A file whose time can't be read counts neither for a time nor towards the total that the
        // half is taken from.
        if (t == -1)
            continue;
        ++counts[t];
        ++total;
    }
    std::int64_t mark = -1;
    for (const auto& [time, count] : counts) {
        // With times 100, 100, 100, 200 and 300, the count for 100 is 3 and 2 * 3 >= 5, so the
        // mark is 100. Two times can each hold exactly half; the later one then wins, whatever
        // order the map is walked in.
        if (count > 1 && 2 * count >= total && time > mark)
            mark = time;
    }
    return mark;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    // The length is tested first because the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

// Joins at most `kListedEdits` paths and counts the rest: 23 paths give 20 names and " and 3
// more".
std::string EditedShaderList(const std::vector<std::string>& paths) {
    std::string list;
    for (std::size_t i = 0; i < paths.size() && i < kListedEdits; ++i) {
        if (i > 0)
            list += ", ";
        list += paths[i];
    }
    if (paths.size() > kListedEdits)
        list += fmt::format(" and {} more", paths.size() - kListedEdits);
    return list;
}

// 64-bit FNV-1a; the product wraps modulo 2^64, and empty input gives the offset basis. The values
// are stored in manifests, so a different hash would make stale but unedited copies look edited.
std::uint64_t HashShaderContent(std::string_view bytes) {
    std::uint64_t h = kFnvOffsetBasis;
    // `unsigned char` matters: a signed byte of 0x80 or above would be sign-extended and flip the
    // upper bits of the hash too.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

// Reads one "path, tab, hexadecimal hash" entry per line. Lines without a tab or with an empty
// path are skipped, and a repeated path keeps its last hash.
SeedManifest ParseSeedManifest(std::string_view text) {
    SeedManifest out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Accepts a manifest saved with CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t tab = line.find('\t');
        if (tab != std::string_view::npos && tab > 0) {
            // strtoull needs a terminated text; the copy is one line long.
            const std::string hashText(line.substr(tab + 1));
            out[std::string(line.substr(0, tab))] = std::strtoull(hashText.c_str(), nullptr, 16);
        }
        if (end == text.size())
            break;
        pos = end + 1;
    }
    return out;
}

// Writes what `ParseSeedManifest` reads; a hash of 255 becomes "00000000000000ff".
std::string FormatSeedManifest(const SeedManifest& manifest) {
    std::string out;
    for (const auto& [path, hash] : manifest)
        out += fmt::format("{}\t{:016x}\n", path, hash);
    return out;
}

// Modification time in whole seconds, or -1 when the file can't be queried. Dropping the fraction
// lets files written within the same second share a time in `LegacyMark`.
std::int64_t GetFileModifiedSeconds(const FilePath& path) {
    struct stat st{};
    if (::stat(path.ToUTF8().c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

SeedReport SeedTessaryShaders(const FilePath& stockFolder, const FilePath& overrideFolder) {
    SeedReport report;
    if (!FileSystem::IsDirectory(stockFolder)) {
        report.stockMissing = true;
        return report;
    }
    const std::string tessary = TessaryOf(overrideFolder);
    // The tessary itself is the program's choice; the folders below it are made inside it.
    if (!FileSystem::IsDirectory(FilePath(std::filesystem::path(tessary))))
        FileSystem::CreateDir(FilePath(std::filesystem::path(tessary)));
    // Must be read before the folder is created, which would make every run look like a later one.
    report.firstSeeding = !FileSystem::IsDirectory(overrideFolder);
    if (report.firstSeeding && !FileSystem::CreateFolderInside(tessary, overrideFolder.NativeText())) {
        YQ_LOG_ERROR("Failed to create the tessary shader override folder '{}'", overrideFolder.ToUTF8());
        return report;
    }
    SeedRun run{stockFolder, overrideFolder, tessary, {}, false};
    const FilePath manifestPath = overrideFolder.JoinUTF8(kManifestName);
    bool manifestRead = false;
    if (FileSystem::IsFile(manifestPath)) {
        std::string text;
        if (FileStream::ReadTextFile(manifestPath, text)) {
            run.manifest = ParseSeedManifest(text);
            manifestRead = true;
        }
    }
    // Without a manifest that could be read, one is written even if no entry changes.
    run.dirty = !manifestRead;
    // Taken before the loop, whose own copies would bring new modification times into the count.
    const std::int64_t legacyMark = (!report.firstSeeding && !manifestRead) ? LegacyMark(overrideFolder) : -1;

    std::string stockBytes;
    std::string overrideBytes;
    for (const FilePath& relPath : FileSystem::ListDirectory(stockFolder, {}, 1000000)) {
        std::string relative = relPath.ToUTF8();
        // A sidecar is not compared by itself; it travels with its shader in `CopyStockShader`.
        if (EndsWith(relative, ".zma"))
            continue;
        if (!ReadBytes(stockFolder.JoinUTF8(relative), stockBytes))
            continue;
        const std::uint64_t stockHash = HashShaderContent(stockBytes);
        const FilePath overridePath = overrideFolder.JoinUTF8(relative);
        // An absent override is copied even if the manifest lists it, so deleting a copy brings
        // the stock file back on the next run.
        if (!FileSystem::IsFile(overridePath)) {
            if (run.CopyStockShader(relative, stockBytes, stockHash))
                ++report.newCount;
            continue;
        }
        // Content that can't be read can't be shown to be unedited, so the file is kept and
        // reported as an edit.
        if (!ReadBytes(overridePath, overrideBytes)) {
            ++report.edited;
            report.editedPaths.push_back(relative);
            continue;
        }
        // Equal bytes are equal hashes: the common case (a copy in sync) skips hashing.
        const bool same = overrideBytes == stockBytes;
        const std::uint64_t overrideHash = same ? stockHash : HashShaderContent(overrideBytes);
        if (overrideHash == stockHash) {
            ++report.inSync;
            auto it = run.manifest.find(relative);
            // A matching override is recorded even if this code did not copy it, so it can be
            // refreshed when the stock file changes later.
            if (it == run.manifest.end() || it->second != stockHash) {
                run.manifest[relative] = stockHash;
                run.dirty = true;
            }
            continue;
        }
        // If the manifest and the override both hash to A and stock to B, the copy is merely old
        // and is refreshed. If the override hashes to C, it was edited and stays. The modification
        // time decides only for files without an entry, and only when no manifest was read.
        bool untouched = false;
        if (auto it = run.manifest.find(relative); it != run.manifest.end())
            untouched = it->second == overrideHash;
        else
            untouched = legacyMark != -1 && legacyMark == GetFileModifiedSeconds(overridePath);
        if (untouched && run.CopyStockShader(relative, stockBytes, stockHash)) {
            ++report.refreshed;
        } else {
            ++report.edited;
            report.editedPaths.push_back(relative);
        }
    }

    // Saved once, after the loop. If this fails, overrides that still equal their stock files are
    // recorded again by the in-sync branch of the next run.
    if (run.dirty) {
        if (FileSystem::WriteFileInside(tessary, manifestPath.NativeText(), FormatSeedManifest(run.manifest)))
            report.manifestWritten = true;
        else
            YQ_LOG_ERROR("Failed to write the tessary shader seed manifest '{}'", manifestPath.ToUTF8());
    }

    const std::string folderText = overrideFolder.ToUTF8();
    if (report.firstSeeding)
        YQ_LOG_INFO("Seeded tessary shader overrides into '{}' ({} files)", folderText, report.newCount);
    else if (report.newCount > 0 || report.refreshed > 0)
        YQ_LOG_INFO("Tessary shader overrides in '{}': {} new, {} unedited copies refreshed from stock, {} in sync, "
                    "{} maker-edited kept",
                    folderText, report.newCount, report.refreshed, report.inSync, report.edited);
    if (!report.editedPaths.empty())
        YQ_LOG_WARN("Tessary shader overrides in '{}' that differ from this build's, kept as edits ({}): {}. Each "
                    "replaces the engine's file of its asset id; delete a copy to get this build's file back.",
                    folderText, report.editedPaths.size(), EditedShaderList(report.editedPaths));
    return report;
}

} // namespace yq::studio
