/*
 * Builds the list of files an asset source registers by merging the folder's text list with a walk
 * of the disk. LoadAndBuild clears the entries, lets Parse append what the text names, then drops
 * entries the walk did not find and adds files the text lacked. A finished walk that found files
 * therefore decides which paths survive, while the text contributes sidecar bytes that the walk
 * does not gather. Paths from text and from nodes pass IsContainedRelativePath before they become
 * entries. XSer stores and restores the paths alone.
 */
#include "Core/Asset/AssetList.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>

namespace yq {

namespace {

// Gives 0 to 15, or -1 for any other character, so DecodeHex can tell a bad character from the
// digit 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of a hex field, or false for an odd length or a non-hex character.
bool DecodeHex(std::string_view field, std::string& out) {
    if (field.size() % 2 != 0)
        return false;
    // Decoding into a local string leaves `out` untouched when a bad digit turns up halfway, so a
    // rejected field never leaves partial bytes in an entry.
    std::string bytes;
    bytes.resize(field.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigit(field[2 * i]);
        const int lo = HexDigit(field[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // The first digit is the high half: for "4a", hi is 4 and lo is 10, which gives 64 + 10 =
        // 74, the byte 'J'.
        bytes[i] = static_cast<char>((hi << 4) | lo);
    }
    out = std::move(bytes);
    return true;
}

std::string_view Trim(std::string_view line) {
    size_t b = 0;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t'))
        ++b;
    size_t e = line.size();
    // '\r' matters only at the end, where splitting CRLF text at '\n' leaves it. Stopping at b
    // makes a line of blanks an empty view.
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r'))
        --e;
    return line.substr(b, e - b);
}

} // namespace

bool IsContainedRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    // The bound is inclusive so that a trailing slash is seen: for "a/", start becomes 2, equal to
    // the size, and the last component is empty, so the path is refused. For "a/b", start ends at
    // 4, beyond the size of 3.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

size_t AssetList::Parse(std::string_view text) {
    size_t added = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = Trim(text.substr(pos, end - pos));
        // After a last line without '\n', end is the text size, so pos passes it and the loop
        // ends.
        pos = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        AssetListEntry entry;
        const size_t tab = line.find('\t');
        // Without a tab, `tab` is npos and the substring is the whole line.
        entry.path.assign(line.substr(0, tab));
        // Separators are unified before the check because it splits at '/' only; "a\..\b" would
        // otherwise count as a single component.
        StringUtils::ToForwardSlashes(entry.path);
        if (!IsContainedRelativePath(entry.path)) {
            YQ_LOG_WARN("Asset list entry '{}' skipped: the path leaves its folder", entry.path);
            continue;
        }
        if (tab != std::string_view::npos) {
            const std::string_view field = line.substr(tab + 1);
            // "-" sets the flag and leaves the bytes empty, meaning the sidecar is known to be
            // absent. It is tested first because DecodeHex would refuse its odd length.
            if (field == "-")
                entry.hasSidecarBytes = true;
            else
                entry.hasSidecarBytes = DecodeHex(field, entry.sidecarBytes);
        }
        entries.push_back(std::move(entry));
        ++added;
    }
    return added;
}

bool AssetList::LoadAndBuild(const std::string& root, bool readList, bool walk) {
    entries.clear();
    complete = false;
    const std::string listPath = root.empty() ? std::string("assets.list") : root + "/assets.list";
    if (readList) {
        std::string text;
        const FilePath lp = FilePath::FromUtf8(listPath);
        // Requiring at least one parsed entry matters for `complete`: all_of is true for an empty
        // range, so a text of comments alone would otherwise count as complete.
        if (FileSystem::IsFile(lp) && FileStream::ReadTextFile(lp, text) && !text.empty() && Parse(text) > 0) {
            complete = std::all_of(entries.begin(), entries.end(),
                                   [](const AssetListEntry& e) { return e.hasSidecarBytes; });
            YQ_LOG_INFO("Loaded {} entries from asset list '{}'", entries.size(), listPath);
        }
    }
    // Without a walk, the entries and `complete` stay as the list file left them.
    if (!walk)
        return true;

    const auto start = std::chrono::steady_clock::now();
    const FileSystem::OpCounters before = FileSystem::GetOpCounters();
    const FilePath rootPath = FilePath::FromUtf8(root.empty() ? std::string(".") : root);
    std::unordered_set<std::string> found;
    std::vector<std::string> foundOrder;
    // The list file describes the folder; it alone does not make the folder hold files.
    bool foundBesidesList = false;
    bool walked = true;
    try {
        FileSystem::ForEachInDirectoryInside(rootPath, [&](const FilePath& entry, int) {
            if (!FileSystem::IsFile(entry))
                return true;
            std::string rel;
            try {
                rel = entry.GetRelativePath(rootPath).ToUTF8();
            } catch (const std::system_error&) {
                // Asset paths are UTF-8 text: a name in another encoding is no asset,
                // and the files after it still are.
                std::string shown = entry.NativeText();
                // Replacing each byte from 0x80 up with '?' keeps the logged name plain ASCII.
                for (char& c : shown)
                    if (static_cast<unsigned char>(c) >= 0x80)
                        c = '?';
                YQ_LOG_WARN("Skipping file '{}' in asset folder '{}': its name is not UTF-8", shown, root);
                return true;
            }
            StringUtils::ToForwardSlashes(rel);
            if (StringUtils::GetFileName(rel) == ".gitignore" || Assets::IsExcludedPath(rel))
                return true;
            if (rel != "assets.list")
                foundBesidesList = true;
            // The set takes a copy and the vector then takes the string itself, so each path is
            // queued once, in walk order.
            if (found.insert(rel).second)
                foundOrder.push_back(std::move(rel));
            return true;
        });
    } catch (const std::exception& e) {
        YQ_LOG_ERROR("Walking asset folder '{}' failed: {}", root, e.what());
        walked = false;
    }
    // Leaving here keeps the entries and `complete` from the list file, so a folder that shows
    // nothing but its list does not wipe what the list named.
    if (!foundBesidesList) {
        YQ_LOG_INFO("No files found in asset folder iterating it, skipping assets list update");
        return true;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FileSystem::OpCounters diff = FileSystem::GetOpCounters();
    diff.stat -= before.stat;
    diff.open -= before.open;
    diff.dir -= before.dir;
    YQ_LOG_INFO("Iterated asset folder and found {} files on disk in {} seconds ({}), updating assets list",
                found.size(), seconds, diff.ToString());
    const size_t before_count = entries.size();
    // A walk that broke off saw only part of the folder: what it did not see may
    // still be there, so nothing is dropped and the list cannot be trusted as complete.
    if (walked)
        std::erase_if(entries, [&](const AssetListEntry& e) { return !found.contains(e.path); });
    // The count reveals whether anything was dropped. With a and b listed and b and c found, a
    // goes, the count falls from 2 to 1, and c is appended below.
    bool changed = entries.size() != before_count;
    std::unordered_set<std::string> listed;
    listed.reserve(entries.size());
    for (const AssetListEntry& e : entries)
        listed.insert(e.path);
    for (std::string& f : foundOrder) {
        if (listed.insert(f).second) {
            AssetListEntry e;
            e.path = std::move(f);
            entries.push_back(std::move(e));
            changed = true;
        }
    }
    // Replaces the value derived from the sidecar fields: after a full walk the paths are
    // confirmed on disk, whether or not each entry has sidecar bytes.
    complete = walked;
    // Appended files sit at the end until this sort. An unchanged list keeps the order of its
    // file.
    if (changed)
        std::sort(entries.begin(), entries.end(),
                  [](const AssetListEntry& a, const AssetListEntry& b) { return a.path < b.path; });
    YQ_LOG_INFO("done updating assets list");
    return true;
}

// Reading appends to the entries already present and does not touch `complete`. Sidecar bytes are
// not written, so restored entries have hasSidecarBytes false.
void AssetList::XSer(XNode& node) {
    if (node.readMode) {
        XNode* assets = node.FindChild("assets");
        if (!assets)
            return;
        for (size_t i = 0; i < assets->ChildCount(); ++i) {
            XNode* p = assets->Child(i)->FindChild("path");
            // An element without a path, or with one that could leave the folder, is passed over
            // and the rest are still read.
            if (!p || !IsContainedRelativePath(p->AsString()))
                continue;
            AssetListEntry e;
            e.path = p->AsString();
            entries.push_back(std::move(e));
        }
        return;
    }
    XNode* assets = node.AddChild("assets");
    XNode::SetArray(assets->value);
    for (const AssetListEntry& e : entries)
        assets->AddValueChild()->AddChild("path")->SetString(e.path);
}

} // namespace yq
