// The voxel renderer end to end on a real GL context (run under xvfb-run on Mesa):
// a volume-video file of a cube on three levels is written, bound as a source and an
// entity, and frames run (scan, load, render phases). The test's consumer keeps its
// texture segments in one atlas texture and expands each drawn gelm into a textured
// quad, recorded through the pre-render context and replayed on the GL back end. The
// image read back is compared with a CPU ray cast of the same cube from the same
// camera; a failing comparison saves both pictures as PNG.

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/RenderTargetView.h"
#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kqRendScene/OriginEntity.h"
#include "Render/Backend/OpenGL/Display/GLBackendFixture.h"
#include "support/GLTestWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace YQRendVolume;
using namespace yq::render;
using Coder = _PrecompiledRAtomManag;

// The small picture keeps the CPU ray cast cheap: 64 x 48 gives 3072 rays. RayCast, the render
// target, the viewport and ReadColour all use these two constants, so the pictures can be compared
// byte by byte.
constexpr int kWidth = 64, kHeight = 48;
constexpr int kAtlas = 512;               // the material texture, 8 x 8 segments of 64 x 64
constexpr int kTile = 64;
// Both bounds must be multiples of the cell size on all three levels, or AddCubeState would round
// the cube to a different size per level. With cells of 8, 16 and 32 units, 128 is 16, 8 and 4
// cells, and the edge of 256 is 32, 16 and 8 cells.
constexpr float kCubeMin = 128, kCubeMax = 384;  // entity units, inside the finest atom
constexpr float kPattern = 32;            // the checker cell: the coarsest level's cell
// The clear colour also serves as the marker for "no cube here": RayCast writes it for rays that
// miss, and the test counts pixels that differ from it. No face colour, bright or dimmed, equals
// it, so a covered pixel can't be mistaken for background.
constexpr std::uint8_t kClear[4] = {20, 20, 40, 255};

// --- the shape ------------------------------------------------------------------------

// Faces in the order -x, +x, -y, +y, -z, +z: axis = face / 2, far side = face & 1.
constexpr std::uint8_t kFaceColour[6][3] = {{220, 40, 40}, {40, 200, 60},  {60, 80, 230},
                                            {230, 200, 40}, {200, 60, 210}, {40, 210, 210}};
// The axes a face's width and height run along (the gelm orientation rules).
struct FaceAxes {
    int orientation, widthAxis, heightAxis;
};
// The writer and the ray cast take their axes from here, while QuadConsumer::Expand decodes the
// orientation with its own expressions. The two must agree: z faces are orientation 0 with width x
// and height y, y faces 1 with z and x, x faces 2 with z and y. A change on one side alone turns
// or mirrors the pattern.
constexpr FaceAxes AxesOf(int axis) {
    return axis == 2 ? FaceAxes{0, 0, 1} : axis == 1 ? FaceAxes{1, 2, 0} : FaceAxes{2, 2, 1};
}

// The colour of a face at coordinates a (width axis) and b (height axis): a checker of
// the coarsest level's cells, so every level shows the same picture.
std::array<std::uint8_t, 4> FaceColour(int face, float a, float b) {
    // The sum of the two cell numbers decides between bright and dim. For a = 140 and b = 170 the
    // cells are 4 and 5, the sum 9 is odd and the colour stays full; an even sum scales it by 0.55
    // and the conversion drops the fraction, so 230 becomes 126.
    const int parity = (int(std::floor(a / kPattern)) + int(std::floor(b / kPattern))) & 1;
    const float k = parity ? 1.0f : 0.55f;
    return {std::uint8_t(kFaceColour[face][0] * k), std::uint8_t(kFaceColour[face][1] * k),
            std::uint8_t(kFaceColour[face][2] * k), 255};
}

// One state of the cube at a node SDP: one segment and one quad per face.
void AddCubeState(Coder& coder, int sdp) {
    // The level in an atom position is the SDP minus 13, so SDP 11, 10 and 9 are stored as levels
    // -2, -3 and -4. The ASSERT macros here leave only this helper, which is why BindCubeFile asks
    // HasFatalFailure after calling it.
    const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, sdp - 13));
    ASSERT_GE(t, 0);
    // An atom is 64 cells wide. SDP 9 spans 512 units and has cells of 8, SDP 10 cells of 16 and
    // SDP 11 cells of 32, the same as kPattern.
    const float cell = float(1 << sdp) / 64.0f;
    const int m = int(kCubeMin / cell), n = int((kCubeMax - kCubeMin) / cell);
    // Six segments of 64 x 64 texels at 4 bytes make 98304 bytes. A face fills just its first n x
    // n texels, at most 32 x 32 on SDP 9. The rest stays zero, so a quad with wrong texture
    // coordinates shows up as a colour difference.
    std::vector<std::uint8_t> texels(std::size_t(6) * kTile * kTile * 4, 0);
    std::vector<std::uint64_t> gelms;
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2, side = face & 1;
        const FaceAxes fa = AxesOf(axis);
        int origin[3] = {m, m, m};
        // A far face is stored at the last cell layer inside the cube, and its side bit moves the
        // plane one cell outwards when it is expanded. On SDP 9 that is layer 16 + 32 - 1 = 47,
        // and 47 * 8 + 8 = 384, the cube's upper bound.
        if (side) origin[axis] = m + n - 1;
        for (int row = 0; row < n; ++row)
            for (int col = 0; col < n; ++col) {
                // The colour is sampled at the cell's centre, which keeps it away from checker
                // borders where rounding could pick the neighbour. On SDP 11 column 0 lies at 4.5
                // * 32 = 144, well inside checker cell 4.
                const float a = (float(m + col) + 0.5f) * cell, b = (float(m + row) + 0.5f) * cell;
                const auto c = FaceColour(face, a, b);
                std::memcpy(&texels[((std::size_t(face) * kTile + std::size_t(row)) * kTile + std::size_t(col)) * 4],
                            c.data(), 4);
            }
        // Stored atlas fields: the segment-relative texel number (segment, row, column).
        const std::uint64_t number = std::uint64_t(face) * kTile * kTile;
        // The low word holds the origin cell in three 6-bit fields, the width less one in 5 bits
        // from bit 19, the orientation at bits 24 and 25 and the side at bit 26. The largest
        // values just fit: origin 47 is below 64, and a width of 32 is stored as 31.
        const std::uint64_t w0 = std::uint64_t(origin[0]) | std::uint64_t(origin[1]) << 6 |
                                 std::uint64_t(origin[2]) << 12 | std::uint64_t(n - 1) << 19 |
                                 std::uint64_t(fa.orientation) << 24 | std::uint64_t(side) << 26;
        // The texel number fills two adjoining 13-bit fields, with the height less one above them
        // from bit 26. Face 3 has number 12288, stored as 4096 in the lower field and 1 in the
        // upper. Expand reads the same fields as atlas column and row, so the test depends on the
        // renderer rewriting them when it places the segments.
        const std::uint64_t w1 = (number & 0x1FFFu) | (number >> 13) << 13 | std::uint64_t(n - 1) << 26;
        gelms.push_back(w0 | w1 << 32);
    }
    // The state's range of 0 to 1000000 has to cover what the frames ask for. The test runs 12
    // frames in steps of 20000, so the last one is at 220000. The sizes below must agree with the
    // two buffers handed to InsertFromBuffer: 98304 bytes of texels and 6 * 8 = 48 bytes of gelms.
    YQVVStateRecord s;
    s.start = 0;
    s.end = 1000000;
    s.tsegm.width = s.tsegm.height = kTile;
    s.tsegm.bitsPerTexel = 32;
    s.tsegm.count = 6;
    s.tsegm.decodedSize = std::int32_t(texels.size());
    s.geom.gelmsPerGChunk = 1024;
    s.geom.bytesPerGElm = 8;
    s.geom.gelmCount = std::uint16_t(gelms.size());
    s.geom.gchunkCount = 1;
    s.geom.a1 = 32;
    s.geom.a2 = 13;
    s.geom.b1 = 45;
    s.geom.b2 = 13;
    s.geomDecodedSize = std::int32_t(gelms.size() * 8);
    const std::int32_t k = coder.AddRAtomStateHeader(255, t, s);
    ASSERT_GE(k, 0);
    Coder::_RAtomStateRec* st = coder.GetState(t, k);
    ASSERT_EQ(st->tsegm.InsertFromBuffer(coder.Pool(), texels.data(), std::int64_t(texels.size()), false), 0);
    ASSERT_EQ(st->geom.InsertFromBuffer(coder.Pool(), gelms.data(), std::int64_t(gelms.size() * 8), false), 0);
    // The state is marked as loaded only after both payloads were inserted without error, since a
    // failed assertion above returns before this line.
    st->dataLoaded = 1;
}

// --- the camera -----------------------------------------------------------------------

using yq::test::DVec;
double At(DVec v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// A pinhole camera looking at the cube's centre; pixel rows count from the bottom.
struct PinholeCamera {
    DVec eye, forward, right, up;
    double tanHalf;  // vertical
    // The cross product with the world's y axis needs an eye that isn't straight above or below
    // the cube's centre, where it would be zero and have no direction. The up vector needs no Unit
    // call, because right and forward are perpendicular unit vectors.
    PinholeCamera(DVec e, double fovY) : eye(e) {
        const DVec centre{256, 256, 256};
        forward = Unit(centre - eye);
        right = Unit(Cross(forward, DVec{0, 1, 0}));
        up = Cross(right, forward);
        tanHalf = std::tan(fovY / 2);
    }
    // Takes continuous pixel coordinates, so a caller adds 0.5 to hit a pixel's centre. px = 32
    // gives sx = 0, the view axis. This has to stay the inverse of Clip, or the ray cast and the
    // drawn quads would show different cameras.
    DVec Ray(double px, double py) const {
        const double aspect = double(kWidth) / kHeight;
        const double sx = (2 * px / kWidth - 1) * tanHalf * aspect, sy = (2 * py / kHeight - 1) * tanHalf;
        return Unit(forward + right * sx + up * sy);
    }
    // Clip coordinates (x, y, z, w) of a point: depth from 1 to 100000 units.
    std::array<float, 4> Clip(DVec p) const {
        // The distance along the view axis becomes w, so the division by w gives the perspective.
        // The depth then runs from -1 to 1 as OpenGL expects: z = 1 gives -99999 / 99999 = -1, and
        // z = 100000 gives 100000 / 100000 = 1.
        const DVec d = p - eye;
        const double z = Dot(d, forward);
        const double aspect = double(kWidth) / kHeight;
        const double n = 1, f = 1e5;
        return {float(Dot(d, right) / (tanHalf * aspect)), float(Dot(d, up) / tanHalf),
                float((z * (f + n) - 2 * f * n) / (f - n)), float(z)};
    }
};

using yq::test::Picture;

// The reference: a ray per pixel centre against the cube.
Picture RayCast(const PinholeCamera& cam) {
    Picture out(std::size_t(kWidth) * kHeight * 4);
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            const DVec d = cam.Ray(px + 0.5, py + 0.5);
            // The ray is cut with the three pairs of parallel planes. tNear becomes the latest
            // entry and tFar the earliest exit, and the ray meets the cube only if it has entered
            // all three pairs before it leaves one of them.
            double tNear = -1e30, tFar = 1e30;
            int face = -1;
            for (int axis = 0; axis < 3; ++axis) {
                const double o = At(cam.eye, axis), v = At(d, axis);
                // A ray parallel to a pair of planes never crosses them, and dividing by v would
                // be meaningless. If it starts between them this axis sets no limit; otherwise the
                // huge tNear makes the ray a miss.
                if (std::fabs(v) < 1e-12) {
                    if (o < kCubeMin || o > kCubeMax) tNear = 1e30;
                    continue;
                }
                double t0 = (kCubeMin - o) / v, t1 = (kCubeMax - o) / v;
                int f0 = axis * 2;
                // A ray going towards lower coordinates meets the upper plane first, so the two
                // distances change places and the entry face becomes the far side, with an odd
                // number. Seen from an eye above the cube on all axes, the faces hit are therefore
                // 1, 3 and 5.
                if (t0 > t1) std::swap(t0, t1), f0 = axis * 2 + 1;
                if (t0 > tNear) tNear = t0, face = f0;
                tFar = std::min(tFar, t1);
            }
            std::uint8_t* p = &out[(std::size_t(py) * kWidth + std::size_t(px)) * 4];
            // Apart from passing beside the cube, a negative tNear counts as a miss too: the cube
            // then lies behind the eye, or the eye is inside it.
            if (face < 0 || tNear > tFar || tNear < 0) {
                std::memcpy(p, kClear, 4);
                continue;
            }
            const DVec hit = cam.eye + d * tNear;
            const FaceAxes fa = AxesOf(face / 2);
            const auto c = FaceColour(face, float(At(hit, fa.widthAxis)), float(At(hit, fa.heightAxis)));
            std::memcpy(p, c.data(), 4);
        }
    return out;
}

// --- the consumer ---------------------------------------------------------------------

// Keeps flushed segments in a CPU copy of the atlas and flushed chunks in a copy of each
// quad buffer; a draw expands the gelms of its ranges into quads of the frame's mesh.
struct QuadConsumer : VRAMMultiDataConsumer {
    // This memory goes to the vertex buffer as it is. kLayout describes it with the position at
    // byte 0 and the texture coordinates at byte 16, and the pipeline takes sizeof(Vertex) as the
    // stride, so a new or moved field has to be changed there as well.
    struct Vertex {
        float clip[4];
        float uv[2];
    };
    // The atlas and the buffers live as long as the consumer and aren't touched by NewFrame. Data
    // is handed over when it is loaded, not on every frame, so clearing them would leave later
    // frames with nothing to draw.
    std::vector<std::uint8_t> atlas = std::vector<std::uint8_t>(std::size_t(kAtlas) * kAtlas * 4, 0);
    std::vector<std::vector<std::uint64_t>> buffers;
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draws;  // index ranges, one per draw
    const PinholeCamera* camera = nullptr;
    // The atom named by the last DrawRA call. Expand places gelms with these two values, so ranges
    // have to be drawn while they still describe the atom the ranges belong to.
    std::int32_t atomPos[3] = {};
    std::int32_t atomLevel = 0;
    std::vector<std::int32_t> levelsDrawn;
    bool atlasChanged = false;

    // Copies each queued segment row by row, from tightly packed source rows into rows that are
    // kAtlas texels apart. Entries that aren't 4 bytes per texel or don't fit the atlas are
    // skipped, and the result is still 0. The queue is cleared last, because GetTSegmData reads
    // from it.
    int FlushTSegms() override {
        for (int i = 0; i < tsegms.count; ++i) {
            const auto& e = tsegms.entries[i];
            const std::uint8_t* p = GetTSegmData(i);
            if (tsegms.segmentBytes != e.width * e.height * 4 || e.x < 0 || e.y < 0 || e.x + e.width > kAtlas ||
                e.y + e.height > kAtlas)
                continue;
            for (int row = 0; row < e.height; ++row)
                std::memcpy(&atlas[(std::size_t(e.y + row) * kAtlas + std::size_t(e.x)) * 4],
                            p + std::size_t(row) * std::size_t(e.width) * 4, std::size_t(e.width) * 4);
            atlasChanged = true;
        }
        tsegms.Clear();
        return 0;
    }
    // Here first and count are numbers of gelms, 8 bytes each, so the copies are vectors of 64-bit
    // words. The list of buffers and each buffer grow to the highest index seen and don't shrink;
    // entries with a negative buffer, first or count are skipped.
    int FlushGChunks() override {
        for (int i = 0; i < gchunks.count; ++i) {
            const auto& e = gchunks.entries[i];
            if (gchunks.buffer < 0 || e.first < 0 || e.count < 0) continue;
            if (buffers.size() <= std::size_t(gchunks.buffer)) buffers.resize(std::size_t(gchunks.buffer) + 1);
            auto& b = buffers[std::size_t(gchunks.buffer)];
            if (b.size() < std::size_t(e.first + e.count)) b.resize(std::size_t(e.first + e.count));
            std::memcpy(&b[std::size_t(e.first)], GetGChunkData(i), std::size_t(e.count) * 8);
        }
        gchunks.Clear();
        return 0;
    }
    // The order matters. Pending data is copied first so the draw finds it, then the ranges
    // gathered so far are expanded from the old buffer slot, and only then does the new slot take
    // over. Switching the slot earlier would read the gelms of one buffer with the ranges of
    // another.
    int BindMaterial(std::int32_t, std::int32_t bufferSlot) override {
        FlushTSegms();
        FlushGChunks();
        DrawAccumulatedGChunks();
        ranges.bufferSlot = bufferSlot;
        return 0;
    }
    void DrawRA(const std::int32_t* pos, std::int32_t level, const float*, const float*, const float*, const float*,
                std::int32_t) override {
        for (int a = 0; a < 3; ++a) atomPos[a] = pos[a];
        atomLevel = level;
        levelsDrawn.push_back(level);
    }
    // Turns the gathered ranges into one index range of the frame's mesh. Gelms outside the copied
    // data are skipped. A draw is noted only if at least one index was added, so ranges whose
    // quads all face away leave no empty draw behind.
    int DrawAccumulatedGChunks() override {
        const std::uint32_t first = std::uint32_t(indices.size());
        const std::int32_t slot = ranges.bufferSlot;
        for (int i = 0; i < ranges.count; ++i)
            for (std::int32_t k = 0; k < ranges.entries[i].count; ++k) {
                const std::size_t at = std::size_t(ranges.entries[i].first + k);
                if (slot < 0 || std::size_t(slot) >= buffers.size() || at >= buffers[std::size_t(slot)].size())
                    continue;
                Expand(buffers[std::size_t(slot)][at]);
            }
        ranges.count = 0;
        if (indices.size() > first) draws.emplace_back(first, std::uint32_t(indices.size()) - first);
        return 0;
    }
    // One gelm into a quad; quads facing away from the camera are left out (the shapes
    // drawn here are solid, so their back faces are hidden anyway).
    void Expand(std::uint64_t g) {
        // The reverse of the packing in AddCubeState, where width and height are stored less one.
        // Orientation has two bits but only three meanings, so the value 3 is dropped.
        const std::uint32_t w0 = std::uint32_t(g), w1 = std::uint32_t(g >> 32);
        const int orientation = int((w0 >> 24) & 3u);
        if (orientation > 2) return;
        const int side = int((w0 >> 26) & 1u);
        const int width = int((w0 >> 19) & 31u) + 1, height = int((w1 >> 26) & 31u) + 1;
        const int u = int(w1 & 0x1FFFu), v = int((w1 >> 13) & 0x1FFFu);
        const int normalAxis = orientation == 0 ? 2 : orientation == 1 ? 1 : 0;
        const int wAxis = orientation == 0 ? 0 : 2, hAxis = orientation == 1 ? 0 : 1;
        // The level arrives here as an SDP, not as the coder's level with 13 taken off: 9 gives
        // cells of 8 units. The origin adds whole cells to the atom's position, so all corners are
        // in entity units like the ray cast's cube.
        const double cell = double(1 << atomLevel) / 64.0;
        double o[3] = {atomPos[0] + cell * (w0 & 63u), atomPos[1] + cell * ((w0 >> 6) & 63u),
                       atomPos[2] + cell * ((w0 >> 12) & 63u)};
        o[normalAxis] += side * cell;
        // A far side is seen when the eye lies beyond its plane, a near side when the eye lies
        // before it. An eye exactly in the plane sees the quad edge-on, and it is dropped too.
        const double toEye = At(camera->eye, normalAxis) - o[normalAxis];
        if ((side ? toEye : -toEye) <= 0) return;
        const std::uint32_t base = std::uint32_t(vertices.size());
        // The corners go round the quad, so the index pattern 0 1 2, 0 2 3 below splits it along
        // the diagonal from the first to the third corner.
        for (const auto& [i, j] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
            double p[3] = {o[0], o[1], o[2]};
            p[wAxis] += i * width * cell;
            p[hAxis] += j * height * cell;
            Vertex vx;
            const auto c = camera->Clip({p[0], p[1], p[2]});
            std::memcpy(vx.clip, c.data(), sizeof vx.clip);
            // Texture coordinates run from the outer edge of the first texel to the outer edge of
            // the last, not between centres, so each cell covers exactly one texel. A face of 32
            // cells spans 32 / 512 = 0.0625 of the atlas.
            vx.uv[0] = float(u + i * width) / kAtlas;
            vx.uv[1] = float(v + j * height) / kAtlas;
            vertices.push_back(vx);
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
    }
    // Empties what belongs to a single frame. Because Frame calls it before drawing, the mesh and
    // levelsDrawn seen after several frames are those of the last one.
    void NewFrame() {
        vertices.clear();
        indices.clear();
        draws.clear();
        levelsDrawn.clear();
    }
};

// --- the test -------------------------------------------------------------------------

constexpr const char* kVertex = "in vec4 v_position0;\nin vec2 v_texCoord0;\nout vec2 uv;\n"
                                "void main() { uv = v_texCoord0; gl_Position = v_position0; }\n";
// The sampler's name must stay the same as the one Draw passes to SetTextureResources, and the
// varying must match the vertex shader's output.
constexpr const char* kFragment = "precision mediump float;\nin vec2 uv;\nuniform sampler2D u_atlas;\n"
                                  "out vec4 o_color;\nvoid main() { o_color = texture(u_atlas, uv); }\n";
const VertexElement kLayout[2] = {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec4, 0, false},
                                  {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 16, false}};
const VertexElement kIndex[1] = {{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt32, 0, false}};

// The calls build on each other. SetUp makes the GL objects and the renderer, BindCubeFile gives
// the renderer its entity, Frame loads data and leaves the visible quads in the consumer, and Draw
// turns the quads of the last Frame into a picture.
class VoxelPicture : public yq::render::test::GLBackendFixture {
protected:
    void SetUp() override {
        OpenBackend("voxel picture", 0, kWidth, kHeight);
        if (!Ready()) return;
        ASSERT_NE(backend->EnableFrameReplay(), nullptr);
        context.AttachBackend(backend);
        context.SetDeviceState(std::make_unique<PreRenderDeviceState>());
        const ResourceHandle vs = Keep(backend->CreateShader(ShaderType::Vertex, kVertex, std::strlen(kVertex), "vs"));
        const ResourceHandle fs =
            Keep(backend->CreateShader(ShaderType::Fragment, kFragment, std::strlen(kFragment), "fs"));
        TextureDesc t{TextureType::Texture2D, yq::PixelFormat::RGBA8888};
        t.width = kWidth;
        t.height = kHeight;
        const ResourceHandle colour = Keep(backend->CreateTexture(t, nullptr, false, "colour"));
        const std::array<ResourceHandle, 1> textures{colour};
        // The target has a colour attachment and no depth buffer, so nothing sorts the quads by
        // distance. The picture is still right because Expand drops the faces turned away, and the
        // visible faces of one convex cube don't cover each other.
        target = Keep(backend->CreateRenderTarget(RenderTargetDesc{kWidth, kHeight, 1, 0, RTAttachmentColor0},
                                                  textures, "voxel picture"));
        PipelineDesc desc;
        desc.shaderIds[0] = vs.GetId();
        desc.shaderIds[1] = fs.GetId();
        desc.renderTargetId = target.GetId();
        desc.vertexLayouts.push_back({{kLayout[0], kLayout[1]}, sizeof(QuadConsumer::Vertex), 0, false});
        const std::array<ResourceHandle, 5> shaders{vs, fs, {}, {}, {}};
        pipeline = Keep(backend->CreatePipeline(desc, shaders, target, "voxel quads"));
        ASSERT_TRUE(pipeline.IsValid());
        sampler = Keep(backend->CreateSampler(SamplerParams{}, "atlas nearest"));
        view.handle = target;
        view.width = kWidth;
        view.height = kHeight;
        view.attachmentMask = RTAttachmentColor0;
        view.backendObject = backend->GetRenderTargetStorage(target);

        // The renderer: one material texture and one quad buffer.
        r.Init(&rv, nullptr);
        // These sizes must match the consumer's CPU atlas: 512 divided by 64 leaves an 8 x 8 grid
        // of segments. The quad buffer of 16 * 8 * 1024 bytes has room for 16 chunks of 1024 gelms
        // of 8 bytes, as declared in AddCubeState.
        const float size[3] = {kAtlas, kAtlas, 1};
        const std::int32_t cell[3] = {kTile, kTile, 1};
        ASSERT_EQ(rv.renderResources.tsegmMan.AddMat(11, TEXTURE_RGBA8888, size, cell), 0);
        rv.quadBuffers.SetDefaultParams(16 * 8 * 1024);
        ASSERT_EQ(rv.quadBuffers.AllocBuffer(16 * 8 * 1024, false), 0);
    }
    void TearDown() override {
        // The renderer is cleared before the resources it draws from are released, and the
        // recorder is shut down while the backend is still attached. The backend itself closes
        // last.
        r.Clear();
        ReleaseRenderResources(rv.renderResources, rv.quadBuffers);
        context.frameRecorder.Shutdown();
        context.SetDeviceState(nullptr);
        context.AttachBackend(nullptr);
        CloseBackend();
    }
    // Writes the cube on SDP 11, 10 and 9 into a volume-video file and binds it.
    void BindCubeFile() {
        // The process id in the name keeps test processes running at the same time from writing to
        // one file.
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("yq_voxel_picture_" + std::to_string(::getpid()) + ".yqvv"))
                                     .string();
        filePath = path;
        Coder writer;
        for (int sdp : {11, 10, 9}) AddCubeState(writer, sdp);
        if (HasFatalFailure()) return;
        // The record number returned here names the open file in the two write calls below.
        const std::int32_t rec = writer.OpenFile(path.c_str(), STREAMING_WRITE_AT_START, 1, 255);
        ASSERT_GE(rec, 0);
        std::vector<std::array<std::int32_t, 2>> all;
        // Collects a pair of timeline and state index for each state. Slots without a timeline
        // return null and are passed over.
        for (std::int32_t t = 0; t < writer.timelineMan.end; ++t)
            if (auto* tl = writer.GetTimeline(t))
                for (std::int32_t s = 0; s < tl->stateCount; ++s) all.push_back({t, s});
        ASSERT_EQ(writer.WriteRAtomStatesBlock(rec, reinterpret_cast<const std::int32_t(*)[2]>(all.data()),
                                               std::int32_t(all.size()), DATA_ENCODING_RAW),
                  0);
        ASSERT_GE(writer._WriteFileRAtomTimelines(rec, true), 3);
        // The writer closes the file before the reader opens it, so the reader finds the whole
        // content.
        writer.Close();
        // The timelines only: each state's data is read when its node loads.
        ASSERT_EQ(reader.OpenFile(path.c_str(), STREAMING_READ_FILE, 0, 255), 0);
        ASSERT_EQ(reader._LoadFileHeader(false, 0), 0);
        ASSERT_EQ(reader.timelineMan.usedCount, 3);
        ASSERT_NE(origin_entity::Bind(r, reader, 1000000, source, entity), nullptr);
        origin_entity::ActivateCamera(r);
    }
    // Scan, load and render phases; the drawn quads are recorded and replayed.
    void Frame(const PinholeCamera& cam) {
        // The renderer is told just the eye position, in the fourth row of the view matrix, and
        // nothing about direction or field of view. Those take effect later, when the consumer
        // projects its quads.
        CameraRecord& c = r.cameras.cam[0];
        c.view(3, 0) = float(cam.eye.x), c.view(3, 1) = float(cam.eye.y), c.view(3, 2) = float(cam.eye.z);
        // The index starts at -1, so the first frame is number 0. It keeps counting over all three
        // views and is separate from frameNumber, which Draw raises once per recorded picture.
        ++index;
        r.StartFrame(index, index * 20000);
        r._Scan(1.0f, {}, -1.0f);
        (void)r.Update(nullptr, consumer);
        // Data queued by the update above is copied before anything is drawn, so the gelms are in
        // place when DrawCollectedRAs hands out ranges.
        consumer.FlushTSegms();
        consumer.FlushGChunks();
        RenderPassArr& passes = r.render.passes;
        passes.ClearAll();
        passes.AllocColorPasses(1);
        const yq::Vec3f k[8] = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                                {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};
        RenderPassView v;
        // The width and height travel in one 64-bit value, the width in the low 32 bits and the
        // height in the high ones.
        BuildPassViewFromCorners(v, k, true, std::uint64_t(kWidth) | (std::uint64_t(kHeight) << 32), 1.0f);
        passes.GetColorPass(0).SetView(v);
        consumer.NewFrame();
        // The consumer keeps only a pointer, so the camera must live until the drawing below is
        // done. Draw no longer needs it, as the vertices are already in clip space.
        consumer.camera = &cam;
        r.ClearStats();
        r.RenderStart();
        r.DrawCollectedRAs(passes.ColorFirst(), &consumer);
        r.RenderEnd();
    }
    // Records the consumer's quads through the pre-render context, replays the frame and
    // reads the target back.
    Picture Draw() {
        // Gathers the log during recording and replay, so a failed expectation below can print
        // what was written to it.
        yq::test::LogCapture log;
        Picture out;
        // Each picture gets a new texture from the CPU atlas as it is now, which includes the
        // segments loaded for the current view.
        atlasTexture = Keep(backend->CreateTexture(
            [] {
                TextureDesc t{TextureType::Texture2D, yq::PixelFormat::RGBA8888};
                t.width = kAtlas;
                t.height = kAtlas;
                return t;
            }(),
            consumer.atlas.data(), false, "voxel atlas"));
        Material material;
        material.SetTextureResources("u_atlas", atlasTexture, sampler);
        ShaderConstantProvider& provider = *context.deviceState->constantProvider;
        ++frameNumber;
        // The recorder's steps have a fixed order: request and start a frame, record the target,
        // viewport, clear and draws, publish, then apply on the backend. Only after Apply does the
        // target hold the new picture, so the read-back comes last.
        EXPECT_TRUE(context.frameRecorder.RequestFrame(*backend, frameNumber, frameNumber, 1));
        EXPECT_TRUE(context.frameRecorder.StartFrame(frameNumber, frameNumber, 1));
        EXPECT_TRUE(context.SetRenderTarget(&view));
        ViewportState vp;
        vp.width = kWidth;
        vp.height = kHeight;
        context.SetViewport(vp);
        ClearValue clear;
        const float cc[4] = {kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1};
        std::memcpy(clear.bytes.data(), cc, sizeof cc);
        EXPECT_TRUE(context.ClearRenderTarget(&view, RTAttachmentColor0, &clear));
        provider.material = &material;
        // The quads arrive in clip space: the object matrix stays the identity.
        provider.SetLocalToWorldMatrix(yq::Mat4f{});
        // With no quads there is nothing to upload or bind, and the picture is the cleared target,
        // which the comparison then reports.
        if (!consumer.indices.empty()) {
            const std::uint32_t vBytes = std::uint32_t(consumer.vertices.size() * sizeof(QuadConsumer::Vertex));
            const std::uint32_t iBytes = std::uint32_t(consumer.indices.size() * 4);
            const ResourceHandle vb = Keep(backend->CreateBuffer(
                BufferDesc{GfxIBufferType::Vertex, ResourceUsage::Static, kBufferUsageVertexBit, vBytes, 0},
                consumer.vertices.data(), "voxel quads"));
            const ResourceHandle ib = Keep(backend->CreateBuffer(
                BufferDesc{GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, iBytes, 0},
                consumer.indices.data(), "voxel quad indices"));
            const VertexStreamBinding stream{vb.GetId(), vb.GetKey(), std::uint32_t(consumer.vertices.size()), 0,
                                             kLayout, 2, sizeof(QuadConsumer::Vertex), 0, false};
            const VertexStreamBinding index{ib.GetId(), ib.GetKey(), std::uint32_t(consumer.indices.size()), 0,
                                            kIndex, 1, 4, 0, false};
            const VertexStreamBinding* streams[1] = {&stream};
            for (const auto& [first, count] : consumer.draws) {
                const DrawRange range{first, count, 0, 0, 0};
                EXPECT_TRUE(context.RecordDraw(pipeline, &provider, &index, streams, {&range, 1}, 0, 0)) << log.Text();
            }
        }
        EXPECT_TRUE(context.frameRecorder.PublishFrame(*backend)) << log.Text();
        EXPECT_TRUE(context.frameRecorder.Apply(*backend, frameNumber, 1)) << log.Text();
        out.resize(std::size_t(kWidth) * kHeight * 4);
        yq::test::ReadColour(*backend, target, kWidth, kHeight, out.data());
        // The material is a local of this function, so the provider must let go of it before
        // returning.
        provider.material = nullptr;
        return out;
    }
    // Per-channel tolerance and the share of pixels allowed to differ beyond it (edges
    // of faces and checker cells land on either side of a pixel centre).
    void ExpectMatches(const Picture& got, const Picture& want, const std::string& name) {
        // A channel may differ by 8, and 3 percent of the pixels may go beyond that, about 92 of
        // 3072.
        yq::test::ExpectPicturesMatch(got, want, kWidth, kHeight, name, 8, 0.03);
    }

    ResourceHandle target, pipeline, sampler, atlasTexture;
    RenderTargetView view;
    PreRender context;
    std::uint64_t frameNumber = 0;

    RendVars rv;
    _YQVVRenderer r;
    // Stays open for the whole test, because only the timelines were read in BindCubeFile and the
    // states are fetched from the file while frames run. TearDown clears the renderer before this
    // member is destroyed.
    Coder reader;
    QuadConsumer consumer;
    std::int32_t source = -1, entity = -1;
    std::int64_t index = -1;
    std::string filePath;
};

TEST_F(VoxelPicture, RenderedCubeMatchesTheRayCastNearAndFar) {
    BindCubeFile();
    ASSERT_FALSE(HasFatalFailure());
    // The field of view narrows as the eye moves away, so the cube keeps a similar size in the
    // picture. The visible height at its centre is about 630, 560 and 605 units against an edge of
    // 256. Since the renderer only learns the eye position, distance alone has to select the
    // level.
    const struct {
        const char* name;
        DVec eye;
        double fovY;
    } views[] = {
        {"voxel_near", {700, 620, 900}, 0.7},  // SDP 9, the finest level
        {"voxel_mid", {256 + 600, 256 + 500, 256 + 8000}, 0.07},  // SDP 10
        {"voxel_far", {256 + 3000, 256 + 2500, 256 + 30000}, 0.02},  // SDP 11, the coarsest
    };
    std::int32_t previousLevel = 0;
    for (const auto& v : views) {
        const PinholeCamera cam(v.eye, v.fovY);
        // Several frames are run because a state's data is read only after its node was asked for.
        // The checks then look at the last of them, which has to draw a single level.
        for (int i = 0; i < 4; ++i) Frame(cam);
        ASSERT_FALSE(consumer.levelsDrawn.empty()) << v.name;
        const std::int32_t level = consumer.levelsDrawn.front();
        for (std::int32_t l : consumer.levelsDrawn) EXPECT_EQ(l, level) << v.name;
        // Zero stands for "no earlier view"; the levels drawn here are 9 to 11, so it can't be
        // confused with one.
        if (previousLevel) {
            EXPECT_GT(level, previousLevel) << v.name << ": moving away draws coarser nodes";
        }
        previousLevel = level;
        const Picture reference = RayCast(cam);
        // The cube fills a good part of every view, so a blank picture cannot pass.
        int covered = 0;
        // Counts the pixels the reference says are covered, at least 384 of 3072 being required.
        // Without this, a camera that missed the cube would compare two empty pictures and pass.
        for (std::size_t i = 0; i < reference.size(); i += 4) covered += std::memcmp(&reference[i], kClear, 4) != 0;
        EXPECT_GT(covered, kWidth * kHeight / 8) << v.name;
        ExpectMatches(Draw(), reference, v.name);
    }
    std::filesystem::remove(filePath);
}

}  // namespace
