#pragma once
// ZmaFile: the ".zma" sidecar record of one asset file (Textures/Rock.png has
// Textures/Rock.png.zma). It carries the asset's durable id, which keeps links valid
// across renames, moves, copies and peers, plus the few facts the file itself cannot
// hold: display name, asset type, a script's metadata table and its UI window list.
//
// Two forms. Text (what the program writes): an XML document under "korvane" with the
// children file, name, id, type and, when not empty, ScriptMetadata and UIWindows.
// Binary: the XFile header FF 5C FF 00|01, then u16 tag 914, u16 version (<= 3),
// file and name as short strings, the id, u16 type, since version 2 the metadata as
// a YQAny, since version 3 a u32 count of window names and the names.
//
// Sidecars are files anyone can edit or craft: readers are bounded (file size, nesting,
// counts against the bytes left) and a metadata table that is no VarTable or exceeds
// the scripting runtime's metadata limits (32 levels, 4096 values) is dropped.

#include "Core/Guid.h"
#include "Core/YQAny.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yq {

class XFile;
class XNode;

class ZmaFile {
public:
    static constexpr uint16_t kTypeTag = 914;
    static constexpr uint16_t kVersion = 3;
    // Larger sidecar files are refused unread: a real one is a few hundred bytes.
    static constexpr int64_t kMaxFileSize = 16 * 1024 * 1024;

    std::string file;                    // the asset's file name when the sidecar was written
    std::string name;                    // display name
    Guid id;                             // zero: no id, the sidecar counts as unreadable
    uint16_t type = 0;                   // asset type id, 0 unknown
    YQAny scriptMetadata;                // a VarTable, or empty
    std::vector<std::string> uiWindows;  // window names of a script asset

    // A fresh record: name = the file name up to its first '.'.
    static ZmaFile Make(std::string_view fileName, const Guid& id, uint16_t type);
    // The display name a new sidecar gives a file: up to its first '.'.
    static std::string NameFromFileName(std::string_view fileName);

    // Read and the id is not zero.
    bool IsValid() const { return !id.IsNil(); }

    // Either form, chosen by the content. False for a missing, unreadable, oversized or
    // damaged file; the record is left as it was then.
    bool ReadFromFile(const std::string& utf8Path);
    bool ReadFromBytes(std::string_view bytes);
    // The text form unless `binary`; with `onlyIfChanged` an identical file is left alone
    // (and counts as success).
    bool WriteToFile(const std::string& utf8Path, bool binary, bool onlyIfChanged) const;

    // The text document the text form writes.
    std::string ToXMLText() const;
    // Header and record, as the binary form writes them.
    std::string ToBinary() const;

    // Two-way node form (the children of the "korvane" root).
    void XSer(XNode& node);
    // Record without the file header. Reading throws XFile's load errors.
    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);

private:
    void AdoptMetadata(YQAny value);
};

// Whether a metadata value may be handed to scripts: empty, or a VarTable whose nested
// tables and lists stay within the scripting runtime's metadata depth and value count.
bool ScriptMetadataWithinLimits(const YQAny& value);

} // namespace yq
