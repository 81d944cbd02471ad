// Generation of the HU set: level by level (p = 8..16), each level's new samples are
// spread by a repulsion relaxation while older ones stay fixed, balanced between the
// two Z halves and interleaved so that the sign of z alternates with the index.
//
// The result depends on the visiting order of the relaxation; it runs single-threaded
// in a fixed order so that every build generates the same set.
#include "kq_t/tSampleAttr/HUSet.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"
#include "kq_t/TableRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace YQ_SAMPLE_ATTR {

namespace {

// Area of the unit sphere. Divided by the sample count it gives the area per sample, and the
// square root of that is the average spacing.
constexpr float kFourPi = 12.566371f;

// An indent scope on the legacy log stream that shows its title only with flags bit 0.
struct StepScope {
    TLogIndentScope scope;
    StepScope(int flags, const char* title)
        : scope(&LegacyLog(), (flags & 1) ? 1 : 0, (flags & 1) ? title : nullptr) {}
};

void ErrorLine(const char* text) {
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    log.PutColor(TLogColor::LightRed).PutText(text).PutColor(TLogColor::Grey);
}

} // namespace

// count must drop to 0 together with the arrays, because _Alloc trusts it both for its early
// return and for how many old samples to copy.
void _DirSetHelper::_Free() {
    samples.reset();
    cellHeads.reset();
    count = 0;
    resolution = 0;
    resolutionSq = 0;
}

// Replaces the sample array first and then sizes a new cell grid for n. If either allocation fails
// the whole record is emptied, so earlier levels are lost too and the caller has to give up.
int _DirSetHelper::_Alloc(int n) {
    if (n == count) return 0;
    if (n <= 0) {
        _Free();
        return 0;
    }
    std::unique_ptr<Sample[]> fresh(new (std::nothrow) Sample[std::size_t(n)]);
    if (!fresh) {
        _Free();
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutColor(TLogColor::LightRed)
            .PutText("Error: _DirSetHelper::_Alloc: Can't prepare array of ")
            .PutInt(n)
            .PutText(" hyperuniform unit direction samples.\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    std::copy_n(samples.get(), std::min(n, count), fresh.get());
    samples = std::move(fresh);
    count = n;
    // Cells are about three average spacings wide, and rounding down makes them wider rather than
    // narrower. n = 255 has a spacing of 0.222 and gets 3 cells per axis; n = 65535 has 0.01385
    // and gets 48.
    const float r = 2.0f / (std::sqrt(kFourPi / float(n)) * 3.0f);
    const int res = std::clamp(int(r), 1, 100);
    cellHeads.reset(new (std::nothrow) std::int32_t[std::size_t(res) * res * res]);
    if (!cellHeads) {
        _Free();
        return -1;
    }
    resolution = res;
    resolutionSq = res * res;
    return 0;
}

// Each pass rebuilds the cell lists and then pushes every sample of `moved` away from its
// neighbours in `all`, along the sphere. Positions are updated in place, so samples visited later
// in a pass already see the new ones. Changing the order of cells or lists therefore changes the
// resulting set.
void _DirSetHelper::_CalcHyperuniformSubset(Range all, Range moved, int passes, int flags) {
    StepScope scope(flags, TFmt::Cat5("Calc Hyperuniform Set for ", TFmt::Int(moved.Size()), " out of ",
                                      TFmt::Int(all.Size()), " samples"));
    // D is both the nominal cell width and the reach of the repulsion. CellIndex scales by 0.49
    // rather than 0.5 of the resolution, so samples less than D apart are less than 0.98 cells
    // apart on each axis, and the 27 cells around a sample cover its reach.
    const double D = 2.0 / double(resolution);
    const double D2 = D * D;
    const double invD = 1.0 / D;
    if (flags & 1) {
        TLogIndentScope inner(&LegacyLog(), 1, "_DirSetHelper::_CalcHyperuniformSubset");
        const float spacing = std::sqrt(kFourPi / float(count));
        LegacyLog()
            .PutText("Cell res: ")
            .PutInt(resolution)
            .PutText(" (total count: ")
            .PutInt(resolution * resolutionSq)
            .PutText(")\n")
            .PutText("Avg sample spacing: ")
            .PutText(TFmt::Float(spacing, 3, false))
            .PutText("\n")
            .PutText("Max sample influence dist: ")
            .PutText(TFmt::Double(D, 3, false))
            .PutText("\n");
    }

    const int r = resolution;
    const int cells = r * resolutionSq;
    std::int64_t visited = 0, interactions = 0, influences = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const bool last = pass == passes - 1;
        std::fill_n(cellHeads.get(), cells, -1);
        for (int i = 0; i < count; ++i) samples[std::size_t(i)].next = -1;
        // Each sample is pushed at the front of its cell's list, so a list runs from the highest
        // index down. The lists are not updated while samples move: a sample stays in its old cell
        // until the next pass.
        for (int i = 0; i < count; ++i) {
            const int c = CellIndex(samples[std::size_t(i)]);
            samples[std::size_t(i)].next = cellHeads[std::size_t(c)];
            cellHeads[std::size_t(c)] = i;
        }
        // Clears the counters so that the statistics cover the last pass alone.
        if (last) visited = interactions = influences = 0;

        std::int32_t lists[27];
        for (int c = 0; c < cells; ++c) {
            if (cellHeads[std::size_t(c)] == -1) continue;
            // Undoes CellIndex. With r = 3, cell 14 gives cz = 1, cy = 1 and cx = 2, since 2 + 1 x
            // 3 + 1 x 9 = 14.
            const int cz = c / resolutionSq, cy = (c / r) % r, cx = c % r;
            int nLists = 0;
            // The neighbourhood is cut off at the grid's faces, not wrapped, so a corner cell
            // looks at 8 cells instead of 27. Heads are collected once per cell and shared by all
            // its samples.
            for (int z = std::max(cz - 1, 0); z <= std::min(cz + 1, r - 1); ++z)
                for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, r - 1); ++y)
                    for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, r - 1); ++x) {
                        const std::int32_t h = cellHeads[std::size_t(x + y * r + z * resolutionSq)];
                        if (h != -1) lists[nLists++] = h;
                    }

            for (int u = cellHeads[std::size_t(c)]; u != -1;) {
                Sample& su = samples[std::size_t(u)];
                const int nextU = su.next; // read before the update
                // Samples outside `moved` are skipped here but still push others from the inner
                // loop. That is how older levels stay fixed while shaping the new one.
                if (moved.Holds(u)) {
                    const double px = su.x, py = su.y, pz = su.z;
                    double W = 0, fx = 0, fy = 0, fz = 0;
                    for (int l = 0; l < nLists; ++l) {
                        for (int q = lists[l]; q != -1; q = samples[std::size_t(q)].next) {
                            if (q == u || !all.Holds(q)) continue;
                            const Sample& sq = samples[std::size_t(q)];
                            const double ex = px - double(sq.x), ey = py - double(sq.y),
                                         ez = pz - double(sq.z);
                            const double d2 = ex * ex + ey * ey + ez * ez;
                            ++interactions;
                            if (d2 < D2) {
                                ++influences;
                                const double d = std::sqrt(d2);
                                // The weight falls linearly from 1 at distance 0 to 0 at D: with D
                                // = 0.667, a neighbour at 0.333 weighs 0.5.
                                const double K = std::min(1.0, std::max(0.0, 1.0 - d * invD));
                                W += K;
                                // The part of e along the sphere at pu.
                                const double dot = ex * px + ey * py + ez * pz;
                                const double tx = ex - px * dot, ty = ey - py * dot, tz = ez - pz * dot;
                                // Scales the tangent part to length K x 0.1, whatever the distance
                                // was. The tiny addend prevents a division by zero when two
                                // samples coincide, as a fresh clone and its original do; such a
                                // pair adds weight but no push, so it is other neighbours that
                                // part them.
                                const double s = K * 0.1 / (std::sqrt(tx * tx + ty * ty + tz * tz) + 1e-18);
                                fx += tx * s;
                                fy += ty * s;
                                fz += tz * s;
                            }
                        }
                    }
                    // Dividing by the weight sum makes the step a weighted mean of 0.1-long
                    // pushes, so it cannot exceed 0.1. Two neighbours in line with weights 0.5 and
                    // 0.25 add up to 0.075, and 0.075 / 0.75 = 0.1. Without neighbours W is 0, and
                    // the small addend leaves the sample where it is.
                    const double inv = 1.0 / (W + 1e-6);
                    double nx = px + fx * inv, ny = py + fy * inv, nz = pz + fz * inv;
                    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
                    if (len == 0.0) len = 1.0;
                    // The tangent step leaves the sphere, so the result is scaled back to unit
                    // length.
                    su.x = float(nx / len);
                    su.y = float(ny / len);
                    su.z = float(nz / len);
                    ++visited;
                }
                u = nextU;
            }
        }
    }

    if (flags & 1) {
        TLogIndentScope inner(&LegacyLog(), 1, "");
        // At least 1, so the averages below do not divide by zero when nothing was moved.
        const double v = double(std::max<std::int64_t>(visited, 1));
        LegacyLog()
            .PutText("Each of ")
            .PutInt64(visited)
            .PutText(" samples passed about ")
            .PutText(TFmt::Double(double(interactions) / v, 1, false))
            .PutText(" interactions with about ")
            .PutText(TFmt::Double(double(influences) / v, 1, false))
            .PutText(" non-zero influences in the last pass.\n");
        // Has to run before samples are swapped, because it walks the lists of the last pass.
        _LogCellStats();
    }
}

// Finds the sample nearest the z = 0 plane on each side and carries the one on the losing side
// just across it. A z of exactly 0 counts as positive. The sample then belongs to the other side,
// so repeated calls pick a different one each time.
void _DirSetHelper::_MoveClosestToOtherHalfspace(Range r, bool toPositive) {
    int bestNeg = -1, bestPos = -1;
    float negZ = -1e38f, posZ = 1e38f;
    for (int i = r.first; i <= r.last; ++i) {
        const float z = samples[std::size_t(i)].z;
        if (z < 0) {
            if (z > negZ) {
                negZ = z;
                bestNeg = i;
            }
        } else if (z < posZ) {
            posZ = z;
            bestPos = i;
        }
    }
    const int pick = toPositive ? bestNeg : bestPos;
    // The side to take from is empty.
    if (pick < 0) return;
    Sample& s = samples[std::size_t(pick)];
    // The added 1e-6 is 0.001 squared, the new z before scaling, so the result has unit length. It
    // also keeps the divisor above zero for a sample at a pole.
    const float len = std::sqrt(s.x * s.x + s.y * s.y + 1e-6f);
    s.x /= len;
    s.y /= len;
    s.z = (toPositive ? 0.001f : -0.001f) / len;
}

// Counts both halves of the range and moves half the difference across. 130 negative and 125
// non-negative samples give n = 2 and end as 128 and 127.
void _DirSetHelper::_DistributeToHalfspaces(Range r, int flags) {
    StepScope scope(flags, TFmt::Cat5("Distribute ", TFmt::Int(r.Size()), " out of ", TFmt::Int(r.last + 1),
                                      " samples to halfspaces"));
    int neg = 0, nonneg = 0;
    for (int i = r.first; i <= r.last; ++i) (samples[std::size_t(i)].z < 0 ? neg : nonneg)++;
    const int n = std::abs(neg - nonneg) / 2;
    TLogStream& log = LegacyLog();
    if (flags & 1) {
        // One extra negative sample counts as even because the first level has an odd size: of the
        // indices 0 to 254, 128 are even and want a negative z, and 127 do not.
        if (neg == nonneg || neg == nonneg + 1)
            log.PutText("Even Z+/- distribution was found after ")
                .PutInt(0)
                .PutText(" iterations, delta was ")
                .PutText(TFmt::Float(0.0f, 4, false))
                .PutText("dg.\n");
        else
            log.PutText("Even Z+/- distribution was NOT found, closest candidate had the difference of ")
                .PutInt(n)
                .PutText(" samples in the halfspaces (0 is best), delta was ")
                .PutText(TFmt::Float(0.0f, 4, false))
                .PutText("dg.\n");
    }
    if (n > 0) {
        if (flags & 1)
            log.PutText("Moving closest ").PutInt(n).PutText(" samples to the other Z halfspace.\n");
        // n > 0 means the halves differ by at least 2, so this is simply the test for too many
        // negatives.
        const bool toPositive = neg > nonneg + 1;
        for (int i = 0; i < n; ++i) _MoveClosestToOtherHalfspace(r, toPositive);
    }
}

// Reorders the range so that the sign of z follows the index. It swaps samples without changing
// any direction, so the halves must be balanced beforehand.
void _DirSetHelper::_Interleave(Range r, bool oddPhase, int flags) {
    StepScope scope(flags, TFmt::Cat5("Make ", TFmt::Int(r.Size()), " out of ", TFmt::Int(r.last + 1),
                                      " samples interleaved"));
    for (int j = r.first; j <= r.last; ++j) {
        // With oddPhase, even positions want z < 0. Sample i becomes table entry i + 1, and
        // GetSample gives odd entries a negative z, so the phase must match that rule.
        const bool wanted = oddPhase ? (j % 2 == 0) : (j % 2 != 0);
        auto fits = [&](int i) { return (samples[std::size_t(i)].z < 0) == wanted; };
        // Stopping the inner loop at the first fit would give the right sign too, but another
        // order and so another table. A swap also carries the `next` links along, which leaves the
        // cell lists unusable until the next relaxation rebuilds them.
        if (fits(j)) continue;
        // Every fitting sample met is swapped in: position j ends with the last one.
        for (int k = j + 1; k <= r.last; ++k)
            if (fits(k)) std::swap(samples[std::size_t(j)], samples[std::size_t(k)]);
    }
}

void _DirSetHelper::_LogCellStats() {
    TLogIndentScope scope(&LegacyLog(), 1,
                          "_DirSetHelper cell sample counts: SAMPLE_COUNT:CELLS (% of all cells)");
    const int cells = resolution * resolutionSq;
    std::vector<int> bins(100, 0);
    for (int c = 0; c < cells; ++c) {
        int n = 0;
        for (int i = cellHeads[std::size_t(c)]; i != -1; i = samples[std::size_t(i)].next) ++n;
        // The last bin gathers cells with 99 or more samples.
        ++bins[std::size_t(std::min(n, 99))];
    }
    TLogStream& log = LegacyLog();
    int written = 0;
    for (int b = 0; b < 100; ++b) {
        const int c = bins[std::size_t(b)];
        if (c == 0) continue;
        log.PutText(TFmt::Int(b, 3, '0', 0))
            .PutText(":")
            .PutText(TFmt::Int(c, 4, '0', 0))
            .PutText(" (")
            .PutText(TFmt::Float(float(c) * 100.0f / float(cells), 1, false))
            .PutText("%)    ");
        // Breaks after the 4th, 12th and 20th entry and so on: four in the first row, eight in
        // later ones.
        if (++written % 8 == 4) log.PutText("\n");
    }
}

// Starts with 2^powMin - 1 samples and roughly doubles the count per level. From 8 the first level
// fills indices 0 to 254 and the second adds 255 to 510, for a total of 511. Later levels leave
// earlier samples untouched, which keeps each prefix usable as a set of its own.
int _HUSet::_Generate(_DirSetHelper& helper, int powMin, int powMax, int flags) {
    int end = 1 << powMin;
    int prev = 0;
    for (int p = powMin; p <= powMax; ++p) {
        const int level = p - powMin;
        const int total = end - 1;
        const int n = end - 1 - prev;
        const _DirSetHelper::Range fresh{prev, end - 2};
        StepScope scope(flags, TFmt::Cat5("Prepare hyperuniform set for ", TFmt::Int(n), " out of ",
                                          TFmt::Int(total), " samples"));
        // Keeps the earlier samples and refits the cell grid to the larger total.
        if (helper._Alloc(total) != 0) {
            if (flags & 1) ErrorLine("Error: _HUSet::Init: Failed to initialize HU dir set helper.\n");
            return -1;
        }
        // After the first level n is prev + 1, so with powMin 8 every later level clones and
        // random directions serve the first one alone.
        if (level > 0 && n < 2 * prev) {
            if (flags & 1)
                LegacyLog().PutText("Adding ").PutInt(n).PutText(" samples by cloning old samples.\n");
            // The modulo matters for the last clone: n is one more than prev, so in the second
            // level sample 510 copies sample 0.
            for (int j = 0; j < n; ++j) helper.samples[std::size_t(prev + j)] = helper.samples[std::size_t(j % prev)];
        } else {
            if (flags & 1) LegacyLog().PutText("Adding random ").PutInt(n).PutText(" samples.\n");
            for (int j = prev; j <= end - 2; ++j) {
                const Vec3f v = RandomUnitVector(std::uint32_t(j));
                helper.samples[std::size_t(j)] = {v.x, v.y, v.z, -1};
            }
        }
        // All samples repel, but only the new range moves. Balancing comes next because it changes
        // directions, and interleaving last because it needs the final signs.
        helper._CalcHyperuniformSubset({0, end - 2}, fresh, 150, flags);
        helper._DistributeToHalfspaces(fresh, flags);
        helper._Interleave(fresh, true, flags);
        end *= 2;
        prev = total;
    }
    return 0;
}

// Tries 16 codes around each sample and keeps the one whose decoded direction is closest.
void _HUSet::_StoreSamples(const _DirSetHelper& helper) {
    s_Samples[0] = 0;
    // Entry 0 is taken, so at most kTableSize - 1 samples fit.
    for (int i = 0; i < helper.count && i + 1 < kTableSize; ++i) {
        const _DirSetHelper::Sample& s = helper.samples[std::size_t(i)];
        // The conversion cuts towards zero instead of rounding: x = 0.5 gives 16383, stored as
        // 49150 once 32767 is added. The search below makes up for the cut.
        const int qx = std::clamp(int(s.x * 32767.0f), -32767, 32767);
        const int qy = std::clamp(int(s.y * 32767.0f), -32767, 32767);
        const bool negative = s.z < 0;
        std::uint32_t bestCode = 0;
        float best = 0;
        bool have = false;
        for (int dy = -1; dy <= 2; ++dy)
            for (int dx = -1; dx <= 2; ++dx) {
                // At the rim a field can leave 0..65535 and carry into the other one or wrap. Such
                // a code decodes to the far side of the sphere and loses on distance.
                const std::uint32_t code =
                    std::uint32_t(std::int64_t(qy + dy + 32767) * 65536 + (qx + dx + 32767));
                const Vec3f c = DecodeEntry(code, negative);
                // Compares in three dimensions because z is derived from x and y: near the equator
                // a single step in either can shift z by much more.
                const float ex = c.x - s.x, ey = c.y - s.y, ez = c.z - s.z;
                const float e = ex * ex + ey * ey + ez * ez;
                // `have` is needed since best starts at 0. The strict comparison lets the first of
                // equal candidates win, so the loop order is part of the result.
                if (!have || e < best) {
                    have = true;
                    best = e;
                    bestCode = code;
                }
            }
        s_Samples[i + 1] = bestCode;
    }
}

} // namespace YQ_SAMPLE_ATTR
