/*
 * Finds old static terrain records in scene text by plain string search and splices a new record
 * over each one whose voxel file has an asset id. The folder pass picks the scenes, hands each
 * text to the rewriter with a lookup that reads ids from disk, and writes back only scenes where
 * something changed. XML parsing is confined to single records and the small id files, so a scene
 * is never re-serialised. A record that cannot be resolved stays in place and is tried again on
 * the next pass.
 */
#include "Studio/Server/LegacyVoxelUpgrade.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/Guid.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"

#include <unistd.h>

namespace yq::studio {

namespace {

// Matched character for character: an opening tag with other spacing or further attributes is not
// found by the rewriter.
constexpr std::string_view kLegacyOpen = "<v type=\"StaticVoxelData\">";
constexpr std::string_view kClose = "</v>";
constexpr std::string_view kLegacyMarker = "type=\"StaticVoxelData\"";
constexpr std::size_t kShortestScene = 22;

// The accepted id is pasted into scene XML without escaping, so this check also keeps markup out
// of it. Uppercase hex digits are refused.
bool IsAssetIdText(std::string_view text) {
    if (text.size() != 32)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The "File" and "active" texts of one record; nothing when it does not parse.
struct LegacyFields {
    std::string file;
    std::string active;
};

// The record is wrapped in a root element of its own so that it parses as a whole document. A
// missing "File" or "active" is not a failure; its text just stays empty.
std::optional<LegacyFields> ParseRecord(std::string_view record) {
    std::string wrapped;
    // 19 is the length of the two wrapper tags, 9 + 10.
    wrapped.reserve(record.size() + 19);
    wrapped += "<korvane>";
    wrapped += record;
    wrapped += "</korvane>";
    XNode doc;
    if (!doc.ParseXML(wrapped.data()))
        return std::nullopt;
    XNode* root = doc.GetRoot();
    XNode* v = root ? root->FindChild("v") : nullptr;
    if (!v)
        return std::nullopt;
    LegacyFields fields;
    if (XNode* file = v->FindChild("File"))
        fields.file = file->AsString();
    if (XNode* active = v->FindChild("active"))
        fields.active = active->AsString();
    return fields;
}

// Returns the spaces and tabs between the start of the line and the record. If anything else
// stands there, the result is empty and the new lines start at the margin.
std::string Indentation(std::string_view text, std::size_t recordStart) {
    std::size_t lineStart = 0;
    // At offset 0 there is no earlier character, and recordStart - 1 would wrap around.
    if (recordStart > 0) {
        const std::size_t lineBreak = text.rfind('\n', recordStart - 1);
        if (lineBreak != std::string_view::npos)
            lineStart = lineBreak + 1;
    }
    const std::string_view before = text.substr(lineStart, recordStart - lineStart);
    for (char c : before) {
        if (c != ' ' && c != '\t')
            return {};
    }
    return std::string(before);
}

// The first line carries no indent because the replaced text begins after the indentation already
// in the scene. Each nl then indents the line that follows: with an indent of two tabs, the id
// line gets four. No line break follows the closing tag, as the scene's own text continues there.
std::string UpgradedRecord(const std::string& id, bool active, const std::string& indent) {
    const std::string nl = "\n" + indent;
    std::string out;
    out += "<v type=\"VoxelData\">" + nl;
    out += std::string("\t<active>") + (active ? "true" : "false") + "</active>" + nl;
    out += "\t<Data>" + nl;
    out += "\t\t<id>" + id + "</id>" + nl;
    out += "\t\t<type>VoxelFile</type>" + nl;
    out += "\t</Data>" + nl;
    out += "\t<Save>true</Save>" + nl;
    out += "\t<Params>" + nl;
    for (const char* line : {"\t\t<potScale>0</potScale>", "\t\t<paused>false</paused>", "\t\t<startAtMs>0</startAtMs>",
                             "\t\t<startAtFrame>0</startAtFrame>", "\t\t<playbackSpeed>1</playbackSpeed>",
                             "\t\t<ramCopy>false</ramCopy>", "\t\t<releaseResources>true</releaseResources>",
                             "\t\t<unpackOnLoad>false</unpackOnLoad>",
                             "\t\t<enforceReplaceRendSourceAndEntity>false</enforceReplaceRendSourceAndEntity>"})
        out += std::string(line) + nl;
    out += "\t</Params>" + nl;
    for (const char* line : {"\t<Editable>true</Editable>", "\t<Outline>false</Outline>", "\t<Sync>true</Sync>",
                             "\t<LodBias>0</LodBias>", "\t<Static>true</Static>"})
        out += std::string(line) + nl;
    out += "</v>";
    return out;
}

} // namespace

// Each pass of the loop either stops or moves pos beyond the record just handled, so a record left
// in place is not found again.
LegacyUpgradeResult RewriteLegacyStaticVoxelRecords(std::string_view text, const VoxelAssetIdLookup& lookup) {
    LegacyUpgradeResult result;
    result.text.assign(text);
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = result.text.find(kLegacyOpen, pos);
        if (start == std::string::npos)
            break;
        // Without a closing tag the scan ends: the rest of the text stays unchanged and this
        // record is not listed in notUpgraded.
        const std::size_t close = result.text.find(kClose, start);
        if (close == std::string::npos)
            break;
        const std::size_t end = close + kClose.size();
        const std::optional<LegacyFields> fields =
            ParseRecord(std::string_view(result.text).substr(start, end - start));
        if (!fields || fields->file.empty()) {
            // A record that does not parse is listed under an empty name, as is one without a file
            // name.
            result.notUpgraded.push_back(fields ? fields->file : std::string());
            pos = end;
            continue;
        }
        const std::optional<std::string> id = lookup ? lookup(fields->file) : std::nullopt;
        if (!id) {
            result.notUpgraded.push_back(fields->file);
            pos = end;
            continue;
        }
        // Only the exact text "false" gives an inactive record; a missing or different value gives
        // true. The replacement is built before the splice because the indentation is read from
        // the text about to change.
        const std::string replacement =
            UpgradedRecord(*id, fields->active != "false", Indentation(result.text, start));
        result.text.replace(start, end - start, replacement);
        result.upgraded.emplace_back(fields->file, *id);
        // Offsets shift with the splice, so the search resumes after the new text, not at end. A
        // record at 100 to 180 replaced by 500 characters continues at 600.
        pos = start + replacement.size();
    }
    return result;
}

std::optional<std::string> ReadVoxelAssetId(const FilePath& tessaryFolder, const std::string& fileName) {
    // A name is a file name: anything that climbs or names a folder is no voxel file here.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName.find('\\') != std::string::npos ||
        fileName == "." || fileName == "..")
        return std::nullopt;
    const FilePath sidecar = tessaryFolder.JoinUTF8("Voxels").JoinUTF8(fileName + ".zma");
    if (!FileSystem::IsFile(sidecar))
        return std::nullopt;
    std::string text;
    if (!FileStream::ReadTextFile(sidecar, text) || text.empty())
        return std::nullopt;
    XNode doc;
    if (!doc.ParseXML(text.data()))
        return std::nullopt;
    XNode* root = doc.FindChild("korvane");
    if (!root)
        return std::nullopt;
    XNode* id = root->FindChild("id");
    // A missing id element becomes an empty string, which the length check below refuses.
    const std::string candidate = id ? id->AsString() : std::string();
    if (!IsAssetIdText(candidate))
        return std::nullopt;
    return candidate;
}

void UpgradeLegacyStaticVoxelData(const FilePath& tessaryFolder) {
    const FilePath scenes = tessaryFolder.JoinUTF8("Scenes");
    if (!FileSystem::IsDirectory(scenes))
        return;
    // Captures the folder by reference, so it must not outlive this call. Nothing is cached: each
    // record reads its id file afresh.
    const VoxelAssetIdLookup lookup = [&](const std::string& name) { return ReadVoxelAssetId(tessaryFolder, name); };
    for (const FilePath& relPath : FileSystem::ListDirectory(scenes, {}, 8)) {
        const std::string relative = relPath.ToUTF8();
        constexpr std::string_view kExt = ".yqScene";
        // The size test comes first because the subtraction would wrap for a path shorter than the
        // extension. The comparison is case-sensitive.
        if (relative.size() < kExt.size() || relative.compare(relative.size() - kExt.size(), kExt.size(), kExt) != 0)
            continue;
        const FilePath file = scenes.JoinUTF8(relative);
        std::string text;
        // Read and written inside the tessary: a scene name that is a link leading out
        // is neither read nor written through.
        if (!FileSystem::ReadFileInside(tessaryFolder.NativeText(), file.NativeText(), text) ||
            text.size() < kShortestScene)
            continue;
        // A cheap filter that looks for the attribute alone. A hit only means the rewrite is worth
        // running; it may still upgrade nothing.
        if (text.find(kLegacyMarker) == std::string::npos)
            continue;
        const LegacyUpgradeResult result = RewriteLegacyStaticVoxelRecords(text, lookup);
        // Reported before the write decision, so unresolved names are logged even when no record
        // of the scene could be upgraded.
        for (const std::string& name : result.notUpgraded)
            YQ_LOG_WARN("Scene '{}': legacy StaticVoxelData record names '{}', which has no asset id here "
                        "(Voxels/{}.zma); left as it is, so the scene loads without that static terrain",
                        relative, name, name);
        if (result.upgraded.empty())
            continue;
        // The old scene stays whole until the new one is complete on disk.
        if (!FileSystem::WriteFileInside(tessaryFolder.NativeText(), file.NativeText(), result.text)) {
            YQ_LOG_ERROR("Scene '{}': could not write the upgraded legacy StaticVoxelData record(s)", relative);
            continue;
        }
        // Reached only after a successful write, so the asset is updated from the new file and the
        // upgrades are logged only once they are on disk.
        Assets::UpdateAssetByFile(file.ToUTF8(), 3, std::string(), Guid(), false);
        for (const auto& [name, id] : result.upgraded)
            YQ_LOG_INFO("Scene '{}': legacy StaticVoxelData '{}' upgraded to a static VoxelData (asset {})", relative,
                        name, id);
    }
}

} // namespace yq::studio
