#pragma once
// Creation records: a resource asked for before its storage exists, paired with
// the handle of its Pending slot. The back end's pending-creation queue and the
// creation lists of recorded frames hold them until the render thread creates the
// storage (or cancels the slot).

#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace yq::render {

struct BufferRegionWrite {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct BufferCreateRecord {
    BufferDesc desc;
    std::vector<std::uint8_t> contents;
    std::string name;
    std::int32_t passThrough = 0;
    std::vector<BufferRegionWrite> writes;
};

struct SamplerCreateRecord {
    SamplerParams desc;
    std::string name;
};

// A texture region: x, y, z begin and end (ends exclusive) in texels of a level.
struct TextureRegion {
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
};

struct TextureUpload {
    std::uint32_t level = 0;
    TextureRegion region;
    std::vector<std::uint8_t> bytes;
};

struct TextureCreateRecord {
    TextureDesc desc;
    PixelFormat dataFormat = PixelFormat::Unknown;
    std::vector<std::uint8_t> data;
    bool generateMips = false;
    std::string name;
    std::vector<TextureUpload> uploads;
};

// One attachment of a render-target resource: its RTAttachmentFlags bit, the
// resource word of its texture, the mip level and the layer it binds.
struct AttachmentDesc {
    std::uint64_t attachment = 0;
    std::uint64_t texture = 0;
    std::uint32_t mipLevel = 0;
    std::uint32_t layer = 0;
};

struct RenderTargetViewsRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<AttachmentDesc> entries;
    std::vector<ResourceHandle> textures;
    std::string name;
};

struct RenderTargetRecord {
    RenderTargetDesc target;
    std::vector<ResourceHandle> textures;
    std::vector<std::uint32_t> values;
    std::string name;
};

// Shader slots of a pipeline: Vertex, Fragment, Geometry, TesselationControl,
// TesselationEvaluation.
inline constexpr std::size_t kPipelineShaderSlots = 5;

struct PipelineRecord {
    PipelineDesc desc;
    std::vector<ResourceHandle> shaders;
    ResourceHandle target;
    std::string name;
};

struct ShaderRecord {
    ShaderType stage = ShaderType::Unknown;
    std::string source;
    std::string name;
};

// Kind index order: 0 buffer, 1 sampler, 2 texture, 3 render-target views,
// 4 render target, 5 pipeline, 6 shader.
using CreationRecord = std::variant<BufferCreateRecord, SamplerCreateRecord, TextureCreateRecord,
                                    RenderTargetViewsRecord, RenderTargetRecord, PipelineRecord, ShaderRecord>;

// Record bytes of a record (negative when the record breaks its kind's rules) and
// its upload bytes.
std::int64_t RecordFootprint(const CreationRecord& record);
std::uint64_t RecordUploadBytes(const CreationRecord& record);

struct ResourceCreation {
    ResourceHandle handle;
    CreationRecord record;
};

class ResourceCreationList {
public:
    // Appends the entry when its record is acceptable; false (handle released)
    // otherwise.
    bool Push(ResourceHandle handle, CreationRecord record);
    // Appends the source's entries in order and leaves it empty.
    void TakeAppend(ResourceCreationList& source);
    // Moves the Pending pipeline entries to the end of the target.
    void HandOverPendingPipelines(ResourceCreationList& target);
    // No entry's slot is Pending.
    bool AllSettled() const;
    void Clear();

    std::vector<ResourceCreation> entries;
    std::uint64_t recordBytes = 0;
    std::uint64_t uploadBytes = 0;
    std::uint64_t inFlightRecordBytes = 0;
    std::uint64_t inFlightEntryCount = 0;
};

} // namespace yq::render
