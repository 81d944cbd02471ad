#pragma once
// Bytes of the volume-video stream file (".yqvv"): a 32-byte file header, then blocks
// (20-byte block header + payload) up to the end of the file. All integers are
// little-endian and records are packed; the structs below are the records as stored.
//
//   file header  "YQVV", reserved, version 1, timing mode, frame period [us],
//                timelines placement, u64 offset of the first timelines block
//   block header "BLCK", kind (0 padding, 1 timelines, 2 RAtom states), u64 size
//                (padding payload bytes; all ones for timelines), u32 record count
//   timelines    n <= 512 timeline records, then each timeline's state records
//   RAtom states per entry: 72-byte entry header (timeline record + state record),
//                the stored tsegm data, then the stored geometry data

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the stream records are stored as in memory");

enum TimingMode : std::uint32_t {
    TIMING_FRAMES = 0,
    TIMING_MS = 1,
    TIMING_US = 2,
    TIMING_BY_CHANGE = 3, // link streams only, never stored
};

enum TimelinesPlacement : std::uint32_t {
    PLACEMENT_AT_START = 1,
    PLACEMENT_AT_END = 2,
    PLACEMENT_INTERLEAVED = 3,
};

enum StreamingMode : std::uint32_t {
    STREAMING_WRITE_AT_START = 1,
    STREAMING_WRITE_AT_END = 2,
    STREAMING_WRITE_INTERLEAVED = 3,
    STREAMING_READ_FILE = 16,
    STREAMING_LINK = 17,
};

enum BlockKind : std::uint32_t {
    BLOCK_PADDING = 0,
    BLOCK_TIMELINES = 1,
    BLOCK_RATOM_STATES = 2,
};

enum DataEncoding : std::uint8_t {
    DATA_ENCODING_RAW = 0,
    DATA_ENCODING_LZMA = 1,
    DATA_ENCODING_ZSTD = 2,
};

enum SampleFormat : std::uint8_t {
    FORMAT_R8G8B8A8 = 0,
    FORMAT_YQ_ENCODED = 1,
    FORMAT_S3TC_DXT1 = 2,
    FORMAT_S3TC_DXT3 = 3,
    FORMAT_S3TC_DXT5 = 4,
    FORMAT_ETC2_PTALPHA = 5,
};

// High four bits of the geometry encoding byte: the form of the gelms in memory.
enum BlockEncoding : std::uint8_t {
    ENCODING_NONE = 0,
    ENCODING_COMPRESSED_1 = 1, // compressed, held as one heap block
    ENCODING_COMPRESSED_2 = 2,
    GELM_SIB_RA_GROUPING = 4,
};

constexpr std::int32_t kYQVVStaticEnd = 2147483647;
constexpr std::uint32_t kYQVVTimelinesPerBlock = 512;
constexpr std::uint32_t kYQVVDefaultFramePeriod = 40000;

#pragma pack(push, 1)
struct YQVVFileHeader {
    char magic[4] = {'Y', 'Q', 'V', 'V'};
    std::uint32_t reserved = 0;
    std::uint32_t version = 1;
    std::uint32_t timingMode = TIMING_FRAMES;
    std::uint32_t framePeriod = kYQVVDefaultFramePeriod;
    std::uint32_t placement = 0;
    std::uint64_t timelinesOffset = 0;
};

struct YQVVBlockHeader {
    char magic[4] = {'B', 'L', 'C', 'K'};
    std::uint32_t kind = 0;
    std::uint64_t size = 0;
    std::uint32_t count = 0;
};

// Tsegm data header: width and height in texels, count, bits per texel, sample
// format, encoding (low nibble stored encoding, high nibble the writer's memory
// form), stored and decoded sizes.
struct TSegmHeader {
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::int16_t count = 0;
    std::uint8_t bitsPerTexel = 0;
    std::uint8_t sampleFormat = 0;
    std::uint8_t encoding = 0;
    std::uint8_t reserved = 0;
    std::int32_t storedSize = 0;
    std::int32_t decodedSize = 0;

    std::int64_t BytesPerTSegm() const { return std::int64_t(width) * height * bitsPerTexel / 8; }
    // Empty, or every tsegm whole but the last, which holds at least one byte.
    bool IsConsistent() const;
};

// Geometry data header; its decoded size follows the state record's two headers.
struct GeomHeader {
    std::int16_t gchunkCount = 0;
    std::uint16_t gelmsPerGChunk = 0;
    std::uint16_t gelmCount = 0;
    std::uint8_t bytesPerGElm = 0;
    std::uint8_t a1 = 0, a2 = 0, b1 = 0, b2 = 0; // u position, u width, v position, v width
    std::uint8_t encoding = 0;
    std::int32_t storedSize = 0;

    std::int64_t BytesPerGChunk() const { return std::int64_t(gelmsPerGChunk) * bytesPerGElm; }
    BlockEncoding GetBlockEncoding() const { return BlockEncoding(encoding >> 4); }
    bool IsConsistent(std::int32_t decodedSize) const;
};

struct YQVVStateRecord {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::uint64_t dataOffset = 0;
    TSegmHeader tsegm;
    GeomHeader geom;
    std::int32_t geomDecodedSize = 0;
};

// The position of a render atom: node coordinates at its level, the level, a spare
// byte and the entity id (0xFFFF none).
struct YQVVPos {
    std::int32_t x = 0, y = 0, z = 0;
    std::int8_t level = 0;
    std::uint8_t spare = 0;
    std::uint16_t entityId = 0xFFFF;
};

struct YQVVTimelineRecord {
    YQVVPos pos;
    std::uint32_t stateCount = 0;
};

struct YQVVStateEntryHeader {
    YQVVTimelineRecord timeline;
    YQVVStateRecord state;
};
#pragma pack(pop)

static_assert(sizeof(YQVVFileHeader) == 32);
static_assert(sizeof(YQVVBlockHeader) == 20);
static_assert(sizeof(TSegmHeader) == 16);
static_assert(sizeof(GeomHeader) == 16);
static_assert(sizeof(YQVVStateRecord) == 52);
static_assert(sizeof(YQVVPos) == 16);
static_assert(sizeof(YQVVTimelineRecord) == 20);
static_assert(sizeof(YQVVStateEntryHeader) == 72);

// "FORMAT_R8G8B8A8" ... or the short "R8G8B8A8" ...; "invalid" for other values.
const char* GetSampleFormatName(std::uint32_t format, bool shortName);
// "TIMING_FRAMES" ... "TIMING_BY_CHANGE", else "invalid".
const char* GetTimingModeName(std::uint32_t mode);
