#pragma once
// The layout-and-look record of every widget: layout inputs (position, size, padding,
// margin, gap, alignment, flow), look (colours, border, corners, the atlas glyph drawn
// as its texture, its text, a paint-time transform) and the pixel results the layout
// passes write back. A frame lays out and draws nothing itself; it keeps its values,
// tells its owner widget when a change needs a new layout and draw list, fades colour
// changes and maps points between screen and layout space. Frames, their sub-frames
// and their texts live on the UI thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "MUI/UIEnums.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace yq {
class XFile;
class XNode;
} // namespace yq

namespace yq::ui {

class UI;
class UIDrawList;
class UIText;
class UIFrame;
class UIHitIndex;
struct UIGlyph;
class Widget;

// Rounds half away from zero, exactly as std::round does (the sign of a zero kept, NaN
// and infinities passed through), without the library call: the layout rounds every
// size and place, and the call dominated it.
// Works on the magnitude, so one comparison decides and the sign is put back once (the
// layout calls it several times for every frame).
inline float RoundPx(float v) {
    const float a = std::fabs(v);
    // 2^23: from here on every float is a whole number (a NaN fails the test too).
    if (!(a < 8388608.0f))
        return v;
    const float whole = static_cast<float>(static_cast<std::int32_t>(a));
    // Exact: a and its whole part lie within one step of each other.
    const float r = a - whole >= 0.5f ? whole + 1.0f : whole;
    // The sign put back in integer registers: as copysign, GCC spilled v as 4 bytes and
    // masked it with a 16-byte load of the same slot, which stalls store forwarding (AMD
    // Zen measured it in the flow of every button). r is never negative, so or-ing in v's
    // sign bit is copysign.
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(r) | (std::bit_cast<std::uint32_t>(v) & 0x80000000u));
}

// A rectangle in window pixels: left, top, right, bottom.
struct UIRect {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    bool operator==(const UIRect&) const = default;
};

// A frame's children as everyone reads them; only the frame's own operations change
// them (each change moves its hit generation). As a vector, without its writers.
class UIFrameList {
    using Items = std::vector<UIFrame*>;

public:
    using value_type = UIFrame*;
    using size_type = Items::size_type;
    using const_iterator = Items::const_iterator;
    using const_reverse_iterator = Items::const_reverse_iterator;
    const_iterator begin() const { return v_.cbegin(); }
    const_iterator end() const { return v_.cend(); }
    const_reverse_iterator rbegin() const { return v_.crbegin(); }
    const_reverse_iterator rend() const { return v_.crend(); }
    size_type size() const { return v_.size(); }
    bool empty() const { return v_.empty(); }
    UIFrame* operator[](size_type i) const { return v_[i]; }
    UIFrame* front() const { return v_.front(); }
    UIFrame* back() const { return v_.back(); }
    operator const Items&() const { return v_; }
    friend bool operator==(const UIFrameList& a, const Items& b) { return a.v_ == b; }

private:
    friend class UIFrame;
    Items v_;
};

// A frame's owner widget as everyone reads it; set only through `UIFrame::SetOwner` (the
// hit index keeps a copy of it for the frames it records).
class UIFrameOwner {
public:
    operator Widget*() const { return w_; }
    Widget* operator->() const { return w_; }
    Widget* get() const { return w_; }

private:
    friend class UIFrame;
    UIFrameOwner& operator=(Widget* w) {
        w_ = w;
        return *this;
    }
    Widget* w_ = nullptr;
};

// A frame's attached (shown) flag as everyone reads it; set only through
// `UIFrame::SetAttached` (the hit index keeps a copy of it for the frames it records).
class UIFrameFlag {
public:
    operator bool() const { return on_; }

private:
    friend class UIFrame;
    UIFrameFlag& operator=(bool on) {
        on_ = on;
        return *this;
    }
    bool on_ = true;
};

// A frame's parent as everyone reads it; set only by the parent's list operations.
class UIFrameParent {
public:
    operator UIFrame*() const { return p_; }
    UIFrame* operator->() const { return p_; }

private:
    friend class UIFrame;
    UIFrameParent& operator=(UIFrame* p) {
        p_ = p;
        return *this;
    }
    UIFrame* p_ = nullptr;
};

class UIFrame {
public:
    static constexpr std::uint16_t kTypeId = 325;
    static constexpr std::uint16_t kVersion = 5;

    UIFrame();
    ~UIFrame();
    UIFrame(const UIFrame&) = delete;
    UIFrame& operator=(const UIFrame&) = delete;

    // ---- tree ---------------------------------------------------------------------------
    // A new default sub-frame owned by this frame, appended to (or put first in) Children.
    UIFrame* AddChildFrame();
    UIFrame* AddChildFrameFirst();
    // Takes the first entry equal to `child` out of Children; ownership is unchanged.
    void RemoveChild(UIFrame* child);
    // Takes every frame of `gone` out of Children in one pass (a teardown of many).
    void RemoveChildren(const std::vector<UIFrame*>& gone);
    // Puts a frame owned elsewhere (a child widget's frame) into Children at `index`
    // (clamped), with this frame as its parent; a frame another one still lists leaves
    // that list first, so a frame is listed once and by its parent.
    void InsertChild(std::size_t index, UIFrame* child);
    // Takes every child out of Children and returns them (their parent links stay).
    std::vector<UIFrame*> ReleaseChildren();
    // Makes `list` the children, each with this frame as its parent (nothing is notified).
    void AdoptChildren(std::vector<UIFrame*> list);
    // Forgets the parent (for a frame its parent no longer lists).
    void ClearParent();

    // ---- notification ----------------------------------------------------------------------
    // A change that can move or size something: the owner's window lays out and draws again.
    void NotifyOwner();
    // A change of look alone (a colour, a glyph, a text's mesh): the window draws again
    // without a layout.
    void NotifyPaint();
    void NotifyTransformChanged();

    // ---- setters of stored values: equal values do nothing, a change notifies the owner
    // while the frame is attached, then is stored -------------------------------------------
    void SetPos(TVector2<float> v);
    void SetPosAndType(TVector2<float> v, UIPosType t);
    void SetPosType(UIPosType t);
    void SetSizeValue(TVector2<float> v);
    void SetSize(TVector2<float> v, UISizeType x, UISizeType y);
    void SetSizeTypes(UISizeType x, UISizeType y);
    void SetSizeTypeX(UISizeType t);
    void SetSizeTypeY(UISizeType t);
    void SetPadding(TVector2<float> v);
    void SetPaddingAndMode(TVector2<float> v, UIPropertyMode m);
    void SetPaddingMode(UIPropertyMode m);
    void ClearPadding();
    void SetMargin(TVector2<float> v);
    void SetMarginAndMode(TVector2<float> v, UIPropertyMode m);
    void SetMarginMode(UIPropertyMode m);
    void ClearMargin();
    void SetGap(TVector2<float> v);
    void SetEndLine(bool on);
    void SetOverflow(UIOverflow o);
    void SetTextureScaleMode(UITextureScaleMode m);
    void SetFrameColor(Colori c);
    // Attaching never notifies; detaching notifies (the frame was part of a layout).
    void SetAttached(bool on);
    bool IsAttached() const { return Visible; }

    // ---- glyph (texture) and colours ---------------------------------------------------------
    void SetTextureName(const std::string& name);
    void SetTextureNameMode(const std::string& name, UITextureScaleMode m);
    void SetTexture(const std::string& name, UITextureScaleMode m, Colori c);
    void SetTextureColor(Colori c);
    // SetTextureColor's store without its paint notice: true when the frame must draw again,
    // which the caller then tells the owner (a button's own face, set inline at each hover).
    bool StoreTextureColor(Colori c) { return StoreColor(c, GlyphColor, GlyphColorShown, GlyphColorSet); }
    std::string GetTextureName() const;
    void SetBorderColor(Colori c);
    // One fading step of the shown colours towards their targets; true while not arrived.
    bool AnimateColors(float seconds, float rate);
    // Moves every differing channel of `shown` towards `target` by at least one unit.
    static bool FadeColorStep(Colori& shown, const Colori& target, float t);

    // ---- paint transform ---------------------------------------------------------------------
    void SetTranslate(TVector2<float> v);
    void SetScale(TVector2<float> v);
    void SetScaleOrigin(TVector2<float> v);
    void SetOpacity(float v);
    bool HasPaintTransform() const {
        return translate_.x != 0.0f || translate_.y != 0.0f || scale_.x != 1.0f || scale_.y != 1.0f || opacity_ < 1.0f;
    }
    TVector2<float> GetTranslatePx() const;
    TVector2<float> LocalToScreen(TVector2<float> p) const;
    TVector2<float> ScreenToLayout(TVector2<float> p) const;
    UIRect InverseTransformRect(const UIRect& r) const;

    // ---- text --------------------------------------------------------------------------------
    UIText& EnsureText() { return Text ? *Text : MakeText(); }
    UIText* GetTextObject() const { return Text.get(); }
    const std::string& GetText() const;
    void SetText(const std::string& text);
    void SetTextColor(Colori c);
    Colori GetTextColor() const;
    // Clears the laid-out flag of this frame's text and of every text below it.
    void InvalidateTextLayout();
    float GetTextInset() const;
    float GetTextAreaWidth() const;

    // ---- layout results (written by the layout passes; no notification) ----------------------
    // The laid-out rectangle: every write goes through here, so the hit indexes of the
    // parent and the grandparent learn of it.
    void SetRect(const UIRect& r) {
        rect_ = r;
        HitChanged();
    }
    // Whether the frame takes pointer hits across its margin and its parent's height.
    void SetHitIncludesMargin(bool on);
    float SetResolvedWidth(float w) {
        SizePx.x = w;
        SizeInPx.x = w - 2.0f * PaddingPx.x;
        SizeOutPx.x = w + 2.0f * MarginPx.x;
        return SizeOutPx.x;
    }
    float SetResolvedHeight(float h) {
        SizePx.y = h;
        SizeInPx.y = h - 2.0f * PaddingPx.y;
        SizeOutPx.y = h + 2.0f * MarginPx.y;
        return SizeOutPx.y;
    }

    // ---- queries -----------------------------------------------------------------------------
    bool IsShown() const;
    std::uint8_t GetCursor() const;
    std::size_t ComputeMemorySize(const Widget* owner) const;
    // The UI the owner widget's window belongs to; null when there is none.
    UI* GetUI() const;
    // The UI scale (pixels per unit) of that UI; 1 without one.
    float GetUIScale() const;
    UIDrawList& EnsureCachedDrawList();
    UIDrawList* GetCachedDrawList() const { return CachedDrawList.get(); }
    // Counts every change to what a hit test reads of the children and of their children:
    // the child lists, and each such frame's rectangle, paint transform, hit rule, attached
    // flag and owner (the owner's own visibility is read live). A hit index built at one
    // count is used only while the count stands.
    std::uint64_t GetHitGeneration() const { return hitGeneration_; }
    // The children's hit index (made by the hit test for a frame of many children).
    UIHitIndex& EnsureHitIndex() { return hitIndex_ ? *hitIndex_ : MakeHitIndex(); }

    // ---- records -----------------------------------------------------------------------------
    // Binary record: writes version 5; reads versions 0 to 5. A failed read throws the
    // XFile error and leaves the frame as it was.
    void Save(XFile& out) const;
    void Load(XFile& in);
    // Keyed record, both directions by the node's reading flag.
    void Serialize(XNode& node);

    // The fields every hit test and layout pass reads of a frame come first, together: a
    // walk of many frames reads one or two cache lines of each. The rectangle, the paint
    // transform and the hit rule are read through the views further down (and the inline
    // readers here) and changed only through the frame's setters, which keep the parent's
    // hit generation.
    const UIRect& GetRect() const { return rect_; }
    bool TakesMarginHits() const { return hitIncludesMargin_; }

    // ---- tree --------------------------------------------------------------------------------
    UIFrameOwner Owner;
    UIFrameParent Parent;
    void SetOwner(Widget* w) {
        if (Owner.w_ == w)
            return;
        Owner = w;
        HitChanged();
    }

private:
    UIRect rect_;
    TVector2<float> translate_{0.0f, 0.0f};
    TVector2<float> scale_{1.0f, 1.0f};
    float opacity_ = 1.0f;
    bool hitIncludesMargin_ = false;

public:
    UIFrameFlag Visible;
    bool PixelSnap = true;
    bool PosAbsolute = false;
    bool EndLine = false;
    UIFrameList Children;
    // ---- layout inputs -----------------------------------------------------------------------
    UIAlign AlignItems = UIAlign::Start;
    UIAlign AlignSelf = UIAlign::Auto;
    UIJustify JustifyContent = UIJustify::Start;
    UIPosType PosType = UIPosType::Inline;
    UISizeType SizeTypeX = UISizeType::Units;
    UISizeType SizeTypeY = UISizeType::Units;
    UIPropertyMode PaddingType = UIPropertyMode::Default;
    UIPropertyMode MarginType = UIPropertyMode::Default;
    UIOverflow Overflow = UIOverflow::Hidden;
    bool LineOpen = false;
    // What the walk after the layout asks the owner of this frame about: set by a scroll
    // area over the frame while it exists, and by widgets whose parts follow the frame's
    // laid-out size (their OnFrameLaidOut acts on it).
    bool HostsScrollArea = false;
    bool LaidOutHook = false;
    TVector2<float> Pos{0.0f, 0.0f};
    TVector2<float> Size{100.0f, 100.0f};
    TVector2<float> Padding{0.0f, 0.0f};
    TVector2<float> Margin{0.0f, 0.0f};
    TVector2<float> Gap{0.0f, 0.0f};
    // ---- results, window pixels ------------------------------------------------------------------
    TVector2<float> SizePx{0.0f, 0.0f};
    TVector2<float> PosPx{0.0f, 0.0f};
    TVector2<float> SizeInPx{0.0f, 0.0f};
    TVector2<float> SizeOutPx{0.0f, 0.0f};
    TVector2<float> PaddingPx{0.0f, 0.0f};
    TVector2<float> MarginPx{0.0f, 0.0f};
    TVector2<float> ContentSize{0.0f, 0.0f};
    float Cursor = 0.0f;
    float LineY = 0.0f;
    float NextLineY = 0.0f;
    std::unique_ptr<UIText> Text;
    // ---- look ----------------------------------------------------------------------------------
    const UIGlyph* Glyph = nullptr;
    Colori GlyphColor{255, 255, 255, 255};
    Colori GlyphColorShown{255, 255, 255, 255};
    bool GlyphColorSet = false;
    bool ColorFade = true;
    bool Drawn = false;
    Colori BorderColor{0, 0, 0, 0};
    Colori BorderColorShown{0, 0, 0, 0};
    bool BorderColorSet = false;
    Colori FrameColor{0, 0, 0, 0};
    UITextureScaleMode GlyphStretch = UITextureScaleMode::Stretch;
    std::vector<std::unique_ptr<UIFrame>> SubFrames;
    UIFrame* TextAfter = nullptr;
    Colori BGColor{0, 0, 0, 0};
    float Rounding = -1.0f;
    std::array<float, 4> CornerRadius{-1.0f, -1.0f, -1.0f, -1.0f};
    std::array<float, 4> CornerShape{1.0f, 1.0f, 1.0f, 1.0f};
    float BorderWidth = -1.0f;
    TVector2<float> ScaleOrigin{0.5f, 0.5f};
    std::unique_ptr<UIDrawList> CachedDrawList;
    UIRect CachedRect;
    bool CachedClipped = false;
    bool CacheDirty = true;
    // ---- read-only views of the fields the setters keep ------------------------------------------
    const UIRect& Rect = rect_;
    const TVector2<float>& Translate = translate_;
    const TVector2<float>& Scale = scale_;
    const float& Opacity = opacity_;
    const bool& HitIncludesMargin = hitIncludesMargin_;

private:
    void Notify();
    // A change of what the parent's hit test reads of this frame; the grandparent's index
    // records this frame too (the descent into each of its children).
    void HitChanged() {
        if (UIFrame* p = Parent) {
            ++p->hitGeneration_;
            if (UIFrame* g = p->Parent)
                ++g->hitGeneration_;
        }
    }
    // A change of this frame's child list: its own index, and the two above it, which
    // record its children or whether it has any.
    void ListChanged() {
        ++hitGeneration_;
        HitChanged();
    }
    UIFrame* MakeChildFrame(bool first);
    UIHitIndex& MakeHitIndex();
    UIText& MakeText();
    // Takes `child` out of Children (no notification); false when it is not there.
    bool TakeOut(UIFrame* child);
    template <class T>
    void Store(T& field, const T& value);
    template <class T, class U>
    void StorePair(T& a, const T& va, U& b, const U& vb);
    void ApplyColor(Colori c, Colori& target, Colori& shown, bool& set);
    bool StoreColor(Colori c, Colori& target, Colori& shown, bool& set);
    void SetGlyphByName(const std::string& name);
    TVector2<float> ForwardStep(TVector2<float> p) const;
    TVector2<float> InverseStep(TVector2<float> p) const;

    std::uint64_t hitGeneration_ = 0;
    std::unique_ptr<UIHitIndex> hitIndex_;
};

inline bool UIFrame::StoreColor(Colori c, Colori& target, Colori& shown, bool& set) {
    // The colours as words (four byte channels each): compared and stored whole, where the
    // compiler otherwise tests and rebuilds them channel by channel (each hover and press
    // of a button face comes here). A fading colour that was drawn keeps its shown colour,
    // which the fade then moves towards the target; any other shows the new one at once.
    // Chosen without a jump, each field written either way: a kept colour is written back
    // as it was, and `set` is already true where the colour is kept.
    static_assert(sizeof(Colori) == sizeof(std::uint32_t));
    std::uint32_t word = 0, targetWord = 0, shownWord = 0;
    std::memcpy(&word, &c, sizeof word);
    std::memcpy(&targetWord, &target, sizeof targetWord);
    std::memcpy(&shownWord, &shown, sizeof shownWord);
    const std::uint32_t keepShown = 0u - static_cast<std::uint32_t>(set & ColorFade & Drawn);
    // The shown colour is the new one with the bits where a kept one differs from it put
    // back; whether it changed follows from the same difference.
    const std::uint32_t shownDiff = word ^ shownWord;
    const std::uint32_t keptDiff = shownDiff & keepShown;
    const std::uint32_t newShown = word ^ keptDiff;
    set = true;
    std::memcpy(static_cast<void*>(&shown), &newShown, sizeof newShown);
    std::memcpy(static_cast<void*>(&target), &word, sizeof word);
    return (word ^ targetWord) | (shownDiff ^ keptDiff);
}

// The texture settings a panel keeps: an asset, its colour and how it is fitted.
class UIFrameTexture {
public:
    static constexpr std::uint16_t kTypeId = 324;
    static constexpr std::uint16_t kVersion = 3;

    UIFrameTexture();

    void Save(XFile& out) const;
    // Reads versions 0 to 3; a failed read throws the XFile error and changes nothing.
    void Load(XFile& in);
    void Serialize(XNode& node);

    AssetLink Texture;
    Colori TextureColor{255, 255, 255, 255};
    UITextureScaleMode ScaleMode = UITextureScaleMode::Stretch;
};

} // namespace yq::ui
