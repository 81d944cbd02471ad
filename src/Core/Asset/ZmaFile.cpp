/*
 * Reads and writes sidecar records in a text and a binary form, and limits what a record from disk
 * may carry. ReadFromFile loads a capped number of bytes and passes them to ReadFromBytes, which
 * picks the form by the leading bytes and continues in XSer or XFileRead. On that path a scratch
 * record is filled first and replaces the object only after parsing succeeds, and metadata goes
 * through AdoptMetadata. WriteToFile builds the complete output in memory before it touches the
 * disk. A successful read does not prove a non-zero id; IsValid tells.
 */
#include "Core/Asset/ZmaFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Core/Asset/AssetFiles.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/ScriptMetadata.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQType.h"

#include <stdexcept>

namespace yq {

namespace {

// Eight bytes are the four of the file header plus the u16 tag and u16 version; anything shorter
// is treated as text.
bool HasBinaryHeader(std::string_view bytes) {
    return bytes.size() >= 8 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0x5C &&
           static_cast<uint8_t>(bytes[2]) == 0xFF && (bytes[3] == 0 || bytes[3] == 1);
}

// Counts the values of a metadata tree against the scripting runtime's limits. Freshly
// read values hold no cycles, but a shared table reached twice is counted twice, which
// only makes the budget stricter.
bool WithinLimits(const YQAny& v, int depth, int& budget) {
    // The outer table has depth 0, so a value at depth 32 still passes and one at 33 fails. Each
    // visit costs one unit of the budget, which all branches share by reference.
    if (depth > scene::kMetadataMaxDepth || --budget < 0)
        return false;
    switch (v.GetTypeId()) {
    case YQNativeType<scene::VarTable>::id:
        if (auto t = scene::TableOf(v)) {
            // Orphaned values count like the live ones. Null entries are skipped and cost nothing.
            for (const auto* map : {&t->values, &t->orphanedValues})
                for (const auto& [key, value] : *map)
                    if (value && !WithinLimits(*value, depth + 1, budget))
                        return false;
        }
        return true;
    case YQNativeType<scene::VarList>::id:
        if (auto l = scene::ListOf(v)) {
            // The list's byVar is charged even when it is empty: a list of three plain values
            // costs five, one for itself, one for byVar and three for the elements.
            if (!WithinLimits(l->byVar, depth + 1, budget))
                return false;
            for (const auto& value : l->values)
                if (value && !WithinLimits(*value, depth + 1, budget))
                    return false;
        }
        return true;
    // The wrapper and the value inside it are counted separately, and the inner value lies one
    // level deeper.
    case YQNativeType<AnyVar>::id:
        if (v.HasValue())
            return WithinLimits(static_cast<const AnyVar*>(v.ValueLocation())->value, depth + 1, budget);
        return true;
    default:
        return true;
    }
}

} // namespace

bool ScriptMetadataWithinLimits(const YQAny& value) {
    if (!value.HasValue())
        return true;
    if (value.GetTypeId() != YQNativeType<scene::VarTable>::id)
        return false;
    // With a limit of 4096 the budget starts at 4097: the outer table takes one, 4096 nested
    // values bring it to 0, and the next one makes it negative and fails.
    int budget = scene::kMetadataMaxValues + 1; // the outer table itself is not a metadata value
    return WithinLimits(value, 0, budget);
}

std::string ZmaFile::NameFromFileName(std::string_view fileName) {
    // Without a dot, find gives npos and substr keeps the whole name; "Rock.old.png" gives "Rock",
    // and ".png" gives an empty name.
    const size_t dot = fileName.find('.');
    return std::string(fileName.substr(0, dot));
}

ZmaFile ZmaFile::Make(std::string_view fileName, const Guid& newId, uint16_t newType) {
    ZmaFile z;
    z.file = fileName;
    z.name = NameFromFileName(fileName);
    z.id = newId;
    z.type = newType;
    return z;
}

// Dropping bad metadata does not fail the read, so the asset keeps its id, name and type.
void ZmaFile::AdoptMetadata(YQAny value) {
    // Metadata reaches scripts: anything but a VarTable within the limits is dropped.
    if (ScriptMetadataWithinLimits(value))
        scriptMetadata = std::move(value);
    else
        scriptMetadata.Clear();
}

// When reading, a missing child leaves its field as it was, so a caller that wants defaults must
// start from a fresh record.
void ZmaFile::XSer(XNode& node) {
    if (node.readMode) {
        if (XNode* c = node.FindChild("file"))
            file = c->AsString();
        if (XNode* c = node.FindChild("name"))
            name = c->AsString();
        if (XNode* c = node.FindChild("id"))
            id = Guid::FromString(c->AsString());
        if (XNode* c = node.FindChild("type"))
            type = YQTypeFindByName(c->AsString());
        if (XNode* c = node.FindChild("ScriptMetadata")) {
            scriptMetadata.Clear();
            YQAny value;
            value.XSer(*c);
            AdoptMetadata(std::move(value));
        }
        if (XNode* c = node.FindChild("UIWindows")) {
            uiWindows.clear();
            // Children are taken by position whatever their element name; writing calls each one
            // "Window".
            for (size_t i = 0; i < c->ChildCount(); ++i)
                uiWindows.push_back(c->Child(i)->AsString());
        }
        return;
    }
    node.AddChild("file")->SetString(file);
    node.AddChild("name")->SetString(name);
    node.AddChild("id")->SetString(id.ToString());
    // The text form stores the type by name, whereas the binary form stores the number.
    node.AddChild("type")->SetString(YQTypeGetName(type));
    if (scriptMetadata.HasValue()) {
        XNode* c = node.AddChild("ScriptMetadata");
        const_cast<YQAny&>(scriptMetadata).XSer(*c);
    }
    if (!uiWindows.empty()) {
        XNode* c = node.AddChild("UIWindows");
        for (const std::string& w : uiWindows)
            c->AddChild("Window")->SetString(w);
    }
}

// The order of fields is the format: XFileRead must take them in the same sequence, and a new
// field needs a higher kVersion and a version check there.
void ZmaFile::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kTypeTag, kVersion);
    out.SaveString(file);
    out.SaveString(name);
    yq::XFileWrite(out, id);
    out.Save<uint16_t>(type);
    scriptMetadata.XFileWrite(out);
    out.Save<uint32_t>(static_cast<uint32_t>(uiWindows.size()));
    for (const std::string& w : uiWindows)
        out.SaveString(w);
}

void ZmaFile::XFileRead(XFile& in) {
    const uint16_t version = in.LoadTypeVer(kTypeTag, kVersion);
    // Loading into a separate record keeps this one intact if a later load throws. Fields an older
    // version lacks stay at their defaults: version 1 ends after the type.
    ZmaFile r;
    in.LoadString(r.file);
    in.LoadString(r.name);
    yq::XFileRead(in, r.id);
    in.Load(r.type);
    if (version >= 2) {
        YQAny value;
        value.XFileRead(in);
        r.AdoptMetadata(std::move(value));
    }
    if (version >= 3) {
        const uint32_t count = in.LoadU32();
        // Every name takes at least its length byte: a count past the bytes left lies.
        if (count > in.Remaining())
            XFile::ThrowLoadFailed();
        // Reserving comes after the check, so a tiny file claiming four billion names is refused
        // before memory is requested for them.
        r.uiWindows.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            r.uiWindows.push_back(in.LoadString());
    }
    *this = std::move(r);
}

std::string ZmaFile::ToBinary() const {
    XFile out;
    out.SaveBytes(XFile::kMagic, 3);
    // This is the version byte of the XFile container, not the record's own kVersion, which
    // XFileWrite stores after the tag.
    out.Save<uint8_t>(XFile::kVersion);
    XFileWrite(out);
    return std::move(out.Data());
}

std::string ZmaFile::ToXMLText() const {
    XNode node;
    // XSer serves both directions and so is not const; its writing branch does not assign to the
    // record's fields.
    const_cast<ZmaFile*>(this)->XSer(node);
    return node.ToXMLString("");
}

bool ZmaFile::ReadFromBytes(std::string_view bytes) {
    // Once the binary header matches, a failure is final: the bytes are not tried as XML.
    if (HasBinaryHeader(bytes)) {
        try {
            XFile in(bytes.data(), bytes.size());
            if (!in.CheckHeader())
                return false;
            XFileRead(in);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    if (bytes.empty())
        return false;
    XNode doc;
    if (!doc.LoadXMLFileStr(bytes, "<sidecar>"))
        return false;
    XNode* root = doc.FindChild("korvane");
    if (!root)
        return false;
    // A fresh record makes absent children come out as defaults instead of values left from an
    // earlier read.
    ZmaFile r;
    r.XSer(*root);
    *this = std::move(r);
    return true;
}

bool ZmaFile::ReadFromFile(const std::string& utf8Path) {
    const FilePath path = FilePath::FromUtf8(utf8Path);
    // The size is taken from the file that is read, and no more than the cap is read
    // whatever it claims: a file swapped or grown after the check gets no further.
    const int fd = ::open(path.NativeText().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxFileSize;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size) + 1); // one more shows a file that grew
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // For a size of 300 the buffer holds 301 bytes: reading 301 means the file grew and is
        // refused, while a shorter read goes to the parser, which decides whether it is complete.
        ok = got > 0 && got <= static_cast<size_t>(st.st_size);
        bytes.resize(got);
    }
    ::close(fd);
    return ok && ReadFromBytes(bytes);
}

bool ZmaFile::WriteToFile(const std::string& utf8Path, bool binary, bool onlyIfChanged) const {
    const FilePath path = FilePath::FromUtf8(utf8Path);
    const std::string bytes = binary ? ToBinary() : ToXMLText();
    if (onlyIfChanged) {
        std::string old;
        // Comparing sizes first avoids reading the old file when it cannot be identical. If it
        // cannot be read, the write goes ahead.
        if (FileSystem::GetFileSize(path) == static_cast<int64_t>(bytes.size()) &&
            ReadAssetFolderFile(utf8Path, old) && old == bytes)
            return true;
    }
    // A sidecar beside an asset is written inside the asset's folder, whatever links lie there.
    return WriteAssetFolderFile(utf8Path, bytes);
}

} // namespace yq
