// YQ's asset, script-metadata and renderer diagnostics entries. They read the
// process-wide asset registry (each source's tables are copied under its own lock and
// the Lua values built afterwards) and the side's application objects.

#include "Studio/App/YQ.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaBindCore.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/ScriptMetadata.h"
#include "Core/Script/ScriptVars.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/YQType.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"
#include "Render/RenderStats.h"
#include "Scene/PaintSupport.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/App/VoxelInvalidation.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace yq::studio {

using scene::MakeTableValue;
using scene::TableOf;
using scene::VarTable;

namespace {

// GetAssetArg gets these ids where an entry needs one particular type. GetImageSupport passes 0
// instead and compares the type itself, so that a non-image is answered with a reason text.
constexpr std::uint16_t kImageType = 130;
constexpr std::uint16_t kLuaFileType = 152;
constexpr const char* kDeclarationError = "Could not read the script declaration. Check Lua errors, then Revert to retry.";

// Not owned here. SetRenderStats writes it and GetGpuTextures loads it once per call; null means
// that no renderer has published a hub, and the listing is then empty.
std::atomic<render::RenderStatsHub*> g_renderStats{nullptr};

using AssetPtr = std::shared_ptr<Asset>;

// Lowers ASCII letters only and ignores the locale, so the order is the same on every machine. 'Q'
// (81) becomes 81 - 65 + 97 = 113, 'q'; bytes of multi-byte UTF-8 characters pass through
// unchanged.
unsigned char LowerByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// Names compared byte by byte after lower-casing; a prefix comes first.
bool NameLess(const AssetPtr& a, const AssetPtr& b) {
    // "Ab" sorts before "abc" because it runs out first. "Rock" and "rock" compare as equal, and
    // std::sort is not stable, so their relative order is unspecified.
    return std::lexicographical_compare(a->name.begin(), a->name.end(), b->name.begin(), b->name.end(),
                                        [](char x, char y) {
                                            // Plain char may be signed. Without the casts, UTF-8
                                            // bytes from 0x80 up would count as negative and sort
                                            // before the ASCII letters.
                                            return LowerByte(static_cast<unsigned char>(x)) <
                                                   LowerByte(static_cast<unsigned char>(y));
                                        });
}

// Leaves one new table on top of the stack, indexed from 1 as Lua arrays are. lua_rawseti pops the
// value it stores, so the table is on top again before the next round.
void PushAssetArray(lua_State* L, const std::vector<AssetPtr>& assets) {
    lua::EnsureStack(L, 3);
    lua_createtable(L, static_cast<int>(assets.size()), 0);
    lua_Integer i = 0;
    for (const AssetPtr& a : assets) {
        lua::Push(L, a);
        lua_rawseti(L, -2, ++i);
    }
}

// Works like PushAssetArray. The explicit length keeps a text whole even if it contains a NUL
// byte.
void PushStringArray(lua_State* L, const std::vector<std::string>& texts) {
    lua::EnsureStack(L, 3);
    lua_createtable(L, static_cast<int>(texts.size()), 0);
    lua_Integer i = 0;
    for (const std::string& t : texts) {
        lua_pushlstring(L, t.data(), t.size());
        lua_rawseti(L, -2, ++i);
    }
}

// An empty prefix matches any text. GetAssetsFiltered relies on this for the root folder and for
// "*", where its folder string stays empty.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The side's application objects (either may be absent).
Server* SideServer(bool side) { return side ? GetContext().appServer : nullptr; }
// At most one of the two helpers returns an object for a given side, so the if/else chains that
// try the server first never reach the wrong side's object.
Client* SideClient(bool side) { return side ? nullptr : GetContext().appClient; }

// A deep copy through the binary form (what a snapshot is).
std::shared_ptr<VarTable> CopyTable(const VarTable& table) {
    // Both callers merge a declaration into the result with UpdateFrom. Working on a copy keeps
    // that merge out of the asset's stored table and out of the table a script passed in.
    XFile buffer;
    table.XFileWrite(buffer);
    auto copy = std::make_shared<VarTable>();
    copy->XFileRead(buffer);
    return copy;
}

// Carries the input and the result through ProtectedRun, whose callback receives a single pointer.
// The value is borrowed from the caller and must live until the call returns.
struct FieldRead {
    const lua::LuaRef* value;
    lua::LuaRef field;
};

// Must run under ProtectedRun, because lua_getfield can raise: an index metamethod may fail, or
// the script may have returned something that cannot be indexed, such as a number. The result
// leaves through the record, hence 0 Lua results.
int ReadSerializeField(lua_State* L) {
    auto* r = static_cast<FieldRead*>(lua_touserdata(L, 1));
    r->value->Push(L);
    lua_getfield(L, -1, "_serialize");
    r->field = lua::LuaRef(L, -1);
    return 0;
}

// Runs the script in the side's Lua state and reads what it declares it keeps.
// The error text is empty on success.
std::string ReadScriptDeclaration(const AssetPtr& asset, bool side, std::shared_ptr<VarTable>& out) {
    LuaState* state = nullptr;
    if (Server* server = SideServer(side))
        state = server->GetLuaState();
    else if (Client* client = SideClient(side)) {
        // A client reads declarations in the Lua state of its current scene; before a
        // world is loaded there is none, and nothing would keep what the script set up.
        if (const scene::Scene* current = client->GetScene())
            state = current->GetLuaState();
    }
    // Covers a side without an application object, a client without a current scene and a state
    // that is already closed. All of them give the same error text, and `out` stays untouched.
    if (!state || !state->IsOpen())
        return kDeclarationError;
    // This really executes the script, so its top-level code takes effect in the side's live state
    // each time metadata is read or a save gets this far.
    lua::LuaRef returned;
    if (!state->DoAssetFile(asset, returned, std::string()))
        return kDeclarationError;
    // The returned value belongs to the side's state, so it is read there and not through the
    // lua_State of the script that called the entry.
    lua_State* L = state->L();
    FieldRead read{&returned, {}};
    std::string error;
    if (!lua::ProtectedRun(L, &ReadSerializeField, &read, &error))
        return kDeclarationError;
    std::shared_ptr<VarTable> declaration;
    // The `_serialize` field only decides whether there is a declaration; the conversion takes the
    // script's whole returned value. A script that returns a table without that field declares
    // nothing, which gives an empty table and not an error.
    const int kind = read.field.Type();
    if (kind == LUA_TTABLE || kind == LUA_TUSERDATA) {
        try {
            declaration = std::make_shared<VarTable>(VarTable::FromLuaTable(returned));
        } catch (const std::exception&) {
            // A Lua error may be passing through as a C++ exception. It has to travel on to Lua's
            // own handler; turning it into an error text would cut the unwind short.
            if (lua::IsLuaUnwind())
                throw;
            return kDeclarationError;
        }
    } else {
        declaration = std::make_shared<VarTable>();
    }
    // Set before validation, so a declaration that fails validation still reaches `out`. Callers
    // must test the returned text before they use the table.
    out = declaration;
    return scene::ValidateScriptMetadata(*declaration, side);
}

// The table has 8 entries, so 7 gives "Cube Array", and 8 or more falls back to the same text as 0
// instead of reading past the end.
const char* TextureKindName(std::uint32_t kind) {
    static const char* const kNames[] = {"Unknown", "1D", "1D Array", "2D", "2D Array", "3D", "Cube", "Cube Array"};
    return kind < 8 ? kNames[kind] : "Unknown";
}

} // namespace

// ---- listings -----------------------------------------------------------------------------

lua::StackReturn YQ::GetAssets(lua_State* L) const {
    std::vector<AssetPtr> all = Assets::GetAllAssets();
    std::sort(all.begin(), all.end(), NameLess);
    PushAssetArray(L, all);
    return {1};
}

lua::StackReturn YQ::GetAssetsFiltered(lua_State* L, const std::string& assetFolder, const std::string& subfolder,
                                       const std::string& assetType) const {
    // The exact name wins. "Tessary-Server" falls back to "App Data" when no source has that name;
    // if there is still no source, the script gets two empty tables and no error.
    AssetSource* source = Assets::GetSource(assetFolder);
    if (!source && assetFolder == "Tessary-Server")
        source = Assets::GetSource("App Data");
    std::vector<AssetPtr> picked;
    std::vector<std::string> folders;
    if (source) {
        // Type 0 means no type filter, which is what an empty type name asks for.
        const std::uint16_t type = assetType.empty() ? 0 : YQTypeFindByName(assetType.c_str());
        const bool everything = subfolder == "*";
        std::string folder;
        // The root spellings leave the folder empty. Other names get a closing slash, so that
        // "Textures" becomes "Textures/" and does not match "Textures2/a.png".
        if (!everything && !(subfolder.empty() || subfolder == "." || subfolder == "./" || subfolder == "/")) {
            folder = subfolder;
            if (folder.back() != '/')
                folder += '/';
        }
        const std::vector<AssetPtr> candidates = type != 0 ? source->GetAssetsByType(type) : source->GetAllAssets();
        for (const AssetPtr& a : candidates) {
            // Dropping paths that do not start with the folder also guarantees that the substr
            // below begins within the path.
            if (a->deleted || StartsWith(a->relativePath, ".yq-thumbnails") || !StartsWith(a->relativePath, folder))
                continue;
            if (!everything) {
                // Keeps direct children only. With folder "Textures/", "Textures/a.png" leaves
                // "a.png" and is kept, while "Textures/wood/b.png" leaves "wood/b.png", whose
                // slash shows that it lies deeper.
                const std::string_view rest = std::string_view(a->relativePath).substr(folder.size());
                if (rest.empty() || rest.find('/') != std::string_view::npos)
                    continue;
            }
            picked.push_back(a);
        }
        std::sort(picked.begin(), picked.end(), NameLess);
        // "*" has already listed the assets of the whole tree, so its folder list stays empty.
        // Otherwise the source receives the caller's own spelling of the subfolder, not the one
        // with the slash added.
        if (!everything) {
            for (const std::string& name : source->GetSubfolders(subfolder))
                if (name != ".yq-thumbnails")
                    folders.push_back(name);
        }
    }
    // The push order is the order of the results: assets first, then folder names. Both tables are
    // returned even when they are empty.
    PushAssetArray(L, picked);
    PushStringArray(L, folders);
    return {2};
}

lua::StackReturn YQ::GetAssetSources(lua_State* L) const {
    PushStringArray(L, Assets::GetSourceNames());
    return {1};
}

lua::StackReturn YQ::GetDefaultBrushImages(lua_State* L) const {
    std::vector<AssetPtr> picked;
    // An id that turns up more than once is listed once, with the first asset found for it.
    std::set<Guid> seen;
    for (const AssetPtr& a : Assets::GetAssetsByType(kImageType)) {
        if (!a || a->deleted)
            continue;
        if (!StartsWith(a->relativePath, "Brush Textures/") && !StartsWith(a->relativePath, "DevOnly/Textures/texpaint/"))
            continue;
        if (seen.insert(a->id).second)
            picked.push_back(a);
    }
    // Unlike NameLess this order is case-sensitive: "Zebra" comes before "apple".
    std::sort(picked.begin(), picked.end(), [](const AssetPtr& a, const AssetPtr& b) { return a->name < b->name; });
    PushAssetArray(L, picked);
    return {1};
}

std::shared_ptr<Asset> YQ::GetBuiltinMaterial(const std::string& name) const {
    static const std::map<std::string, Guid> kMaterials = {
        {"vertex-color", Guid::FromString("45a3b7b9db93ebafcfbfe5c0c2b5c462")},
        {"vertex-color-solid", Guid::FromString("74f891b00f0e3d18967ac4473d250665")},
        {"vertex-color-xray", Guid::FromString("a5af289c134269ee6559f57e55f17964")},
        {"blue", Guid::FromString("bcc125ec3434edf4597e86a369956eb9")},
    };
    const auto it = kMaterials.find(name);
    if (it == kMaterials.end())
        return nullptr;
    // When the "App Data" source exists, its answer is final, even if it lacks the id. The search
    // across the registry serves only a process without that source.
    if (AssetSource* appData = Assets::GetSource("App Data"))
        return appData->FindAsset(it->second);
    return Assets::FindAsset(it->second);
}

std::shared_ptr<Asset> YQ::GetTextureForImage(const lua::LuaRef& image) const {
    return Assets::FindTextureForImage(Lua::GetAssetArg(image, kImageType));
}

std::shared_ptr<Asset> YQ::MakeTextureForImage(const lua::LuaRef& image) const {
    return Assets::MakeTextureForImage(Lua::GetAssetArg(image, kImageType));
}

lua::StackReturn YQ::GetImageSupport(lua_State* L, const lua::LuaRef& image) const {
    lua::EnsureStack(L, 3);
    // The defaults are filled in first, so each early return hands over a complete table. "reason"
    // is the one key that can be missing, and it is missing exactly when the image is paintable.
    lua_createtable(L, 0, 6);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "paintable");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "normalUsable");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "renderable");
    lua_pushinteger(L, 0);
    lua_setfield(L, -2, "width");
    lua_pushinteger(L, 0);
    lua_setfield(L, -2, "height");
    // Expects the result table on top of the stack and leaves it there.
    auto reason = [L](const std::string& text) {
        lua_pushlstring(L, text.data(), text.size());
        lua_setfield(L, -2, "reason");
    };
    // The table is on the stack while the argument is read: an argument error raised
    // here unwinds past it, which the binding layer tolerates.
    const AssetPtr asset = Lua::GetAssetArg(image, 0);
    if (asset->type != kImageType) {
        reason(fmt::format("'.{}' is not a supported image format", asset->extension));
        return {1};
    }
    // Answered before the image information is refreshed, so width and height stay 0 for these
    // files.
    if (asset->extension == "dds" || asset->extension == "pvr") {
        reason(fmt::format("compressed textures ('.{}') cannot be used here", asset->extension));
        return {1};
    }
    // Has to come before the format and size are read below, since they are taken from the fields
    // it refreshes.
    asset->RefreshImageInfo();
    const std::uint32_t format = asset->imageFormat;
    if (format == 0) {
        reason("the image could not be read");
        return {1};
    }
    // Each paintable format is also renderable. Format 2 passes both tests, format 10 is
    // renderable only and gets a reason, and format 11 fails both.
    const bool paintable = format == 1 || format == 2;
    const bool renderable = (format >= 1 && format <= 10) || format == 16 || format == 17 || (format >= 20 && format <= 40);
    lua_pushinteger(L, static_cast<lua_Integer>(asset->imageWidth));
    lua_setfield(L, -2, "width");
    lua_pushinteger(L, static_cast<lua_Integer>(asset->imageHeight));
    lua_setfield(L, -2, "height");
    lua_pushboolean(L, paintable);
    lua_setfield(L, -2, "paintable");
    lua_pushboolean(L, paintable);
    lua_setfield(L, -2, "normalUsable");
    lua_pushboolean(L, renderable);
    lua_setfield(L, -2, "renderable");
    if (!paintable)
        reason(scene::GetPaintUnsupportedReason(format));
    return {1};
}

std::shared_ptr<Asset> YQ::CopyAssetToTessary(const lua::LuaRef& asset) const {
    return Assets::CopyAssetToTessary(Lua::GetAssetArg(asset, 0));
}

std::shared_ptr<Asset> YQ::GetThumbnailForAsset(const lua::LuaRef& asset) const {
    // The argument is examined by hand instead of through GetAssetArg: a value of another kind
    // leaves the id nil and gives null, not an argument error. An id given as text need not belong
    // to an asset known here.
    Guid id;
    lua_State* L = asset.State();
    const int kind = asset.Type();
    if (L != nullptr && (kind == LUA_TSTRING || kind == LUA_TUSERDATA)) {
        lua::EnsureStack(L, 1);
        asset.Push(L);
        // The text belongs to Lua and is sure to stay valid only while the string is on the stack,
        // so the id is parsed before the pop.
        if (kind == LUA_TSTRING) {
            size_t n = 0;
            const char* text = lua_tolstring(L, -1, &n);
            id = Guid::FromString(std::string_view(text, n));
        } else if (const Asset* a = lua::UsertypeTraits<Asset>::TryGet(L, -1)) {
            id = a->id;
        } else if (const AssetLink* link = lua::UsertypeTraits<AssetLink>::TryGet(L, -1)) {
            id = link->id;
        }
        lua_pop(L, 1);
    }
    if (id.IsNil())
        return nullptr;
    AssetPtr thumbnail = Assets::FindThumbnailTexture(id);
    // A texture that was found but no longer belongs to a source counts as a miss and is requested
    // again.
    if (thumbnail && Assets::IsInSource(thumbnail))
        return thumbnail;
    // One request per id stays in flight (the sync remembers what it asked for), so a
    // script polling every frame does not flood its server.
    if (Client* client = GetContext().appClient)
        client->RequestThumbnail(id);
    // Null also means "not here yet". Nothing waits for the reply, so the script has to ask again
    // later.
    return nullptr;
}

std::int64_t YQ::GetAssetsChangeCounter() { return static_cast<std::int64_t>(Assets::GetChangeCounter()); }

// ---- side entries -----------------------------------------------------------------------

std::string YQ::AssetPathInTessary(bool side, const lua::LuaRef& value) {
    // The argument is resolved first, so a bad one is reported even when the side has no
    // application object.
    const AssetPtr asset = Lua::GetAssetArg(value, 0);
    std::string folder;
    if (Server* server = SideServer(side))
        folder = server->GetTessaryFolder().ToUTF8();
    else if (Client* client = SideClient(side))
        folder = client->GetTessaryFolder().ToUTF8();
    // Empty when the side has no application object or its tessary folder is not set; there is
    // then no base to make the path relative to.
    if (folder.empty())
        return {};
    std::string rest;
    if (!StringUtils::MakeRelativePath(asset->fullPath, folder, rest))
        return {};
    return rest;
}

lua::StackReturn YQ::GetScriptMetadata(lua_State* L, bool side, const lua::LuaRef& value) {
    const AssetPtr asset = Lua::GetAssetArg(value, kLuaFileType);
    auto snapshot = std::make_shared<VarTable>();
    // Runs before the stored metadata is read, so that the snapshot starts from the state this
    // check leaves behind.
    if (asset->source && asset->source->WritesSidecars())
        asset->CheckSidecar();
    if (std::shared_ptr<VarTable> stored = TableOf(asset->sidecar.scriptMetadata))
        snapshot = CopyTable(*stored);
    std::shared_ptr<VarTable> declaration;
    // A failed declaration is not thrown but becomes the fourth result. The script still receives
    // the stored values, without the declaration merged in, and editable stays false.
    const std::string error = ReadScriptDeclaration(asset, side, declaration);
    bool editable = false;
    if (error.empty()) {
        snapshot->UpdateFrom(declaration);
        editable = asset->CanEditScriptMetadata();
    }
    lua::EnsureStack(L, 4);
    lua::Push(L, snapshot);
    // The script hands this number back as SaveScriptMetadata's version, which is how a save based
    // on an outdated snapshot can be told apart.
    lua_pushinteger(L, static_cast<lua_Integer>(asset->revision));
    lua_pushboolean(L, editable);
    lua_pushlstring(L, error.data(), error.size());
    return {4};
}

std::string YQ::SaveScriptMetadata(bool side, const lua::LuaRef& value, const std::shared_ptr<VarTable>& table,
                                   std::int64_t version) {
    const AssetPtr asset = Lua::GetAssetArg(value, kLuaFileType);
    if (!table)
        return "The metadata table is unavailable.";
    // Checks the caller's table before the script is run, so a bad table is refused without any of
    // the script's side effects.
    std::string error = scene::ValidateScriptMetadata(*table, side);
    if (!error.empty())
        return error;
    // Copied before the script runs, so whatever the script does to the caller's table cannot
    // change what is saved.
    std::shared_ptr<VarTable> copy = CopyTable(*table);
    std::shared_ptr<VarTable> declaration;
    error = ReadScriptDeclaration(asset, side, declaration);
    if (!error.empty())
        return error;
    copy->UpdateFrom(declaration);
    // The merge can change the table, so the earlier check does not vouch for the result, and the
    // merged form is what gets written.
    error = scene::ValidateScriptMetadata(*copy, side);
    if (!error.empty())
        return error;
    // A version outside the int range can never be the current one.
    const int expected = version < INT32_MIN || version > INT32_MAX ? -1 : static_cast<int>(version);
    // Narrowing 4294967301 (2^32 + 5) directly to int would typically give 5 and could match
    // revision 5 by accident. The range check above turns it into -1.
    error = asset->SaveScriptMetadata(MakeTableValue(copy), expected);
    // The change is queued only after a successful save and only on the server side. The path is
    // copied first because the slash conversion edits it in place.
    if (error.empty()) {
        if (Server* server = SideServer(side)) {
            std::string path = asset->fullPath;
            StringUtils::ToForwardSlashes(path);
            server->QueueLuaFileChange(path);
        }
    }
    return error;
}

// ---- memory and renderer diagnostics ----------------------------------------------------

lua::StackReturn YQ::GetAssetsMemUsage(lua_State* L, const std::string& typeName) const {
    const auto loaded = Assets::GetLoadedAssetsOfType(typeName);
    // Room for the outer table, the row and the value being stored, plus one spare slot.
    lua::EnsureStack(L, 4);
    lua_createtable(L, static_cast<int>(loaded.size()), 0);
    lua_Integer i = 0;
    for (const auto& [name, value] : loaded) {
        lua_createtable(L, 2, 0);
        lua_pushlstring(L, name.data(), name.size());
        lua_rawseti(L, -2, 1);
        // A negative size is reported as 0. The row is positional: the script reads row[1] for the
        // name and row[2] for the bytes.
        lua_pushinteger(L, static_cast<lua_Integer>(std::max<std::int64_t>(value->GetMemoryUsage(), 0)));
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, ++i);
    }
    return {1};
}

// Storing null makes later listings empty. A listing that has already loaded the old pointer goes
// on using it, so the hub has to outlive such calls.
void YQ::SetRenderStats(render::RenderStatsHub* hub) { g_renderStats.store(hub); }

namespace {

using ArraysByKey = std::unordered_map<std::uint64_t, std::shared_ptr<render::TextureArray>>;

// The texture-array assets whose values are loaded (a listing never loads one) and
// whose GPU texture exists, by that texture's key.
ArraysByKey IndexAssetTextureArrays() {
    // Without a resource context the index stays empty, and GetGpuTextures then gives each texture
    // a single row.
    ArraysByKey index;
    render::ResourceContext* context = render::GetResourceContext();
    if (!context)
        return index;
    for (const AssetPtr& asset : Assets::GetAssetsByType(render::kTextureArrayType)) {
        // The order matters: the stored type id must match before the heap pointer may be read as
        // a texture array below.
        if (!asset->value.HasValue() || asset->value.GetTypeId() != render::kTextureArrayType ||
            !asset->value.GetHeapPtr())
            continue;
        // The heap pointer addresses a shared_ptr. Casting a copy of it shares ownership, so the
        // array stays alive for as long as the index does, even if the asset drops its value
        // meanwhile.
        auto array = std::static_pointer_cast<render::TextureArray>(
            *static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr()));
        if (!array || !array->resource.IsValid())
            continue;
        render::TextureInfo gpu;
        // Textures without a size, key or layers are left out; key 0 in particular would let
        // unrelated textures match each other.
        if (!context->GetTextureDesc(array->resource, gpu) || gpu.sizeInBytes == 0 || gpu.key == 0 ||
            gpu.desc.layers == 0)
            continue;
        // If two assets share a GPU texture, the first one found keeps the key.
        index.try_emplace(gpu.key, std::move(array));
    }
    return index;
}

// The layer's image by its id alone: the link's own cache belongs to the thread that
// fills the array, and a live asset of the id is what the cache would hold.
std::string LayerImageName(const render::TextureArrayLayerImage& layer) {
    // The relative path is preferred because it tells apart images of the same name in different
    // folders. "?" marks a layer whose id finds no asset.
    const AssetPtr image = Assets::FindAsset(layer.imageRes.id);
    if (!image)
        return "?";
    return image->relativePath.empty() ? image->name : image->relativePath;
}

// Leaves the finished row on top for the caller to store with lua_rawseti. The caller also
// reserves the stack space: its four slots cover the outer table, this row, the value being set
// and a spare.
void PushGpuTextureRow(lua_State* L, std::string_view name, std::uint32_t kind, std::uint32_t width,
                       std::uint32_t height, std::uint32_t layers, std::uint64_t bytes) {
    lua_createtable(L, 0, 6);
    lua_pushlstring(L, name.data(), name.size());
    lua_setfield(L, -2, "name");
    lua_pushstring(L, TextureKindName(kind));
    lua_setfield(L, -2, "type");
    lua_pushinteger(L, width);
    lua_setfield(L, -2, "w");
    lua_pushinteger(L, height);
    lua_setfield(L, -2, "h");
    lua_pushinteger(L, layers);
    lua_setfield(L, -2, "layers");
    lua_pushinteger(L, static_cast<lua_Integer>(bytes));
    lua_setfield(L, -2, "bytes");
}

} // namespace

lua::StackReturn YQ::GetGpuTextures(lua_State* L) const {
    const ArraysByKey arrays = IndexAssetTextureArrays();
    std::shared_ptr<const std::vector<render::GpuTextureInfo>> snapshot;
    // The hub pointer is loaded once, so the test and the call see the same hub. The shared
    // snapshot is const and stays alive while the rows are built.
    if (render::RenderStatsHub* hub = g_renderStats.load())
        snapshot = hub->GetGpuTextures();
    lua::EnsureStack(L, 4);
    // The size is only a preallocation hint, but the parameter is an int, so it is capped.
    // Splitting arrays into layers can add more rows than this, and the table then grows.
    lua_createtable(L, snapshot ? static_cast<int>(std::min<std::size_t>(snapshot->size(), INT32_MAX)) : 0, 0);
    if (!snapshot)
        return {1};
    lua_Integer i = 0;
    for (const render::GpuTextureInfo& t : *snapshot) {
        // Skipping the lookup for a texture with 0 layers also protects the division by t.layers
        // below.
        const auto found = t.layers != 0 ? arrays.find(t.key) : arrays.end();
        if (found == arrays.end()) {
            PushGpuTextureRow(L, t.name, t.type, t.width, t.height, t.layers, t.bytes);
            lua_rawseti(L, -2, ++i);
            continue;
        }
        // One row per layer of an asset's array, its bytes shared out evenly.
        const std::uint64_t perLayer = t.bytes / t.layers;
        // 8,000,000 bytes over 8 layers give rows of 1,000,000 each; a remainder is dropped. The
        // row count follows the asset's layer images while the divisor is the GPU layer count, so
        // the rows add up to the texture's size only when the two agree and nothing is left over.
        for (const render::TextureArrayLayerImage& layer : found->second->layerImages) {
            // The name is a temporary string passed as a view. It lives until the call ends, by
            // which time Lua has made its own copy.
            PushGpuTextureRow(L, LayerImageName(layer), t.type, t.width, t.height, 1, perLayer);
            lua_rawseti(L, -2, ++i);
        }
    }
    return {1};
}

namespace {

// Drops the voxel renderer's node data inside the cube of half-width `half` voxels
// around the origin: every source and entity, margin 0, flags 3, world space.
void InvalidateVoxelCube(std::int64_t half) {
    // Fields not set here keep VoxelInvalidation's defaults, so those must go on meaning every
    // source and entity with no margin.
    VoxelInvalidation request;
    request.minimum = {-half, -half, -half};
    request.maximum = {half, half, half};
    request.flags = 3;
    request.local = 0;
    RequestVoxelInvalidation(request);
}

} // namespace

void YQ::YQVV_InvalidateData() const {
    // The cube is 67108864 voxels along each edge, four times the edge ReloadGeometry uses. The
    // request is made before the logger is looked up, so it does not depend on there being one.
    InvalidateVoxelCube(33554432); // 2^25 voxels each way
    // The line names the Lua-facing entry and its unit, not this helper's file.
    if (auto* logger = Logging::GetLogger())
        logger->log(spdlog::source_loc{"Studio/App/YQ", __LINE__, "yq::studio::YQ::LuaYQVV_InvalidateData"},
                    spdlog::level::info, "Invalidating renderer data");
}

void YQ::ReloadGeometry() const {
    // Same request as YQVV_InvalidateData with a smaller cube, 16777216 voxels along each edge,
    // and without a log line.
    InvalidateVoxelCube(8388608); // 2^23 voxels each way: the whole world
}

} // namespace yq::studio
