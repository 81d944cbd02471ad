/*
 * Builds a small world of coloured boxes, stores it as a volume-video file and answers rays
 * against the same boxes. WriteSampleWorld checks the options, then visits the nodes of each level
 * from coarse to fine. For each node the box faces are cut to the node's bounds and gathered as
 * packed quads (gelms) and DXT1 tiles, which go into the coder as one state. The file is opened
 * only once the nodes are in the coder, so a refused option or a failed node leaves an existing
 * file alone. CastRay reads the same box list, so its colours are the unjittered base of the
 * written tiles.
 */
#include "SampleWorld.h"

#include "Core/Image/DXT1Codec.h"
#include "kqRendScene/VolumeVideoFormat.h"
#include "kqRendScene/VolumeVideoStreams.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace yq::sampleworld {

namespace {

using Coder = _PrecompiledRAtomManag;

using Rgb = std::array<std::uint8_t, 3>;

Box MakeBox(std::int32_t x0, std::int32_t y0, std::int32_t z0, std::int32_t x1, std::int32_t y1, std::int32_t z1,
            Rgb base, bool resting) {
    Box b{{x0, y0, z0}, {x1, y1, z1}, {}, resting};
    // Each face a shade of the base colour, so edges stay visible.
    const float shade[6] = {0.7f, 0.85f, 0.5f, 1.0f, 0.6f, 0.9f};
    // Faces are numbered 2 * axis + side: 0 is -x, 1 is +x, 2 is -y and so on up to 5 for +z.
    // AddFace and CastRay rely on this order. A base channel of 110 becomes 55 on face 2, whose
    // shade is 0.5.
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 3; ++c)
            b.colours[std::size_t(f)][std::size_t(c)] = std::uint8_t(float(base[std::size_t(c)]) * shade[f]);
    return b;
}

// The axes a face's width and height run along (the gelm orientation rules).
struct FaceAxes {
    int orientation, widthAxis, heightAxis;
};
constexpr FaceAxes AxesOf(int axis) {
    return axis == 2 ? FaceAxes{0, 0, 1} : axis == 1 ? FaceAxes{1, 2, 0} : FaceAxes{2, 2, 1};
}

// What one node gathers before it is stored. A tile's index is its position in `blocks`, so
// `tiles` has to grow with each tile appended there.
struct NodeData {
    std::vector<std::uint64_t> blocks; // DXT1 tiles, back to back
    std::vector<std::uint64_t> gelms;
    // Used for flat tiles only; the key is the colour packed into 24 bits.
    std::map<std::uint32_t, std::int32_t> tileOfColour;
    std::int32_t tiles = 0;
    // Noisy tiles: each face of the node gets a tile of its own, its noise drawn from
    // this generator (seeded by the node, so the file is the same on every build).
    bool noisy = false;
    std::uint64_t noise = 0;
    std::int32_t quadCells = 32; // the largest quad side, in cells
};

std::uint32_t NextNoise(std::uint64_t& state) {
    // splitmix64: enough for texels that must not compress.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // Bits 16 to 47 of the mixed value.
    return std::uint32_t((z ^ (z >> 31)) >> 16);
}

// A tile of one colour in DXT1 blocks (opaque), with noise when the node asks for it.
void AddTile(NodeData& d, const Rgb& c) {
    std::vector<std::uint32_t> pixels(std::size_t(kTile) * kTile);
    for (std::uint32_t& p : pixels) {
        std::uint32_t rgb = 0;
        // One draw per texel, from -30 to 30, scaled by channel: a jitter of 20 adds 10 to the
        // first channel, 20 to the second and 30 to the third before clamping. Flat tiles draw
        // nothing.
        const int jitter = d.noisy ? int(NextNoise(d.noise) % 61u) - 30 : 0;
        for (int k = 0; k < 3; ++k)
            rgb |= std::uint32_t(std::clamp(int(c[std::size_t(k)]) + jitter * (k + 1) / 2, 0, 255)) << (8 * k);
        p = rgb | 0xFF000000u;
    }
    // One 64-bit block for each 4 x 4 texels.
    std::vector<std::uint64_t> blocks(std::size_t(kTile / 4) * (kTile / 4));
    CompressDXT1Image(blocks, pixels, kTile, kTile, -1, DXT1Mode(DXT1Encoder::Fast));
    d.blocks.insert(d.blocks.end(), blocks.begin(), blocks.end());
    ++d.tiles;
}

std::int32_t TileFor(NodeData& d, const Rgb& c) {
    if (d.noisy) {
        AddTile(d, c);
        return d.tiles - 1;
    }
    const std::uint32_t key = std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16;
    auto it = d.tileOfColour.find(key);
    if (it != d.tileOfColour.end())
        return it->second;
    // Taken before AddTile raises the count, so it is the index of the tile about to be added.
    const std::int32_t index = d.tiles;
    d.tileOfColour.emplace(key, index);
    AddTile(d, c);
    return index;
}

// The quads of one face of one box inside one node, in pieces of at most 32 x 32 cells.
void AddFace(NodeData& d, const Box& b, int face, const std::int32_t node[3], std::int32_t sdp) {
    const int axis = face / 2, side = face & 1;
    // A node is 64 cells wide at every level: at sdp 10 it spans 1024 units and a cell 16.
    const std::int32_t size = 1 << sdp, cell = size / 64;
    // A box's upper bound is exclusive, so a + face belongs to the last cell inside the box: with
    // max 2048 and a cell of 32 the plane is 2016, cell 63 of a node starting at 0. The half-open
    // test below then gives the plane to exactly one node along this axis.
    const std::int32_t plane = side ? b.max[axis] - cell : b.min[axis];
    if (plane < node[axis] || plane >= node[axis] + size)
        return;
    const FaceAxes fa = AxesOf(axis);
    const int wa = fa.widthAxis, ha = fa.heightAxis;
    const std::int32_t w0 = std::max(b.min[wa], node[wa]), w1 = std::min(b.max[wa], node[wa] + size);
    const std::int32_t h0 = std::max(b.min[ha], node[ha]), h1 = std::min(b.max[ha], node[ha] + size);
    if (w1 <= w0 || h1 <= h0)
        return;
    // Flat tiles: one per colour and node. Noisy ones: one per quad, so every quad's
    // texels are bytes of their own.
    const std::int32_t shared = d.noisy ? -1 : TileFor(d, b.colours[std::size_t(face)]);
    const std::int32_t quad = d.quadCells;
    for (std::int32_t hc = (h0 - node[ha]) / cell; hc < (h1 - node[ha]) / cell; hc += quad)
        for (std::int32_t wc = (w0 - node[wa]) / cell; wc < (w1 - node[wa]) / cell; wc += quad) {
            const std::int32_t tile = shared >= 0 ? shared : TileFor(d, b.colours[std::size_t(face)]);
            const std::uint64_t number = std::uint64_t(tile) * kTile * kTile;
            // The last piece takes what is left: 32 cells with a quad side of 20 give pieces of 20
            // and 12.
            const std::int32_t wn = std::min<std::int32_t>(quad, (w1 - node[wa]) / cell - wc);
            const std::int32_t hn = std::min<std::int32_t>(quad, (h1 - node[ha]) / cell - hc);
            std::int32_t origin[3];
            origin[axis] = (plane - node[axis]) / cell;
            origin[wa] = wc;
            origin[ha] = hc;
            // Low word: the origin cell in three 6-bit fields (0..63), the width less one from bit
            // 19, the orientation from bit 24 and the side at bit 26. Storing the width less one
            // lets 32 cells fit in 5 bits.
            const std::uint64_t g0 = std::uint64_t(origin[0]) | std::uint64_t(origin[1]) << 6 |
                                     std::uint64_t(origin[2]) << 12 | std::uint64_t(wn - 1) << 19 |
                                     std::uint64_t(fa.orientation) << 24 | std::uint64_t(side) << 26;
            // High word: the number of the tile's first texel in two 13-bit halves, then the
            // height less one from bit 26. The texel number must stay below 2^26, or it would run
            // into the height.
            const std::uint64_t g1 = (number & 0x1FFFu) | (number >> 13) << 13 | std::uint64_t(hn - 1) << 26;
            d.gelms.push_back(g0 | g1 << 32);
        }
}

bool AddNodeState(Coder& coder, const std::int32_t node[3], std::int32_t sdp, const WorldOptions& options,
                  std::string& error) {
    NodeData d;
    d.noisy = options.noisyTiles;
    d.quadCells = options.quadCells;
    // The level is part of the seed, so nodes of different levels that share a corner draw
    // different noise.
    d.noise = std::uint64_t(std::uint32_t(node[0])) | std::uint64_t(std::uint32_t(node[1])) << 16 |
              std::uint64_t(std::uint32_t(node[2])) << 32 | std::uint64_t(std::uint32_t(sdp)) << 48;
    // Face 2 of a resting box lies on top of the floor and is never seen, so it gets no quads.
    for (const Box& b : Shapes())
        for (int face = 0; face < 6; ++face)
            if (!(b.resting && face == 2))
                AddFace(d, b, face, node, sdp);
    // An empty node is no error: it simply gets no timeline.
    if (d.gelms.empty())
        return true;
    // The position is the node's index at its own level: x = 2048 at sdp 10 is index 2.
    const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(node[0] >> sdp, node[1] >> sdp, node[2] >> sdp, sdp - 13));
    if (t < 0) {
        error = "no timeline for a node";
        return false;
    }
    YQVVStateRecord s;
    s.start = 0;
    s.end = 1000000;
    s.tsegm.width = s.tsegm.height = kTile;
    s.tsegm.bitsPerTexel = 4;
    s.tsegm.sampleFormat = FORMAT_S3TC_DXT1;
    s.tsegm.count = std::int16_t(d.tiles);
    s.tsegm.decodedSize = std::int32_t(d.blocks.size() * 8);
    s.geom.gelmsPerGChunk = 1024;
    s.geom.bytesPerGElm = 8;
    s.geom.gelmCount = std::uint16_t(d.gelms.size());
    // Rounded up: 1024 gelms need one chunk, 1025 need two.
    s.geom.gchunkCount = std::uint16_t((d.gelms.size() + 1023) / 1024);
    // These agree with AddFace's packing: the halves of the texel number start at bits 32 and 45
    // of the gelm, 13 bits each.
    s.geom.a1 = 32;
    s.geom.a2 = 13;
    s.geom.b1 = 45;
    s.geom.b2 = 13;
    s.geomDecodedSize = std::int32_t(d.gelms.size() * 8);
    const std::int32_t k = coder.AddRAtomStateHeader(255, t, s);
    Coder::_RAtomStateRec* st = k >= 0 ? coder.GetState(t, k) : nullptr;
    if (!st || st->tsegm.InsertFromBuffer(coder.Pool(), d.blocks.data(), std::int64_t(d.blocks.size() * 8), false) != 0 ||
        st->geom.InsertFromBuffer(coder.Pool(), d.gelms.data(), std::int64_t(d.gelms.size() * 8), false) != 0) {
        error = "a node state could not be stored";
        return false;
    }
    // Set only after both buffers are stored.
    st->dataLoaded = 1;
    return true;
}

} // namespace

const std::vector<Box>& Shapes() {
    // The corners are multiples of 128, so for cells of up to 128 units (sdp 13) they fall on cell
    // borders and AddFace's divisions leave no remainder.
    static const std::vector<Box> shapes = {
        MakeBox(0, 0, 0, 2048, 128, 2048, {110, 150, 90}, false),
        MakeBox(256, 128, 256, 768, 640, 768, {200, 80, 60}, true),
        MakeBox(1280, 128, 1024, 1536, 896, 1280, {70, 110, 210}, true),
        MakeBox(1536, 128, 256, 1920, 384, 640, {220, 190, 70}, true),
        MakeBox(512, 128, 1408, 1152, 256, 1792, {180, 180, 185}, true),
    };
    return shapes;
}

// Slab test: the ray is inside a box between its latest entry and its earliest exit over the three
// axes. `dir` need not have unit length, as its parameters are only compared with each other.
// Empty when nothing is hit.
std::optional<std::array<std::uint8_t, 3>> CastRay(const double origin[3], const double dir[3]) {
    double best = std::numeric_limits<double>::infinity();
    std::optional<Rgb> hit;
    for (const Box& b : Shapes()) {
        // Starting the exit at the nearest hit so far drops boxes that lie behind it.
        double t0 = 0.0, t1 = best;
        int entryFace = -1;
        bool miss = false;
        for (int a = 0; a < 3 && !miss; ++a) {
            // Parallel to this pair of faces: dividing would be meaningless, so the origin has to
            // lie between them already.
            if (std::fabs(dir[a]) < 1e-12) {
                miss = origin[a] < b.min[a] || origin[a] >= b.max[a];
                continue;
            }
            // From y = 1000 straight down onto the floor (0..128), n is 1000 and f is 872; the
            // swap makes 872 the entry, through face 3, the top.
            double n = (b.min[a] - origin[a]) / dir[a], f = (b.max[a] - origin[a]) / dir[a];
            int face = 2 * a; // entering through the -a face
            if (n > f) {
                std::swap(n, f);
                face = 2 * a + 1;
            }
            if (n > t0) {
                t0 = n;
                entryFace = face;
            }
            t1 = std::min(t1, f);
            miss = t0 > t1;
        }
        // A ray starting inside a box has no entry face and passes through it. On equal distances
        // the earlier box in the list wins.
        if (miss || entryFace < 0 || !(t0 < best))
            continue;
        best = t0;
        hit = b.colours[std::size_t(entryFace)];
    }
    return hit;
}

bool WriteSampleWorld(const std::string& path, std::string& error, const WorldOptions& options) {
    // Below SDP 6 a cell would be smaller than one unit.
    if (options.finestSdp > kFinestSdp || options.finestSdp < 6) {
        error = "finest level " + std::to_string(options.finestSdp) + " is outside 6.." + std::to_string(kFinestSdp);
        return false;
    }
    // A quad's side is a gelm field of 5 bits (1..32 cells); a node's tiles count in 16 bits.
    if (options.quadCells < 1 || options.quadCells > 32 || (options.noisyTiles && options.quadCells < 4)) {
        error = "quad side " + std::to_string(options.quadCells) + " is outside " + (options.noisyTiles ? "4" : "1") +
                "..32";
        return false;
    }
    Coder writer;
    for (std::int32_t sdp = kRootSdp; sdp >= options.finestSdp; --sdp) {
        const std::int32_t size = 1 << sdp, n = kWorldSize / size;
        for (std::int32_t z = 0; z < n; ++z)
            for (std::int32_t y = 0; y < n; ++y)
                for (std::int32_t x = 0; x < n; ++x) {
                    const std::int32_t node[3] = {x * size, y * size, z * size};
                    if (!AddNodeState(writer, node, sdp, options, error))
                        return false;
                }
    }
    const std::int32_t rec = writer.OpenFile(path.c_str(), STREAMING_WRITE_AT_START, 1, 255);
    if (rec < 0) {
        error = "cannot open '" + path + "' for writing";
        return false;
    }
    // Pairs of timeline and state index, the layout the block writer is given; slots without a
    // timeline are skipped.
    std::vector<std::array<std::int32_t, 2>> all;
    for (std::int32_t t = 0; t < writer.timelineMan.end; ++t)
        if (auto* tl = writer.GetTimeline(t))
            for (std::int32_t s = 0; s < tl->stateCount; ++s)
                all.push_back({t, s});
    // The two calls report failure differently: the first by any nonzero value, the second by a
    // negative one. The timelines are written only if the states were.
    if (writer.WriteRAtomStatesBlock(rec, reinterpret_cast<const std::int32_t(*)[2]>(all.data()),
                                     std::int32_t(all.size()), DATA_ENCODING_RAW) != 0 ||
        writer._WriteFileRAtomTimelines(rec, true) < 0) {
        error = "writing '" + path + "' failed";
        writer.Close();
        return false;
    }
    writer.Close();
    return true;
}

} // namespace yq::sampleworld
