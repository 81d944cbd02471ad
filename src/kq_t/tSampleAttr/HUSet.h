#pragma once
// The hyperuniform direction set (HU set): 65,535 unit directions spread evenly over
// the sphere, to which voxel normals are quantised. Voxel volumes, the server and
// every client exchange indices into this set, so all of them must use the same one.
//
//   _HUSet           the packed sample table, its file, start-up and nearest-sample search
//   _SampleLookupHT  the cell hash table over one prefix subset (2^p entries)
//   _DirSetHelper    the generator's working record (used when no usable file exists)
//   _N16Sample       16-bit packed normals and their maps to subsets of the set
//
// Table entry i (1..65,535) packs sample i as two 16-bit fields u (bits 0-15) and v
// (bits 16-31); x = (u - 32767) q, y = (v - 32767) q with q the float nearest 1/32767,
// z = sqrt(max(0, 1 - x^2 - y^2)), negative for odd i. Entry 0 is reserved (0). Every
// prefix of 2^p - 1 samples (p = 8..16) is itself evenly spread.
//
// The set is written only by _HUSet::Init; after it returns 0 the table and the lookup
// tables are read-only and any thread may read and search them.

#include "Core/Script/Math/TVector3.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace YQ_SAMPLE_ATTR {

using Vec3f = yq::TVector3<float>;

// Spatial hash over the samples of one subset: a virtual cubic grid over [-1, 1]^3
// whose non-empty cells are hashed into a bucket array sized by the sphere's surface.
struct _SampleLookupHT {
    std::unique_ptr<std::int32_t[]> bucketHeads; // first table index per bucket, -1 empty
    std::unique_ptr<std::int32_t[]> next;        // next table index in the same bucket
    std::int32_t bucketCount = 0;
    std::int32_t xMul = 0;
    std::int32_t yMul = 0;
    std::int32_t zMul = 0;
    float cellSize = 0.0f;
    std::int32_t resolution = 0;

    // Sizes the record for n samples (family 1: cells half as wide); 0 or -1.
    int Init(int n, int family, int flags);
    void Free();

    int Bucket(int cx, int cy, int cz) const {
        const std::int32_t h = cx * xMul + cy * yMul + cz * zMul;
        return (h >= 0 ? h : 0) % bucketCount;
    }
    void Cell(const Vec3f& d, int& cx, int& cy, int& cz) const {
        const float a = float(resolution) * 0.49f;
        const float b = float(resolution) * 0.5f;
        cx = int(d.x * a + b);
        cy = int(d.y * a + b);
        cz = int(d.z * a + b);
    }
};

struct _DirSetHelper;

struct _HUSet {
    static constexpr int kTableSize = 65536;
    static constexpr int kSampleCount = 65535;
    static constexpr int kPowMin = 8;
    static constexpr int kPowMax = 16;
    static constexpr int kPowCount = kPowMax - kPowMin + 1;
    static constexpr std::uint32_t kFileSize = 262144;
    // The fingerprint (GetFingerprint) of the set this build ships and generates. A
    // loaded file of the right size but another fingerprint is still used, with a
    // warning at every start: data made with it will not match its peers'.
    static constexpr std::uint32_t kShippedFingerprint = 0x32140ADFu;
    // The float nearest 1/32767: exactly 32769 x 2^-30.
    static constexpr float kUnit = 32769.0f / 1073741824.0f;

    // The set's four parameters as the process starts: 0 and the table size, then 0
    // and 16384 x 1000. Nothing in the system reads them.
    static constexpr float s_Params[4] = {0.0f, 65536.0f, 0.0f, 16384.0f * 1000.0f};

    // The packed sample table (flat, so other code reads entries by index).
    static std::uint32_t s_Samples[kTableSize];
    // Lookup tables: family 0 (used by the searches) and family 1, p = 8..16 each.
    static _SampleLookupHT s_LookupHTs[2][kPowCount];

    // Makes the set ready once per process: loads the file or generates a set, builds
    // the lookup tables. 0 when ready, negative on failure. Flags bit 0: progress and
    // statistics messages. A call after the set is ready returns 0 at once.
    static int Init(const char* path, int flags);
    static bool IsReady();
    // The CRC-32 of the table as it is stored (little-endian entries): peers compare it
    // to know that they quantise normals against the same set. 0 before Init.
    static std::uint32_t GetFingerprint();
    // True when the set in use was generated at start-up rather than loaded.
    static bool WasGenerated();

    // 0 when the file (exactly 262,144 bytes) was read into the table, -1 otherwise.
    static int LoadFromFile(const char* path);
    // Writes the table to the file; failures are logged, not returned.
    static void SaveToFile(const char* path);

    // The direction of entry i (0..65,535; not range checked).
    static Vec3f GetSample(int i) { return DecodeEntry(s_Samples[i], (i & 1) != 0); }
    static Vec3f DecodeEntry(std::uint32_t e, bool negativeZ) {
        const float x = float(std::int32_t(e & 0xFFFFu) - 32767) * kUnit;
        const float y = float(std::int32_t(e >> 16) - 32767) * kUnit;
        float z = std::sqrt(std::fmax(0.0f, 1.0f - x * x - y * y));
        if (negativeZ) z = -z;
        return Vec3f(x, y, z);
    }

    // Builds the 18 lookup tables from the table; 0 or the failing Init's result.
    static int _PrepareSampleLookupHTs(int flags);
    // Table index (1..2^p - 1) of the subset sample nearest d, -1 when none; the count
    // of compared samples goes to outCount when given.
    static int FindClosestSample(const Vec3f& d, int p, int* outCount = nullptr);
    // The same from the 125-cell search alone.
    static int FindClosestSampleWide(const Vec3f& d, int p, int* outCount = nullptr);

    // Generation for the pow range; 0, or -1 when an allocation failed.
    static int _Generate(_DirSetHelper& helper, int powMin, int powMax, int flags);
    // Quantises the generator's samples into the table (entry i + 1 = sample i).
    static void _StoreSamples(const _DirSetHelper& helper);
};

// The generator's working record.
struct _DirSetHelper {
    struct Sample {
        float x = 0, y = 0, z = 0;
        std::int32_t next = -1;
    };
    struct Range {
        int first;
        int last;
        int Size() const { return last - first + 1; }
        bool Holds(int i) const { return i >= first && i <= last; }
    };

    std::unique_ptr<Sample[]> samples;
    std::int32_t count = 0;
    std::int32_t resolution = 0;
    std::int32_t resolutionSq = 0;
    std::unique_ptr<std::int32_t[]> cellHeads;

    // Sets the count to n, keeping the first min(n, count) samples; 0 or -1.
    int _Alloc(int n);
    void _CalcHyperuniformSubset(Range all, Range moved, int passes, int flags);
    void _DistributeToHalfspaces(Range r, int flags);
    void _MoveClosestToOtherHalfspace(Range r, bool toPositive);
    void _Interleave(Range r, bool oddPhase, int flags);
    void _LogCellStats();
    void _Free();

    int CellIndex(const Sample& s) const {
        const float a = float(resolution) * 0.49f;
        const float b = float(resolution) * 0.5f;
        const int cx = int(s.x * a + b), cy = int(s.y * a + b), cz = int(s.z * a + b);
        return cx + cy * resolution + cz * resolutionSq;
    }
};

// 16-bit packed normal: bits 0-6 the X field m (64 is x = 0), bits 7-14 the Y field k
// (128 is y = 0), bit 15 set when z < 0. Both fields follow the curve (1 - cos pi t)/2.
Vec3f DecodePackedNormal16(std::uint16_t code);
std::uint16_t EncodePackedNormal16(const Vec3f& direction);

struct _N16Sample {
    // For every 16-bit code, the table index of the nearest sample of subset 2^pow.
    struct _NLUT {
        std::unique_ptr<std::uint16_t[]> map;
        std::int32_t size = 0;
        std::int32_t pow = 0;

        // 0 when the map for p exists (built now or before), -1 on failure. Needs the
        // set to be ready.
        static int _InitHUSubsetMap(int p);
        // The map for p, or null when it is not built.
        static const std::uint16_t* GetMap(int p);
    };
    static _NLUT s_Maps[_HUSet::kPowCount];
};

} // namespace YQ_SAMPLE_ATTR
