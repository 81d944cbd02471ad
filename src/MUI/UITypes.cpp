/*
 * Fills the type registry with the UI's classes, values and enums, so that a YQAny holding one can
 * be saved, loaded, measured and handed to Lua. UI::RegisterTypes is the way in and runs the three
 * helpers in turn. A type is registered under its number first. The slots (function pointers and
 * lambdas taking raw storage) are then set on the YQTypeInfo reference that comes back, so a later
 * assignment replaces an earlier one.
 */
#include "MUI/UITypes.h"

#include "Core/Script/AnyVar.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/YQTypeHandles.h"
#include "MUI/UIRecordSlots.h"

namespace yq::ui {

namespace {

using namespace typeops;

// A widget type: its stored forms are the widget's own records (a widget read from a
// record is a root: no parent, no window), its memory the widget's estimate.
// Shared objects cross into Lua as their class's usertype, sharing ownership with the
// value, and come back from a userdata of the class (or a derived one).
template <class T>
YQTypeInfo& LuaSlots(YQTypeInfo& t) {
    t.pushToLua = &luaops::PushShared<T>;
    t.fromLua = &luaops::SharedFromLua<T>;
    return t;
}

// T must offer CollectAssets, Save, Load, Serialize and ComputeMemorySize, a default constructor
// and one taking two pointers. That holds even for a class whose slots the caller clears
// afterwards, since the lambdas are compiled either way.
template <class T>
YQTypeInfo& RegisterWidget(uint16_t id) {
    YQTypeInfo& t = LuaSlots<T>(RegisterHandle<T>(id, kBoth));
    // `storage` is the value's handle, not the widget itself. HandleObject gives null for a handle
    // without a widget, so each slot that takes storage tests for it.
    t.collectAssetLinks = [](const void* storage, AssetLinkSet& links) {
        if (const T* w = HandleObject<T>(storage))
            w->CollectAssets(links);
    };
    // A null handle still writes a full record, that of a default T, because the read slot has no
    // form for "no widget". An empty value therefore comes back as a default widget, not as an
    // empty one.
    t.xfileWrite = [](const void* storage, XFile& out) {
        if (const T* w = HandleObject<T>(storage))
            w->Save(out);
        else
            T().Save(out);
    };
    t.xfileRead = [](YQAny& target, XFile& in) {
        auto w = std::make_shared<T>(nullptr, nullptr);
        w->Load(in);
        // Set only after Load has returned: if Load throws, `target` keeps what it had and `w`
        // frees the half-read widget.
        target.SetHeapPtr(new SharedHolder(std::move(w)));
    };
    // Unlike the binary pair, the keyed form makes no object: with a null handle nothing is
    // written, and nothing is read either.
    t.xnodeSer = [](XNode& node, void* storage) {
        if (T* w = HandleObject<T>(storage))
            w->Serialize(node);
    };
    t.getMemoryUsage = [](const void* storage) -> std::int64_t {
        const T* w = HandleObject<T>(storage);
        return w != nullptr ? static_cast<std::int64_t>(w->ComputeMemorySize()) : 0;
    };
    return t;
}

void RegisterUIValueTypes() {
    LuaSlots<UI>(RegisterHeldHandle<UI>(314));
    LuaSlots<UIKeyDown>(RegisterHeldHandle<UIKeyDown>(320));
    LuaSlots<UIKeyUp>(RegisterHeldHandle<UIKeyUp>(321));
    LuaSlots<UIKey>(RegisterHeldHandle<UIKey>(322));
    LuaSlots<UINoValue>(RegisterHeldHandle<UINoValue>(323));
    LuaSlots<UISize>(RegisterHeldHandle<UISize>(327));
    // A binding by name crosses as a copy; only a WidgetLuaEvent userdata reads back
    // ("Type Mismatch - YQTypeFromLuaObjImpl" otherwise).
    YQTypeInfo& luaEvent = RegisterValue<WidgetLuaEvent>(326);
    luaEvent.pushToLua = &luaops::PushValue<WidgetLuaEvent>;
    luaEvent.fromLua = &luaops::ValueFromLua<WidgetLuaEvent>;
    // Null storage is written as a default binding (event None, empty function name), so the
    // record is there for the reader in any case.
    luaEvent.xfileWrite = [](const void* storage, XFile& out) {
        SaveLuaEvent(out, storage != nullptr ? *static_cast<const WidgetLuaEvent*>(storage) : WidgetLuaEvent());
    };
    // This type is held by value, so the target gets the bare object and not a SharedHolder as the
    // widgets do.
    luaEvent.xfileRead = [](YQAny& target, XFile& in) { target.SetHeapPtr(new WidgetLuaEvent(LoadLuaEvent(in))); };
    luaEvent.xnodeSer = [](XNode& node, void* storage) {
        if (storage != nullptr)
            SerializeLuaEvent(node, *static_cast<WidgetLuaEvent*>(storage));
    };
    RegisterAnyVarType(); // 318
    // Works from the inside out: the handle is registered, then the record slots are set, and the
    // Lua pair comes last.
    LuaSlots<UIFrameTexture>(
        SetRecordSlots<UIFrameTexture>(RegisterHandle<UIFrameTexture>(UIFrameTexture::kTypeId, kBoth)));
    LuaSlots<UIFrame>(SetRecordSlots<UIFrame>(RegisterHandle<UIFrame>(UIFrame::kTypeId, kBoth)));
    // Glyphs are stored inside the atlas; as values they are only held.
    SetRecordSlots<UIGlyph>(RegisterHandle<UIGlyph>(UIGlyph::kTypeId, kBoth));
}

// Each number is repeated in the header, in YQ_NATIVE_TYPE and in the class's GetType or kTypeId
// (Label is 307 in all of them). Change them together: Widget::Is compares GetType() with kTypeId.
void RegisterWidgetTypes() {
    RegisterWidget<Button>(301);
    RegisterWidget<ButtonPanel>(312);
    RegisterWidget<Checkbox>(305);
    RegisterWidget<Colorbox>(311);
    RegisterWidget<Graph>(335);
    RegisterWidget<Header>(304);
    RegisterWidget<Inputbox>(306);
    RegisterWidget<Label>(307);
    RegisterWidget<Panel>(303);
    RegisterWidget<Selectbox>(310);
    RegisterWidget<Separator>(334);
    RegisterWidget<Slider>(309);
    RegisterWidget<Vectorbox>(308);
    RegisterWidget<Widget>(300);
    // Windows save and load themselves; as values they are only held and copied, and
    // count and name their assets as every widget does.
    YQTypeInfo& window = RegisterWidget<Window>(302);
    // These must follow RegisterWidget, which has just filled all three; the Lua, asset and memory
    // slots it set stay.
    window.xfileWrite = nullptr;
    window.xfileRead = nullptr;
    window.xnodeSer = nullptr;
    // An empty configuration writes and reads nothing.
    // Scripts see a configuration as "UIConfig".
    YQTypeInfo& config = LuaSlots<Config>(RegisterHandle<Config>(316, kNoForm));
    config.getMemoryUsage = [](const void* storage) -> std::int64_t {
        const Config* c = HandleObject<Config>(storage);
        return c != nullptr ? static_cast<std::int64_t>(c->GetMemorySize()) : 0;
    };
    // Not a RegisterWidget type: the atlas gets its record slots from SetRecordSlots and answers
    // through CollectAssetRefs and GetMemorySize.
    YQTypeInfo& atlas = LuaSlots<Atlas>(SetRecordSlots<Atlas>(RegisterHandle<Atlas>(Atlas::kTypeId, kBoth)));
    atlas.collectAssetLinks = [](const void* storage, AssetLinkSet& links) {
        if (const Atlas* a = HandleObject<Atlas>(storage))
            a->CollectAssetRefs(links);
    };
    atlas.getMemoryUsage = [](const void* storage) -> std::int64_t {
        const Atlas* a = HandleObject<Atlas>(storage);
        return a != nullptr ? static_cast<std::int64_t>(a->GetMemorySize()) : 0;
    };
}

// Each call takes an id, then pairs of text and value. The ids 400 to 413 are each used once,
// though not in order. A text may recur under another id, as "Normal" does in 406, 407 and 409.
void RegisterUIEnums() {
    YQTypeRegEnum(400, "Inline", UIPosType::Inline, "Fixed", UIPosType::Fixed, "Percent", UIPosType::Percent);
    YQTypeRegEnum(410, "Viewport", UIRelativeTo::Viewport, "Window", UIRelativeTo::Window);
    YQTypeRegEnum(401, "Units", UISizeType::Units, "Percent", UISizeType::Percent, "ByContent", UISizeType::ByContent,
                  "Ratio", UISizeType::Ratio);
    YQTypeRegEnum(402, "Default", UIPropertyMode::Default, "Inherit", UIPropertyMode::Inherit, "Override",
                  UIPropertyMode::Override);
    YQTypeRegEnum(403, "Left", UITextAlign::Left, "Center", UITextAlign::Center, "Right", UITextAlign::Right,
                  "Stretch", UITextAlign::Stretch);
    YQTypeRegEnum(405, "Text", UIInputType::Text, "Int", UIInputType::Int, "Float", UIInputType::Float);
    using B = UIButtonType;
    YQTypeRegEnum(406, "Gray", B::Gray, "Normal", B::Normal, "Suggest", B::Suggest, "Transparent", B::Transparent,
                  "Silent", B::Silent, "Toggle", B::Toggle);
    YQTypeRegEnum(407, "Normal", UISliderType::Normal, "Transparent", UISliderType::Transparent);
    YQTypeRegEnum(409, "Normal", UILabelType::Normal, "Label", UILabelType::Label);
    YQTypeRegEnum(411, "Auto", UIAlign::Auto, "Start", UIAlign::Start, "Center", UIAlign::Center, "End",
                  UIAlign::End, "Stretch", UIAlign::Stretch);
    YQTypeRegEnum(412, "Start", UIJustify::Start, "Center", UIJustify::Center, "End", UIJustify::End,
                  "SpaceBetween", UIJustify::SpaceBetween, "SpaceAround", UIJustify::SpaceAround);
    YQTypeRegEnum(413, "Hidden", UIOverflow::Hidden, "Wrap", UIOverflow::Wrap);
    using S = UITextureScaleMode;
    YQTypeRegEnum(408, "Stretch", S::Stretch, "Fit", S::Fit, "FitWidth", S::FitWidth, "FitHeight", S::FitHeight,
                  "FrameStretch", S::FrameStretch);
    using E = WidgetEvent;
    // The pairs run across line ends, so add or remove a text together with its value. The place
    // in the list carries no meaning, as each value is passed explicitly: None stands between
    // OnDragEnd and OnRightPress.
    YQTypeRegEnum(404, "OnHover", E::OnHover, "OnHoverEnd", E::OnHoverEnd, "OnFocus", E::OnFocus, "OnFocusEnd",
                  E::OnFocusEnd, "OnPressStart", E::OnPressStart, "OnPressCancel", E::OnPressCancel, "OnPress",
                  E::OnPress, "OnMouseMove", E::OnMouseMove, "OnKeyUp", E::OnKeyUp, "OnKeyDown", E::OnKeyDown,
                  "OnValueChange", E::OnValueChange, "OnDragStart", E::OnDragStart, "OnDragOver", E::OnDragOver,
                  "OnDragLeave", E::OnDragLeave, "OnDragEnd", E::OnDragEnd, "None", E::None, "OnRightPress",
                  E::OnRightPress, "OnValueCommit", E::OnValueCommit);
}

} // namespace

// An exception from a taken id leaves this function at once, and nothing here takes back the types
// registered before it.
void UI::RegisterTypes() {
    RegisterUIValueTypes();
    RegisterWidgetTypes();
    RegisterUIEnums();
}

} // namespace yq::ui
