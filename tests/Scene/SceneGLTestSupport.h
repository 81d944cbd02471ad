#pragma once
// Shared by the scene's GL tests (xvfb-run, Mesa): the GL frame fixture with a client
// scene, and one frame of the client's scene step recorded, published and replayed.

#include "Scene/Scene.h"

#include "support/GLFrameFixture.h"

#include <functional>
#include <initializer_list>
#include <memory>

namespace yq::scene::gltest {

using Picture = test::FramePicture;
using test::RegisterTypesOnce;

class SceneGLFixture : public test::GLFrameFixture {
protected:
    // The window, the back end and the named folders of the shipped data (relative to
    // Data/), and a client scene. Skips without a display.
    void SetUpGL(std::initializer_list<const char*> dataFolders) {
        GLFrameFixture::SetUpGL(dataFolders);
        if (IsSkipped() || HasFatalFailure())
            return;
        scene = std::make_shared<Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    }
    void TearDown() override {
        if (scene) {
            scene->DropSkyPass();
            scene->ForceDestroyAllObjects();
        }
        scene.reset();
        TearDownGL();
    }

    // One frame of the client's scene step: `before` runs inside the open frame
    // (targets, views, clears), then the scene renders view 0.
    void Frame(const std::function<void()>& before = {}) {
        RecordFrame([&] {
            if (before)
                before();
            ctx.BeginDebugRegion("RenderClientScene");
            scene->RenderScene(ctx, 0);
            ctx.EndDebugRegion();
        });
    }

    std::shared_ptr<Scene> scene;
};

} // namespace yq::scene::gltest
