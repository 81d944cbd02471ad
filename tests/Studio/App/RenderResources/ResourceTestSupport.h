#pragma once
// Shared set-up of the render-resource tests: the program's type registration (once
// per process), a front end over the Null back end named as the resources' context,
// and in-memory assets (no source) that links resolve to.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/File/LogCapture.h"
#include "Core/Image/Image.h"
#include "Core/YQAny.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/RenderResourceTypes.h"
#include "Studio/App/RegisterTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yq::render::test {

inline void RegisterTypesOnce() {
    static const bool once = [] {
        studio::RegisterTypes();
        return true;
    }();
    (void)once;
}

// An asset no source holds; links that cache it resolve to it until it is deleted.
inline std::shared_ptr<Asset> MemoryAsset(std::uint16_t type, std::string relPath = "mem/asset") {
    auto a = std::make_shared<Asset>();
    a->id = Guid::Generate();
    a->type = type;
    a->relativePath = std::move(relPath);
    a->name = "asset";
    return a;
}

inline std::shared_ptr<Asset> ImageAsset(Image image, std::string relPath = "Textures/rock.png") {
    auto a = MemoryAsset(kImageType, std::move(relPath));
    a->value.SetShared(std::make_shared<Image>(std::move(image)));
    return a;
}

// A shared object of a registered handle type inside a YQAny.
template <class T>
std::shared_ptr<T> MakeValue(YQAny& value, std::uint16_t type) {
    EXPECT_TRUE(value.Init(type));
    return std::static_pointer_cast<T>(*static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr()));
}

inline Image Filled(std::uint32_t w, std::uint32_t h, PixelFormat f, std::uint8_t byte) {
    Image image(ImageSize{w, h}, f);
    std::fill(image.data.begin(), image.data.end(), byte);
    return image;
}

class NullContextTest : public ::testing::Test {
protected:
    NullContextTest() {
        RegisterTypesOnce();
        pre.AttachBackend(&backend);
    }
    ~NullContextTest() override { pre.AttachBackend(nullptr); }
    // An open frame, as the frame start leaves it: writes are recorded into it.
    void OpenFrame() {
        FrameBuilder& b = pre.frameRecorder.Builder();
        b.open = 1;
        b.ticket = 7;
        b.frame.header.ticket = 7;
    }
    FrameOperationList& Operations() { return pre.frameRecorder.Builder().frame.operations; }
    TextureDesc Desc(const ResourceHandle& h) {
        TextureDescRecord info;
        EXPECT_TRUE(pre.GetTextureDesc(h, info));
        return info.desc;
    }

    yq::test::LogCapture log;
    BackendNull backend{BackendParams{}};
    PreRender pre;
    ScopedResourceContext scope{&pre};
};

} // namespace yq::render::test
