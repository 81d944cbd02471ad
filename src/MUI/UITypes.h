#pragma once
// The UI's registered classes and values. Each class starts as the least the type
// registry needs (a default-constructible object behind a shared handle); the UI
// library grows them in place.

#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"
#include "Core/Script/LuaRef.h"
#include "MUI/UIAtlas.h"
#include "MUI/UIDrag.h"
#include "MUI/UIEnums.h"
#include "MUI/UIFrame.h"
#include "MUI/UIStyle.h"
#include "MUI/UIText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace yq {
class LuaState;
class AssetLinkSet;
class XFile;
class XNode;
}

namespace yq::ui {

class UI;
class Window;
// The widget classes with files of their own (included at the end).
class Button;
class Panel;
class Header;
class ButtonPanel;
class Separator;

// One widget event bound by the name of a script function (a boxed value).
struct WidgetLuaEvent {
    WidgetEvent event = WidgetEvent::None;
    std::string func;
};

// The binary record of one binding (tag 326, version 1) and the list of them that
// a widget record holds (ended by a u16 0), and the keyed form of one binding.
void SaveLuaEvent(XFile& out, const WidgetLuaEvent& e);
WidgetLuaEvent LoadLuaEvent(XFile& in);
void SaveLuaEvents(XFile& out, const std::vector<WidgetLuaEvent>& list);
std::vector<WidgetLuaEvent> LoadLuaEvents(XFile& in);
void SerializeLuaEvent(XNode& node, WidgetLuaEvent& e);

// One widget event bound to a Lua function (lives only as long as its Lua state).
struct WidgetLuaEventEx {
    WidgetEvent event = WidgetEvent::None;
    lua::LuaRef function;
};

// The base of every widget: its frame, its place in the tree (a window at its top), its
// look and its event bindings. Children are owned by their parent; a widget created by
// a creating operation (AddChild, AddByType, UI::CreateWindow) also holds a self link
// that keeps it alive until Destroy, so one of its own operations can run script code
// that drops every outside reference. The frame tree mirrors the widget tree: a
// child's frame sits in the children of its parent's content frame, at the child's
// index.
class Widget {
public:
    // The creator of one widget class as a child of `parent` (not yet placed in it).
    using Factory = std::shared_ptr<Widget> (*)(Widget& parent);

    // A bare value of the type registry: id 0, no parent.
    Widget();
    // The constructor of every widget class: takes the next id. The UI is not used.
    Widget(UI* ui, Widget* parent);
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;
    virtual ~Widget();

    // ---- identity and the factory ---------------------------------------------------------
    // The widget's registered type id (Widget 300, Window 302, Label 307).
    virtual std::uint16_t GetType() const { return 300; }
    // Creates a child of the class of `type`: appended (relativeTo null, before false),
    // first (relativeTo null, before true), or before or after `relativeTo`. Null for an
    // id that is no widget class (logged), a widget that holds no children, or a
    // relativeTo that is not a child.
    std::shared_ptr<Widget> AddByType(std::uint16_t type, Widget* relativeTo = nullptr, bool before = false);
    // The same for a class known at compile time.
    template <class T>
    std::shared_ptr<T> AddChild(Widget* relativeTo = nullptr, bool before = false) {
        std::ptrdiff_t index = InsertionIndex(relativeTo, before);
        if (index < 0)
            return nullptr;
        auto child = std::make_shared<T>(nullptr, this);
        Place(child, static_cast<std::size_t>(index));
        return child;
    }
    // Puts `factory` in the creating table under `type` and returns the one it replaces
    // (widget classes join the table; tests install fixture classes and restore it).
    static Factory SetFactory(std::uint16_t type, Factory factory);
    // Sets the self link of a widget made outside the creating operations.
    static void Adopt(const std::shared_ptr<Widget>& widget) { widget->self_ = widget; }
    std::shared_ptr<Widget> GetSelf() const { return self_; }
    // Whether the widget is of class T (by type id), and the widget as a T sharing its
    // self link (empty for another class or after the teardown).
    template <class T>
    bool Is() const {
        return GetType() == T::kTypeId;
    }
    template <class T>
    std::shared_ptr<T> As() const {
        return Is<T>() ? std::static_pointer_cast<T>(self_) : nullptr;
    }

    // ---- the child list ----------------------------------------------------------------------
    // Detaches the child and tears it down (it is marked destroyed first).
    void RemoveChild(const std::shared_ptr<Widget>& child) { RemoveChild(child.get()); }
    void RemoveChild(Widget* child);
    // Takes a child out of both lists without destroying it; false when it is no child.
    bool DetachChild(Widget* child);
    // Inserts `child` after `after` (first with none); false when `after` is no child.
    bool InsertChildAfter(const std::shared_ptr<Widget>& child, Widget* after);
    // Tears the widget and its subtree down: the UI forgets it, the self and linked
    // references go, every child not yet destroyed is marked and destroyed in turn.
    virtual void Destroy();
    // Drops the script references (the Lua state is about to close).
    virtual void ReleaseLuaRefs();

    // ---- tree queries ------------------------------------------------------------------------
    const std::vector<std::shared_ptr<Widget>>& GetChildren() const { return children_; }
    Widget* GetParent() const { return parent_; }
    bool IsDestroyed() const { return destroyed_; }
    void MarkDestroyed() { destroyed_ = true; }
    bool HasChild(const Widget* w) const;
    int IndexOfChild(const Widget* w) const;
    Widget* FindChildByName(const std::string& childName) const;
    // The nearest window among the widget and its ancestors.
    Window* FindWindow();
    Widget* FindRoot();
    // The top-level window this widget belongs to (itself for a window); null when detached.
    Window* GetOwnerWindow();
    Widget* NextSibling() const;
    Widget* PrevSibling() const;
    Widget* NextInTree() const;
    Widget* PrevOrParent() const;
    Widget* FindButtonPanelAncestor() const;
    Widget* FindCompositeAncestor() const;
    bool HasCompositeAncestor() const { return FindCompositeAncestor() != nullptr; }
    bool IsVisible() const { return visible; }
    bool IsVisibleInTree() const;
    bool IsEnabledInTree() const;
    void ClearSelection();
    void CollectSelected(std::vector<std::shared_ptr<Widget>>& out);
    // The widgets that exist, attached or not (the UI releases their script references
    // when its state closes).
    static const std::set<Widget*>& GetLiveWidgets();

    // ---- state and marks ---------------------------------------------------------------------
    // A change marks the owning window for a redraw.
    void SetVisible(bool on);
    // Marks every window from here up changed (their draw lists are rebuilt).
    void MarkDirty();
    // Marks the owning windows' paint transforms changed (they compose again).
    void MarkTransformDirty();
    // The frame that lays out the children; null for a widget that holds none.
    virtual UIFrame* GetContentFrame() { return nullptr; }
    // Whether the children are the widget's own parts (a composite widget).
    virtual bool HasPrivateChildren() const { return false; }
    // The cursor kind over one of the widget's frames (0: the default).
    virtual std::uint8_t GetCursor(const UIFrame&) const { return 0; }
    // The frame estimate, 40 bytes a binding and 344 a widget, children included.
    std::size_t ComputeMemorySize() const;
    virtual std::size_t MemoryUsage() const { return 0; }
    // UI units to pixels at the UI's scale, rounded half away from zero, and back.
    float ToPixels(float v) const;
    TVector2<float> ToPixels(TVector2<float> v) const;
    float FromPixels(float v) const;
    static std::string TrimSpaces(const std::string& text);

    // ---- look ----------------------------------------------------------------------------------
    virtual TVector2<float> GetDefaultPadding(const UIStyle& style) const { return style.Padding; }
    virtual TVector2<float> GetDefaultMargin(const UIStyle& style) const { return style.Margin; }
    virtual float GetDefaultRounding(const UIStyle& style) const { return style.Rounding; }
    // The rounding the widget draws with: its own (Override), its parent's (Inherit) or
    // its type's from the style.
    float GetEffectiveRounding() const;
    virtual void SetBgFrame(bool on);
    virtual void SetFontSize(float size);
    virtual void SetFontBold(bool on);
    virtual void SetFontName(const std::string& fontName);
    virtual void SetTextAlign(TVector2<float> align);
    virtual TVector2<float> GetTextAlign() const { return textAlign; }
    virtual void SetTextColor(Colori color);
    virtual Colori GetTextColor() const;
    // Re-applies the stored look (after a load or a clone).
    virtual void ApplyLook();
    virtual void ApplyStyle();
    virtual void ApplyShowNoValue(bool) {}
    void SetShowNoValue(bool on);

    // ---- input hooks (the widget's own reaction, before the script's) -------------------------
    virtual void OnHover() {}
    virtual void OnHoverEnd() {}
    virtual void OnFocus() {}
    virtual void OnFocusEnd() {}
    virtual void OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) {}
    virtual void OnPressCancel() {}
    virtual void OnPress(UIFrame*, TVector2<float>) {}
    virtual void OnRightPress(UIFrame*, TVector2<float>) {}
    virtual void OnMouseMove(UIFrame*, TVector2<float>) {}
    virtual void OnKeyDown(std::uint32_t) {}
    virtual void OnKeyUp(std::uint32_t) {}
    virtual void OnTextInput(const std::string&) {}
    virtual void OnDragStart() {}
    virtual void OnDragOver(TVector2<float>) {}
    virtual void OnDragLeave() {}
    virtual void OnDrop(TVector2<float>) {}
    // Adds the assets the widget draws with (nothing in the base).
    virtual void CollectAssets(AssetLinkSet&) const {}

    // ---- events --------------------------------------------------------------------------------
    // Binds `event` to the window object's function of that name; an empty name unbinds.
    void SetEvent(WidgetEvent event, const std::string& func);
    // Binds `event` to the callable Lua value at `index`; nil unbinds. Anything else
    // throws "Widget::SetEventEx: invalid function type".
    void SetEventEx(WidgetEvent event, lua_State* L, int index);
    bool HasDropHandler() const;
    // The nearest of the widget and its ancestors that binds OnDragOver.
    Widget* FindDropTarget();
    // The outermost composite or button panel around the widget, or the widget itself.
    Widget* FindDragTarget();
    void FireHover();
    void FireHoverEnd();
    void FireFocus();
    void FireFocusEnd();
    void FirePressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks);
    void FirePressCancel();
    void FirePress(UIFrame* f, TVector2<float> pos);
    void FireRightPress(UIFrame* f, TVector2<float> pos);
    void FireMouseMove(UIFrame* f, TVector2<float> pos);
    void FireKeyDown(std::uint32_t key, const std::string& keyName);
    void FireKeyUp(std::uint32_t key, const std::string& keyName);
    void FireTextInput(const std::string& text) { OnTextInput(text); }
    // The drop target accepts the payload over `pos` (its handler did not return false
    // and did not fail); `target` receives it then.
    bool FireDragOver(std::shared_ptr<Widget>* target, TVector2<float> pos);
    // The drop target accepts and takes the drop (OnDragOver, then OnDragEnd).
    bool FireDrop(TVector2<float> pos);
    void FireDragLeave();
    // Asks the drag target's OnDragStart handler for the payload (its first result; a
    // table second result gives the items) and starts the UI's drag with it. True when
    // a drag started; `source` then receives the drag target.
    bool FireDragStart(std::shared_ptr<Widget>* source = nullptr);
    // Tells this widget a drag started (true) or ended (false), with the UI's payload.
    void FireDragSession(bool active);
    // Raises OnValueChange with the widget's value; true when a handler ran.
    virtual bool FireValueChange();
    // Raises OnValueCommit with the value and the value at the last commit or gesture start.
    virtual void FireValueCommit();
    // The widget and each composite around it report the change (or commit).
    bool NotifyValueChange();
    void NotifyValueCommit();
    void MarkValueGestureStart();
    // The widget's value as a Lua value in `L` (nil: no value).
    virtual lua::LuaRef GetValueIntoLuaObj(lua_State* L);
    virtual void SetValueFromLuaObj(lua::LuaRef) {}

    // ---- stored forms ------------------------------------------------------------------------------
    static constexpr std::uint16_t kRecordVersion = 5;
    // The binary record: the base fields, the bindings by name, the frame and the
    // children (each a record of its own class; windows are not stored in it).
    virtual void Save(XFile& out) const;
    // Reads the record and appends the stored children, created by type. Throws the
    // XFile texts, "Widget::Load: unknown widget type", and "XFile: File data load
    // failed." for children nested deeper than kYQMaxNesting.
    virtual void Load(XFile& in);
    // The keyed form (read or write by the node's mode). Reading "Widgets" replaces the
    // children; children nested deeper than kYQMaxNesting are logged and skipped.
    virtual void Serialize(XNode& node);

    // ---- Lua -------------------------------------------------------------------------------------
    // Pushes the widget as the Lua object of its concrete class (nil for a null or
    // destroyed widget or a class without a Lua form). Assigning a key of that object
    // runs the property setter of that name, which raises an error for an unknown
    // property or a value of the wrong type.
    static void GetSelfIntoLuaObj(const std::shared_ptr<Widget>& widget, lua_State* L);
    // The widget a Lua value of any widget class holds, or null.
    static Widget* GetWidgetFromLuaObj(lua_State* L, int index);

    std::string name;
    std::int32_t id = 0;
    bool visible = true;
    bool enabled = true;
    bool selected = false;
    bool bgFrame = true;
    bool dragHighlight = true;
    // Cursor kind while pressed: 0 asks GetCursor.
    std::uint8_t cursor = 0;
    std::vector<WidgetLuaEvent> luaEvents;
    std::vector<WidgetLuaEventEx> luaEventsEx;
    lua::LuaRef committedValue;
    std::int64_t intVar = 0;
    bool showNoValue = false;
    std::shared_ptr<Widget> linkWidget;
    float rounding = 0.0f;
    UIPropertyMode roundingMode = UIPropertyMode::Default;
    float fontSize = 1.0f;
    bool fontBold = false;
    std::string fontName;
    TVector2<float> textAlign{0.0f, 0.5f};
    Colori textColor{255, 255, 255, 255};
    std::string tooltip;
    std::string tooltipTitle;
    std::uint8_t scrollStyle = 0;
    UIFrame frame;

protected:
    // Where a new child goes (-1: refused).
    std::ptrdiff_t InsertionIndex(Widget* relativeTo, bool before);
    // Sets the self link and puts the child into both lists at `index`.
    void Place(const std::shared_ptr<Widget>& child, std::size_t index);

private:
    UIFrame& ChildFrameHolder() {
        UIFrame* f = GetContentFrame();
        return f != nullptr ? *f : frame;
    }

    std::shared_ptr<Widget> self_;
    Widget* parent_ = nullptr;
    std::vector<std::shared_ptr<Widget>> children_;
    bool destroyed_ = false;
};

// Whether an id names a class the factory creates (301 to 312, 334, 335).
bool IsWidgetTypeId(std::uint16_t type);

// ---- event dispatch -----------------------------------------------------------------------------
// Pushes the extra arguments of an event after the widget and returns their count.
using EventArgs = std::function<int(lua_State*)>;
// The widget's handler for `event`: the binding by name, else the binding by function.
// True when a handler was called (whatever its outcome).
bool TriggerEvent(Widget* widget, WidgetEvent event, const EventArgs& args = {});
// Both bindings; true when a handler was called and did not return false.
bool TriggerEventComplete(Widget* widget, WidgetEvent event, const EventArgs& args = {});
// As TriggerEvent, with the handler's results left in `result` for the caller.
bool TriggerEventRes(Widget* widget, WidgetEvent event, lua::CallResult& result, const EventArgs& args = {});
// One binding by name: obj[func](obj, widget, args...) of the widget's window object.
bool TriggerEvent(Widget* widget, const WidgetLuaEvent& binding, lua::CallResult& result, const EventArgs& args);
// One binding by function: function(widget, args...).
bool TriggerEventEx(Widget* widget, const WidgetLuaEventEx& binding, lua::CallResult& result, const EventArgs& args);
// A new Lua sequence of AnyVar values, one copy of each value of the list, in order.
lua::LuaRef YQAnyListToLuaTable(const std::vector<YQAny>& list, lua_State* L);
// The call ended well and its first result is the boolean false.
bool IsFalseResult(const lua::CallResult& result);
// Calls the function below `nargs` arguments on the state's stack through the state's
// "__callSafely" (when it has one), under its message handler.
lua::CallResult CallSafely(LuaState& state, int nargs);

// The widget classes in their least form: identity, whether they hold children and the
// style metrics of their type. Each grows in place with its own behaviour.

// A top-level window in its least form: a name, whether it shows, and the script that
// drives it. A window whose script object sets "serverRpc" to true has a server half:
// its open, visibility and close requests and its `RPC` calls are queued in the UI,
// which the client sends to its server.
class Window : public Widget, public std::enable_shared_from_this<Window> {
public:
    static constexpr std::uint16_t kTypeId = 302;
    Window() = default;
    Window(UI* ownerUi, Widget* parent) : Widget(ownerUi, parent) {}
    ~Window() override;
    std::uint16_t GetType() const override { return 302; }
    UIFrame* GetContentFrame() override { return &frame; }
    float GetDefaultRounding(const UIStyle& style) const override { return style.RoundingWindow; }

    // Windows kept below all others; setting it clears stayOnTop (and the other way).
    void SetStayOnBottom(bool on) {
        stayOnBottom = on;
        if (on)
            stayOnTop = false;
    }
    void SetStayOnTop(bool on) {
        stayOnTop = on;
        if (on)
            stayOnBottom = false;
    }

    // The link's asset becomes the window's script; a new asset runs "Init" again.
    void SetLuaFile(AssetLink link);
    // Runs the script's file again (same asset, so "Init" does not run again).
    void ReloadLuaFile() { SetLuaFile(luaFile); }
    // Runs the script and keeps the table it returns as the window's object.
    void LoadLuaObject();
    // Once until ResetLua: sets onServer/onClient, installs `RPC` and queues the open
    // request when the object asks for a server half, then calls "Start".
    void LuaStart();
    // The per-frame step of a visible window: starts the script, calls "Update".
    void Update();
    // Drops the script object (its state is about to close or be replaced). A window
    // whose server half is open queues its close first, so the server does not keep a
    // half the client no longer has.
    void ResetLua();
    void QueueRemoteOpen();
    void QueueRemoteVisibility();
    // Queues the close of the server half (before the window goes).
    void OnDestroyed();
    // Whether the object asks for a server half ("serverRpc" is the boolean true).
    bool WantsServerHalf() const;
    // The callable field `name` of the window's script object (a function, or a value
    // whose metatable has __call), or an empty reference. A raising __index is the
    // script's error: nothing is found. With `searchOwner`, a popup without a script
    // object looks in its owner's, up the chain of owners; `where` receives the window
    // whose object holds the function.
    lua::LuaRef FindLuaFunction(const std::string& name, bool searchOwner = false,
                                const Window** where = nullptr) const;
    // A popup: the window it was opened from.
    bool IsPopup() const { return popupOwner != nullptr; }
    // Calls obj[name](obj, args...) through the state's safe call; false when the
    // object has no such function.
    bool CallLuaFunction(const std::string& name, const std::vector<lua::LuaRef>& args);

    Guid remoteGuid;
    AssetLink luaFile;
    lua::LuaRef obj;
    // The window that opened this one as a popup (null: no popup).
    std::shared_ptr<Window> popupOwner;
    // Look and behaviour. Nothing draws windows yet: these are the values a renderer
    // and the input routing would read.
    bool header = true;
    bool stayOnTop = false;
    bool stayOnBottom = false;
    bool resizable = true;
    bool noInput = false;
    bool enableShadow = true;
    float padding = 4.0f;
    std::string borders = "lrtb"; // letters l, r, t, b; empty for none
    std::array<std::uint8_t, 4> color{40, 40, 40, 255}; // RGBA; alpha 0 is fully transparent
    UIRelativeTo relativeTo = UIRelativeTo::Viewport;
    // Set when the contents changed since the last draw list was built.
    bool dirty = true;
    // Set when a paint transform of a frame changed since the last composition.
    bool transformDirty = true;
    bool createdByScript = false;
    bool luaStarted = false;
    bool initDone = false;
    bool updatedThisFrame = false;
    bool remoteVisible = false;
    bool remoteOpen = false;
    double updateSeconds = 0.0;
    UI* ui = nullptr;
};
class Checkbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 305;
    using Widget::Widget;
    std::uint16_t GetType() const override { return kTypeId; }
};
class Inputbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 306;
    using Widget::Widget;
    std::uint16_t GetType() const override { return kTypeId; }
    TVector2<float> GetDefaultPadding(const UIStyle& style) const override { return style.PaddingInputbox; }
    float GetDefaultRounding(const UIStyle& style) const override { return style.RoundingInputbox; }
};
// A text effect's setting as a label keeps it: a plain copy of the script's value
// (no reference into a Lua state), so it outlives the script that set it. Tables are
// copied entry by entry, keys and values alike.
struct LabelEffectValue {
    enum class Kind : std::uint8_t { Nil, Boolean, Number, String, Color, Vec2, Vec3, Vec4, Table };
    Kind kind = Kind::Nil;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::array<float, 4> vec{0, 0, 0, 0};
    std::vector<LabelEffectValue> keys;   // tables: entry i is keys[i] = values[i]
    std::vector<LabelEffectValue> values;
    bool operator==(const LabelEffectValue&) const = default;
};

// The text widget. Its text, font and look live in its frame's text; the effects a
// script sets are kept here as plain copies.
class Label : public Widget {
public:
    // A copied effect value may hold at most this many values (tables, their keys and
    // values counted) and this many bytes of text, nested at most kMaxEffectDepth deep.
    static constexpr std::size_t kMaxEffectValues = 4096;
    static constexpr std::size_t kMaxEffectTextBytes = 64 * 1024;
    static constexpr int kMaxEffectDepth = 8;

    static constexpr std::uint16_t kTypeId = 307;
    Label() { InitLabel(); }
    Label(UI* ui, Widget* parent) : Widget(ui, parent) { InitLabel(); }
    // The label's text record (made with the label).
    UIText& Text() { return *frame.GetTextObject(); }
    const UIText& Text() const { return *frame.GetTextObject(); }
    std::uint16_t GetType() const override { return 307; }
    // Whether `name` names a text effect: "bevel", "melt", "glitch", "bend", "twist",
    // "wave", "gradient", "layers" and the families "reveal..." and "pattern...".
    static bool IsEffectName(std::string_view name);
    // Sets an effect from the Lua value at `index` (copied); nil removes it. Throws
    // lua::LuaErrorText for a value that is no plain value (functions, threads, other
    // userdata) or is too large or too deep.
    void SetEffectFromLua(const std::string& name, lua_State* L, int index);

    bool fontItalic = false;
    std::map<std::string, LabelEffectValue> effects;

private:
    void InitLabel() {
        frame.SizeTypeX = frame.SizeTypeY = UISizeType::ByContent;
        frame.EnsureText();
    }
};
class Vectorbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 308;
    using Widget::Widget;
    std::uint16_t GetType() const override { return kTypeId; }
    UIFrame* GetContentFrame() override { return &frame; }
    bool HasPrivateChildren() const override { return true; }
    TVector2<float> GetDefaultPadding(const UIStyle& style) const override { return style.PaddingVectorbox; }
};
class Slider : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 309;
    using Widget::Widget;
    std::uint16_t GetType() const override { return kTypeId; }
};
class Selectbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 310;
    using Widget::Widget;
    std::uint16_t GetType() const override { return kTypeId; }
};
class Colorbox : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 311;
    using Widget::Widget;
    std::uint16_t GetType() const override { return kTypeId; }
};
class Graph : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 335;
    using Widget::Widget;
    std::uint16_t GetType() const override { return kTypeId; }
    void ApplyLook() override {}
};

class UIKeyDown {};
class UIKeyUp {};
class UIKey {};
class UINoValue {};
class UISize {};

// A colour as bytes: each component × 255, truncated, low 8 bits kept; a component no
// integer can hold (NaN, infinite, huge) gives 0.
Colori ColorBytes(const std::array<float, 4>& rgba);


// An open, close or visibility request of a window's server half.
struct RemoteWindowRequest {
    enum Kind : std::uint8_t { Open = 0, Close = 1, Visibility = 2 };
    std::uint8_t kind = Open;
    Guid window;
    AssetLink luaFile;
    bool visible = true;
};

// One remote call of a window half: the window, the function and its argument bytes.
struct MUIRpcRecord {
    Guid window;
    std::string function;
    std::string arguments;
};

// The UI system as scripts see it, and the client's UI manager. The manager keeps its
// flags, its top-level windows and their remote halves' queues: the widget tree, fonts
// and drawing join this class in place.
class UI {
public:
    // Windows scripts may have at once; more is a script error.
    static constexpr std::size_t kMaxWindows = 1024;
    // Remote calls waiting for the send pass; more are dropped with a warning (a
    // script calling RPC in a loop while no server listens would grow them for ever).
    static constexpr std::size_t kMaxQueuedRpcs = 4096;
    static constexpr std::size_t kMaxQueuedRpcBytes = 16u << 20;

    UI() = default;
    explicit UI(LuaState* luaState) : luaState_(luaState) {}
    ~UI();
    UI(const UI&) = delete;
    UI& operator=(const UI&) = delete;

    // Registers the UI's types, then its fourteen enums, with the type registry.
    // Called once by the program's type registration; throws "YQTypeRegType: ..."
    // when an id is taken already.
    static void RegisterTypes();
    // In a client state: the global UI table (class UI), the UINoValue class and the
    // UI's enum tables, each class with its documentation record. Nothing otherwise.
    static void LuaReg(lua_State* L, bool client);

    // Start-up: the style into its configuration, then fonts and atlas (false, logged,
    // when the atlas asset is missing). The app-data folder is kept.
    bool Init(const std::string& appDataFolder);

    // ---- fonts, glyphs and style -----------------------------------------------------------
    enum FontKind { FontRegular = 0, FontBold = 1, FontGame = 2 };
    // Takes the atlas, fills the three fonts from it and keeps its "solid" and "framehl"
    // glyphs. A null atlas leaves the fonts empty.
    void SetAtlas(std::shared_ptr<Atlas> atlas);
    // Gets the atlas asset by its built-in id and takes it; false, with "Failed to get
    // atlas resource for UI.", when it is missing or no atlas.
    bool LoadFontsAndAtlas();
    const Atlas* GetAtlas() const { return atlas_.get(); }
    const UIGlyph* GetGlyph(const std::string& name) const;
    // The font of a kind, or null before an atlas gave it glyphs.
    const UIFont* GetFont(FontKind kind) const;
    const UIGlyph* GetSolidGlyph() const { return solidGlyph_; }
    // The configured style (scripts change it through its configuration) and the
    // scaled one (its metric pairs times the UI scale).
    UIStyle& GetStyle() { return style_; }
    const UIStyle& GetScaledStyle() const { return scaledStyle_; }
    // Applies a changed style configuration and the current scale; true when it did.
    bool ApplyStyleIfChanged();
    void PostInit() { postInitDone_ = true; }
    // Creates the "UI Dock Space" window when missing.
    void EnsureDockSpace() { hasDockSpace_ = true; }
    bool HasDockSpace() const { return hasDockSpace_; }
    // The frame update with the window size.
    void Update(int width, int height);
    void SetDisplayScale(float scale) { displayScale_ = scale; }
    void SetViewportRect(float left, float top, float right, float bottom) {
        viewport_[0] = left, viewport_[1] = top, viewport_[2] = right, viewport_[3] = bottom;
    }
    void SetAdaptiveScale(bool on) { adaptiveScale_ = on; }
    void SetUseDisplayScale(bool on) { useDisplayScale_ = on; }
    void SetUserUIScale(float scale) { userScale_ = scale; }
    bool GetAdaptiveScale() const { return adaptiveScale_; }
    bool GetUseDisplayScale() const { return useDisplayScale_; }
    float GetUserUIScale() const { return userScale_; }
    float GetDisplayScale() const { return displayScale_; }
    // Destroys every window and drops every widget reference, capture and drag.
    void Shutdown();
    // Hides drag tooltips, drops hover, focus and drag references.
    // ---- input ----------------------------------------------------------------------
    // The UI's input-active flag: clearing it also clears focus and hides the windows
    // that belong to an owner.
    void SetInputActive(bool on) { inputActive_ = on; }
    bool IsInputActive() const { return inputActive_; }
    // Whether the UI used a platform event. No window draws widgets yet, so nothing
    // under the pointer or in focus can use one: every event is the game's.
    bool HandleEvent(std::uint32_t eventType) {
        (void)eventType;
        return false;
    }
    // The widget the primary button went down on (its press and cancel wait for it).
    void SetPressedWidget(std::shared_ptr<Widget> w) { pressedWidget_ = std::move(w); }
    const std::shared_ptr<Widget>& GetPressedWidget() const { return pressedWidget_; }
    // Drops every reference the UI holds to a widget being torn down.
    void OnWidgetDeleted(const Widget* w) {
        if (pressedWidget_.get() == w)
            pressedWidget_.reset();
    }

    // ---- drag and drop ---------------------------------------------------------------
    // Starts a drag of `payload` (with its items) from `source`; a running drag is
    // replaced, with the error "UI::StartDragNow - Drag already in progress". Every drop
    // target hears of the start.
    void StartDragNow(const std::shared_ptr<Widget>& source, const YQAny& payload, std::vector<YQAny> items);
    // Ends any drag: drop targets hear of the end, the drop target gets its drag leave,
    // source and target are released, and an external drag's payload goes with it.
    void EndDrag();
    // Raises the drag-session event with `active` on every drop target of every window.
    void NotifyDragState(bool active);
    // The preview's name and kind overrides for the drags that follow ("SetDragLabel").
    void SetDragLabel(std::string label, std::string kind);
    // The session; the pointer handling keeps its drop target.
    DragSession& GetDrag() { return drag_; }
    const DragSession& GetDrag() const { return drag_; }
    // The focused widget's type id (0 without focus; 306 is a text input box).
    std::uint16_t GetFocusedWidgetType() const { return 0; }
    void ClearFocus() {}
    void CloseTooltip() {}
    // Whether the UI itself turned relative mouse mode on (a slider drag).
    bool OwnsRelativeMouseMode() const { return false; }
    // Whether the window hosting the game view is shown, focused or under the pointer.
    bool IsDockSpaceVisible() const { return false; }
    bool IsDockSpaceHovered() const { return false; }
    bool IsDockSpaceFocused() const { return false; }

    // Every window drops its script object (the Lua state may close after this).
    void ClearInteractionState();
    // Removes the windows scripts created.
    void DeleteScriptWindows();
    // Each window loads its LuaFile again.
    void ReloadWindowLuaFiles();

    // ---- windows ------------------------------------------------------------------------
    // A new visible top-level window of that name, with a fresh remote id. Null when
    // kMaxWindows windows exist already.
    std::shared_ptr<Window> CreateWindow(const std::string& name);
    // A window running the script of the LuaFile asset.
    std::shared_ptr<Window> CreateWindowFromLuaFile(const AssetLink& luaFile);
    // Queues the close of its server half and removes the window.
    void DestroyWindow(const std::shared_ptr<Window>& window);
    void ShowWindow(const std::shared_ptr<Window>& window) { window->visible = true; }
    // Shows the window (focus: it would take keyboard focus; the least UI has none)
    // and, with restack, re-sorts the window stack for it.
    void ShowWindow(const std::shared_ptr<Window>& window, bool focus, bool restack);
    // Re-sorts the window stack for one window by its stayOnTop / stayOnBottom flags:
    // stay-on-bottom windows come first (drawn under the others), stay-on-top last.
    void RestackWindow(const std::shared_ptr<Window>& window);
    // Bottom first.
    const std::vector<std::shared_ptr<Window>>& GetWindowStack() const { return stack_; }
    // The view panel of the dock space in window pixels (left, top, right, bottom); all
    // zero when there is no dock space or it shows no view.
    std::array<std::int32_t, 4> GetViewPanelRect() const;
    // The UI's current scale factor (UI units to window pixels): the user's scale, times
    // the display's when it is used. Never 0, negative or not finite (1 then).
    float GetScale() const;
    void HideWindow(const std::shared_ptr<Window>& window) { window->visible = false; }
    std::shared_ptr<Window> FindWindow(const std::string& name) const;
    std::shared_ptr<Window> FindRemoteWindow(const Guid& id) const;
    const std::vector<std::shared_ptr<Window>>& GetWindows() const { return windows_; }

    // ---- remote windows -------------------------------------------------------------------
    void QueueRemoteWindowRequest(RemoteWindowRequest request);
    std::vector<RemoteWindowRequest> TakeRemoteWindowRequests();
    // False (and a warning once per burst) when the queue is full.
    bool QueueServerRpc(MUIRpcRecord record);
    std::vector<MUIRpcRecord> TakeRemoteRpcs();
    // A call from the server half: obj[function](obj, args...) of the window with that
    // remote id. Unknown windows and names that are not functions are ignored; bad
    // argument bytes throw std::runtime_error (the message handling logs it).
    void ReceiveRemoteRpc(const Guid& window, const std::string& function, const std::string& arguments);
    // Every window queues its open request again (the server lost its halves).
    void ResendRemoteWindows();
    // Adds the UI's entries to a statistics table (name to value).
    void AddStats(std::map<std::string, double>& stats) const;

    bool IsInitialized() const { return initialized_; }
    bool IsShutDown() const { return shutDown_; }
    std::uint64_t GetFrameCount() const { return frames_; }
    unsigned GetInteractionClears() const { return interactionClears_; }
    unsigned GetScriptWindowDeletes() const { return scriptWindowDeletes_; }
    unsigned GetWindowReloads() const { return windowReloads_; }
    LuaState* GetLuaState() const { return luaState_; }

private:
    LuaState* luaState_ = nullptr;
    std::string appDataFolder_;
    bool initialized_ = false;
    bool postInitDone_ = false;
    bool hasDockSpace_ = false;
    bool shutDown_ = false;
    bool adaptiveScale_ = false;
    bool useDisplayScale_ = true;
    float userScale_ = 1.0f;
    float displayScale_ = 1.0f;
    float viewport_[4] = {0, 0, 0, 0};
    int width_ = 0, height_ = 0;
    std::uint64_t frames_ = 0;
    unsigned interactionClears_ = 0;
    unsigned scriptWindowDeletes_ = 0;
    unsigned windowReloads_ = 0;
    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<std::shared_ptr<Window>> stack_;
    std::vector<RemoteWindowRequest> remoteRequests_;
    std::vector<MUIRpcRecord> remoteRpcs_;
    std::size_t remoteRpcBytes_ = 0;
    bool rpcDropWarned_ = false;
    bool inputActive_ = false;
    std::shared_ptr<Atlas> atlas_;
    std::shared_ptr<Widget> pressedWidget_;
    DragSession drag_;
    UIFont fonts_[3] = {UIFont(false, 40, "Inter", L"DevOnly/NewUI/Fonts/Inter_24pt-Regular.ttf"),
                        UIFont(true, 40, "InterB", L"DevOnly/NewUI/Fonts/Inter_24pt-Bold.ttf"),
                        UIFont(false, 40, "Game", L"DevOnly/NewUI/Fonts/Sui Generis Rg.otf")};
    const UIGlyph* solidGlyph_ = nullptr;
    const UIGlyph* frameHighlightGlyph_ = nullptr;
    UIStyle style_;
    UIStyle scaledStyle_;
};

} // namespace yq::ui

// The UI types a variant value holds by typed access.
namespace yq {
YQ_NATIVE_TYPE(ui::Widget, 300);
YQ_NATIVE_TYPE(ui::Button, 301);
YQ_NATIVE_TYPE(ui::Window, 302);
YQ_NATIVE_TYPE(ui::Panel, 303);
YQ_NATIVE_TYPE(ui::Header, 304);
YQ_NATIVE_TYPE(ui::Checkbox, 305);
YQ_NATIVE_TYPE(ui::Inputbox, 306);
YQ_NATIVE_TYPE(ui::Label, 307);
YQ_NATIVE_TYPE(ui::Vectorbox, 308);
YQ_NATIVE_TYPE(ui::Slider, 309);
YQ_NATIVE_TYPE(ui::Selectbox, 310);
YQ_NATIVE_TYPE(ui::Colorbox, 311);
YQ_NATIVE_TYPE(ui::ButtonPanel, 312);
YQ_NATIVE_TYPE(ui::WidgetLuaEvent, 326);
YQ_NATIVE_TYPE(ui::Separator, 334);
YQ_NATIVE_TYPE(ui::Graph, 335);
} // namespace yq

// The widget classes with files of their own.
#include "MUI/UIButton.h"
#include "MUI/UIButtonPanel.h"
#include "MUI/UIHeader.h"
#include "MUI/UIPanel.h"
#include "MUI/UISeparator.h"
