// Script-built meshes on screen: a client scene whose Lua script builds a box, a sphere
// and a capsule from shapes (with the shipped default mesh material) and places a
// camera is rendered from that camera through the scene's render step and the frame
// replay (GL on Mesa under xvfb-run); the main target is read back and each mesh shows
// its colour where the camera projects it, with the background elsewhere. Marked
// static, the same meshes draw as one batch with the same picture. On the Null back
// end the same scene renders without drawing anything and without an error.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Scene/Camera.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/SceneGLTestSupport.h"
#include "Scene/SkyRenderPass.h"
#include "Scene/Transform.h"
#include "Studio/App/LuaRegStudio.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <string>

namespace yq::scene {
namespace {

using namespace yq::render;
using Vec3 = TVector3<float>;

constexpr const char* kMeshMaterialId = "f01c8d7db755420f94c8d199bb69a104";

// The scene the script builds: a camera six units back, a red box low left, a green
// sphere low right and a blue capsule lying across the top.
constexpr const char* kSceneScript = R"lua(
local eye = Scene:CreateObject("eye")
eye.pos = Vec3(0, 0, 6)
eye:AddComponent("Camera")
local function place(name, pos, shape, colour)
    local o = Scene:CreateObject(name)
    o.pos = pos
    local m = o:AddMesh()
    m.material = meshMaterial
    m:AddShape(shape, colour)
    return m
end
place("red box", Vec3(-1.5, -0.6, 0), Box(Vec3(0, 0, 0), Vec3(1, 1, 1)), Color(1, 0, 0, 1))
place("green sphere", Vec3(1.5, -0.6, 0), Sphere(Vec3(0, 0, 0), 0.6), Color(0, 1, 0, 1))
place("blue capsule", Vec3(0, 1.1, 0), Capsule(Vec3(-0.8, 0, 0), Vec3(0.8, 0, 0), 0.3), Color(0, 0, 1, 1))
)lua";

// A client Lua state over `scene` with the program's classes, the material given to
// the script as a global (as a script's asset variable would hold it).
class SceneScript {
public:
    explicit SceneScript(const std::shared_ptr<Scene>& scene) : L(state.Get()) {
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        studio::LuaReg_Studio(L, true, false);
        LuaDocClass::LuaDocBegin();
        Scene::SetLuaGlobal(L, scene);
    }
    ~SceneScript() {
        lua_pushnil(L);
        lua_setglobal(L, "Scene");
        lua_gc(L, LUA_GCCOLLECT);
    }
    // Runs the scene script; the error text, empty on success.
    std::string Run() {
        const std::shared_ptr<Asset> material = Assets::FindAsset(Guid::FromString(kMeshMaterialId));
        if (!material)
            return "the default mesh material is not in the sources";
        lua::Push(L, material);
        lua_setglobal(L, "meshMaterial");
        if (luaL_dostring(L, kSceneScript) != LUA_OK) {
            std::string e = lua_tostring(L, -1);
            lua_settop(L, 0);
            return e;
        }
        return {};
    }

private:
    lua::OwnedState state;
    lua_State* L;
};

std::vector<std::shared_ptr<Mesh>> MeshesOf(Scene& scene) {
    std::vector<std::shared_ptr<Mesh>> out;
    for (const char* name : {"red box", "green sphere", "blue capsule"}) {
        Object* o = nullptr;
        for (const auto& child : scene.GetRoot()->GetChildren())
            if (child->GetName() == name)
                o = child.get();
        if (o != nullptr)
            for (const auto& c : o->GetComponents())
                if (auto m = std::dynamic_pointer_cast<Mesh>(c))
                    out.push_back(m);
    }
    return out;
}

float Stat(const char* name) { return YQLog::Get().GetValue(std::string("Scene Render/") + name, -1.0f); }

class MeshGLTest : public gltest::SceneGLFixture {
protected:
    void SetUp() override {
        if (withSky)
            SetUpGL({"Materials", "Shaders/Mesh", "Sky", "Shaders/Sky"});
        else
            SetUpGL({"Materials", "Shaders/Mesh"});
        if (IsSkipped() || HasFatalFailure())
            return;
        MakeMainTarget();
        script = std::make_unique<SceneScript>(scene);
    }
    void TearDown() override {
        script.reset();
        gltest::SceneGLFixture::TearDown();
    }
    // The camera's view of the main target, as the client's scene step sets it up.
    void SetCameraView() {
        const std::shared_ptr<Camera> camera = scene->GetActiveCamera();
        ASSERT_TRUE(camera && camera->GetObject() && camera->GetObject()->GetTransform());
        camera->SetAspectRatio(float(kWidth) / float(kHeight));
        const std::int32_t viewport[4] = {0, 0, kWidth, kHeight};
        BuildViewRecord(ctx.CurrentViews()[0], viewport, camera->GetObject()->GetTransform()->GetWorldMatrix(),
                        camera->GetProjection().GetMatrix());
    }
    // Frames until `draws` draws are recorded and the picture stops changing
    // (shaders load and pipelines are made while frames replay).
    gltest::Picture Settle(std::uint64_t draws) {
        gltest::Picture last;
        for (int i = 0; i < 60; ++i) {
            Frame([&] {
                SetCameraView();
                ClearMainTarget(kBackground);
            });
            gltest::Picture p = ReadMainTarget();
            if (lastDrawCount == draws && p.rgba == last.rgba)
                return p;
            last = std::move(p);
        }
        return last;
    }
    // The main-target pixel (bottom-up rows) the camera projects a world point to.
    std::pair<std::uint32_t, std::uint32_t> PixelOf(const Vec3& world) {
        const Vec3 s = scene->GetActiveCamera()->WorldToScreen(world);
        EXPECT_TRUE(s.x > 0 && s.x < 1 && s.y > 0 && s.y < 1) << "off screen: " << s.x << " " << s.y;
        const auto x = std::uint32_t(std::clamp(s.x, 0.0f, 0.999f) * kWidth);
        const auto y = std::uint32_t(std::clamp(1.0f - s.y, 0.0f, 0.999f) * kHeight);
        return {x, y};
    }
    void SaveOnFailure(const gltest::Picture& got, const char* name) {
        if (!HasFailure())
            return;
        // The expected picture: background, with each mesh's colour at its samples.
        gltest::Picture want = got;
        for (std::size_t i = 0; i + 3 < want.rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                want.rgba[i + std::size_t(c)] = std::uint8_t(kBackground[std::size_t(c)] * 255.0f + 0.5f);
        for (const Sample& s : Samples()) {
            const auto [x, y] = PixelOf(s.world);
            std::uint8_t* p = &want.rgba[(std::size_t(y) * want.width + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = s.channel < 0 ? p[c] : std::uint8_t(c == s.channel ? 255 : 0);
        }
        const auto base = std::filesystem::temp_directory_path() / (std::string("yq-mesh-gl-") + name);
        got.SavePpm(base.string() + "-got.ppm");
        want.SavePpm(base.string() + "-want.ppm");
        ADD_FAILURE() << "pictures saved as " << base.string() << "-got.ppm and -want.ppm";
    }
    struct Sample {
        Vec3 world;
        int channel; // the lit channel, -1 for the background
        const char* what;
    };
    static std::vector<Sample> Samples() {
        return {
            {Vec3(-1.5f, -0.6f, 0.5f), 0, "box centre (front face)"},
            {Vec3(-1.8f, -0.3f, 0.5f), 0, "box, near a corner"},
            {Vec3(1.5f, -0.6f, 0.6f), 1, "sphere centre"},
            {Vec3(0.0f, 1.1f, 0.3f), 2, "capsule middle"},
            {Vec3(0.85f, 1.1f, 0.3f), 2, "capsule, right end cap"},
            {Vec3(0.0f, -0.6f, 0.0f), -1, "between box and sphere"},
            {Vec3(0.0f, 0.2f, 0.0f), -1, "centre, below the capsule"},
            {Vec3(-1.5f, 1.1f, 0.0f), -1, "left of the capsule"},
            {Vec3(1.5f, -1.6f, 0.0f), -1, "below the sphere"},
        };
    }
    void CheckPicture(const gltest::Picture& got) {
        const std::uint8_t bg = std::uint8_t(kBackground[0] * 255.0f + 0.5f);
        for (const Sample& s : Samples()) {
            const auto [x, y] = PixelOf(s.world);
            const std::uint8_t* p = got.At(x, y);
            SCOPED_TRACE(std::string(s.what) + " at (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                         std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
            if (s.channel < 0 && withSky) {
                EXPECT_FALSE(p[0] == bg && p[1] == bg && p[2] == bg) << "the sky covers the clear colour";
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                if (s.channel < 0)
                    EXPECT_NEAR(p[c], bg, 1);
                else if (c == s.channel)
                    EXPECT_GE(p[c], 80) << "lit at least by the ambient share";
                else
                    EXPECT_LE(p[c], 2);
            }
        }
        // The picture's corners are background too.
        if (!withSky) {
            for (const auto& [x, y] :
                 {std::pair{0u, 0u}, {kWidth - 1u, 0u}, {0u, kHeight - 1u}, {kWidth - 1u, kHeight - 1u}}) {
                EXPECT_NEAR(got.At(x, y)[1], bg, 1) << x << ", " << y;
            }
        }
    }

    static constexpr std::array<float, 4> kBackground{0.2f, 0.2f, 0.2f, 1.0f};
    bool withSky = false; // the default sky's data in the sources: the sky is the background
    std::unique_ptr<SceneScript> script;
};

TEST_F(MeshGLTest, ScriptBuiltMeshesShowFromTheSceneCameraAlsoWhenBatched) {
    ASSERT_EQ(script->Run(), "");
    const auto meshes = MeshesOf(*scene);
    ASSERT_EQ(meshes.size(), 3u);

    const gltest::Picture single = Settle(3);
    EXPECT_EQ(lastDrawCount, 3u) << "after " << frame << " frames";
    EXPECT_EQ(Stat("Visible Meshes"), 3.0f);
    EXPECT_EQ(Stat("Rendered Meshes"), 3.0f);
    EXPECT_EQ(Stat("Batched Meshes"), 0.0f);
    CheckPicture(single);
    SaveOnFailure(single, "single");

    // Static meshes of one material join one batch on their thirtieth qualifying
    // frame: then one draw shows the same picture.
    for (const auto& m : meshes)
        m->isStatic = true;
    for (int i = 0; i < 31; ++i)
        Frame([&] {
            SetCameraView();
            ClearMainTarget(kBackground);
        });
    const gltest::Picture batched = Settle(1);
    EXPECT_EQ(Stat("Batched Meshes"), 3.0f);
    EXPECT_EQ(Stat("Rendered Meshes"), 1.0f);
    CheckPicture(batched);
    SaveOnFailure(batched, "batched");
    EXPECT_FALSE(log.HasLevel("error")) << log.Text();
    EXPECT_FALSE(log.Contains("Skipped rendering")) << log.Text();
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

// With the default sky's data the client scene shows the sky behind the meshes: the
// sky is drawn at the far plane without a depth test, so it must not hide them.
class MeshOverSkyGLTest : public MeshGLTest {
protected:
    MeshOverSkyGLTest() { withSky = true; }
};

TEST_F(MeshOverSkyGLTest, MeshesStayInFrontOfTheDefaultSky) {
    YQLog::Get().SetValue("Dev/SkyBakeFacesPerFrame", 0.0f);
    YQLog::Get().SetValue("Dev/SkyBakeMaxResolution", 0.0f);
    ASSERT_EQ(script->Run(), "");
    // Frames until the sky has its first cube and the three meshes are drawn.
    gltest::Picture got;
    for (int i = 0; i < 60; ++i) {
        got = Settle(3);
        if (scene->GetSkyPass() != nullptr && scene->GetSkyPass()->CurrentTarget() >= 0)
            break;
    }
    ASSERT_NE(scene->GetSkyPass(), nullptr) << log.Text();
    ASSERT_GE(scene->GetSkyPass()->CurrentTarget(), 0) << log.Text();
    got = Settle(3);
    CheckPicture(got);
    SaveOnFailure(got, "sky");
    EXPECT_FALSE(log.HasLevel("error")) << log.Text();
}

// The same scene on the back end that draws nothing: the render step runs, uploads
// and counts the meshes, opens no frame and logs no error.
TEST(MeshNullTest, TheSameSceneRendersNothingAndLogsNoError) {
    gltest::RegisterTypesOnce();
    yq::test::LogCapture log;
    const auto dir = std::filesystem::temp_directory_path() / ("yq-mesh-null-" + Guid::Generate().ToString());
    for (const char* sub : {"Materials", "Shaders/Mesh"}) {
        std::filesystem::create_directories((dir / sub).parent_path());
        std::filesystem::copy(std::filesystem::path(YQ_TEST_DATA_DIR) / sub, dir / sub,
                              std::filesystem::copy_options::recursive);
    }
    Assets::ClearSources();
    Assets::AddSource(dir.string(), "App Data", true, false, true, false);
    {
        BackendNull backend{BackendParams{}};
        PreRender pre;
        pre.AttachBackend(&backend);
        {
            ScopedResourceContext scoped{&pre};
            auto scene = std::make_shared<Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
            {
                SceneScript script(scene);
                ASSERT_EQ(script.Run(), "");
                const std::shared_ptr<Camera> camera = scene->GetActiveCamera();
                ASSERT_TRUE(camera);
                const std::int32_t viewport[4] = {0, 0, 64, 48};
                pre.CurrentViews().resize(1);
                BuildViewRecord(pre.CurrentViews()[0], viewport, camera->GetObject()->GetTransform()->GetWorldMatrix(),
                                camera->GetProjection().GetMatrix());
                for (int i = 0; i < 3; ++i)
                    scene->RenderScene(pre, 0);
                EXPECT_EQ(Stat("Rendered Meshes"), 3.0f);
                EXPECT_FALSE(pre.frameRecorder.IsOpen()) << "no frame: nothing is drawn";
                for (const auto& m : MeshesOf(*scene))
                    EXPECT_NE(m->GetVertexBuffer(), nullptr);
            }
            scene->ForceDestroyAllObjects();
        }
        pre.AttachBackend(nullptr);
    }
    Assets::ClearSources();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_FALSE(log.HasLevel("error")) << log.Text();
    EXPECT_FALSE(log.Contains("Skipped rendering")) << log.Text();
}

} // namespace
} // namespace yq::scene
