#pragma once
// VArezedObject: the world scene's render object for the voxel world. It owns the voxel
// volume renderer with its settings record, the video-memory pools' textures and
// geometry-element buffer, and the per-frame hand-over of the scene's parameters. The
// render passes that draw collected atoms grow on the renderer; this object keeps what
// the world scene sets up and drives.

#include "Render/PreRender/RenderObject.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "Core/CoreEnums.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::studio {

class FirstScene;
struct MemoryReport;

// Where the pools' video memory comes from. The default device stands for a graphics
// adapter that holds nothing (the Null back end): every creation succeeds and no memory
// is taken. A renderer front end supplies a device that creates real resources.
class VoxelPoolDevice {
public:
    virtual ~VoxelPoolDevice() = default;
    virtual bool IsNullAdapter() const { return true; }
    virtual bool IsPixelFormatSupported(PixelFormat) const { return false; }
    // One 8192 x 8192 pool texture; false when it could not be made.
    virtual bool CreatePoolTexture(const std::string& name, PixelFormat format, std::int32_t width,
                                   std::int32_t height) {
        (void)name, (void)format, (void)width, (void)height;
        return true;
    }
    virtual void DestroyPoolTexture(std::int32_t index) { (void)index; }
    // The geometry-element buffer of `bytes` bytes (8-byte elements); false on failure.
    virtual bool CreateGeometryBuffer(const std::string& name, std::uint64_t bytes) {
        (void)name, (void)bytes;
        return true;
    }
};

class VArezedObject : public render::RenderObject {
public:
    VArezedObject();
    ~VArezedObject() override;

    struct PoolTexture {
        std::string name;
        PixelFormat format = PixelFormat::RGBA8888;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    struct TextureArrayDescription {
        PixelFormat format = PixelFormat::RGBA8888;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t layers = 0;
    };
    struct GeometryElementBuffer {
        std::string name;
        std::uint64_t bytes = 0;
        std::uint32_t stride = 8;
        bool triangleStrip = false;
    };
    struct ViewSlot {
        std::uint64_t id = 0;
        std::array<std::int32_t, 3> position{};
        std::array<std::uint8_t, 96> data{};
        bool valid = false;
    };

    // Frame steps; the early and fixed updates have nothing to do.
    void FrameStart();
    void FrameEnd();
    void EarlyUpdate() {}
    void FixedUpdate() {}
    void LateUpdate();
    void UpdateScene(bool force);
    void SetWindowSizeAndScale(std::int32_t width, std::int32_t height, float scaleX, float scaleY);

    bool Render() override;
    const render::VertexBuffer* GetVertexBuffer() override { return nullptr; }
    std::uint64_t GetMemoryUsage() const override;
    void AddStats(MemoryReport& report) const;

    void SetDefaultLProbeParams() { ++lprobeParamsRevision; }
    void SetOrientedBox(const Vec3f& position, const Quatf& rotation, const Vec3f& size);
    // Copies the first parameter to the process-wide copy; the second is cleared after a
    // frame in which it was not zero.
    static Vec4f& SharedParamsA();
    static Vec4f& SharedParamsB();

    VoxelPoolDevice& Device() { return *device_; }
    void SetDevice(std::unique_ptr<VoxelPoolDevice> device);

    FirstScene* scene = nullptr;
    bool server = false;
    bool allocationFailed = false;
    std::uint32_t frameFlags = 0;
    Vec4f paramsA{0.8f, 1.0f, 8.0f, 1.0f};
    Vec4f paramsB{0.0f, 0.0f, 0.0f, 0.0f};
    Vec3f boxPosition;
    Quatf boxRotation;
    Vec3f boxSize;
    std::int32_t windowSize[2] = {0, 0};
    float renderScale[2] = {1.0f, 1.0f};
    std::int64_t frameIndex = -1;
    std::uint64_t updates = 0;
    std::uint64_t lprobeParamsRevision = 0;
    Vec3f lprobeGridInv{1.0f, 1.0f, 1.0f};

    // The renderer's settings record lives beside it; both are this object's.
    RendVars rendVars;
    YQRendVolume::_YQVVRenderer renderer;
    std::vector<PoolTexture> textures;
    TextureArrayDescription textureArray;
    bool textureArrayBound = false;
    std::unique_ptr<GeometryElementBuffer> gelmBuffer;
    std::vector<ViewSlot> viewSlots;

private:
    std::unique_ptr<VoxelPoolDevice> device_;
};

} // namespace yq::studio
