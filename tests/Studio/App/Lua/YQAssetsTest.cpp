// YQ's asset, script-metadata and diagnostics entries as scripts call them: listings
// and their orders, image support texts, thumbnails by id, tessary paths, the script
// metadata round trip with its refusals, memory rows, GPU textures and the voxel
// renderer requests.

#include "LuaSupport.h"

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Thread/MemoryReport.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"
#include "Render/RenderStats.h"
#include "Studio/App/Context.h"
#include "Studio/App/VoxelInvalidation.h"
#include "Core/Thread/Logging.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

#include <set>

#include <filesystem>
#include <string>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

// A 2x2 RGBA PNG.
const unsigned char kRgbaPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00,
    0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x0a, 0x21, 0x14, 0x00, 0x45,
    0xcc, 0x07, 0xf9, 0x66, 0xcb, 0xff, 0x39, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
    0x82};

// Each test gets its own temporary folders, but the asset registry, the studio context and the
// render stats pointer are process-wide, so SetUp fills them and TearDown must put them back. Most
// checks are Lua asserts inside one chunk: Run returns the error text, so comparing it with an
// empty string means every assert in the chunk held.
class YQAssetsTest : public ::testing::Test {
protected:
    // Declared first so that it is destroyed last, after the client and the server whose Lua was
    // pointed at folders inside it.
    TempDir dir;
    SidesFixture f;
    studio::Client client;
    studio::Server server;
    fs::path tessary, other;
    // Set by SetUp from the registry's return value and never deleted here; tests use it to look
    // assets up by path without going through Lua.
    AssetSource* tessarySource = nullptr;

    // The files are on disk before AddSource is called, while files written later by a test reach
    // a registered source through Write. Only appServer goes into the context; a test that needs a
    // client side sets appClient itself.
    void SetUp() override {
        tessary = dir.Path() / "tessary";
        other = dir.Path() / "other";
        fs::create_directories(tessary);
        fs::create_directories(other);
        // The three root files are written out of name order, so a sorted listing cannot come from
        // creation order.
        Write(tessary, "b.txt", "b");
        Write(tessary, "A.txt", "a");
        Write(tessary, "a2.txt", "a2");
        Write(tessary, "Models/Trees/oak.obj", "o");
        Write(tessary, "Models/rock.obj", "r");
        // The length is passed explicitly because the PNG holds zero bytes, and a string built
        // from the pointer alone would end at the first one.
        Write(tessary, "Brush Textures/B.png", std::string(reinterpret_cast<const char*>(kRgbaPng), sizeof kRgbaPng));
        Write(tessary, "Brush Textures/a.png", std::string(reinterpret_cast<const char*>(kRgbaPng), sizeof kRgbaPng));
        // Both files have image extensions but no usable pixels: they count as Image assets in the
        // listings and give GetImageSupport two different reasons to refuse.
        Write(tessary, "Images/corrupt.png", "not a png");
        Write(tessary, "Images/tex.dds", "DDS ");
        // The table names its two fields in _serialize, and these are the values the metadata test
        // reads back. The next script raises an error as soon as it runs, which makes its
        // declaration unreadable.
        Write(tessary, "Scripts/thing.lua", "return { speed = 5, name = 'x', _serialize = { 'speed', 'name' } }");
        Write(tessary, "Scripts/broken.lua", "error('boom')");
        tessarySource = Assets::AddSource(tessary.string(), "Tessary-Server", false, true, true, false);
        Assets::AddSource(other.string(), "Other Test Assets", false, false, true, true);
        server.InitLua(FilePath::FromUtf8(tessary.string()), SystemScripts());
        client.InitLua(FilePath::FromUtf8(tessary.string()), SystemScripts());
        studio::GetContext().appServer = &server;
    }
    // The context points at members of this fixture, which are about to be destroyed, so both
    // pointers are cleared first.
    void TearDown() override {
        studio::Context& c = studio::GetContext();
        c.appClient = nullptr;
        c.appServer = nullptr;
        // The stats hub is a local of the test that set it. A failed ASSERT leaves the test before
        // its own reset, and this line keeps the dead pointer from reaching the next test.
        studio::YQ::SetRenderStats(nullptr);
        // Back to the data source the other tests of this binary serve scripts from.
        Assets::ClearSources();
        Assets::AddSource(YQ_TEST_DATA_DIR, "App Data", true, false, true, true);
    }
    // Writes the file, creating missing parent folders, and then reports it to the registry.
    // Without that call a file added in the middle of a test would be on disk but not announced to
    // its source.
    static void Write(const fs::path& root, const std::string& rel, const std::string& bytes) {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        WriteFileBytes(p, bytes);
        Assets::UpdateAssetByFile(p.string(), 1, "", Guid(), false);
    }
    // Runs in the server's state unless told otherwise.
    std::string Run(const std::string& code, bool onClient = false) { return RunLua(onClient ? f.C() : f.S(), code); }
};

// An empty subfolder lists only the files directly at the root plus the folder names, while '*'
// lists the whole tree and returns no folders. A trailing slash on a subfolder changes nothing,
// and an unknown source gives two empty lists instead of an error.
TEST_F(YQAssetsTest, ListingsAndTheirOrders) {
    // The 11 assets are three text files, two models, four images and two scripts. The four images
    // include the corrupt PNG and the DDS file, so the type does not depend on decoding. Brushes
    // come back as 'B,a' because byte 0x42 sorts before 0x61; a case-insensitive order would give
    // 'a,B'. GetAssets spans all sources, so that check picks out its three names instead of
    // comparing the full list.
    EXPECT_EQ(Run(R"(
        local function names(list) local t = {} for i, a in ipairs(list) do t[i] = a.name end return table.concat(t, ',') end
        local assets, folders = YQ:GetAssetsFiltered('Tessary-Server', '', '')
        assert(names(assets) == 'A,a2,b', names(assets))
        assert(table.concat(folders, ',') == 'Brush Textures,Images,Models,Scripts', table.concat(folders, ','))
        for _, sub in ipairs({'Models', 'Models/'}) do
            local a, f = YQ:GetAssetsFiltered('Tessary-Server', sub, '')
            assert(names(a) == 'rock' and #f == 1 and f[1] == 'Trees')
        end
        local all, none = YQ:GetAssetsFiltered('Tessary-Server', '*', '')
        assert(#all == 11 and #none == 0, #all)
        -- an unknown type name filters nothing, a known one filters
        assert(#YQ:GetAssetsFiltered('Tessary-Server', '*', 'NoSuchType') == 11)
        local images = YQ:GetAssetsFiltered('Tessary-Server', '*', 'Image')
        assert(#images == 4, #images)
        local missing, nofolders = YQ:GetAssetsFiltered('Nowhere', '', '')
        assert(#missing == 0 and #nofolders == 0)
        -- GetAssets: every source, case-insensitive name order
        local seen = {}
        for _, a in ipairs(YQ:GetAssets()) do
            if a.name == 'A' or a.name == 'a2' or a.name == 'b' then seen[#seen + 1] = a.name end
        end
        assert(table.concat(seen, ',') == 'A,a2,b')
        -- brushes in plain byte order
        assert(names(YQ:GetDefaultBrushImages()) == 'B,a')
        local sources = table.concat(YQ:GetAssetSources(), ',')
        assert(sources:find('Tessary-Server', 1, true) and sources:find('Other Test Assets', 1, true))
        assert(YQ:GetBuiltinMaterial('Blue') == nil)
    )"),
              "");
}

// A usable image has no reason at all, and each refusal carries its own text. Passing nil or an
// asset of the wrong type is a Lua error, not a refusal, hence the pcall around those calls.
TEST_F(YQAssetsTest, ImageSupportAnswersWithReasons) {
    // The name comparison in find is case-sensitive, so 'B' is the PNG and 'b' is the text file.
    // The texture steps depend on their order: the look-up must give nil before anything is made,
    // and a second MakeTextureForImage must return the same id, not create another texture.
    EXPECT_EQ(Run(R"(
        local function find(name)
            for _, a in ipairs(YQ:GetAssetsFiltered('Tessary-Server', '*', '')) do
                if a.name == name then return a end
            end
        end
        local ok = YQ:GetImageSupport(find('B'))
        assert(ok.paintable and ok.normalUsable and ok.renderable and ok.width == 2 and ok.height == 2 and ok.reason == nil)
        local dds = YQ:GetImageSupport(find('tex'))
        assert(not dds.paintable and dds.width == 0 and dds.reason == "compressed textures ('.dds') cannot be used here", dds.reason)
        local bad = YQ:GetImageSupport(find('corrupt'))
        assert(bad.reason == 'the image could not be read', bad.reason)
        local txt = YQ:GetImageSupport(find('b'))
        assert(txt.reason == "'.txt' is not a supported image format", txt.reason)
        local okCall, err = pcall(YQ.GetImageSupport, YQ, nil)
        assert(not okCall and err:find('expected an Asset, got nil', 1, true), err)
        okCall, err = pcall(YQ.GetTextureForImage, YQ, find('b'))
        assert(not okCall and err:find('expected a Image Asset, got a', 1, true), err)
        okCall, err = pcall(function() return YQ.GetAssets() end)
        assert(not okCall and err:find("received nil for 'self' argument", 1, true), err)
        -- textures of images: none yet, then made next to the image and found again
        local img = find('B')
        assert(YQ:GetTextureForImage(img) == nil)
        local tex = YQ:MakeTextureForImage(img)
        assert(tex and tex.relpath == 'Brush Textures/B.png.yqTexture', tex and tex.relpath)
        assert(YQ:GetTextureForImage(img).id == tex.id and YQ:MakeTextureForImage(img).id == tex.id)
        okCall, err = pcall(YQ.MakeTextureForImage, YQ, nil)
        assert(not okCall and err:find('expected a Image Asset, got nil', 1, true), err)
    )"),
              "");
}

TEST_F(YQAssetsTest, ThumbnailsByIdAndChangeCounter) {
    auto model = tessarySource->FindAssetByPath("Models/rock.obj");
    ASSERT_TRUE(model);
    const std::string hex = model->id.ToString();
    // A thumbnail is found by its file name alone: the model's id in hex followed by
    // .png.yqTexture, in the .yq-thumbnails folder. The content is not a real descriptor, so the
    // look-up cannot depend on parsing it.
    Write(tessary, ".yq-thumbnails/" + hex + ".png.yqTexture", "descriptor");
    ASSERT_TRUE(Assets::FindThumbnailTexture(model->id)) << tessarySource->GetRoot();
    std::string upper = hex;
    // The cast to unsigned char is required because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Builds an id in braces, in upper case and with only two dashes. For example
    // 0123456789abcdef0123456789abcdef would become {01234567-89AB-CDEF0123456789ABCDEF}, which
    // the look-up must still read as the same id.
    const std::string braced = "{" + upper.substr(0, 8) + "-" + upper.substr(8, 4) + "-" + upper.substr(12) + "}";
    // The id is handed over as a global in the server's state, the one Run uses by default.
    lua_pushstring(f.S(), braced.c_str());
    lua_setglobal(f.S(), "bracedId");
    // The asset, the braced text and an AssetLink must all lead to the same texture, while text
    // that is no id and a number give nil without raising. The variable before is deliberately a
    // global, since a local would be gone when the last chunk of this test compares against it.
    EXPECT_EQ(Run(R"(
        local rock
        for _, a in ipairs(YQ:GetAssetsFiltered('Tessary-Server', 'Models', '')) do rock = a end
        local t = YQ:GetThumbnailForAsset(rock)
        assert(t and t.relpath == '.yq-thumbnails/' .. rock.id .. '.png.yqTexture')
        assert(YQ:GetThumbnailForAsset(bracedId).id == t.id)
        assert(YQ:GetThumbnailForAsset(AssetLink(rock)).id == t.id)
        assert(YQ:GetThumbnailForAsset('not an id') == nil and YQ:GetThumbnailForAsset(42) == nil)
        before = YQ:GetAssetsChangeCounter()
        assert(math.type(before) == 'integer' and before >= 0)
    )"),
              "");
    // A miss on the client asks the server once per id.
    studio::GetContext().appClient = &client;
    // Runs in the client's state. The same unknown id is asked for twice, and only the first miss
    // may add to the request.
    EXPECT_EQ(Run("assert(YQ:GetThumbnailForAsset('0123456789abcdef0123456789abcdef') == nil)", true), "");
    EXPECT_EQ(Run("assert(YQ:GetThumbnailForAsset('0123456789abcdef0123456789abcdef') == nil)", true), "");
    const std::string request = client.GetAssetSync().BuildMessage(0, 0.0);
    // An id of 32 hex digits takes 16 bytes, so the expected 39 bytes have room for exactly one; a
    // second entry for the repeated miss would make the message longer.
    ASSERT_EQ(request.size(), 18u + 1 + 4 + 16);
    EXPECT_EQ(static_cast<unsigned char>(request[18]), 4);
    // Written after the counter was stored in before, so the registry change it causes must show
    // as a larger value.
    Write(tessary, "new.txt", "n");
    EXPECT_EQ(Run("assert(YQ:GetAssetsChangeCounter() > before)"), "");
}

TEST_F(YQAssetsTest, TessaryPathsOfTheSide) {
    // Both sides are now in the context, yet the chunks below run in the server's state.
    studio::GetContext().appClient = &client;
    // A link resolves to the same path as the asset it was made from. The two failures differ: a
    // wrong argument is reported by the entry's own check, while a call without YQ as its first
    // argument fails on the missing object.
    EXPECT_EQ(Run(R"(
        local rock
        for _, a in ipairs(YQ:GetAssetsFiltered('Tessary-Server', 'Models', '')) do rock = a end
        assert(YQ:AssetPathInTessary(rock) == 'Models/rock.obj')
        assert(YQ:AssetPathInTessary(AssetLink(rock)) == 'Models/rock.obj')
        local ok, err = pcall(YQ.AssetPathInTessary, YQ, 5)
        assert(not ok and err:find('expected an Asset, got ', 1, true), err)
        ok, err = pcall(YQ.AssetPathInTessary)
        assert(not ok and err:find('value is not a valid userdata', 1, true), err)
    )"),
              "");
    // An asset of another source is outside the tessary.
    Write(other, "elsewhere.txt", "e");
    // Being outside the tessary is an ordinary answer, an empty string, and raises no error.
    EXPECT_EQ(Run(R"(
        for _, a in ipairs(YQ:GetAssetsFiltered('Other Test Assets', '', '')) do
            assert(YQ:AssetPathInTessary(a) == '')
        end
    )"),
              "");
}

TEST_F(YQAssetsTest, ScriptMetadataRoundTripAndRefusals) {
    // Set changes only the Lua table; nothing reaches the script until SaveScriptMetadata, which
    // returns an empty string on success. A save must present the version it was read with, and
    // success raises that version by one, so repeating the save with the first version is refused.
    // The folder holds just two scripts, which is why the else branch can take the other one as
    // broken. A version of 1.5 is rejected as an argument, before any version comparison can
    // matter.
    EXPECT_EQ(Run(R"(
        local thing, broken
        for _, a in ipairs(YQ:GetAssetsFiltered('Tessary-Server', 'Scripts', '')) do
            if a.name == 'thing' then thing = a else broken = a end
        end
        local t, version, editable, err = YQ:GetScriptMetadata(thing)
        assert(err == '' and editable == true, err)
        assert(t.values.speed.value == 5 and t.values.name.value == 'x')
        t:Set('speed', 7)
        assert(YQ:SaveScriptMetadata(thing, t, version) == '')
        local t2, version2 = YQ:GetScriptMetadata(thing)
        assert(version2 == version + 1 and t2.values.speed.value == 7)
        -- the old version is stale now
        assert(YQ:SaveScriptMetadata(thing, t, version) == 'The script changed. Revert to reload it before saving.')
        -- a script that fails to run
        local b, bv, be, berr = YQ:GetScriptMetadata(broken)
        assert(be == false and berr == 'Could not read the script declaration. Check Lua errors, then Revert to retry.', berr)
        -- argument errors
        local ok, e = pcall(YQ.GetScriptMetadata, YQ, nil)
        assert(not ok and e:find('expected a LuaFile Asset, got nil', 1, true), e)
        ok, e = pcall(YQ.SaveScriptMetadata, YQ, thing, t, 1.5)
        assert(not ok and e:find('number maybe has significant decimals', 1, true), 'decimals: ' .. e)
    )"),
              "");
    // The server queued the script for a reload.
    const std::set<std::string> changed = server.pendingLuaChanges;
    // One entry, because only one save went through: the stale save and the call with a fractional
    // version must not queue anything.
    ASSERT_EQ(changed.size(), 1u);
    // Looks for the relative path inside the entry, so whatever precedes it does not matter.
    EXPECT_NE(changed.begin()->find("Scripts/thing.lua"), std::string::npos);

    // A table past the metadata limits is refused with the limit's text; nothing is written.
    const std::string overLimit = Run(R"(
        local thing
        for _, a in ipairs(YQ:GetAssetsFiltered('Tessary-Server', 'Scripts', '')) do
            if a.name == 'thing' then thing = a end
        end
        local t, version = YQ:GetScriptMetadata(thing)
        local inner = VarTable({})
        for i = 1, 5000 do inner:Set('k' .. i, i) end
        t:Set('big', inner)
        local err = YQ:SaveScriptMetadata(thing, t, version)
        assert(err ~= '', 'saved past the limit')
        local again, v2 = YQ:GetScriptMetadata(thing)
        assert(v2 == version and again.values.big == nil)
    )");
    // The refused table had 5000 keys nested under 'big'. Reading the script again inside the
    // chunk gives the same version and no 'big', which shows that the change stayed in the Lua
    // table.
    EXPECT_EQ(overLimit, "");
}

// A client reads a script's declaration in its current scene's Lua state: a client
// that has no world loaded yet answers the declaration error, and saves nothing.
TEST_F(YQAssetsTest, AClientWithoutASceneCannotReadADeclaration) {
    studio::GetContext().appClient = &client;
    // The precondition of the whole test: with a scene the declaration could be read and the
    // expected error would not appear.
    ASSERT_EQ(client.GetScene(), nullptr);
    // Even a failed read returns a table and a version, and both are passed on to the save. The
    // save must answer with the same declaration error, not the stale-version text, and a further
    // read must still report the same version.
    EXPECT_EQ(Run(R"(
        local thing
        for _, a in ipairs(YQ:GetAssetsFiltered('Tessary-Server', 'Scripts', '')) do
            if a.name == 'thing' then thing = a end
        end
        local t, version, editable, err = YQ:GetScriptMetadata(thing)
        local expected = 'Could not read the script declaration. Check Lua errors, then Revert to retry.'
        assert(editable == false and err == expected, err)
        assert(YQ:SaveScriptMetadata(thing, t, version) == expected)
        local _, again = YQ:GetScriptMetadata(thing)
        assert(again == version, 'the failed save changed the edit version')
    )",
                  true),
              "");
}

TEST_F(YQAssetsTest, MemoryTexturesAndRendererRequests) {
    render::RenderStatsHub hub;
    // Only the address of the local hub is handed over, so it has to be withdrawn before the hub
    // goes out of scope.
    studio::YQ::SetRenderStats(&hub);
    // A hub that has published nothing gives an empty list.
    EXPECT_EQ(Run("assert(#YQ:GetGpuTextures() == 0)"), "");
    render::GpuTextureInfo info;
    info.name = "shadow";
    info.type = 4;
    info.width = 256;
    info.height = 128;
    info.layers = 4;
    info.bytes = 4096;
    hub.PublishGpuTextures({info});
    // The numeric type 4 reaches scripts as the text '2D Array', and the record stays a single row
    // although it has four layers, since no asset's array stands behind it. An unknown type name
    // in the memory query gives an empty table.
    EXPECT_EQ(Run(R"(
        local rows = YQ:GetGpuTextures()
        assert(#rows == 1)
        local r = rows[1]
        assert(r.name == 'shadow' and r.type == '2D Array' and r.w == 256 and r.h == 128 and r.layers == 4 and r.bytes == 4096)
        local mem = YQ:GetAssetsMemUsage('NoSuchType')
        assert(type(mem) == 'table' and #mem == 0)
    )"),
              "");
    // With no hub at all the entry must still return an empty list and not fail.
    studio::YQ::SetRenderStats(nullptr);
    EXPECT_EQ(Run("assert(#YQ:GetGpuTextures() == 0)"), "");

    // Empties the shared queue first, so that requests left by earlier code cannot change the
    // count below.
    studio::TakeVoxelInvalidations();
    EXPECT_EQ(Run("YQ:YQVV_InvalidateData() YQ:YQVV_InvalidateData() YQ:ReloadGeometry()"), "");
    const auto requests = studio::TakeVoxelInvalidations();
    ASSERT_EQ(requests.size(), 2u); // the repeated request merges
    // The bounds are powers of two: 33554432 is 2^25, and the 8388608 checked below is 2^23.
    EXPECT_EQ(requests[0].maximum[0], 33554432);
    EXPECT_EQ(requests[0].flags, 3);
    EXPECT_EQ(requests[0].local, 0);
    EXPECT_EQ(requests[1].flags, 3);
    EXPECT_EQ(requests[1].local, 0);
    EXPECT_EQ(requests[1].minimum[2], -8388608);
    // All 64 bits are set, so the request is not limited to particular sources.
    EXPECT_EQ(requests[1].sourceMask, ~std::uint64_t{0});
}

// An asset-backed texture array the renderer lists as one GPU texture is shown to
// scripts one row per layer, named by the layer's image ("?" for a link to no asset),
// its bytes shared out evenly; the other textures keep their own row. Rows follow the
// renderer's list.
TEST_F(YQAssetsTest, GpuTextureArraysOfAssetsAreListedByLayer) {
    // The resources' context over the Null back end, in an open frame.
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
    // The backend is declared before pre and therefore outlives it; it is detached again at the
    // end, after the scope below has closed.
    pre.AttachBackend(&backend);
    {
        // Makes pre the current resource context for this block. The array has to be loaded,
        // queried and released inside it.
        render::ScopedResourceContext scope{&pre};
        // The frame is opened by hand, with the same ticket in the builder and in the frame
        // header.
        render::FrameBuilder& b = pre.frameRecorder.Builder();
        b.open = 1;
        b.ticket = 7;
        b.frame.header.ticket = 7;

        const auto a = tessarySource->FindAssetByPath("Brush Textures/a.png");
        const auto big = tessarySource->FindAssetByPath("Brush Textures/B.png");
        ASSERT_TRUE(a && big);
        auto layer = [](const Guid& image, int index) {
            return "<v><imageRes><id>" + image.ToString() + "</id><type>Image</type></imageRes><index>" +
                   std::to_string(index) + "</index></v>";
        };
        // The third layer's link names an image no source holds.
        const Guid missing = Guid::Generate();
        ASSERT_EQ(Assets::FindAsset(missing), nullptr);
        // The depth of 3 matches the three layer entries. Their order, a.png, B.png and then the
        // missing image, is the order the rows are expected in.
        Write(tessary, "Arrays/brushes.yqTextureArray",
              "<korvane type=\"TextureArray\"><usage>Static</usage><pixelFormat>RGBA8888</pixelFormat>"
              "<dimensions><x>2</x><y>2</y><z>3</z></dimensions><layerImages>" +
                  layer(a->id, 0) + layer(big->id, 1) + layer(missing, 2) + "</layerImages></korvane>");
        const auto arrayAsset = tessarySource->FindAssetByPath("Arrays/brushes.yqTextureArray");
        ASSERT_TRUE(arrayAsset);
        // Checked before the cast below, which goes through a void pointer and would not notice a
        // value of another type.
        ASSERT_EQ(arrayAsset->type, render::kTextureArrayType);
        ASSERT_TRUE(arrayAsset->EnsureLoaded());
        // The loaded value holds a shared_ptr<void>. The cast makes a second owner of the same
        // array, so both this copy and the asset's value have to be dropped at the end.
        auto array = std::static_pointer_cast<render::TextureArray>(
            *static_cast<const std::shared_ptr<void>*>(arrayAsset->value.GetHeapPtr()));
        ASSERT_TRUE(array && array->GetResource().IsValid());
        render::TextureInfo gpu;
        ASSERT_NE(render::GetResourceContext(), nullptr);
        ASSERT_TRUE(render::GetResourceContext()->GetTextureDesc(array->resource, gpu));
        // The key links a renderer record to its array asset. It must not be 0, because the cube
        // record below uses key 0 to stand for a texture without an array.
        ASSERT_NE(gpu.key, 0u);
        ASSERT_NE(gpu.sizeInBytes, 0u);

        // The renderer's list: another texture, the array (three layers, 6144 bytes), a
        // texture whose key no array has.
        render::RenderStatsHub hub;
        studio::YQ::SetRenderStats(&hub);
        // Offsetting the real key gives one that differs from the array's, so this record must
        // keep its own row.
        render::GpuTextureInfo shadow{"shadow", 3, 64, 32, 1, 8192, gpu.key + 1000};
        render::GpuTextureInfo arrayRecord{"Texture Array", 4, 2, 2, 3, 6144, gpu.key};
        render::GpuTextureInfo cube{"sky", 6, 16, 16, 6, 6144, 0};
        hub.PublishGpuTextures({shadow, arrayRecord, cube});
        // Three records become five rows: one for shadow, three for the array and one for sky.
        // Each layer gets 6144 / 3 = 2048 bytes and reports a layer count of 1. The cube has six
        // layers but is not split, which shows that the layer count alone does not cause
        // splitting.
        EXPECT_EQ(Run(R"(
            local rows = YQ:GetGpuTextures()
            assert(#rows == 5, #rows)
            local function is(r, name, kind, w, h, layers, bytes)
                assert(r.name == name and r.type == kind and r.w == w and r.h == h and r.layers == layers and
                       r.bytes == bytes,
                       string.format('%s %s %s %s %s %s', r.name, r.type, r.w, r.h, r.layers, r.bytes))
            end
            is(rows[1], 'shadow', '2D', 64, 32, 1, 8192)
            is(rows[2], 'Brush Textures/a.png', '2D Array', 2, 2, 1, 2048)
            is(rows[3], 'Brush Textures/B.png', '2D Array', 2, 2, 1, 2048)
            is(rows[4], '?', '2D Array', 2, 2, 1, 2048)
            is(rows[5], 'sky', 'Cube', 16, 16, 6, 6144)
        )"),
                  "");
        studio::YQ::SetRenderStats(nullptr);
        // Clears the asset's reference and then the local one while the context and the backend
        // are still in place, so the array is not left holding a resource past them.
        arrayAsset->value = YQAny();
        array.reset();
    }
    pre.AttachBackend(nullptr);
}

// The renderer-data drop a script asks for logs one info line that names the entry it
// came from: the YQ unit and the entry's Lua-facing member, not the helper it runs in.
TEST_F(YQAssetsTest, DroppingTheRendererDataLogsItsEntry) {
    // Holds copies, because the views and pointers in a log message are only good during the sink
    // call, and the lines are examined after it.
    struct Line {
        std::string level, text, file, func;
    };
    // Deriving from base_sink with a mutex means that sink_it_ runs under the sink's lock, so
    // appending to lines needs no lock of its own.
    class SiteSink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<Line> lines;

    protected:
        // The payload is not zero-terminated, so its size is passed along. File and function names
        // can be null when a message has no source location, and become empty strings because a
        // std::string cannot be built from null.
        void sink_it_(const spdlog::details::log_msg& msg) override {
            lines.push_back({std::string(spdlog::level::to_string_view(msg.level).data(),
                                         spdlog::level::to_string_view(msg.level).size()),
                             std::string(msg.payload.data(), msg.payload.size()),
                             msg.source.filename ? msg.source.filename : "",
                             msg.source.funcname ? msg.source.funcname : ""});
        }
        void flush_() override {}
    };
    LogCapture capture;
    auto sink = std::make_shared<SiteSink>();
    ASSERT_NE(Logging::GetLogger(), nullptr);
    Logging::GetLogger()->sinks().push_back(sink);
    // The result is kept and checked later: an ASSERT here would leave the test with the sink
    // still attached and the request still queued.
    const std::string error = Run("YQ:YQVV_InvalidateData()");
    auto& sinks = Logging::GetLogger()->sinks();
    // Removes this sink by comparing shared pointers and leaves the logger's other sinks alone.
    // The local pointer keeps the collected lines alive.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    // Discards the request the call queued, so it does not leak into another test.
    studio::TakeVoxelInvalidations();
    ASSERT_EQ(error, "");
    const auto it = std::find_if(sink->lines.begin(), sink->lines.end(),
                                 [](const Line& l) { return l.text == "Invalidating renderer data"; });
    ASSERT_NE(it, sink->lines.end());
    EXPECT_EQ(it->level, "info");
    EXPECT_EQ(it->func, "yq::studio::YQ::LuaYQVV_InvalidateData");
    const std::string unit = "Studio/App/YQ";
    const std::string file = it->file;
    // Cuts the extension, or keeps the whole name if there is no dot. A path such as
    // src/Studio/App/YQ.cpp becomes src/Studio/App/YQ, whose ending is then compared with the
    // unit, so the leading folders do not matter.
    const std::string stem = file.substr(0, file.rfind('.') == std::string::npos ? file.size() : file.rfind('.'));
    // The length is tested first, since subtracting from a shorter name would wrap around to a
    // huge position.
    EXPECT_TRUE(stem.size() >= unit.size() && stem.compare(stem.size() - unit.size(), unit.size(), unit) == 0)
        << file;
}

// The asset rows of the memory report that scripts read are the registry's own estimate:
// per source 720 bytes, 400 an asset, 48 an entry of the path, file-name and full-path
// maps and 26 a type list; then 272, and 56 an image that textures refer to and 48 a
// texture that refers to images, counted in the index the texture look-ups keep.
TEST_F(YQAssetsTest, MemoryReportAssetRowsAreTheRegistryEstimate) {
    // The sources from SetUp would add their own assets to the totals, so the registry starts
    // empty here.
    Assets::ClearSources();
    const fs::path root = dir.Path() / "memory";
    const std::string png(reinterpret_cast<const char*>(kRgbaPng), sizeof kRgbaPng);
    Write(root, "a.png", png);
    Write(root, "b.png", png);
    Write(root, "Sub/c.png", png);
    AssetSource* source = Assets::AddSource(root.string(), "Tessary-Server", false, true, true, false);
    ASSERT_TRUE(source);
    const auto a = source->FindAssetByPath("a.png");
    ASSERT_TRUE(a);
    // Put in front of each chunk that needs it, because a local function does not survive from one
    // Run to the next.
    const std::string find = R"(
        local function find(name)
            for _, x in ipairs(YQ:GetAssetsFiltered('Tessary-Server', '*', 'Image')) do
                if x.name == name then return x end
            end
        end
    )";
    // Textures for a and b made by a script; a second texture of a written beside them
    // and found by the next look-up.
    ASSERT_EQ(Run(find + "assert(YQ:MakeTextureForImage(find('a')) and YQ:MakeTextureForImage(find('b')))"), "");
    // Refers to a.png by id and has an unrelated file name, so it counts in the index through its
    // content. The image a now has two textures, b has one and c has none.
    Write(root, "Extra.yqTexture",
          "<Texture type=\"Texture\"><image><id>" + a->id.ToString() + "</id><type>Image</type></image></Texture>");
    ASSERT_EQ(Run(find + "assert(YQ:GetTextureForImage(find('a')))"), "");

    // Three images and three textures in one source: six distinct paths, file names and
    // full paths, two type lists; the index holds two images and three textures.
    ASSERT_EQ(Assets::GetAllAssets().size(), 6u);
    // Comes to 720 + 2400 + 864 + 52 + 272 + 112 + 144 = 4564 bytes. The image factor is 2, not 3,
    // because no texture refers to c.png.
    const std::uint64_t sys = 720 + 400 * 6 + 48 * (6 + 6 + 6) + 26 * 2 + 272 + 56 * 2 + 48 * 3;
    MemoryReport direct;
    Assets::AddMemoryUsage(direct);
    EXPECT_EQ(direct.assetSysBytes, sys);
    EXPECT_EQ(direct.assetsAll, 6u);
    // Only a lower bound, so images that also happen to be loaded do not break the test.
    EXPECT_GE(direct.assetsLoaded, 3u) << "the look-ups loaded the three textures";

    // The expected numbers are written into the chunk as text. Cache, resource and loaded figures
    // are compared with the direct report taken just before, so nothing may load or release assets
    // between the two.
    EXPECT_EQ(Run("local mem, cnt = YQ:GetMemoryUsage()\n"
                  "assert(mem['Assets - Sys'] == " + std::to_string(sys) + ", mem['Assets - Sys'])\n"
                  "assert(cnt['Assets - All'] == 6, cnt['Assets - All'])\n"
                  "assert(mem['Assets - Cache'] == " + std::to_string(direct.assetCacheBytes) +
                  ", mem['Assets - Cache'])\n"
                  "assert(mem['Assets - Resources'] == " + std::to_string(direct.assetResourceBytes) +
                  ", mem['Assets - Resources'])\n"
                  "assert(cnt['Assets - Loaded'] == " + std::to_string(direct.assetsLoaded) + ")"),
              "");
}

} // namespace
} // namespace yq::test
