#include "Studio/Korvane/VArezedObject.h"

#include "Studio/Korvane/FirstScene.h"

namespace yq::studio {

VArezedObject::VArezedObject() : render::RenderObject("VArezedObject"), device_(std::make_unique<VoxelPoolDevice>()) {}

VArezedObject::~VArezedObject() = default;

void VArezedObject::SetDevice(std::unique_ptr<VoxelPoolDevice> device) {
    device_ = device ? std::move(device) : std::make_unique<VoxelPoolDevice>();
}

void VArezedObject::FrameStart() {
    ++frameIndex;
    renderer.StartFrame(frameIndex, frameIndex * 16667);
}

void VArezedObject::FrameEnd() {
    // The second parameter lasts one frame.
    if (!(paramsB.x == 0.0f && paramsB.y == 0.0f && paramsB.z == 0.0f && paramsB.w == 0.0f)) {
        paramsB = Vec4f(0.0f, 0.0f, 0.0f, 0.0f);
        SharedParamsB() = paramsB;
    }
}

void VArezedObject::LateUpdate() {}

void VArezedObject::UpdateScene(bool) { ++updates; }

void VArezedObject::SetWindowSizeAndScale(std::int32_t width, std::int32_t height, float scaleX, float scaleY) {
    windowSize[0] = width;
    windowSize[1] = height;
    renderScale[0] = scaleX;
    renderScale[1] = scaleY;
}

bool VArezedObject::Render() { return true; }

std::uint64_t VArezedObject::GetMemoryUsage() const {
    return render::RenderObject::GetMemoryUsage() + textures.capacity() * sizeof(PoolTexture) +
           viewSlots.capacity() * sizeof(ViewSlot);
}

void VArezedObject::AddStats(MemoryReport& report) const {
    std::uint64_t textureBytes = 0;
    for (const PoolTexture& t : textures)
        textureBytes += t.format == PixelFormat::DXT1_with_ALPHA || t.format == PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA
                            ? 33554432u
                            : 268435456u;
    report.bytes["Voxel Textures"] += textureBytes;
    report.counts["Voxel Textures"] += textures.size();
    if (gelmBuffer)
        report.bytes["Voxel Geometry"] += gelmBuffer->bytes;
}

void VArezedObject::SetOrientedBox(const Vec3f& position, const Quatf& rotation, const Vec3f& size) {
    boxPosition = position;
    boxRotation = rotation;
    boxSize = size;
}

Vec4f& VArezedObject::SharedParamsA() {
    static Vec4f value{0.8f, 1.0f, 8.0f, 1.0f};
    return value;
}

Vec4f& VArezedObject::SharedParamsB() {
    static Vec4f value{0.0f, 0.0f, 0.0f, 0.0f};
    return value;
}

} // namespace yq::studio
