// Cell hash tables over the HU set and the nearest-sample search.
#include "kq_t/tSampleAttr/HUSet.h"

#include "kq_t/TLogStream.h"

#include <algorithm>
#include <new>

namespace YQ_SAMPLE_ATTR {

// Hashes the HU samples by grid cell and finds the sample nearest to a direction by walking the
// chains of nearby cells. _PrepareSampleLookupHTs sizes a table with Init and links the samples
// in, which must happen before a search can find anything. FindClosestSample tries the adjacent
// cells first and falls back to FindClosestSampleWide when the hit is missing or too far away.
// Chains are index lists: bucketHeads starts one, next continues it and -1 ends it.
int _SampleLookupHT::Init(int n, int family, int flags) {
    // The sphere's area, 4 pi, shared among n samples gives the typical spacing, and cells are
    // about that wide, or half of it for a nonzero family. For n = 1024 the spacing is 0.111, so
    // resolution is 18, or 36 with half cells.
    const float spacing = std::sqrt(12.566371f / float(std::max(n, 1)));
    const float k = family ? 0.5f : 1.0f;
    resolution = std::max(int(2.0f / (k * spacing)), 1);
    cellSize = 2.0f / float(resolution);
    const int h = std::max(resolution / 2, 1);
    // Only cells near the sphere's surface hold samples, so the count grows with the square of the
    // resolution, not its cube. Resolution 18 gives h = 9 and 1526, which the final OR makes odd:
    // 1527.
    bucketCount = int(float(h) * float(h) * 12.566371f * 1.5f) | 1;
    if (flags & 1) {
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutText("Creating sample lookup HT with size=")
            .PutInt(bucketCount)
            .PutText(" (virtual cells:")
            .PutInt(resolution)
            .PutText("^3)\n");
    }
    bucketHeads.reset(new (std::nothrow) std::int32_t[std::size_t(bucketCount)]);
    if (!bucketHeads) return -1;
    std::fill_n(bucketHeads.get(), bucketCount, -1);
    xMul = 139;
    yMul = 1051;
    zMul = 7919;
    next.reset(new (std::nothrow) std::int32_t[std::size_t(std::max(n, 1))]);
    if (!next) return -1;
    std::fill_n(next.get(), std::max(n, 1), -1);
    return 0;
}

// Assigning an empty table releases both arrays; with bucketHeads null, searches on it return -1.
void _SampleLookupHT::Free() { *this = _SampleLookupHT(); }

int _HUSet::_PrepareSampleLookupHTs(int flags) {
    for (int f = 0; f < 2; ++f) {
        for (int p = kPowMin; p <= kPowMax; ++p) {
            const int n = 1 << p;
            _SampleLookupHT& ht = s_LookupHTs[f][p - kPowMin];
            const int r = ht.Init(n, f, flags);
            if (r != 0) {
                if (flags & 1) {
                    TLogStream& log = LegacyLog();
                    auto line = log.LockLine();
                    log.PutColor(TLogColor::LightRed)
                        .PutText("Error: _HUSet::_PrepareSampleLookupHTs: Failed to init a sample "
                                 "lookup HT!\n")
                        .PutColor(TLogColor::Grey);
                }
                // Stops at the first failure; tables filled before it stay in place.
                return r;
            }
            // Downwards and pushed at the head: every bucket lists ascending indices.
            for (int j = n - 1; j >= 1; --j) {
                int cx, cy, cz;
                ht.Cell(GetSample(j), cx, cy, cz);
                const int b = ht.Bucket(cx, cy, cz);
                // If samples 9 and 4 share a bucket, 9 goes in first and ends the chain, then 4
                // becomes the head and points to 9. Sample 0 is never linked, so no search returns
                // it.
                ht.next[std::size_t(j)] = ht.bucketHeads[std::size_t(b)];
                ht.bucketHeads[std::size_t(b)] = j;
            }
        }
    }
    return 0;
}

namespace {

// Walks the buckets of the cells within `reach` of d's cell (dz outer, dx inner).
int Search(const _SampleLookupHT& ht, const Vec3f& d, int reach, float& best, int& compared) {
    int cx, cy, cz;
    ht.Cell(d, cx, cy, cz);
    int result = -1;
    for (int dz = -reach; dz <= reach; ++dz)
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const int b = ht.Bucket(cx + dx, cy + dy, cz + dz);
                // Different cells can share a bucket, so a chain may hold distant samples, and one
                // bucket may be walked twice. The true distance decides, so this costs only time
                // and raises the count.
                for (int j = ht.bucketHeads[std::size_t(b)]; j != -1; j = ht.next[std::size_t(j)]) {
                    const Vec3f s = _HUSet::GetSample(j);
                    ++compared;
                    const float ex = s.x - d.x, ey = s.y - d.y, ez = s.z - d.z;
                    const float e = ex * ex + ey * ey + ez * ez;
                    // Distances are squared. The strict comparison keeps the first sample met on a
                    // tie.
                    if (e < best) {
                        best = e;
                        result = j;
                    }
                }
            }
    return result;
}

bool ValidPow(int p) { return p >= _HUSet::kPowMin && p <= _HUSet::kPowMax; }

} // namespace

int _HUSet::FindClosestSampleWide(const Vec3f& d, int p, int* outCount) {
    int compared = 0;
    int result = -1;
    // An invalid power selects entry 0 merely to keep the index in range; the next test stops it
    // from being searched.
    const _SampleLookupHT& ht = s_LookupHTs[0][ValidPow(p) ? p - kPowMin : 0];
    if (ValidPow(p) && ht.bucketHeads) {
        float best = 1e38f;
        // Reach 2 visits 125 cells, against 27 for reach 1.
        result = Search(ht, d, 2, best, compared);
    }
    if (outCount) *outCount = compared;
    return result;
}

int _HUSet::FindClosestSample(const Vec3f& d, int p, int* outCount) {
    int compared = 0;
    int result = -1;
    const _SampleLookupHT& ht = s_LookupHTs[0][ValidPow(p) ? p - kPowMin : 0];
    if (ValidPow(p) && ht.bucketHeads) {
        float best = 1e38f;
        result = Search(ht, d, 1, best, compared);
        const float limit = 2.0f * ht.cellSize;
        // With nothing found, best is still 1e38, so this test also catches an empty
        // neighbourhood. The wide search starts afresh, and both counts are added.
        if (best > limit * limit) {
            int wideCount = 0;
            result = FindClosestSampleWide(d, p, &wideCount);
            compared += wideCount;
        }
    }
    if (outCount) *outCount = compared;
    return result;
}

} // namespace YQ_SAMPLE_ATTR
