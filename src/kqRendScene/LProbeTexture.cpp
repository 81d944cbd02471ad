/*
 * Manages the slots of a light-probe volume: it sizes the volume, cuts it into cubic probes of set
 * resolutions and hands those probes out. The slots live in one growable array and are chained by
 * index into lists, three for free probes and three for probes in use, so list k and list k + 3
 * share a resolution. Set-up resets everything, optionally makes the texture record and checks the
 * BRDF picture, then creates the 3-sample and the 7-sample probes. Allocation moves a slot from a
 * free list to its partner and can recycle the oldest one in use. Nothing here locks the slot
 * state; only log output and record names allow for threads.
 */
#include "kqRendScene/LProbeTexture.h"

#include "kq_t/Bitmap.h"
#include "kqImport2D/KqImport2D.h"
#include "kqRendScene/ChOGLTextureTable.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <string>

namespace {

void TextureLogLine(std::uint16_t colour, const std::string& text) {
    TLogStream& s = LegacyLog();
    // The lock lives to the end of the function, so the colour change, the text and the return to
    // grey happen as one unit under it.
    auto lock = s.LockLine();
    s.PutColor(colour).PutText(text.c_str()).PutColor(TLogColor::Grey);
}

constexpr std::int32_t kGLRGBA = 6408;

// The GL side of a texture record is not made in this program (the GPU volume is the
// render resources' light-probe texture); the record gets a name of its own so that
// later steps can tell a created record from an empty one.
std::uint32_t NextRecordName() {
    static std::atomic<std::uint32_t> next{1};
    std::uint32_t n = next.fetch_add(1, std::memory_order_relaxed);
    // Zero marks a record without a texture, which LoadBRDFIntegrationMap tests for, so a counter
    // that has wrapped round skips it.
    if (n == 0) n = next.fetch_add(1, std::memory_order_relaxed);
    return n;
}

} // namespace

// ---- Lists --------------------------------------------------------------------------------

void ProbeList::Append(ProbeSlot* slots, std::int32_t index) {
    // The slot must not be in a list already, because its old links are overwritten without
    // mending its neighbours. New entries go to the tail, which keeps the list ordered from oldest
    // to newest.
    ProbeSlot& s = slots[index];
    s.prev = last;
    s.next = -1;
    if (last >= 0)
        slots[last].next = index;
    else
        first = index;
    last = index;
    ++count;
}

void ProbeList::Unlink(ProbeSlot* slots, std::int32_t index) {
    // The slot must belong to this very list, since the ends and the count changed here are this
    // list's own. Removing the sole entry leaves first and last at -1.
    ProbeSlot& s = slots[index];
    if (s.prev >= 0)
        slots[s.prev].next = s.next;
    else
        first = s.next;
    if (s.next >= 0)
        slots[s.next].prev = s.prev;
    else
        last = s.prev;
    s.next = s.prev = -1;
    --count;
}

// ---- _LProbeTexture ------------------------------------------------------------------------

void _LProbeTexture::Reset() {
    textureId = -1;
    width = height = depth = 0;
    slots.reset();
    slotCapacity = 0;
    slotCount = 0;
    // Resolution 0 marks a list pair as unclaimed, which CreateProbeList looks for. Lists from 3
    // upwards carry the in-use mark.
    for (int i = 0; i < kListCount; ++i) lists[i] = ProbeList{-1, -1, 0, 0, std::uint8_t(i >= 3 ? 1 : 0)};
    further[0] = further[1] = -1;
    defaultDiffuseProbe = defaultSpecularProbe = -1;
    specularLocator = ProbeLocator{};
    diffuseLocator = ProbeLocator{};
}

bool _LProbeTexture::GrowSlots() {
    // Asks for at least one slot more than the present capacity, and for no fewer than 3 the first
    // time. Every failure returns before the old array is touched, so the existing slots stay
    // valid.
    const std::int64_t want = RoundUpCapacity(std::int64_t(std::max<std::uint32_t>(slotCapacity, 2)) + 1);
    if (want > std::int64_t(growLimit) || want > std::int64_t(INT32_MAX)) return false;
    std::unique_ptr<ProbeSlot[]> grown(new (std::nothrow) ProbeSlot[std::size_t(want)]);
    if (!grown) return false;
    // Links are indices, not pointers, so a plain copy keeps all lists intact. Pointers and
    // references into the old array do not survive this call.
    for (std::int32_t i = 0; i < slotCount; ++i) grown[std::size_t(i)] = slots[std::size_t(i)];
    slots = std::move(grown);
    slotCapacity = std::uint32_t(want);
    return true;
}

std::int32_t _LProbeTexture::CreateProbeList(std::int32_t res, std::int32_t n) {
    int list = -1;
    for (int k = 0; k < 3 && list < 0; ++k)
        if (lists[k].resolution == res) list = k;
    // A new resolution claims the first unused pair and sets up both halves together, because
    // AllocateProbe moves slots from list k to list k + 3. The pair stays claimed even if no probe
    // is then made.
    for (int k = 0; k < 3 && list < 0; ++k)
        if (lists[k].resolution <= 0) {
            list = k;
            lists[k] = ProbeList{-1, -1, 0, res, 0};
            lists[k + 3] = ProbeList{-1, -1, 0, res, 1};
        }
    if (list < 0) {
        TextureLogLine(TLogColor::LightYellow,
                "Warning: Failed to create new list for probes based on requested probe resolution.\n");
        return 0;
    }
    if (n <= 0 || res <= 0) return 0;

    const AABBi bounds = GetProbeBounds();
    // Placement starts above everything that is in a list, so a later resolution cannot overlap an
    // earlier one. In an empty volume it starts at z = 1. With 324 probes of size 3 in a 64 x 64
    // base, one layer holds 21 * 21 = 441, so they fill z 1 to 3 and the next call starts at z =
    // 4.
    std::int64_t z = bounds.IsEmpty() ? 1 : bounds.max[2];
    const std::int64_t rows = height / res, columns = width / res;
    std::int32_t made = 0;
    for (std::int32_t layer = 0; layer < depth && made < n; ++layer, z += res) {
        // A probe must lie inside the volume (and within the 16-bit positions).
        if (z + res > depth || z > 0xFFFF) break;
        for (std::int64_t row = 0; row < rows && made < n; ++row)
            for (std::int64_t col = 0; col < columns && made < n; ++col) {
                // If the array cannot grow, the probes made so far stay usable and their number is
                // returned. The slot reference is taken only after this step, since growing moves
                // the array.
                if (std::uint32_t(slotCount) + 1 > slotCapacity && !GrowSlots()) return made;
                const std::int32_t index = slotCount++;
                ProbeSlot& s = slots[std::size_t(index)];
                s = ProbeSlot{};
                s.x = std::uint16_t(col * res);
                s.y = std::uint16_t(row * res);
                s.z = std::uint16_t(z);
                s.resolution = std::uint8_t(res);
                // The list number is kept in the flags so that a probe taken out of all lists can
                // still be returned to the right free list.
                s.flags = std::uint8_t(list | (lists[list].inUse ? ProbeSlot::kInUseBit : 0));
                lists[list].Append(slots.get(), index);
                ++made;
            }
    }
    return made;
}

std::int32_t _LProbeTexture::AllocateProbe(std::int32_t minRes, std::int32_t maxRes, bool allowReuse,
                                           std::uint32_t maxStamp, std::uint32_t stamp) {
    // Lists are tried in the order they were claimed, not by best fit. After set-up has claimed 3
    // and then 7, a request for 3 to 7 gets a 3-probe while one is free, and a 7-probe after that.
    for (int k = 0; k < 3; ++k) {
        ProbeList& l = lists[k];
        if (l.resolution < minRes) continue;
        if (l.resolution > maxRes) continue; // never a probe larger than asked for
        if (l.last < 0) continue;
        const std::int32_t index = l.last;
        l.Unlink(slots.get(), index);
        ProbeSlot& s = slots[std::size_t(index)];
        s.flags = std::uint8_t(s.flags | ProbeSlot::kInUseBit);
        lists[k + 3].Append(slots.get(), index);
        s.useStamp = s.lastUseStamp = stamp;
        return index;
    }
    if (!allowReuse) return -1;
    // Recycling takes the head of an in-use list, the probe handed out longest ago, and moves it
    // to the tail so that the next call meets a different one. The caller gets an index that an
    // earlier caller may still hold.
    for (int k = 3; k < 6; ++k) {
        ProbeList& l = lists[k];
        if (l.resolution < minRes) continue;
        if (l.resolution > maxRes) continue; // never a probe larger than asked for
        if (l.first < 0) continue;
        const std::int32_t index = l.first;
        ProbeSlot& s = slots[std::size_t(index)];
        // A head stamped later than maxStamp ends the whole search; the remaining lists are not
        // tried.
        if (s.lastUseStamp > maxStamp) return -1;
        if (l.last != index) {
            l.Unlink(slots.get(), index);
            l.Append(slots.get(), index);
        }
        s.useStamp = s.lastUseStamp = stamp;
        return index;
    }
    return -1;
}

std::pair<std::int32_t, std::int32_t> _LProbeTexture::AllocateDefaultProbes() {
    // The diffuse default comes from list 0 and the specular one from list 1, so the order in
    // which set-up creates the resolutions matters. The returned pair is the other way round,
    // specular first.
    for (int k = 0; k < 2; ++k) {
        std::int32_t& current = k == 0 ? defaultDiffuseProbe : defaultSpecularProbe;
        // A default from an earlier call goes back to its free list first. It lands at the tail,
        // where AllocateProbe looks first, so a repeated call gets the same slot again.
        if (current >= 0 && current < slotCount) {
            ProbeSlot& s = slots[std::size_t(current)];
            s.flags = std::uint8_t(s.flags & ~ProbeSlot::kInUseBit);
            lists[s.FreeList()].Append(slots.get(), current);
        }
        current = -1;
        const std::int32_t res = lists[k].resolution;
        const std::int32_t index = res > 0 ? AllocateProbe(res, res, false, 0xFFFFFFFFu, 0xFFFFFFFFu) : -1;
        if (index < 0) {
            TextureLogLine(TLogColor::LightRed, fmt::format("Error: Failed to allocate default {} LP.\n", k == 0 ? "diff" : "spec"));
            return {-1, -1};
        }
        ProbeSlot& s = slots[std::size_t(index)];
        // AllocateProbe has just put the slot in the in-use list. Taking it out leaves it in no
        // list, so it can be neither handed out nor recycled as an ordinary probe.
        lists[k + 3].Unlink(slots.get(), index);
        s.flags = std::uint8_t(s.flags & ~ProbeSlot::kInUseBit);
        s.owner = -1;
        current = index;
    }
    auto locate = [this](std::int32_t index) {
        const ProbeSlot& s = slots[std::size_t(index)];
        return ProbeLocator{s.x, s.y, s.z, std::uint8_t(lists[s.FreeList()].resolution), 0xFF};
    };
    specularLocator = locate(defaultSpecularProbe);
    diffuseLocator = locate(defaultDiffuseProbe);
    return {defaultSpecularProbe, defaultDiffuseProbe};
}

AABBi _LProbeTexture::GetProbeBounds() const {
    // The upper bound is exclusive: a 7-probe at z = 4 gives max 11, which is the first free
    // layer. With no listed probes the box stays empty, and callers must test for that.
    AABBi box = AABBi::Empty();
    for (const ProbeList& l : lists) {
        // A list is walked at most once over the slot array, even if its links loop.
        std::int32_t steps = 0;
        for (std::int32_t i = l.last; i >= 0 && i < slotCount && steps <= slotCount; i = slots[std::size_t(i)].prev, ++steps) {
            const ProbeSlot& s = slots[std::size_t(i)];
            const std::int32_t lo[3] = {s.x, s.y, s.z};
            for (int a = 0; a < 3; ++a) {
                box.min[a] = std::min(box.min[a], lo[a]);
                box.max[a] = std::max(box.max[a], lo[a] + s.resolution);
            }
        }
    }
    return box;
}

std::int32_t _LProbeTexture::CreateVolumeTexture(OGLTextureTable& table, const std::int32_t size[3],
                                                 std::int32_t glInternalFormat) {
    textureId = table.Create();
    if (textureId < 0) {
        TextureLogLine(TLogColor::LightRed, "Error: Failed to initialize light probe volume texture.");
        return -1;
    }
    SetSize(size);
    ChOGLTextureRec* rec = table.Find(textureId);
    rec->name.Set("Light probe volume texture");
    const std::int32_t wrap[3] = {0, 0, 0};
    rec->SetDescriptor(glInternalFormat == kGLRGBA ? 12u : 14u, false, size, wrap);
    rec->SetFilter(false, 3);
    rec->glTexture = NextRecordName();
    return 0;
}

std::int32_t ResampleBRDFIntegrationMap(const Bitmap& picture, std::int32_t width, std::int32_t height, Bitmap& out) {
    const std::uint32_t bpp = picture.GetFlagField(Bitmap::kBytesPerPixelField);
    // Sizes below 2 are refused because the scaling divides by width - 1 and height - 1.
    if ((bpp != 3 && bpp != 4) || width < 2 || height < 2 || !picture.Bytes()) return -1;
    // The picture's width counts bytes, so it is divided by the bytes per texel. The capacity test
    // below keeps a picture whose rows claim more than its buffer holds from being read past the
    // end.
    const std::int64_t srcW = picture.width / std::int32_t(bpp), srcH = picture.height;
    const std::int64_t rowBytes = picture.stride > 0 ? picture.stride : picture.width;
    if (srcW < 1 || srcH < 1 || std::uint64_t(rowBytes) * std::uint64_t(srcH) > picture.capacity) return -1;
    if (out.Init(width, height, true, nullptr) != 0) return -1;
    const std::uint8_t* src = picture.Bytes();
    auto texel = [&](std::int64_t x, std::int64_t y, float c[4]) {
        const std::uint8_t* p = src + y * rowBytes + x * bpp;
        for (std::uint32_t i = 0; i < 3; ++i) c[i] = float(p[i]) / 255.0f;
        // A 24-bit picture has no alpha, so black texels get 0 and all others 1.
        c[3] = bpp == 4 ? float(p[3]) / 255.0f : ((p[0] | p[1] | p[2]) ? 1.0f : 0.0f);
    };
    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.Words());
    for (std::int32_t i = 0; i < height; ++i) {
        // First and last rows map exactly onto each other. Going from 4 rows to 3, row 1 reads y =
        // 3 * 1 / 2 = 1.5, an even mix of rows 1 and 2. At the last row y1 is held at y0, so
        // nothing beyond the picture is read.
        const double y = double(srcH - 1) * i / double(height - 1);
        const std::int64_t y0 = std::min<std::int64_t>(std::int64_t(y), srcH - 1), y1 = std::min(y0 + 1, srcH - 1);
        const float fy = float(y - double(y0));
        for (std::int32_t j = 0; j < width; ++j) {
            const double x = double(srcW - 1) * j / double(width - 1);
            const std::int64_t x0 = std::min<std::int64_t>(std::int64_t(x), srcW - 1), x1 = std::min(x0 + 1, srcW - 1);
            const float fx = float(x - double(x0));
            float a[4], b[4], c[4], d[4];
            texel(x0, y0, a);
            texel(x1, y0, b);
            texel(x0, y1, c);
            texel(x1, y1, d);
            std::uint8_t* o = dst + (std::int64_t(i) * width + j) * 4;
            bool anyPositive = false;
            for (int k = 0; k < 4; ++k) {
                const float top = a[k] + (b[k] - a[k]) * fx, bottom = c[k] + (d[k] - c[k]) * fx;
                const float v = top + (bottom - top) * fy;
                anyPositive = anyPositive || v > 0.0f;
                o[k] = std::uint8_t(std::clamp(int(v * 255.0f + 0.5f), 0, 255));
            }
            // Keeps a faint texel from becoming all zero. If the largest channel is 0.001, it
            // gives int(0.255 + 0.5) = 0, and the first byte is then raised to 1.
            if (anyPositive && (o[0] | o[1] | o[2] | o[3]) == 0) o[0] = 1;
        }
    }
    return 0;
}

std::int32_t _LProbeTexture::LoadBRDFIntegrationMap(OGLTextureTable& table, const char* path) {
    ChOGLTextureRec* rec = table.Find(textureId);
    // CreateVolumeTexture must have succeeded first, since it gives the record both its non-zero
    // name and the size used for resampling.
    if (!rec || rec->glTexture == 0) {
        TextureLogLine(TLogColor::LightRed,
                fmt::format("Error: _LProbeTexture::LoadBRDFIntegrationMap: No texture to load map to (texture_id={}, "
                            "GL texture name={}).\n",
                            textureId, rec ? std::to_string(rec->glTexture) : std::string("?")));
        return -1;
    }
    Bitmap picture, resampled;
    // Declared after the bitmaps, so it is destroyed before them and resets both to zero size on
    // every way out, errors included.
    struct Release {
        Bitmap& a;
        Bitmap& b;
        ~Release() {
            a.InitBytes(0, 0, true, nullptr);
            b.Init(0, 0, true, nullptr);
        }
    } release{picture, resampled};
    const std::string shown = path ? path : "";
    if (!path || KqImportImage(picture, path) < 0) {
        TextureLogLine(TLogColor::LightRed,
                fmt::format("Error: _LProbeTexture::LoadBRDFIntegrationMap: Failed to load BRDF integration map from "
                            "\"{}\".\n",
                            shown));
        return -1;
    }
    const std::uint32_t bpp = picture.GetFlagField(Bitmap::kBytesPerPixelField);
    if (bpp != 3 && bpp != 4) {
        TextureLogLine(TLogColor::LightRed,
                fmt::format("Error: _LProbeTexture::LoadBRDFIntegrationMap: Integration map \"{}\" has unknown "
                            "components - should be a 24bit or 32bit pic, but is {}bit pic instead.\n",
                            shown, 8 * bpp));
        return -1;
    }
    if (ResampleBRDFIntegrationMap(picture, rec->width, rec->height, resampled) != 0) {
        TextureLogLine(TLogColor::LightRed,
                fmt::format("Error: _LProbeTexture::LoadBRDFIntegrationMap: Integration map \"{}\" cannot be resampled "
                            "to {}x{}.\n",
                            shown, rec->width, rec->height));
        return -1;
    }
    return 0;
}

// ---- Set-up ----------------------------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> LightProbeSlotCounts(std::int32_t W, std::int32_t H, std::int32_t D) {
    if (W > 0xFFFF || H > 0xFFFF || D > 0xFFFF) return {0, 0};
    const std::int64_t d = std::int64_t(H) - 8, e = std::int64_t(W) - 8;
    if (d <= 0 || e <= 0) return {0, 0};
    // One layer of 3-probes holds f of them, counted on a base 8 samples smaller each way. For 64
    // x 64 x 64, d = e = 56 and f = 18 * 18 = 324.
    const std::int64_t f = (d / 3) * (e / 3);
    std::int64_t g = 0;
    if (f > 0) {
        // Rounded down to whole layers: for the 64 cube 59 * 56 * 56 / 370 = 500 becomes 324, one
        // layer.
        g = std::max<std::int64_t>(0, (std::int64_t(D) - 5) * d * e / 370);
        g -= g % f;
        // The remaining depth falls by 3 per step, so this ends within 7 steps or once
        // it is negative.
        while ((std::int64_t(D) - (g / f) * 3 - 5) % 7 > 2) g += f;
    }
    const std::int64_t r = std::int64_t(D) - (f > 0 ? (g / f) * 3 : 0) - 5;
    const std::int64_t h = r > 0 ? (r / 7) * (d / 7) * (e / 7) : 0;
    return {g, h};
}

std::int32_t SetUpLightProbeTexture(LightProbeHolder& holder, OGLTextureTable* table, const std::int32_t size[3],
                                    std::int32_t glInternalFormat, const char* brdfPath) {
    _LProbeTexture& t = holder.texture;
    t.Reset();
    std::int32_t status = 0;
    if (table) {
        status = t.CreateVolumeTexture(*table, size, glInternalFormat);
        if (status < 0) return status;
        if (brdfPath) {
            status = t.LoadBRDFIntegrationMap(*table, brdfPath);
            if (status < 0) return status;
        }
    } else {
        t.SetSize(size);
    }
    const auto [g, h] = LightProbeSlotCounts(size[0], size[1], size[2]);
    // The 3-probes must come before the 7-probes, so that they claim lists 0 and 1 as
    // AllocateDefaultProbes expects. Making fewer than requested is not an error; it shows only in
    // the log line.
    const std::int32_t made3 = t.CreateProbeList(3, std::int32_t(std::min<std::int64_t>(g, INT32_MAX)));
    const std::int32_t made7 = t.CreateProbeList(7, std::int32_t(std::min<std::int64_t>(h, INT32_MAX)));
    TextureLogLine(TLogColor::Grey, fmt::format("Created {} ({}^3 samples) out of requested {} and {} ({}^3 samples) out of "
                                         "requested {} light probes.\n",
                                         made3, 3, g, made7, 7, h));
    return status;
}
