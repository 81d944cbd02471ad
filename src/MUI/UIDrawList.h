#pragma once
// The geometry one window (or one cached frame subtree) draws into: parallel vertex
// streams, 32-bit indices and a command block. Rectangle clips are applied on the
// CPU by cutting quads and their texture coordinates; rounded clips become shape
// sets in the command block, shared through a table found by hash. Optional per-vertex
// words stay empty (and cost nothing) until a quad needs them.

#include "MUI/UIFrame.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace yq {
class Texture;
}

namespace yq::ui {

class UIMeshObject;
struct UITextMesh;

// A clip shape: floats 0-1 position, 2-3 extent, 4-7 radii along x, 8-11 radii along
// y, 12-15 corner factors (1 in a plain shape). Rounded when any of 4-7 is above 0.
struct UIClipShape {
    std::array<float, 16> v{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    bool IsRounded() const { return v[4] > 0.0f || v[5] > 0.0f || v[6] > 0.0f || v[7] > 0.0f; }
    bool operator==(const UIClipShape&) const = default;
    // A digest of the bits that equality compares (+0 and -0 alike); a set's hash is
    // made of its shapes' digests, so a shape on the clip stack is digested once.
    std::uint64_t Digest() const;
};

// Up to four rounded shapes and an optional outer shape (the hole). Set 0 of every
// table is the empty set.
struct UIClipShapeSet {
    static constexpr int kMaxShapes = 4;
    UIClipShapeSet() = default;
    // The set of the first `n` (at most kMaxShapes) shapes `from` points at, without a
    // hole; the shapes past them stay neutral. Built in its place in a table, without
    // first zeroing all of it.
    UIClipShapeSet(std::int32_t n, const UIClipShape* const* from, std::uint16_t extends = kExtendsNone);
    // The count, the hole flag and what the set extends come first, so that they share a
    // cache line with the first shape: what a drawn-again list's match reads of a set.
    std::int32_t count = 0;
    bool hasOuter = false;
    // Not part of the value (equality and the hash leave it out; it sits in what was
    // padding): for a set listed for a rounded push over a stack whose set was known, the
    // index of that set in the same table, so this set is the pushed shape followed by
    // that set's first shapes; kExtendsNone for any other. A list drawn again matches a
    // push against it with one shape's compare (see UIDrawList::PushClipShape).
    static constexpr std::uint16_t kExtendsNone = 0xFFFF;
    std::uint16_t extends = kExtendsNone;
    std::array<UIClipShape, kMaxShapes> shapes{};
    UIClipShape outer{};
    // Same count, the first count shapes float by float, same hole flag and, with a
    // hole, the same hole shape.
    bool operator==(const UIClipShapeSet& o) const;
    std::size_t Hash() const;
    // Hash() from the digests of the first count shapes and of the hole.
    static std::size_t HashOfDigests(std::int32_t count, const std::uint64_t* digests, bool hasOuter,
                                     std::uint64_t outerDigest);
};

static_assert(sizeof(UIClipShapeSet) == 328, "a set's record keeps its size (the tables count it)");

// The sets of one table by hash: open addressing over set indexes (0, the empty set, is
// never listed and marks a free slot), so finding or adding a set allocates nothing once
// the table has grown to the window's count.
class UIClipSetIndex {
public:
    // The index of a set equal to `set` with hash `h`; 0 when none is listed.
    std::uint16_t Find(std::size_t h, const UIClipShapeSet& set, const std::vector<UIClipShapeSet>& sets) const {
        std::size_t free = 0;
        return Probe(h, [&](std::uint16_t s) { return s < sets.size() && sets[s] == set; }, free);
    }
    // The index of the listed set of hash `h` that `equal` accepts (0: none), and in
    // `free` the free slot that ended the search (kNoSlot for an empty table): where
    // Add would list a set of that hash while the table does not grow.
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
    template <class Equal>
    std::uint16_t Probe(std::size_t h, Equal&& equal, std::size_t& free) const {
        free = kNoSlot;
        if (slots_.empty())
            return 0;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint16_t s = slots_[i];
            if (s == 0) {
                free = i;
                return 0;
            }
            if (hashes_[s] == h && equal(s))
                return s;
        }
    }
    // Lists set `index` (of hash `h`); the table grows to keep half its slots free.
    void Add(std::size_t h, std::uint16_t index) { AddAt(h, index, kNoSlot); }
    // Add, given the free slot a Probe of `h` found just before (kNoSlot: search for it).
    void AddAt(std::size_t h, std::uint16_t index, std::size_t free);
    void Clear();
    // Lists again only sets 1 to n - 1, each with its recorded hash, as adding them in
    // that order to a cleared index would.
    void KeepFirst(std::size_t n);

private:
    void Grow();
    std::vector<std::uint16_t> slots_;
    // The hash of each listed set, by set index.
    std::vector<std::size_t> hashes_;
    std::size_t count_ = 0;
};

struct UIDrawCommand {
    enum Kind : std::uint16_t { Draw = 0, BindTexture = 1 };
    std::uint16_t kind = Draw;
    const Texture* texture = nullptr;
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    std::uint8_t textFlag = 0;
    std::uint16_t clipIndex = 0;
};

// The command block of a draw list: draw and texture commands, the clip stacks and
// the table of shape sets.
struct UIDrawCommands {
    static constexpr std::size_t kMaxSets = 65535;

    std::vector<UIDrawCommand> commands;
    std::vector<UIRect> clipRects;
    std::vector<UIClipShape> clipShapes;
    // Beside each clip shape: the set of the rounded shapes from the stack's bottom up to
    // it (what BuildClipRecord gives for that stack, kUnknownSet after a Transform moved
    // the sets), so that a pop returns to it without a look-up, and the shape's digest.
    // The digest is made when a set build first needs it (`digested`).
    static constexpr std::uint16_t kUnknownSet = 0xFFFF;
    struct StackEntry {
        std::uint16_t plainSet = 0;
        bool digested = false;
        std::uint64_t digest = 0;
    };
    std::vector<StackEntry> stackEntries;
    // The table of shape sets (set 0 the empty one) as this build has listed it. A writer
    // may make two sets equal: the next build then lists its own from the empty set.
    std::vector<UIClipShapeSet>& Sets() {
        StopMatching();
        distinct = false;
        return sets_;
    }
    const std::vector<UIClipShapeSet>& Sets() const {
        StopMatching();
        return sets_;
    }
    // Set index by hash; the table is searched by hash, never scanned.
    mutable UIClipSetIndex setIndex;
    std::uint16_t currentSet = 0;
    // A build after a reset starts from the table the last build left: while each set it
    // lists is, bit for bit, the kept set at that place, the kept set is taken as it stands
    // (a window drawn again unchanged lists the same sets in the same order). The first
    // `listed` sets are this build's; the kept ones past them go at the first set that
    // differs and before the table is read. Kept only while no two sets of it can be equal
    // (`distinct`: every set was listed after a look-up, none moved by a Transform since):
    // a kept set that is the new set bit for bit equals none listed before it, so a
    // look-up would have added the new set at that very place.
    mutable std::uint16_t listed = 1;
    mutable bool matching = false;
    bool distinct = true;
    const Texture* currentTexture = nullptr;
    bool hasTexture = false;
    std::uint8_t lastTextFlag = 0;
    std::uint16_t lastSet = 0;
    bool clippedAway = false;

    // Drops the kept sets past the listed ones and lists the index as this build's.
    void StopMatching() const {
        if (!matching)
            return;
        matching = false;
        if (listed < sets_.size()) {
            sets_.resize(listed);
            setIndex.KeepFirst(listed);
        }
    }

private:
    friend class UIDrawList;
    mutable std::vector<UIClipShapeSet> sets_{UIClipShapeSet{}};
};

class UIDrawList {
public:
    UIDrawList() = default;
    ~UIDrawList();
    UIDrawList(const UIDrawList&) = delete;
    UIDrawList& operator=(const UIDrawList&) = delete;

    // Packs a colour as the list stores it: red in the low byte, alpha in the top one.
    static std::uint32_t ColorWord(Colori c) {
        return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
    }

    // Empties every stream (keeping their storage), bumps the counters and resets the
    // command block; clipRect survives.
    void Clear();
    // Makes the command block when missing (the start of a rebuild).
    UIDrawCommands& EnsureCommands() {
        if (!commands_)
            MakeCommands();
        return *commands_;
    }
    UIDrawCommands* Commands() const { return commands_.get(); }

    void AddQuad(const UIRect& rect, const UIRect& uv, std::uint32_t color, const Texture* texture,
                 std::uint32_t glyphParams = 0, std::uint32_t effect1 = 0, std::uint32_t effect2 = 0,
                 std::uint32_t effect3 = 0, std::uint32_t effect4 = 0,
                 const std::array<std::uint32_t, 4>* cornerColors = nullptr);
    // Cuts the rectangle (and its UVs) to clipRect, then AddQuad. An all-zero clipRect
    // clips nothing, as in AddQuad.
    // Inline: it runs once per rectangle of every redrawn window, and most are plain quads.
    void AddClippedRect(const UIRect& rect, const UIRect& uv, std::uint32_t color, const Texture* texture,
                        std::uint32_t glyphParams = 0, std::uint32_t effect1 = 0, std::uint32_t effect2 = 0,
                        std::uint32_t effect3 = 0, std::uint32_t effect4 = 0,
                        const std::array<std::uint32_t, 4>* cornerColors = nullptr) {
        UIRect r = rect, t = uv;
        if (!ClipIsZero() && !ClipHolds(r) && !CutToClip(r, t))
            return;
        if (cornerColors == nullptr && (glyphParams | effect1 | effect2 | effect3 | effect4) == 0) {
            if (!commands_)
                return;
            if (!optionalInUse_)
                AppendPlainQuad(r, t, color, texture);
            else
                AppendQuadOfNoWords(r, t, color, texture);
            return;
        }
        AddQuadWords(r, t, color, texture, {glyphParams, effect1, effect2, effect3, effect4}, cornerColors, true);
    }
    // AddClippedRect as a call for a caller that draws few rectangles in a large function
    // (a frame's face and border): left to itself GCC gave such a caller a copy of the
    // inline function that takes the rectangles in halves of registers, stores them in
    // halves and reads them back whole, a store-forwarding stall for every button face on
    // AMD Zen. Here the rectangles are read from the caller's memory.
    void AddClippedRectCall(const UIRect& rect, const UIRect& uv, std::uint32_t color, const Texture* texture);
    // Appends every glyph quad of a text's mesh, clipped.
    void AddMesh(const UITextMesh& mesh, TVector2<float> offset, float alpha, float scale, TVector2<float> pivot);
    void AddMesh(const UITextMesh& mesh, TVector2<float> offset, float alpha) {
        AddMesh(mesh, offset, alpha, 1.0f, {0.0f, 0.0f});
    }
    // Appends another list's geometry and commands, moved, scaled and faded.
    void AppendList(const UIDrawList& source, TVector2<float> scale, TVector2<float> pivot, TVector2<float> offset,
                    float alpha);
    void SetQuad(const UIRect& rect, const UIRect& uv, std::uint32_t color);

    bool PushClip(const UIRect& rect);
    bool PushClipShape(const UIRect& rect, const UIClipShape& shape);
    void PopClip();
    // Whether PushClip(rect) would leave the clip as it stands: `rect` covers the innermost
    // clip, which the cut gives back bit for bit. The push and its pop may then be left
    // out (a plain shape changes no set).
    // Most frames lie inside the clip: the list's own clip (the innermost one whenever the
    // answer is yes) turns them away without a call.
    bool PlainClipKeeps(const UIRect& rect) const {
        return rect.x0 <= clipRect.x0 && rect.y0 <= clipRect.y0 && rect.x1 >= clipRect.x1 && rect.y1 >= clipRect.y1 &&
               PlainClipKeepsOnStack(rect);
    }
    bool IsClippedAway() const { return commands_ && commands_->clippedAway; }
    void SetShapeOverride(const UIClipShape* inner, const UIClipShape* outer);
    void Transform(TVector2<float> scale, TVector2<float> pivot, TVector2<float> offset, float alpha);

    std::size_t CommandCount() const { return commands_ ? commands_->commands.size() : 0; }
    std::size_t MemorySize() const;
    void ReleaseMeshObject();

    // ---- the command block ------------------------------------------------------------------
    void AddDrawCommand(const Texture* texture, std::uint32_t firstIndex, std::uint32_t count, bool textFlag,
                        std::uint16_t clipIndex);
    void ResetCommands();
    // The set for the current clip-shape stack (its rounded shapes, innermost first).
    // `extends`: for a rounded push, the set of the stack below it (recorded in a set this
    // call lists; kExtendsNone when unknown or not a push).
    std::uint16_t BuildClipRecord(std::uint16_t extends = UIClipShapeSet::kExtendsNone);
    std::uint16_t FindOrAddClipRecord(const UIClipShapeSet& set);
    std::size_t ComputeCommandsMemorySize() const;

    UIRect clipRect;
    std::vector<float> positions; // x, y pairs
    std::vector<float> uvs;       // u, v pairs
    std::vector<std::uint32_t> colors;
    std::vector<std::uint32_t> glyphParams;
    std::vector<std::uint32_t> effect1, effect2, effect3, effect4;
    std::vector<std::uint32_t> cornerCodes;
    std::vector<std::uint32_t> indices;
    std::uint32_t positionsVersion = 0, uvsVersion = 0, colorsVersion = 0, indicesVersion = 0;
    UIMeshObject* meshObject = nullptr;
    bool shown = true;
    // Given the mesh object's release (the UI drops it from its list).
    void (*releaseMesh)(UIMeshObject*) = nullptr;

private:
    // The corner codes of a quad's four vertices.
    static constexpr std::array<std::uint32_t, 4> kCornerCodes{0x0000, 0xFF00, 0xFFFF, 0x00FF};
    bool PlainClipKeepsOnStack(const UIRect& rect) const;
    // While a drawn-again list matches its kept sets: the kept set at the next place when
    // it is the set of a rounded push of `shape` over a stack whose set is `below`; 0 when
    // it is not known to be (BuildClipRecord then decides).
    std::uint16_t KeptSetOfPush(std::uint16_t below, const UIClipShape& shape);
    std::size_t VertexCount() const { return positions.size() / 2; }
    // An all-zero clipRect clips nothing.
    bool ClipIsZero() const { return clipRect.x0 == 0.0f && clipRect.y0 == 0.0f && clipRect.x1 == 0.0f && clipRect.y1 == 0.0f; }
    bool ClipHolds(const UIRect& r) const {
        return clipRect.x0 <= r.x0 && r.x1 <= clipRect.x1 && clipRect.y0 <= r.y0 && r.y1 <= clipRect.y1;
    }
    // Cuts `r` and its UVs to clipRect; false when nothing of it is inside (a cut of no
    // width or height misses the clip, as AddQuad would drop it).
    bool CutToClip(UIRect& r, UIRect& uv) const {
        const UIRect& c = clipRect;
        const UIRect cut{std::max(r.x0, c.x0), std::max(r.y0, c.y0), std::min(r.x1, c.x1), std::min(r.y1, c.y1)};
        if (!(cut.x1 - cut.x0 > 0.0f) || !(cut.y1 - cut.y0 > 0.0f))
            return false;
        const float w = r.x1 - r.x0, h = r.y1 - r.y0;
        const float su = w != 0.0f ? (uv.x1 - uv.x0) / w : 0.0f, sv = h != 0.0f ? (uv.y1 - uv.y0) / h : 0.0f;
        uv = {uv.x0 + (cut.x0 - r.x0) * su, uv.y0 + (cut.y0 - r.y0) * sv, uv.x0 + (cut.x1 - r.x0) * su,
              uv.y0 + (cut.y1 - r.y0) * sv};
        r = cut;
        return true;
    }
    // The four streams of one quad, each appended once from its finished words (a resize
    // would zero each stream's words before they are written).
    void AppendQuadStreams(const UIRect& r, const UIRect& uv, std::uint32_t color,
                           const std::array<std::uint32_t, 4>* cornerColors) {
        const auto n = static_cast<std::uint32_t>(VertexCount());
        const std::uint32_t idx[6] = {n, n + 1, n + 2, n + 2, n + 3, n};
        indices.insert(indices.end(), std::begin(idx), std::end(idx));
        const float p[8] = {r.x0, r.y0, r.x0, r.y1, r.x1, r.y1, r.x1, r.y0};
        positions.insert(positions.end(), std::begin(p), std::end(p));
        const float t[8] = {uv.x0, uv.y0, uv.x0, uv.y1, uv.x1, uv.y1, uv.x1, uv.y0};
        uvs.insert(uvs.end(), std::begin(t), std::end(t));
        if (cornerColors != nullptr) {
            colors.insert(colors.end(), cornerColors->begin(), cornerColors->end());
        } else {
            const std::uint32_t c4[4] = {color, color, color, color};
            colors.insert(colors.end(), std::begin(c4), std::end(c4));
        }
    }
    // The draw of the six indices from `firstIndex`: the common case (the same texture,
    // flag and set as the last draw) grows that draw.
    void AddQuadDraw(const Texture* texture, std::uint8_t textFlag, std::size_t firstIndex) {
        UIDrawCommands& c = *commands_;
        if (!c.commands.empty() && c.hasTexture && texture == c.currentTexture &&
            c.commands.back().kind == UIDrawCommand::Draw && textFlag == c.lastTextFlag && c.currentSet == c.lastSet) {
            c.commands.back().indexCount += 6;
            return;
        }
        AddDrawCommand(texture, static_cast<std::uint32_t>(firstIndex), 6, textFlag != 0, c.currentSet);
    }
    // A quad inside the clip with no optional words and one colour (commands_ is set).
    void AppendPlainQuad(const UIRect& r, const UIRect& uv, std::uint32_t color, const Texture* texture) {
        const std::size_t i0 = indices.size();
        AppendQuadStreams(r, uv, color, nullptr);
        AddQuadDraw(texture, 0, i0);
    }
    // AddQuadWords of a quad inside the clip with no optional words and one colour, once
    // the lists are in use (a face drawn after a text): the lists in use get the quad's
    // zeros (the corner codes their codes), the others stay empty (commands_ is set).
    // Here and out of line: AddQuadWords' own copy of the streams' appends stays as it is.
    [[gnu::noinline]] void AppendQuadOfNoWords(const UIRect& r, const UIRect& uv, std::uint32_t color,
                                               const Texture* texture) {
        // The lists' words first (each list is a stream of its own, so the order of the
        // appends changes no word), then the quad as a plain one.
        const std::size_t n = VertexCount();
        for (std::vector<std::uint32_t>* list : {&glyphParams, &effect1, &effect2, &effect3, &effect4})
            if (!list->empty()) {
                if (list->size() < n)
                    list->resize(n, 0u);
                list->insert(list->end(), 4, 0u);
            }
        if (!cornerCodes.empty()) {
            if (cornerCodes.size() < n)
                cornerCodes.resize(n, 0u);
            cornerCodes.insert(cornerCodes.end(), kCornerCodes.begin(), kCornerCodes.end());
        }
        AppendPlainQuad(r, uv, color, texture);
    }
    void AddQuadWords(const UIRect& rect, const UIRect& uv, std::uint32_t color, const Texture* texture,
                      const std::array<std::uint32_t, 5>& words, const std::array<std::uint32_t, 4>* cornerColors,
                      bool inside = false);
    void MakeCommands();
    void CutAndAdd(const UIRect& rect, const UIRect& uv, std::uint32_t color, const Texture* texture,
                   const std::array<std::uint32_t, 5>& words, const std::array<std::uint32_t, 4>* cornerColors);

    std::unique_ptr<UIDrawCommands> commands_;
    // Whether any optional word list may hold words (cleared with the lists).
    bool optionalInUse_ = false;
};

} // namespace yq::ui
