/*
 * Collects quads into parallel vertex streams with an index list, and records the commands that
 * draw ranges of those indices under one texture, text flag and clip set. The clip rectangle cuts
 * or drops quads on the CPU as they come in; rounded clips go into a table of shape sets instead,
 * and a draw names its set by a 16-bit index, 0 being the set without shapes. Clip pushes and pops
 * choose the current set. A reset can keep the last table, which the next build matches in listing
 * order and leaves for a hash index at the first difference. Adding quads, appending lists and
 * pushing clips do nothing while there is no command block.
 */
#include "MUI/UIDrawList.h"

#include "MUI/UIText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace yq::ui {

namespace {

// Edges that only touch count as a miss: a clip from 0 to 10 misses a rectangle that starts at 10.
// A NaN edge makes its comparisons false, so it does not by itself count as a miss.
bool Misses(const UIRect& clip, const UIRect& r) {
    return clip.x0 >= r.x1 || clip.x1 <= r.x0 || clip.y0 >= r.y1 || clip.y1 <= r.y0;
}

// Pads an optional word list to `n` entries.
void PadTo(std::vector<std::uint32_t>& list, std::size_t n) {
    // Only lengthens. A list that already has `n` or more entries stays as it is, so a caller that
    // needs exactly `n` has to cut it as well.
    if (list.size() < n)
        list.resize(n, 0u);
}

std::uint32_t ScaleAlpha(std::uint32_t c, float alpha) {
    const auto a = static_cast<std::uint32_t>(static_cast<float>(c >> 24) * std::clamp(alpha, 0.0f, 1.0f));
    return (c & 0x00FFFFFFu) | (std::min(a, 255u) << 24);
}

// Scales about the pivot first and adds the offset after, so the offset itself is not scaled: 10
// with pivot 4, scale 2 and offset 1 gives 4 + 6 * 2 + 1 = 17.
TVector2<float> Map(TVector2<float> p, TVector2<float> scale, TVector2<float> pivot, TVector2<float> offset) {
    return {pivot.x + (p.x - pivot.x) * scale.x + offset.x, pivot.y + (p.y - pivot.y) * scale.y + offset.y};
}

// Works on a copy of the shape, so callers can map from a set they only read and write the result
// back or into another set.
UIClipShape MapShape(UIClipShape s, TVector2<float> scale, TVector2<float> pivot, TVector2<float> offset) {
    const TVector2<float> p = Map({s.v[0], s.v[1]}, scale, pivot, offset);
    s.v[0] = p.x;
    s.v[1] = p.y;
    // Only the first two floats are a point that moves with pivot and offset. The others touched
    // here are lengths: they scale by the magnitude, so a mirroring scale of -2 doubles them
    // without turning their sign.
    const float sx = std::fabs(scale.x), sy = std::fabs(scale.y);
    s.v[2] *= sx;
    s.v[3] *= sy;
    // Floats 4 to 7 are measured along x and 8 to 11 along y, so an uneven scale stretches the two
    // groups differently. Those from 12 on stay as they were.
    for (int i = 4; i < 8; ++i)
        s.v[i] *= sx;
    for (int i = 8; i < 12; ++i)
        s.v[i] *= sy;
    return s;
}

} // namespace

// ---- shape sets ---------------------------------------------------------------------------

bool UIClipShapeSet::operator==(const UIClipShapeSet& o) const {
    // `extends` is left out on purpose of equality: it tells how a set was listed, not what it
    // clips. Shapes past the count are not compared either.
    if (count != o.count || hasOuter != o.hasOuter)
        return false;
    for (int i = 0; i < count && i < kMaxShapes; ++i)
        if (shapes[i].v != o.shapes[i].v)
            return false;
    return !hasOuter || outer.v == o.outer.v;
}

// Shapes that compare equal must give equal digests, or the set index would miss a set it already
// holds. Any change to how shapes are compared has to be followed here.
std::uint64_t UIClipShape::Digest() const {
    // Two words at a time over the bits that equality compares (adding +0 turns a -0
    // into +0, as they compare); each step waits for the last one's multiply.
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    auto word = [](float f) -> std::uint64_t { return std::bit_cast<std::uint32_t>(f + 0.0f); };
    for (std::size_t k = 0; k + 1 < v.size(); k += 2) {
        h = (h ^ (word(v[k]) | word(v[k + 1]) << 32)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    return h;
}

// Shared by `Hash` and by the look-up from the clip stack, which has digests but no finished set.
// Both must go through these steps in the same shape order, or a set listed by one would not be
// found by the other.
std::size_t UIClipShapeSet::HashOfDigests(std::int32_t count, const std::uint64_t* digests, bool hasOuter,
                                          std::uint64_t outerDigest) {
    // Count and hole flag go into the start value, so the same shapes with and without a hole
    // start from different states.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(count) << 1) ^ (hasOuter ? 1u : 0u);
    auto mix = [&h](std::uint64_t d) {
        h = (h ^ d) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    for (int i = 0; i < count && i < kMaxShapes; ++i)
        mix(digests[i]);
    if (hasOuter)
        mix(outerDigest);
    // The index takes its slot from the low bits alone, so the high bits are folded down before
    // the value is used.
    h ^= h >> 32;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

// Digests the counted shapes only; whatever lies past the count has no say in the hash, as it has
// none in equality.
std::size_t UIClipShapeSet::Hash() const {
    std::array<std::uint64_t, kMaxShapes> d{};
    for (int i = 0; i < count && i < kMaxShapes; ++i)
        d[static_cast<std::size_t>(i)] = shapes[static_cast<std::size_t>(i)].Digest();
    return HashOfDigests(count, d.data(), hasOuter, hasOuter ? outer.Digest() : 0);
}

// `from` must hold at least as many valid pointers as the clamped count. The shapes are copied, so
// the pointers need to live no longer than this call.
UIClipShapeSet::UIClipShapeSet(std::int32_t n, const UIClipShape* const* from, std::uint16_t extends)
    : count(std::clamp(n, 0, kMaxShapes)), extends(extends) {
    for (int i = 0; i < count; ++i)
        shapes[static_cast<std::size_t>(i)] = *from[i];
}

// Index 0 marks an empty slot, so set 0 cannot be entered. `free` must come from a probe for the
// same hash with nothing added since; `kNoSlot` makes this search for itself.
void UIClipSetIndex::AddAt(std::size_t h, std::uint16_t index, std::size_t free) {
    if (index == 0)
        return;
    if (hashes_.size() <= index)
        hashes_.resize(static_cast<std::size_t>(index) + 1, 0);
    // The hash is kept by set index, so growing and rebuilding can place entries again without
    // reading the sets.
    hashes_[index] = h;
    // Keeps the table at most half full, so a probe always meets an empty slot and ends. With 64
    // slots the 33rd entry asks for 66 and doubles them; the slot found before that is worthless
    // afterwards, so it is searched anew.
    if (2 * (count_ + 1) > slots_.size()) {
        Grow();
        free = kNoSlot;
    }
    // The probe's free slot is the first free one from h's place: where this search ends.
    std::size_t i = free;
    if (i == kNoSlot) {
        const std::size_t mask = slots_.size() - 1;
        i = h & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
    }
    slots_[i] = index;
    ++count_;
}

void UIClipSetIndex::Grow() {
    const std::vector<std::uint16_t> old = std::move(slots_);
    // Starting at 64 and doubling keeps the size a power of two, which the mask below relies on.
    slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint16_t s : old) {
        if (s == 0)
            continue;
        // The mask is wider now, so each entry is placed again from its kept hash; copying slots
        // across would put entries where a probe does not look.
        std::size_t i = hashes_[s] & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = s;
    }
}

// Empties the slots but keeps their number and the hashes, which `KeepFirst` reads right after
// calling this.
void UIClipSetIndex::Clear() {
    if (count_ != 0)
        std::fill(slots_.begin(), slots_.end(), std::uint16_t{0});
    count_ = 0;
}

// Leaves the sets 1 to n - 1 in the index. Blanking single slots would break the probe runs that
// pass over them, so everything is cleared and the kept ones are entered again.
void UIClipSetIndex::KeepFirst(std::size_t n) {
    Clear();
    for (std::size_t i = 1; i < n && i < hashes_.size(); ++i)
        Add(hashes_[i], static_cast<std::uint16_t>(i));
}

// ---- list ---------------------------------------------------------------------------------

UIDrawList::~UIDrawList() { ReleaseMeshObject(); }

// The pointer is nulled after the release, so a second call, or the destructor after an explicit
// one, does not release the object twice.
void UIDrawList::ReleaseMeshObject() {
    if (meshObject != nullptr && releaseMesh != nullptr)
        releaseMesh(meshObject);
    meshObject = nullptr;
}

void UIDrawList::AddClippedRectCall(const UIRect& rect, const UIRect& uv, std::uint32_t color,
                                    const Texture* texture) {
    AddClippedRect(rect, uv, color, texture);
}

// Replaces a block that is already there, and its clips, commands and shape sets go with it.
void UIDrawList::MakeCommands() { commands_ = std::make_unique<UIDrawCommands>(); }

// Empties the streams but keeps their memory for the next build. The counters rise even when the
// list was empty already, so a reader that compares them sees a change after each clear.
void UIDrawList::Clear() {
    for (auto* l : {&positions, &uvs})
        l->clear();
    for (auto* l : {&colors, &glyphParams, &effect1, &effect2, &effect3, &effect4, &cornerCodes, &indices})
        l->clear();
    ++positionsVersion, ++uvsVersion, ++colorsVersion, ++indicesVersion;
    optionalInUse_ = false;
    if (commands_)
        ResetCommands();
}

// `inside` says the caller has already held the rectangle against the clip, which skips the test
// here. Otherwise a quad wholly outside is dropped, but one that crosses the edge is added uncut;
// cutting is done by `CutAndAdd`.
void UIDrawList::AddQuadWords(const UIRect& r, const UIRect& uv, std::uint32_t color, const Texture* texture,
                              const std::array<std::uint32_t, 5>& words,
                              const std::array<std::uint32_t, 4>* cornerColors, bool inside) {
    if (!commands_)
        return;
    if (!inside && !ClipIsZero() && Misses(clipRect, r))
        return;
    // Both counts are taken before the quad is appended: `n` is how far the optional lists must be
    // padded, and `i0` is where the quad's indices start for the draw.
    const std::size_t n = VertexCount();
    const std::size_t i0 = indices.size();
    AppendQuadStreams(r, uv, color, cornerColors);
    const bool anyWord = (words[0] | words[1] | words[2] | words[3] | words[4]) != 0;
    // A list of plain quads pays nothing for the optional words. Once one quad uses them the flag
    // stays up until `Clear`, so later quads keep the lists in step.
    if (anyWord || optionalInUse_) {
        optionalInUse_ = true;
        std::vector<std::uint32_t>* lists[5] = {&glyphParams, &effect1, &effect2, &effect3, &effect4};
        for (int i = 0; i < 5; ++i) {
            // A word that no quad has used yet keeps its list empty, and empty stands for zeros.
            if (words[i] == 0 && lists[i]->empty())
                continue;
            // If the first quad with this word comes after three plain ones, twelve zeros go in
            // before its own four entries, so entry and vertex numbers agree.
            PadTo(*lists[i], n);
            lists[i]->insert(lists[i]->end(), 4, words[i]);
        }
        // The corner codes start with the first effect word; the glyph word alone does not call
        // for them. Once started they are written for each further quad, plain ones included.
        if (words[1] != 0 || words[2] != 0 || words[3] != 0 || words[4] != 0 || !cornerCodes.empty()) {
            PadTo(cornerCodes, n);
            cornerCodes.insert(cornerCodes.end(), kCornerCodes.begin(), kCornerCodes.end());
        }
    }
    // A glyph word other than 0 is what makes this a text draw, and a change of that flag starts a
    // new draw command.
    AddQuadDraw(texture, words[0] != 0 ? 1 : 0, i0);
}

void UIDrawList::AddQuad(const UIRect& rect, const UIRect& uv, std::uint32_t color, const Texture* texture,
                         std::uint32_t gp, std::uint32_t e1, std::uint32_t e2, std::uint32_t e3, std::uint32_t e4,
                         const std::array<std::uint32_t, 4>* cornerColors) {
    AddQuadWords(rect, uv, color, texture, {gp, e1, e2, e3, e4}, cornerColors);
}

// Works on copies because the cut changes rectangle and uv together, so the visible part keeps its
// piece of the texture. With no clip, or a rectangle wholly inside it, both pass through
// unchanged.
void UIDrawList::CutAndAdd(const UIRect& rect, const UIRect& uv, std::uint32_t color, const Texture* texture,
                           const std::array<std::uint32_t, 5>& words,
                           const std::array<std::uint32_t, 4>* cornerColors) {
    UIRect r = rect, t = uv;
    if (!ClipIsZero() && !ClipHolds(r) && !CutToClip(r, t))
        return;
    AddQuadWords(r, t, color, texture, words, cornerColors, true);
}

void UIDrawList::AddMesh(const UITextMesh& mesh, TVector2<float> offset, float alpha, float scale,
                         TVector2<float> pivot) {
    // Rebuilds each quad from two opposite corners, so it suits upright quads only: a turned one
    // would come out as its upright rectangle.
    if (!commands_)
        return;
    const Texture* texture = nullptr;
    // Takes the shorter of the two streams, so a vertex lacking either its position or its uv
    // counts as absent.
    const std::size_t vertexCount = std::min(mesh.positions.size(), mesh.uvs.size()) / 2;
    // Colour and parameter lists may be short or empty; what is lacking reads as 0.
    auto word = [](const std::vector<std::uint32_t>& list, std::size_t i) { return i < list.size() ? list[i] : 0u; };
    for (const UIDrawCommand& cmd : mesh.commands) {
        // A bind holds for the draws after it, so the texture is carried from command to command.
        // Draws before the first bind go out with a null texture.
        if (cmd.kind == UIDrawCommand::BindTexture) {
            texture = cmd.texture;
            continue;
        }
        // Clamped to the indices there are. The loop then takes whole quads only: a range of eight
        // indices gives one quad and the last two are left out.
        const std::size_t end =
            std::min<std::size_t>(std::size_t(cmd.firstIndex) + cmd.indexCount, mesh.indices.size());
        for (std::size_t q = cmd.firstIndex; q + 6 <= end; q += 6) {
            // Of the six indices the first and third give the opposite corners, and the first,
            // second, third and fifth give the four colours.
            const std::uint32_t i0 = mesh.indices[q], i1 = mesh.indices[q + 1], i2 = mesh.indices[q + 2],
                                i4 = mesh.indices[q + 4];
            if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount || i4 >= vertexCount)
                continue; // a mesh never points past its vertices; a broken one draws nothing
            TVector2<float> p0{mesh.positions[2 * i0], mesh.positions[2 * i0 + 1]};
            TVector2<float> p2{mesh.positions[2 * i2], mesh.positions[2 * i2 + 1]};
            // The mesh is scaled about the pivot in its own coordinates, before the offset places
            // it in the list.
            if (scale != 1.0f) {
                p0 = {pivot.x + (p0.x - pivot.x) * scale, pivot.y + (p0.y - pivot.y) * scale};
                p2 = {pivot.x + (p2.x - pivot.x) * scale, pivot.y + (p2.y - pivot.y) * scale};
            }
            const UIRect rect{offset.x + p0.x, offset.y + p0.y, offset.x + p2.x, offset.y + p2.y};
            const UIRect uv{mesh.uvs[2 * i0], mesh.uvs[2 * i0 + 1], mesh.uvs[2 * i2], mesh.uvs[2 * i2 + 1]};
            std::array<std::uint32_t, 4> cc{word(mesh.colors, i0), word(mesh.colors, i1), word(mesh.colors, i2),
                                            word(mesh.colors, i4)};
            if (alpha != 1.0f)
                for (auto& c : cc)
                    c = ScaleAlpha(c, alpha);
            // One colour all over is passed without the corner list; only a quad whose corners
            // differ needs it.
            const bool same = cc[0] == cc[1] && cc[1] == cc[2] && cc[2] == cc[3];
            // The words come from the first vertex alone, so a quad has one value of each across
            // all its corners.
            const std::array<std::uint32_t, 5> words{word(mesh.params[0], i0), word(mesh.params[1], i0),
                                                     word(mesh.params[2], i0), word(mesh.params[3], i0),
                                                     word(mesh.params[4], i0)};
            CutAndAdd(rect, uv, cc[0], texture, words, same ? nullptr : &cc);
        }
    }
}

void UIDrawList::AppendList(const UIDrawList& src, TVector2<float> scale, TVector2<float> pivot, TVector2<float> offset,
                            float alpha) {
    // Copies the other list's quads and commands behind this one's. The vertices are not cut to
    // this list's clip rectangle; only the rounded shapes on its stack are carried over. `src`
    // must be a different list, since its streams are read while these grow.
    if (!commands_ || !src.commands_ || (src.positions.empty() && src.commands_->commands.empty()))
        return;
    // Both bases are taken before anything is appended. With 8 vertices and 12 indices here, the
    // source's index 2 becomes 10 and a draw that began at 6 begins at 18.
    const std::size_t n = VertexCount();
    const auto m = static_cast<std::uint32_t>(indices.size());
    // With neither scale nor offset the positions are copied as they are, which spares the
    // arithmetic and its rounding.
    const bool move = scale.x != 1.0f || scale.y != 1.0f || offset.x != 0.0f || offset.y != 0.0f;
    positions.reserve(positions.size() + src.positions.size());
    for (std::size_t i = 0; i + 1 < src.positions.size(); i += 2) {
        const TVector2<float> p = move ? Map({src.positions[i], src.positions[i + 1]}, scale, pivot, offset)
                                       : TVector2<float>{src.positions[i], src.positions[i + 1]};
        positions.push_back(p.x);
        positions.push_back(p.y);
    }
    uvs.insert(uvs.end(), src.uvs.begin(), src.uvs.end());
    for (std::uint32_t c : src.colors)
        colors.push_back(alpha >= 1.0f ? c : ScaleAlpha(c, alpha));
    const std::size_t total = VertexCount();
    std::vector<std::uint32_t>* mine[6] = {&glyphParams, &effect1, &effect2, &effect3, &effect4, &cornerCodes};
    const std::vector<std::uint32_t>* theirs[6] = {&src.glyphParams, &src.effect1, &src.effect2,
                                                   &src.effect3,     &src.effect4, &src.cornerCodes};
    for (int i = 0; i < 6; ++i) {
        if (theirs[i]->empty() && mine[i]->empty())
            continue;
        optionalInUse_ = true;
        // Four steps keep each optional list in line with the vertices: fill up to the old count,
        // cut to it, append the source's words, then fill with zeros to the new total where the
        // source's list was short or empty.
        PadTo(*mine[i], n);
        mine[i]->resize(n); // a longer list than the vertices would misalign the source's words
        mine[i]->insert(mine[i]->end(), theirs[i]->begin(), theirs[i]->end());
        mine[i]->resize(total, 0u);
    }
    for (std::uint32_t idx : src.indices)
        indices.push_back(idx + static_cast<std::uint32_t>(n));

    // Shape sets of the source, remapped once each for this call.
    const std::vector<UIClipShapeSet>& srcSets = std::as_const(*src.commands_).Sets();
    // -1 marks a set not mapped yet. Many draws share a set, so each is moved and looked up once.
    std::vector<std::int32_t> cache(srcSets.size(), -1);
    auto remap = [&](std::uint16_t s) -> std::uint16_t {
        // An index outside the source's table is treated as having no shapes.
        if (s >= cache.size())
            return 0;
        if (cache[s] >= 0)
            return static_cast<std::uint16_t>(cache[s]);
        // Set 0 takes this path too: it has no shapes of its own, but draws that used it still get
        // the rounded clips on this list's stack.
        const UIClipShapeSet& from = srcSets[s];
        UIClipShapeSet set;
        for (int i = 0; i < from.count && i < UIClipShapeSet::kMaxShapes; ++i)
            set.shapes[set.count++] = MapShape(from.shapes[i], scale, pivot, offset);
        if (from.hasOuter) {
            set.hasOuter = true;
            set.outer = MapShape(from.outer, scale, pivot, offset);
        }
        // The source's own shapes come first and this list's follow from the innermost outwards,
        // so when the set is full it is the outermost clips that drop out.
        const auto& stack = commands_->clipShapes;
        for (auto it = stack.rbegin(); it != stack.rend() && set.count < UIClipShapeSet::kMaxShapes; ++it)
            if (it->IsRounded())
                set.shapes[set.count++] = *it;
        const std::uint16_t idx = FindOrAddClipRecord(set);
        cache[s] = idx;
        return idx;
    };
    UIDrawCommands& cmds = *commands_;
    for (const UIDrawCommand& c : src.commands_->commands) {
        UIDrawCommand copy = c;
        if (copy.kind == UIDrawCommand::Draw) {
            copy.firstIndex += m;
            copy.clipIndex = remap(c.clipIndex);
            // The block's notes on its last draw must follow the copied commands, or the next quad
            // would be compared with a draw that is no longer the last.
            cmds.lastTextFlag = copy.textFlag;
            cmds.lastSet = copy.clipIndex;
        }
        cmds.commands.push_back(copy);
    }
    if (!src.commands_->commands.empty()) {
        // The source's last bind is now the one in force, so the next quad binds its texture again
        // only if it differs.
        cmds.currentTexture = src.commands_->currentTexture;
        cmds.hasTexture = src.commands_->hasTexture;
    }
    ++positionsVersion, ++uvsVersion, ++colorsVersion, ++indicesVersion;
}

// Replaces the vertices and indices by a single quad and leaves commands and optional lists alone.
// The corners run (x0, y0), (x0, y1), (x1, y1), (x1, y0), and the two triangles share the first
// and third.
void UIDrawList::SetQuad(const UIRect& r, const UIRect& uv, std::uint32_t color) {
    positions.assign({r.x0, r.y0, r.x0, r.y1, r.x1, r.y1, r.x1, r.y0});
    uvs.assign({uv.x0, uv.y0, uv.x0, uv.y1, uv.x1, uv.y1, uv.x1, uv.y0});
    colors.assign(4, color);
    indices.assign({0, 1, 2, 0, 2, 3});
    ++positionsVersion, ++uvsVersion, ++colorsVersion, ++indicesVersion;
}

// ---- clips --------------------------------------------------------------------------------

bool UIDrawList::PushClip(const UIRect& rect) { return PushClipShape(rect, UIClipShape{}); }

bool UIDrawList::PushClipShape(const UIRect& rect, const UIClipShape& shape) {
    // On false nothing was pushed, so the caller must pop only after a true; an extra pop would
    // take away an outer clip.
    if (!commands_)
        return false;
    UIDrawCommands& c = *commands_;
    UIRect r = rect;
    if (!c.clipRects.empty()) {
        const UIRect& top = c.clipRects.back();
        // A clip can only narrow the one below: 50 to 150 pushed over 0 to 100 leaves 50 to 100.
        r = {std::max(r.x0, top.x0), std::max(r.y0, top.y0), std::min(r.x1, top.x1), std::min(r.y1, top.y1)};
    }
    // A NaN extent is no area either.
    if (!(r.x1 - r.x0 > 0.0f) || !(r.y1 - r.y0 > 0.0f))
        return false;
    clipRect = r;
    c.clippedAway = r.x0 >= r.x1 || r.y0 >= r.y1;
    // The three stacks grow together here and shrink together in `PopClip`; an entry at one depth
    // belongs to the same push in each.
    c.clipRects.push_back(r);
    c.clipShapes.push_back(shape);
    if (shape.IsRounded()) {
        // Read before the new entry goes on, since afterwards the top of the stack is the new
        // entry itself.
        const std::uint16_t below = c.stackEntries.empty() ? std::uint16_t{0} : c.stackEntries.back().plainSet;
        c.stackEntries.push_back({UIDrawCommands::kUnknownSet, false, 0});
        // Tries the kept table first, which needs a compare of one shape only. A result of 0 means
        // no match, and the full look-up follows; it is told the set below only when that one is
        // known.
        c.currentSet = below != UIDrawCommands::kUnknownSet ? KeptSetOfPush(below, shape) : 0;
        if (c.currentSet == 0)
            c.currentSet = BuildClipRecord(below != UIDrawCommands::kUnknownSet ? below : UIClipShapeSet::kExtendsNone);
        // Filled in last, once the set is known. Pushes above this one read it as their `below`,
        // and the pop of a rounded clip above returns to it.
        c.stackEntries.back().plainSet = c.currentSet;
    } else {
        // A plain rectangle adds no shape, so it inherits the set of the entry below. The current
        // set is not touched, which leaves a shape override in force.
        c.stackEntries.push_back(
            {c.stackEntries.empty() ? std::uint16_t{0} : c.stackEntries.back().plainSet, false, 0});
    }
    return true;
}

// Tells whether a push of this plain rectangle and its pop would change nothing, as when it covers
// the whole top clip: -5 to 20 over 0 to 10. With an empty stack the answer is no.
bool UIDrawList::PlainClipKeepsOnStack(const UIRect& rect) const {
    if (!commands_ || commands_->clipRects.empty())
        return false;
    const UIDrawCommands& c = *commands_;
    const UIRect& top = c.clipRects.back();
    // Must stay the same cut as in `PushClipShape`, down to the order of the arguments: with +0
    // against -0, `max` and `min` return the first, and the bits are compared below.
    const UIRect r{std::max(rect.x0, top.x0), std::max(rect.y0, top.y0), std::min(rect.x1, top.x1),
                   std::min(rect.y1, top.y1)};
    // Bit for bit (a -0 cut from a +0 is not the same), with an area as the push asks, and
    // the list's own clip and flag as the push and the pop would leave them.
    auto same = [](const UIRect& a, const UIRect& b) {
        return std::bit_cast<std::uint32_t>(a.x0) == std::bit_cast<std::uint32_t>(b.x0) &&
               std::bit_cast<std::uint32_t>(a.y0) == std::bit_cast<std::uint32_t>(b.y0) &&
               std::bit_cast<std::uint32_t>(a.x1) == std::bit_cast<std::uint32_t>(b.x1) &&
               std::bit_cast<std::uint32_t>(a.y1) == std::bit_cast<std::uint32_t>(b.y1);
    };
    if (!same(r, top) || !same(clipRect, top) || !(r.x1 - r.x0 > 0.0f) || !(r.y1 - r.y0 > 0.0f))
        return false;
    return c.clippedAway == (r.x0 >= r.x1 || r.y0 >= r.y1);
}

void UIDrawList::PopClip() {
    if (!commands_ || commands_->clipRects.empty())
        return;
    UIDrawCommands& c = *commands_;
    c.clipRects.pop_back();
    if (!c.clipShapes.empty()) {
        // Asked before the shape is popped. Only a rounded clip changed the current set, so only
        // its pop has to put one back.
        const bool rounded = c.clipShapes.back().IsRounded();
        c.clipShapes.pop_back();
        c.stackEntries.pop_back();
        if (rounded) {
            // The set the stack had before the push, unless a Transform moved the sets.
            const std::uint16_t below = c.stackEntries.empty() ? std::uint16_t{0} : c.stackEntries.back().plainSet;
            c.currentSet = below != UIDrawCommands::kUnknownSet ? below : BuildClipRecord();
        }
    }
    if (!c.clipRects.empty()) {
        clipRect = c.clipRects.back();
        c.clippedAway = clipRect.x0 >= clipRect.x1 || clipRect.y0 >= clipRect.y1;
    }
}

// Changes the set for the draws that follow without touching the clip stack. Without `outer` it
// returns to the stack's own set, and `inner` is then not used; the push or pop of a rounded clip
// also ends the override.
void UIDrawList::SetShapeOverride(const UIClipShape* inner, const UIClipShape* outer) {
    if (!commands_)
        return;
    std::uint16_t s = BuildClipRecord();
    if (outer != nullptr) {
        // A copy, because adding a set below may grow the table and move its records. The const
        // access matters too: the writable one marks the table as changed.
        UIClipShapeSet copy = std::as_const(*commands_).Sets()[s];
        if (inner != nullptr && inner->IsRounded()) {
            // Moves the shapes one place up so that `inner` becomes the first. With the set full,
            // the last one, the outermost clip, falls out.
            for (int i = UIClipShapeSet::kMaxShapes - 1; i > 0; --i)
                copy.shapes[i] = copy.shapes[i - 1];
            copy.shapes[0] = *inner;
            copy.count = std::min(copy.count + 1, UIClipShapeSet::kMaxShapes);
        }
        copy.hasOuter = true;
        copy.outer = *outer;
        s = FindOrAddClipRecord(copy);
    }
    commands_->currentSet = s;
}

void UIDrawList::Transform(TVector2<float> scale, TVector2<float> pivot, TVector2<float> offset, float alpha) {
    // Moves what is already in the list; quads added later are not affected. A call that changes
    // only alpha leaves the positions and their counter alone.
    if (scale.x != 1.0f || scale.y != 1.0f || offset.x != 0.0f || offset.y != 0.0f) {
        for (std::size_t i = 0; i + 1 < positions.size(); i += 2) {
            const TVector2<float> p = Map({positions[i], positions[i + 1]}, scale, pivot, offset);
            positions[i] = p.x;
            positions[i + 1] = p.y;
        }
        // The shape sets lie in the same space as the vertices and must move with them, or the
        // quads would be clipped at their old place.
        if (commands_) {
            // Moved sets may fall together (the table's own writer marks the table so).
            for (UIClipShapeSet& set : commands_->Sets()) {
                for (int i = 0; i < set.count && i < UIClipShapeSet::kMaxShapes; ++i)
                    set.shapes[i] = MapShape(set.shapes[i], scale, pivot, offset);
                if (set.hasOuter)
                    set.outer = MapShape(set.outer, scale, pivot, offset);
            }
            // The sets moved: their hashes with them, and the stack's shapes no longer
            // equal its sets.
            for (UIDrawCommands::StackEntry& e : commands_->stackEntries)
                e.plainSet = UIDrawCommands::kUnknownSet;
            // Sets are found by their contents, so the old hashes no longer lead to them. Set 0
            // stays out, as in every other fill of the index.
            commands_->setIndex.Clear();
            for (std::size_t i = 1; i < commands_->sets_.size(); ++i)
                commands_->setIndex.Add(commands_->sets_[i].Hash(), static_cast<std::uint16_t>(i));
        }
        ++positionsVersion;
    }
    // An alpha of 1 or more changes nothing, so the colours and their counter stay as they are.
    if (alpha < 1.0f) {
        for (std::uint32_t& c : colors)
            c = ScaleAlpha(c, alpha);
        ++colorsVersion;
    }
}

// Counts the elements held, not the room reserved; of the command block it adds the clip
// rectangles and commands only.
std::size_t UIDrawList::MemorySize() const {
    std::size_t bytes = sizeof(UIDrawList) + (positions.size() + uvs.size()) * sizeof(float);
    for (const auto* l : {&colors, &glyphParams, &effect1, &effect2, &effect3, &effect4, &cornerCodes, &indices})
        bytes += l->size() * sizeof(std::uint32_t);
    if (commands_)
        bytes += sizeof(UIDrawCommands) + commands_->clipRects.size() * sizeof(UIRect) +
                 commands_->commands.size() * sizeof(UIDrawCommand);
    return bytes;
}

// ---- command block ------------------------------------------------------------------------

void UIDrawList::AddDrawCommand(const Texture* texture, std::uint32_t firstIndex, std::uint32_t count, bool textFlag,
                                std::uint16_t clipIndex) {
    // Quads that follow each other in the same state share one draw: three of them give a single
    // command of 18 indices.
    UIDrawCommands& c = EnsureCommands();
    const std::uint8_t flag = textFlag ? 1 : 0;
    if (!c.commands.empty() && c.hasTexture && texture == c.currentTexture &&
        c.commands.back().kind == UIDrawCommand::Draw && flag == c.lastTextFlag && clipIndex == c.lastSet) {
        // Only the count grows, so the new indices must lie directly behind those of the last
        // draw. A caller that left a gap would have the wrong indices drawn.
        c.commands.back().indexCount += count;
        return;
    }
    // `hasTexture` tells a bound null texture from nothing bound yet; without it a first draw with
    // a null texture would go out with no bind before it.
    if (c.commands.empty() || !c.hasTexture || texture != c.currentTexture) {
        UIDrawCommand bind;
        bind.kind = UIDrawCommand::BindTexture;
        bind.texture = texture;
        c.commands.push_back(bind);
        c.currentTexture = texture;
        c.hasTexture = true;
    }
    UIDrawCommand draw;
    draw.firstIndex = firstIndex;
    draw.indexCount = count;
    draw.textFlag = flag;
    draw.clipIndex = clipIndex;
    c.commands.push_back(draw);
    c.lastTextFlag = flag;
    c.lastSet = clipIndex;
}

void UIDrawList::ResetCommands() {
    // Ends one build and prepares the next. The vectors are cleared rather than freed, so a list
    // rebuilt often keeps its memory.
    UIDrawCommands& c = EnsureCommands();
    c.commands.clear();
    c.clipRects.clear();
    c.clipShapes.clear();
    c.stackEntries.clear();
    // The last build's table stays to be matched (see UIDrawCommands::matching) while no
    // two of its sets can be equal.
    c.StopMatching();
    if (c.distinct && !c.sets_.empty() && c.sets_.size() <= UIDrawCommands::kMaxSets) {
        // A table with set 0 alone has nothing to match. `listed` starts at 1 because set 0, the
        // empty one, is the same in each build.
        c.matching = c.sets_.size() > 1;
        c.listed = 1;
    } else {
        c.sets_.assign(1, UIClipShapeSet{});
        c.setIndex.Clear();
    }
    // Raised only after the test above has read what the last build left in it. It holds again
    // here, since the table is now either distinct or cut to one set.
    c.distinct = true;
    c.currentSet = 0;
    c.currentTexture = nullptr;
    c.hasTexture = false;
    c.lastTextFlag = 0;
    c.lastSet = 0;
}

namespace {

// Whether the floats of two shapes are the same bits.
bool SameShapeBits(const UIClipShape& a, const UIClipShape& b) {
    // Stricter than equality: +0 and -0 differ here. A set missed for that reason is still found
    // by the index, which compares the values.
    return std::memcmp(a.v.data(), b.v.data(), sizeof(a.v)) == 0;
}

} // namespace

std::uint16_t UIDrawList::KeptSetOfPush(std::uint16_t below, const UIClipShape& shape) {
    UIDrawCommands& c = *commands_;
    // 0 serves as "no match", since set 0 has no shapes and cannot be the set of a rounded push.
    // Nothing has been changed in that case, so `BuildClipRecord` can try the same place in full.
    if (!c.matching)
        return 0;
    // Bounds by address: the count of 328-byte records costs a multiply.
    const UIClipShapeSet* const end = c.sets_.data() + c.sets_.size();
    if (c.sets_.data() + c.listed >= end)
        return 0;
    // The kept set was listed for a push of its first shape over the stack whose set was
    // `below`: its other shapes are below's first ones (sets do not change while the table
    // is kept, and below, listed before it, is this build's set of the same shapes). So
    // it is the set this push needs when its first shape is the pushed one, bit for bit.
    const UIClipShapeSet& o = c.sets_[c.listed];
    if (o.extends != below || o.hasOuter || !SameShapeBits(o.shapes[0], shape))
        return 0;
    // The next kept set's lines that this match reads (its head and first shape), for the
    // rounded push after this one.
    if (const UIClipShapeSet* next = &o + 1; next < end) {
        __builtin_prefetch(next);
        __builtin_prefetch(&next->shapes[0].v[15]);
    }
    // Returns this set's index and steps to the next kept one: matching works only while the build
    // asks for its sets in the order of the last build.
    return c.listed++;
}

std::uint16_t UIDrawList::BuildClipRecord(std::uint16_t extends) {
    // Returns the set of the stack's rounded shapes. It tries the kept table at the current place,
    // then the hash index, and adds a record only when both fail.
    UIDrawCommands& c = EnsureCommands();
    // The rounded shapes of the stack, innermost first.
    std::array<const UIClipShape*, UIClipShapeSet::kMaxShapes> shapes{};
    // Remembers the stack depth of each shape, since plain clips in between are skipped and the
    // digest is stored with the stack entry.
    std::array<std::size_t, UIClipShapeSet::kMaxShapes> at{};
    std::int32_t count = 0;
    const std::size_t depth = std::min(c.clipShapes.size(), c.stackEntries.size());
    // Goes from the top down and stops when the set is full, so with too many rounded clips the
    // outermost are left out.
    for (std::size_t i = depth; i-- > 0 && count < UIClipShapeSet::kMaxShapes;) {
        if (!c.clipShapes[i].IsRounded())
            continue;
        at[static_cast<std::size_t>(count)] = i;
        shapes[static_cast<std::size_t>(count++)] = &c.clipShapes[i];
    }
    // With no rounded clip the answer is set 0, given before the kept table is looked at, so it
    // uses up no place in the matching order.
    if (count == 0)
        return 0;
    std::vector<UIClipShapeSet>& sets = c.sets_;
    if (c.matching) {
        // The kept set at this place, when it is this set bit for bit (shapes past the count
        // and the hole are neutral in every listed set).
        if (c.listed < sets.size()) {
            const UIClipShapeSet& o = sets[c.listed];
            bool same = o.count == count && !o.hasOuter;
            for (int k = 0; same && k < count; ++k)
                same = SameShapeBits(o.shapes[static_cast<std::size_t>(k)], *shapes[static_cast<std::size_t>(k)]);
            if (same) {
                if (static_cast<std::size_t>(c.listed) + 1 < sets.size()) {
                    const char* next = reinterpret_cast<const char*>(sets.data() + c.listed + 1);
                    for (std::size_t b = 0; b < sizeof(UIClipShapeSet); b += 64)
                        __builtin_prefetch(next + b);
                }
                return c.listed++;
            }
        }
        // The build has left the order of the last one. From here on sets are found through the
        // index, for the rest of this build.
        c.StopMatching();
    }
    if (sets.empty())
        sets.emplace_back();
    // The slot after the next one is where the rounded frame after this one puts its set
    // (a window of rounded buttons adds one a button): its lines, last written a rebuild
    // ago, are asked for now, while this set is looked up. Within the table's room only.
    if (sets.size() + 1 < sets.capacity()) {
        const char* next = reinterpret_cast<const char*>(sets.data() + sets.size() + 1);
        for (std::size_t b = 0; b < sizeof(UIClipShapeSet); b += 64)
            __builtin_prefetch(next + b, 1);
    }
    // Each shape is digested once while on the stack, when a build first needs it.
    std::array<std::uint64_t, UIClipShapeSet::kMaxShapes> digests{};
    for (int k = 0; k < count; ++k) {
        UIDrawCommands::StackEntry& e = c.stackEntries[at[static_cast<std::size_t>(k)]];
        // A clip that stays on the stack while others come and go above it is digested once, not
        // for each set it is part of.
        if (!e.digested) {
            e.digest = shapes[static_cast<std::size_t>(k)]->Digest();
            e.digested = true;
        }
        digests[static_cast<std::size_t>(k)] = e.digest;
    }
    // The stack has no hole, hence the false and the 0; a set with a hole is entered by
    // `FindOrAddClipRecord`.
    const std::size_t h = UIClipShapeSet::HashOfDigests(count, digests.data(), false, 0);
    // Compared with the stack's shapes in place (what operator== compares of a set of
    // those shapes and no hole).
    std::size_t free = UIClipSetIndex::kNoSlot;
    // On a miss the probe also hands back the free slot where its search ended, so adding the set
    // needs no second search.
    const std::uint16_t found = c.setIndex.Probe(
        h,
        [&](std::uint16_t s) {
            if (s >= sets.size())
                return false;
            const UIClipShapeSet& o = sets[s];
            if (o.count != count || o.hasOuter)
                return false;
            for (int k = 0; k < count; ++k)
                if (o.shapes[static_cast<std::size_t>(k)].v != shapes[static_cast<std::size_t>(k)]->v)
                    return false;
            return true;
        },
        free);
    // With the table full an unknown set comes back as 0, and the draws that use it are then
    // clipped by no rounded shape.
    if (found != 0 || sets.size() >= UIDrawCommands::kMaxSets)
        return found;
    // The index is the table's size before the record is added. The shape pointers lead into the
    // clip stack and not into the table, so they stay good when the table grows.
    const auto idx = static_cast<std::uint16_t>(sets.size());
    // What the set extends holds only while no writer can have changed the table's sets.
    sets.emplace_back(count, shapes.data(), c.distinct ? extends : UIClipShapeSet::kExtendsNone);
    c.setIndex.AddAt(h, idx, free);
    return idx;
}

std::uint16_t UIDrawList::FindOrAddClipRecord(const UIClipShapeSet& set) {
    // Takes sets that are not simply the stack's shapes: overrides with a hole, and sets mapped
    // over from an appended list. They share table, index and matching order with the stack's own.
    UIDrawCommands& c = EnsureCommands();
    if (set.count == 0 && !set.hasOuter)
        return 0;
    // A set whose count no listed set can have is never found: matched, it would be taken
    // for one that was (and it is listed with its count cut to the table's).
    const bool countFits = set.count >= 0 && set.count <= UIClipShapeSet::kMaxShapes;
    if (c.matching) {
        // Same place-by-place match as for the stack's sets, with the hole compared as well. On
        // success the index returned is the one this set had in the last build.
        if (countFits && c.listed < c.sets_.size()) {
            const UIClipShapeSet& o = c.sets_[c.listed];
            bool same = o.count == set.count && o.hasOuter == set.hasOuter;
            for (int k = 0; same && k < set.count; ++k)
                same = SameShapeBits(o.shapes[static_cast<std::size_t>(k)], set.shapes[static_cast<std::size_t>(k)]);
            if (same && set.hasOuter)
                same = SameShapeBits(o.outer, set.outer);
            if (same)
                return c.listed++;
        }
        c.StopMatching();
    }
    std::vector<UIClipShapeSet>& sets = c.sets_;
    if (sets.empty())
        sets.emplace_back();
    const std::size_t h = set.Hash();
    if (const std::uint16_t found = c.setIndex.Find(h, set, sets); found != 0)
        return found;
    // A full table answers 0, the set without shapes, just as the look-up for the stack does.
    if (sets.size() >= UIDrawCommands::kMaxSets)
        return 0;
    // Shapes past the count are neutral, so equal sets are equal records.
    UIClipShapeSet stored;
    stored.count = std::clamp(set.count, 0, UIClipShapeSet::kMaxShapes);
    for (int i = 0; i < stored.count; ++i)
        stored.shapes[i] = set.shapes[i];
    stored.hasOuter = set.hasOuter;
    if (set.hasOuter)
        stored.outer = set.outer;
    const auto idx = static_cast<std::uint16_t>(sets.size());
    sets.push_back(stored);
    // Entered under the hash of the set as given, which for a fitting count is the hash of the
    // stored record as well.
    c.setIndex.Add(h, idx);
    // Listed without a look-up that could find it again: it may equal a set listed later.
    if (!countFits)
        c.distinct = false;
    return idx;
}

// An estimate with fixed sizes per entry that counts the room reserved, unlike `MemorySize`. Room
// for 4 clips and 10 commands gives 128 + 64 + 240 = 432.
std::size_t UIDrawList::ComputeCommandsMemorySize() const {
    if (!commands_)
        return 0;
    return 128 + 16 * commands_->clipRects.capacity() + 24 * commands_->commands.capacity();
}

} // namespace yq::ui
