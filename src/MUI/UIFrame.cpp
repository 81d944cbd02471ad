#include "MUI/UIFrame.h"

#include "Core/Script/Math/MathSerialize.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "MUI/UIAtlas.h"
#include "MUI/UIDrawList.h"
#include "MUI/UIHitIndex.h"
#include "MUI/UIListErase.h"
#include "MUI/UIText.h"
#include "MUI/UITypes.h"
#include "MUI/UIRecordFields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace yq::ui {

namespace {

// Floats compare by the IEEE inequality test: a NaN always counts as a change.
bool Same(float a, float b) { return !(a != b); }
bool Same(TVector2<float> a, TVector2<float> b) { return Same(a.x, b.x) && Same(a.y, b.y); }
template <class T>
bool Same(const T& a, const T& b) {
    return a == b;
}

const std::string& EmptyText() {
    static const std::string empty;
    return empty;
}

} // namespace

UIFrame::UIFrame() = default;
UIFrame::~UIFrame() = default;

// ---- tree ---------------------------------------------------------------------------------

UIFrame* UIFrame::AddChildFrame() { return MakeChildFrame(false); }
UIFrame* UIFrame::AddChildFrameFirst() { return MakeChildFrame(true); }

UIFrame* UIFrame::MakeChildFrame(bool first) {
    if (Visible)
        NotifyOwner();
    SubFrames.push_back(std::make_unique<UIFrame>());
    UIFrame* f = SubFrames.back().get();
    f->Parent = this;
    f->Owner = Owner.w_;
    std::vector<UIFrame*>& kids = Children.v_;
    kids.insert(first ? kids.begin() : kids.end(), f);
    ListChanged();
    return f;
}

bool UIFrame::TakeOut(UIFrame* child) {
    std::vector<UIFrame*>& kids = Children.v_;
    // Searched from the end: a teardown takes a wide frame's children out last first.
    auto it = std::find(kids.rbegin(), kids.rend(), child);
    if (it == kids.rend())
        return false;
    kids.erase(std::next(it).base());
    // A frame out of the list names no parent: its later changes move no generation of a
    // frame that may be gone by then (they reach two levels up).
    if (child->Parent == this)
        child->Parent = nullptr;
    ListChanged();
    return true;
}

void UIFrame::RemoveChild(UIFrame* child) {
    if (TakeOut(child))
        NotifyOwner();
}

void UIFrame::RemoveChildren(const std::vector<UIFrame*>& gone) {
    if (gone.empty())
        return;
    // None of it reads the frames themselves, which a teardown of many would fetch one
    // by one.
    if (EraseListed(Children.v_, gone, [](const UIFrame* f) { return f; }) == 0)
        return;
    ListChanged();
    NotifyOwner();
}

void UIFrame::InsertChild(std::size_t index, UIFrame* child) {
    if (child == nullptr || child == this)
        return;
    std::vector<UIFrame*>& kids = Children.v_;
    // Only a frame that names this one its parent can be listed here already: the
    // search is skipped for a new child, so a wide frame fills in linear time.
    if (child->Parent == this && std::find(kids.begin(), kids.end(), child) != kids.end())
        return;
    if (UIFrame* old = child->Parent; old != nullptr && old != this)
        old->TakeOut(child);
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(std::min(index, kids.size())), child);
    child->Parent = this;
    ListChanged();
    NotifyOwner();
}

std::vector<UIFrame*> UIFrame::ReleaseChildren() {
    std::vector<UIFrame*> taken = std::move(Children.v_);
    Children.v_.clear();
    ListChanged();
    return taken;
}

void UIFrame::AdoptChildren(std::vector<UIFrame*> list) {
    for (UIFrame* f : list)
        f->Parent = this;
    Children.v_ = std::move(list);
    ListChanged();
}

void UIFrame::ClearParent() {
    HitChanged();
    Parent = nullptr;
}

void UIFrame::SetHitIncludesMargin(bool on) {
    if (on == hitIncludesMargin_)
        return;
    hitIncludesMargin_ = on;
    HitChanged();
}

UIHitIndex& UIFrame::MakeHitIndex() {
    hitIndex_ = std::make_unique<UIHitIndex>();
    return *hitIndex_;
}

// ---- notification -------------------------------------------------------------------------

void UIFrame::NotifyOwner() {
    if (Visible && Owner != nullptr)
        Owner->MarkDirty();
}

void UIFrame::NotifyPaint() {
    if (Visible && Owner != nullptr)
        Owner->MarkPaintDirty();
}

void UIFrame::Notify() { NotifyOwner(); }

template <class T, class U>
void UIFrame::StorePair(T& a, const T& va, U& b, const U& vb) {
    if (Same(a, va) && Same(b, vb))
        return;
    Notify();
    a = va;
    b = vb;
}

template <class T>
void UIFrame::Store(T& field, const T& value) {
    if (Same(field, value))
        return;
    Notify(); // while attached; so a detach notifies and an attach does not
    field = value;
}

void UIFrame::NotifyTransformChanged() {
    if (!Visible)
        return;
    // The tree is built by the engine only: a parent chain is as deep as the nesting.
    for (UIFrame* p = Parent; p != nullptr; p = p->Parent)
        if (p->HasPaintTransform())
            p->CacheDirty = true;
    if (Owner != nullptr)
        Owner->MarkTransformDirty();
}

// ---- setters ------------------------------------------------------------------------------

void UIFrame::SetPos(TVector2<float> v) { Store(Pos, v); }

void UIFrame::SetPosAndType(TVector2<float> v, UIPosType t) { StorePair(Pos, v, PosType, t); }

void UIFrame::SetPosType(UIPosType t) { Store(PosType, t); }

void UIFrame::SetSizeValue(TVector2<float> v) { Store(Size, v); }

void UIFrame::SetSize(TVector2<float> v, UISizeType x, UISizeType y) {
    if (Same(v, Size) && x == SizeTypeX && y == SizeTypeY)
        return;
    Notify();
    Size = v;
    SizeTypeX = x;
    SizeTypeY = y;
}

void UIFrame::SetSizeTypes(UISizeType x, UISizeType y) { StorePair(SizeTypeX, x, SizeTypeY, y); }

void UIFrame::SetSizeTypeX(UISizeType t) { SetSizeTypes(t, SizeTypeY); }
void UIFrame::SetSizeTypeY(UISizeType t) { SetSizeTypes(SizeTypeX, t); }

void UIFrame::SetPadding(TVector2<float> v) { SetPaddingAndMode(v, UIPropertyMode::Override); }

void UIFrame::SetPaddingAndMode(TVector2<float> v, UIPropertyMode m) { StorePair(Padding, v, PaddingType, m); }

void UIFrame::SetPaddingMode(UIPropertyMode m) { Store(PaddingType, m); }

void UIFrame::ClearPadding() { SetPaddingAndMode({0.0f, 0.0f}, UIPropertyMode::Override); }

void UIFrame::SetMargin(TVector2<float> v) { SetMarginAndMode(v, UIPropertyMode::Override); }

void UIFrame::SetMarginAndMode(TVector2<float> v, UIPropertyMode m) { StorePair(Margin, v, MarginType, m); }

void UIFrame::SetMarginMode(UIPropertyMode m) { Store(MarginType, m); }

void UIFrame::ClearMargin() { SetMarginAndMode({0.0f, 0.0f}, UIPropertyMode::Override); }

void UIFrame::SetGap(TVector2<float> v) { Store(Gap, v); }

void UIFrame::SetEndLine(bool on) { Store(EndLine, on); }

void UIFrame::SetOverflow(UIOverflow o) { Store(Overflow, o); }

void UIFrame::SetTextureScaleMode(UITextureScaleMode m) { Store(GlyphStretch, m); }

void UIFrame::SetFrameColor(Colori c) {
    if (c == FrameColor)
        return;
    NotifyPaint();
    FrameColor = c;
}

void UIFrame::SetAttached(bool on) {
    if (Visible == on)
        return;
    Notify(); // while attached; so a detach notifies and an attach does not
    Visible = on;
    HitChanged();
}

// ---- glyph and colours --------------------------------------------------------------------

UI* UIFrame::GetUI() const {
    if (Owner == nullptr)
        return nullptr;
    Window* w = Owner->GetOwnerWindow();
    return w != nullptr ? w->ui : nullptr;
}

float UIFrame::GetUIScale() const {
    const UI* ui = GetUI();
    return ui != nullptr ? ui->GetScale() : 1.0f;
}

void UIFrame::SetGlyphByName(const std::string& name) {
    UI* ui = GetUI();
    Glyph = (ui != nullptr && !name.empty()) ? ui->FindAtlasEntry(name) : nullptr;
}

std::string UIFrame::GetTextureName() const { return Glyph != nullptr ? Glyph->name : std::string(); }

void UIFrame::SetTextureName(const std::string& name) {
    if (GetUI() == nullptr || name == GetTextureName())
        return;
    NotifyPaint();
    SetGlyphByName(name);
}

void UIFrame::SetTextureNameMode(const std::string& name, UITextureScaleMode m) {
    if (GetUI() == nullptr || (name == GetTextureName() && m == GlyphStretch))
        return;
    NotifyPaint();
    SetGlyphByName(name);
    GlyphStretch = m;
}

void UIFrame::SetTexture(const std::string& name, UITextureScaleMode m, Colori c) {
    if (GetUI() == nullptr || (name == GetTextureName() && m == GlyphStretch && c == GlyphColor))
        return;
    NotifyPaint();
    SetGlyphByName(name);
    GlyphStretch = m;
    SetTextureColor(c);
}

void UIFrame::ApplyColor(Colori c, Colori& target, Colori& shown, bool& set) {
    if (StoreColor(c, target, shown, set))
        NotifyPaint();
}

void UIFrame::SetTextureColor(Colori c) { ApplyColor(c, GlyphColor, GlyphColorShown, GlyphColorSet); }
void UIFrame::SetBorderColor(Colori c) { ApplyColor(c, BorderColor, BorderColorShown, BorderColorSet); }

bool UIFrame::FadeColorStep(Colori& shown, const Colori& target, float t) {
    if (shown == target)
        return false;
    std::uint8_t* s[4] = {&shown.r, &shown.g, &shown.b, &shown.a};
    const std::uint8_t g[4] = {target.r, target.g, target.b, target.a};
    for (int i = 0; i < 4; ++i) {
        const int c = *s[i];
        if (c == g[i])
            continue;
        // A NaN or infinite step still moves by one unit: a fade always ends.
        const float raw = static_cast<float>(c) + static_cast<float>(g[i] - c) * t;
        int v = std::isfinite(raw) ? static_cast<int>(std::lround(std::clamp(raw, -1.0f, 256.0f))) : c;
        if (v == c)
            v = g[i] > c ? c + 1 : c - 1;
        // Never past the target.
        v = g[i] > c ? std::min(v, static_cast<int>(g[i])) : std::max(v, static_cast<int>(g[i]));
        *s[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
    return true;
}

bool UIFrame::AnimateColors(float seconds, float rate) {
    if (GlyphColorShown == GlyphColor && BorderColorShown == BorderColor)
        return false;
    const float t = 1.0f - std::exp(-seconds * rate);
    FadeColorStep(GlyphColorShown, GlyphColor, t);
    FadeColorStep(BorderColorShown, BorderColor, t);
    NotifyPaint();
    return GlyphColorShown != GlyphColor || BorderColorShown != BorderColor;
}

// ---- paint transform ----------------------------------------------------------------------

void UIFrame::SetTranslate(TVector2<float> v) {
    if (Same(v, Translate))
        return;
    translate_ = v;
    HitChanged();
    NotifyTransformChanged();
}

void UIFrame::SetScale(TVector2<float> v) {
    auto least = [](float c) {
        if (std::fabs(c) < 0.0001f)
            return std::signbit(c) && c != 0.0f ? -0.0001f : 0.0001f;
        return c;
    };
    v = {least(v.x), least(v.y)};
    if (Same(v, Scale))
        return;
    scale_ = v;
    HitChanged();
    NotifyTransformChanged();
}

void UIFrame::SetScaleOrigin(TVector2<float> v) {
    if (Same(v, ScaleOrigin))
        return;
    ScaleOrigin = v;
    NotifyTransformChanged();
}

void UIFrame::SetOpacity(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    if (Same(v, Opacity))
        return;
    opacity_ = v;
    HitChanged();
    NotifyTransformChanged();
}

TVector2<float> UIFrame::GetTranslatePx() const {
    const float s = GetUIScale();
    return {Translate.x * s, Translate.y * s};
}

TVector2<float> UIFrame::ForwardStep(TVector2<float> p) const {
    if (!HasPaintTransform())
        return p;
    const TVector2<float> pivot{Rect.x0 + (Rect.x1 - Rect.x0) * ScaleOrigin.x,
                                Rect.y0 + (Rect.y1 - Rect.y0) * ScaleOrigin.y};
    const TVector2<float> t = GetTranslatePx();
    return {(p.x - pivot.x) * Scale.x + pivot.x + t.x, (p.y - pivot.y) * Scale.y + pivot.y + t.y};
}

TVector2<float> UIFrame::InverseStep(TVector2<float> p) const {
    if (!HasPaintTransform())
        return p;
    const TVector2<float> pivot{Rect.x0 + (Rect.x1 - Rect.x0) * ScaleOrigin.x,
                                Rect.y0 + (Rect.y1 - Rect.y0) * ScaleOrigin.y};
    const TVector2<float> t = GetTranslatePx();
    return {(p.x - t.x - pivot.x) / Scale.x + pivot.x, (p.y - t.y - pivot.y) / Scale.y + pivot.y};
}

TVector2<float> UIFrame::LocalToScreen(TVector2<float> p) const {
    for (const UIFrame* f = this; f != nullptr; f = f->Parent)
        p = f->ForwardStep(p);
    return p;
}

TVector2<float> UIFrame::ScreenToLayout(TVector2<float> p) const {
    // A chain without a paint transform maps every point to itself (the common case of
    // every pointer event).
    const UIFrame* f = this;
    while (f != nullptr && !f->HasPaintTransform())
        f = f->Parent;
    if (f == nullptr)
        return p;
    // The root's step is undone first: collect the chain, then walk it from the top.
    std::vector<const UIFrame*> chain;
    for (const UIFrame* at = this; at != nullptr; at = at->Parent)
        chain.push_back(at);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = (*it)->InverseStep(p);
    return p;
}

UIRect UIFrame::InverseTransformRect(const UIRect& r) const {
    const TVector2<float> a = InverseStep({r.x0, r.y0});
    const TVector2<float> b = InverseStep({r.x1, r.y1});
    return {a.x, a.y, b.x, b.y};
}

// ---- text ---------------------------------------------------------------------------------

UIText& UIFrame::MakeText() {
    Text = std::make_unique<UIText>(this);
    return *Text;
}

const std::string& UIFrame::GetText() const { return Text ? Text->text : EmptyText(); }

void UIFrame::SetText(const std::string& text) { EnsureText().SetText(text); }

void UIFrame::SetTextColor(Colori c) {
    EnsureText().color = c;
    Text->SetDirtyAndNotify();
}

Colori UIFrame::GetTextColor() const { return Text ? Text->color : Colori{255, 255, 255, 255}; }

void UIFrame::InvalidateTextLayout() {
    // Iterative: a deep frame tree must not exhaust the stack.
    std::vector<UIFrame*> todo{this};
    while (!todo.empty()) {
        UIFrame* f = todo.back();
        todo.pop_back();
        if (f->Text)
            f->Text->laidOut = false;
        todo.insert(todo.end(), f->Children.begin(), f->Children.end());
    }
}

float UIFrame::GetTextInset() const {
    float inset = PaddingPx.x;
    if (TextAfter != nullptr && TextAfter->Visible && (TextAfter->Owner == nullptr || TextAfter->Owner->IsVisible()))
        inset = std::max(inset, TextAfter->Rect.x1 + TextAfter->MarginPx.x - Rect.x0);
    return inset;
}

float UIFrame::GetTextAreaWidth() const { return SizePx.x - 2.0f * PaddingPx.x; }

// ---- queries ------------------------------------------------------------------------------

bool UIFrame::IsShown() const { return Visible && (Owner == nullptr || Owner->IsVisible()); }

std::uint8_t UIFrame::GetCursor() const {
    if (Owner == nullptr)
        return 0;
    return Owner->cursor != 0 ? Owner->cursor : Owner->GetCursor(*this);
}

std::size_t UIFrame::ComputeMemorySize(const Widget* owner) const {
    std::size_t total = 0;
    std::vector<const UIFrame*> todo{this};
    while (!todo.empty()) {
        const UIFrame* f = todo.back();
        todo.pop_back();
        total += sizeof(UIFrame);
        if (f->Text)
            total += f->Text->ComputeMemorySize();
        for (const UIFrame* c : f->Children)
            if (c->Owner == owner)
                todo.push_back(c);
    }
    return total;
}

UIDrawList& UIFrame::EnsureCachedDrawList() {
    if (!CachedDrawList)
        CachedDrawList = std::make_unique<UIDrawList>();
    return *CachedDrawList;
}

// ---- records ------------------------------------------------------------------------------

namespace {
using namespace fields;

} // namespace

void UIFrame::Save(XFile& out) const {
    // One run of fixed fields, enums as one byte each.
    using U8 = std::uint8_t;
    out.SaveAll(kTypeId, kVersion, Pos, U8(PosType), Size, U8(SizeTypeX), U8(SizeTypeY), Padding, U8(PaddingType),
                Margin, U8(MarginType), U8(EndLine ? 1 : 0), BGColor, BorderColor, Gap, U8(AlignItems),
                U8(AlignSelf), U8(JustifyContent), BorderWidth, CornerShape);
}

void UIFrame::Load(XFile& in) {
    // Each field is read whole straight into the frame: a record cut short keeps what was
    // read before the cut and leaves the rest as it was.
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    in.Load(Pos);
    LoadEnum(in, PosType);
    in.Load(Size);
    LoadEnum(in, SizeTypeX);
    LoadEnum(in, SizeTypeY);
    in.Load(Padding);
    LoadEnum(in, PaddingType);
    in.Load(Margin);
    LoadEnum(in, MarginType);
    EndLine = in.Load<std::uint8_t>() != 0;
    in.Load(BGColor);
    in.Load(BorderColor);
    if (version >= 2)
        in.Load(Gap);
    if (version >= 3) {
        LoadEnum(in, AlignItems);
        LoadEnum(in, AlignSelf);
        LoadEnum(in, JustifyContent);
    }
    if (version >= 4)
        in.Load(BorderWidth);
    if (version >= 5)
        in.Load(CornerShape);
}

void UIFrame::Serialize(XNode& node) {
    SerVec(node, "Pos", Pos, {0.0f, 0.0f});
    SerEnum(node, "PosType", PosType, UIPosType::Inline, kPosTypeId);
    SerVec(node, "Size", Size, {100.0f, 100.0f});
    SerEnum(node, "SizeTypeX", SizeTypeX, UISizeType::Units, kSizeTypeId);
    SerEnum(node, "SizeTypeY", SizeTypeY, UISizeType::Units, kSizeTypeId);
    SerVec(node, "Padding", Padding, {0.0f, 0.0f});
    SerEnum(node, "PaddingType", PaddingType, UIPropertyMode::Default, kPropertyModeId);
    SerVec(node, "Margin", Margin, {0.0f, 0.0f});
    SerEnum(node, "MarginType", MarginType, UIPropertyMode::Default, kPropertyModeId);
    SerVec(node, "Gap", Gap, {0.0f, 0.0f});
    SerFloat(node, "BorderWidth", BorderWidth, -1.0f);
    SerFloat(node, "CornerShapeTL", CornerShape[0], 1.0f);
    SerFloat(node, "CornerShapeTR", CornerShape[1], 1.0f);
    SerFloat(node, "CornerShapeBR", CornerShape[2], 1.0f);
    SerFloat(node, "CornerShapeBL", CornerShape[3], 1.0f);
    SerEnum(node, "AlignItems", AlignItems, UIAlign::Start, kAlignId);
    SerEnum(node, "AlignSelf", AlignSelf, UIAlign::Auto, kAlignId);
    SerEnum(node, "JustifyContent", JustifyContent, UIJustify::Start, kJustifyId);
    if (node.readMode) {
        XNode* c = node.FindChild("EndLine");
        EndLine = c != nullptr && c->AsBool();
    } else if (EndLine) {
        node.AddChild("EndLine")->SetBool(true);
    }
    SerColor(node, "BGColor", BGColor, {0, 0, 0, 0});
    SerColor(node, "BorderColor", BorderColor, {0, 0, 0, 0});
}

// ---- UIFrameTexture -----------------------------------------------------------------------

UIFrameTexture::UIFrameTexture() { Texture.assetType = 901; }

void UIFrameTexture::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(TextureColor);
    SaveEnum(out, ScaleMode);
    Texture.XFileWrite(out);
}

void UIFrameTexture::Load(XFile& in) {
    // Colour and mode stay stored when the link after them fails; the link itself is
    // read whole or not at all.
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    in.Load(TextureColor);
    if (version >= 2)
        LoadEnum(in, ScaleMode);
    if (version >= 3)
        Texture.XFileRead(in);
}

void UIFrameTexture::Serialize(XNode& node) {
    SerColor(node, "Colori", TextureColor, {255, 255, 255, 255});
    SerEnum(node, "ScaleMode", ScaleMode, UITextureScaleMode::Stretch, kScaleModeId);
    if (node.readMode) {
        if (XNode* c = node.FindChild("Texture"))
            Texture.XSer(*c);
    } else {
        Texture.XSer(*node.AddChild("Texture"));
    }
}

} // namespace yq::ui
