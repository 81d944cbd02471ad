#pragma once
// The UI's registered classes and values. Each class starts as the least the type
// registry needs (a default-constructible object behind a shared handle); the UI
// library grows them in place.

#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"
#include "Core/Script/LuaRef.h"
#include "Core/System/SDLPointer.h"
#include "Core/YQAny.h"
#include "MUI/UIAtlas.h"
#include "MUI/UIDrag.h"
#include "MUI/UIOverlays.h"
#include "MUI/UIEnums.h"
#include "MUI/UIFrame.h"
#include "MUI/UIScrollArea.h"
#include "MUI/UIStyle.h"
#include "MUI/UIText.h"
#include "MUI/UIWindowDraw.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace yq {
struct MemoryReport;
template <class T>
class LuaClass;
namespace sdl {
union Event;
}
class Asset;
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

// The widgets that exist, each once. Every widget joins it when it is made and leaves it
// when it goes: a slot each, found again through the widget's own note of it, so a tree of
// tens of thousands of widgets joins and leaves without an allocation or a hash per widget.
class LiveWidgetSet {
public:
    std::size_t size() const { return live_; }
    // 1 when `w` is alive, else 0. Compares addresses only (a freed address may be asked);
    // a walk of the set, for checks.
    std::size_t count(const Widget* w) const;
    // The live widgets, in no particular order.
    std::vector<Widget*> Snapshot() const;

private:
    friend class Widget;
    void Insert(Widget* w);
    void Erase(Widget* w);
    std::vector<Widget*> slots_; // null where a widget left
    std::vector<std::uint32_t> free_;
    std::size_t live_ = 0;
};

// The base of every widget: its frame, its place in the tree (a window at its top), its
// look and its event bindings. Children are owned by their parent; a widget created by
// a creating operation (AddChild, AddByType, UI::CreateWindow) also holds a self link
// that keeps it alive until Destroy, so one of its own operations can run script code
// that drops every outside reference. The frame tree mirrors the widget tree: a
// child's frame sits in the children of its parent's content frame, at the child's
// index.
class Widget {
    // The tree links come first, beside the vtable pointer: a teardown's walk reads only
    // these of each widget (and its vtable) until it releases them, so on a large tree it
    // fetches two cache lines a widget instead of the whole object twice.
    std::shared_ptr<Widget> self_;
    Widget* parent_ = nullptr;
    // Kept by every change of the tree, so that the marks, the owner window and the UI
    // are known without a walk up: the levels above, the top of the tree, the nearest
    // window among the widget and its ancestors, and the nearest composite above it.
    int depth_ = 0;
    bool destroyed_ = false;
    // Set by the window's constructors: the dirty marks walk up asking it of every
    // ancestor, and each typed key marks.
    bool isWindow_ = false;
    // Set by the button panel's constructor (GetType() 312): the hover's climb asks it of
    // every ancestor without a virtual call.
    bool isButtonPanel_ = false;
    bool mayHoldWindows_ = false;
    std::uint32_t liveSlot_ = 0; // the widget's slot in the live set
    // The number of the UI that keeps this widget as its hovered one by address
    // (UI::hoveredPtr_), 0 for none; in the head's padding, which the hover reads anyway.
    // Written by that UI on a hover change; the teardown (which drops the self link that
    // keeps the widget alive) and ~Widget hand it back, and ~UI clears it.
    std::uint32_t hoverMark_ = 0;
    Widget* root_ = this;
    Widget* window_ = nullptr;
    Widget* composite_ = nullptr;
    std::vector<std::shared_ptr<Widget>> children_;

public:
    // The widget this one links to (a teardown drops it with the self link).
    std::shared_ptr<Widget> linkWidget;

    // A script's text layers and the properties one Set call takes, at most.
    static constexpr std::size_t kMaxTextLayers = 256;
    static constexpr std::size_t kMaxSetProperties = 4096;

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
    // Tears children down from one end (the first child first, or with `fromBack` the
    // last), in the order RemoveChild of the child at that end again and again would,
    // until `most` went, or one is met that was torn down before, names another parent or
    // may run code of its own (TearDownMayRunHooks), or a teardown changed the list; then
    // the ones torn down leave both lists in one pass each. `countBeforeLast`: the children
    // not torn down when the last one's teardown began (the count the one-by-one way had).
    struct ChildRemoval {
        std::size_t removed = 0;
        std::size_t countBeforeLast = 0;
    };
    ChildRemoval RemoveChildrenInTurn(std::size_t most, bool fromBack = false);
    // Whether code other than the tree's own may run while the widget's subtree is torn
    // down: a widget whose class has its own part of the teardown, or a link to a widget
    // no parent lists (the link may be its last reference, whose release tears that
    // widget's subtree down too).
    bool TearDownMayRunHooks() const;
    // Takes a child out of both lists without destroying it; false when it is no child.
    bool DetachChild(Widget* child);
    // Inserts `child` after `after` (first with none); false when `after` is no child or
    // when the child's subtree would nest past the nesting limit here.
    bool InsertChildAfter(const std::shared_ptr<Widget>& child, Widget* after);
    // ---- nesting ---------------------------------------------------------------------------
    // A widget sits at most kYQMaxNesting levels below the top of its tree; the parts a
    // composite widget makes for itself may sit one level further (kMaxWidgetDepth), so
    // that a composite placed at the limit is whole. Every walk of a tree is bounded by it.
    static constexpr int kMaxWidgetDepth = kYQMaxNesting + 1;
    // The levels above the widget (0 for the top of a tree).
    int GetDepth() const { return depth_; }
    // The levels below the widget (0 for a leaf; a composite's parts do not count): a walk
    // of its subtree.
    int GetSubtreeHeight() const;
    // Whether `subtree` (a widget and everything below it) may become a child here.
    bool CanNestHere(const Widget& subtree) const;
    // Whether a new child may be made here (false once the widget sits at the limit).
    bool CanAddChild() const { return HasPrivateChildren() || depth_ < kYQMaxNesting; }
    // The text of the error a script's call past the limit raises, after its name.
    static std::string NestingLimitText(const char* call);
    // Tears the widget and its subtree down: the UI forgets it, the self and linked references
    // go, every child not yet destroyed is marked and destroyed in turn (in child order, parents
    // first, whatever the depth); each one's own part (OnTearDown) runs before any is released.
    void Destroy();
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
    bool IsButtonPanel() const { return isButtonPanel_; }
    // The nearest ancestor with private children (the walk up its parents finds the same).
    Widget* FindCompositeAncestor() const { return composite_; }
    bool HasCompositeAncestor() const { return composite_ != nullptr; }
    bool IsVisible() const { return visible; }
    bool IsVisibleInTree() const;
    bool IsEnabledInTree() const;
    void ClearSelection();
    void CollectSelected(std::vector<std::shared_ptr<Widget>>& out);
    // The widgets that exist, attached or not (the UI releases their script references
    // when its state closes).
    static const LiveWidgetSet& GetLiveWidgets();
    // Whether a window was ever placed somewhere below this widget.
    bool MayHoldWindows() const { return mayHoldWindows_; }

    // ---- state and marks ---------------------------------------------------------------------
    // A change marks the owning window for a redraw.
    void SetVisible(bool on);
    // The editor draws the selection mark: a change redraws the window.
    void SetSelected(bool on);
    // Marks every window from here up changed (laid out again, their draw lists rebuilt).
    void MarkDirty();
    // Marks every window from here up for a new draw list alone: a change of look that
    // moves and sizes nothing.
    void MarkPaintDirty();
    // Marks the owning windows' paint transforms changed (they compose again).
    void MarkTransformDirty();
    // The frame that lays out the children; null for a widget that holds none.
    virtual UIFrame* GetContentFrame() { return nullptr; }
    // Whether the children are the widget's own parts (a composite widget). A stored
    // flag: every value change (each typed key) asks it of every ancestor.
    bool HasPrivateChildren() const { return privateChildren_; }
    // The scroll area over the widget's frame while it scrolls (windows and panels).
    virtual class UIScrollArea* GetScrollArea() const { return nullptr; }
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
    // The padding and margin of the widget's frames in the default mode. A class that
    // gives others sets ownLayoutDefaults_ in its constructors: the layout asks only those
    // (a virtual call for every frame of every pass otherwise).
    virtual TVector2<float> GetDefaultPadding(const UIStyle& style) const { return style.Padding; }
    virtual TVector2<float> GetDefaultMargin(const UIStyle& style) const { return style.Margin; }
    bool HasOwnLayoutDefaults() const { return ownLayoutDefaults_; }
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
    // The pointer entered or left one of the widget's frames (the base passes it to the
    // scroll area, whose thumbs light up).
    virtual void OnHoverFrame(UIFrame* f);
    virtual void OnHoverFrameEnd(UIFrame* f);
    virtual void OnFocus() {}
    virtual void OnFocusEnd() {}
    virtual void OnPressStart(UIFrame*, TVector2<float>, std::uint8_t) {}
    virtual void OnPressCancel() {}
    virtual void OnPress(UIFrame*, TVector2<float>) {}
    virtual void OnRightPress(UIFrame*, TVector2<float>) {}
    virtual void OnMouseMove(UIFrame*, TVector2<float>) {}
    virtual void OnKeyDown(std::uint32_t) {}
    virtual void OnKeyUp(std::uint32_t) {}
    virtual void OnTextInput(std::string_view) {}
    // A wheel step in pixels over the widget (over `frame`); true when it was used. The
    // base scrolls the widget's scroll area when it has one.
    virtual bool OnMouseWheel(UIFrame* frame, TVector2<float> delta);
    virtual void OnDragStart() {}
    virtual void OnDragOver(TVector2<float>) {}
    virtual void OnDragLeave() {}
    virtual void OnDrop(TVector2<float>) {}
    // Before each size pass measures one of the widget's shown frames, in every stage
    // (`firstStage` in the first; the frame's pixel fields still hold what the stage
    // before left, the last layout's in the first stage); true when it did something (it
    // may change the inputs of the frames below that one, which the pass has not
    // measured yet). Asked only of widgets whose class marks that it has such a hook
    // (layoutHook_: the size pass made a virtual call for every frame otherwise).
    virtual bool OnLayout(UIFrame&, bool /*firstStage*/) { return false; }
    bool HasLayoutHook() const { return layoutHook_; }
    // After the layout sized one of the widget's frames (before the last stage places
    // the frames): parts that follow the laid-out size (a slider's thumb, a switch's
    // knob) are set from it. True when a part moved or changed size (the last stage then
    // runs). Asked only of frames whose LaidOutHook the widget set.
    virtual bool OnFrameLaidOut(UIFrame&) { return false; }
    // Adds the assets the widget draws with (nothing in the base).
    virtual void CollectAssets(AssetLinkSet&) const {}
    // The texture asset drawn over one of the widget's frames, inside its padding (a
    // panel's over its own frame); null for none.
    virtual UIFrameTexture* GetImageBinding(const UIFrame&) const { return nullptr; }
    // A drag started (true) or ended (false) somewhere in the UI; drop targets only.
    virtual void OnDragSession(bool) {}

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
    // FireHover and FireHoverEnd for a caller that holds the widget through the call in a reference no
    // handler can reset: the raise takes no hold of its own for it.
    void FireHoverHeld();
    void FireHoverEndHeld();
    void FireFocus();
    void FireFocusEnd();
    void FirePressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks);
    void FirePressCancel();
    void FirePress(UIFrame* f, TVector2<float> pos);
    void FireRightPress(UIFrame* f, TVector2<float> pos);
    void FireMouseMove(UIFrame* f, TVector2<float> pos);
    void FireKeyDown(std::uint32_t key, const std::string& keyName);
    void FireKeyUp(std::uint32_t key, const std::string& keyName);
    void FireTextInput(std::string_view text) { OnTextInput(text); }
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
    bool FireValueChange();
    // The same, told whether the widget has a handler for it. A composite takes its
    // parts' values here, handler or not; a report (NotifyValueChange) calls it without a
    // handler only for a composite.
    virtual bool ReportValueChange(bool handled);
    // Raises OnValueCommit with the value and the value at the last commit or gesture start.
    virtual void FireValueCommit();
    // The widget and each composite around it report the change (or commit). Inline: a
    // widget with no binding, no parts and no composite around it (a plain box, each
    // typed key) has nobody to tell.
    bool NotifyValueChange() {
        if (luaEvents.empty() && luaEventsEx.empty() && !privateChildren_ && composite_ == nullptr)
            return false;
        return NotifyValueChangeToAll();
    }
    void NotifyValueCommit();
    // The value change a Lua caller asks for: raises "Object is destroyed" (a Lua error
    // through the binding layer) on a widget that was torn down, else FireValueChange.
    bool TriggerValueChange();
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
    // The same for the widget as its self link holds it (nil without one), on the state's
    // main thread L, where the caller made room for four values. A widget with a self
    // link keeps the object it pushed here until its
    // teardown (or the state's close): the object of a live widget is pushed again from
    // the widget without a look in the table of objects, and goes with its widget.
    static void PushHeldLuaObj(Widget* widget, lua_State* L);
    // The number the next widget's first Lua object takes as its key in the tables of
    // objects; returns the one it replaces. Numbers are never given twice unless this
    // sets them back (for checks that reach the last numbers, after which widgets are
    // keyed by their addresses).
    static std::uint64_t SetNextLuaObjNumber(std::uint64_t next);
    // The widget a Lua value of any widget class holds, or null.
    static Widget* GetWidgetFromLuaObj(lua_State* L, int index);
    // The "Widget" class with the members every widget class shares (its rows, which
    // the widget classes also list in their records).
    static void RegisterLua(lua_State* L);
    static void LuaRows(LuaClass<Widget>& cls);
    // A pair from a Vec2, a Vec2i or a number (both components); anything else raises
    // "Widget: '<member>' expects a Vec2 or number".
    static TVector2<float> LuaToVec2(lua_State* L, int index, const char* member);
    // Modes written as text or numbers (a number keeps the low byte of its integer).
    static std::uint8_t ParsePosType(lua_State* L, int index);
    static std::uint8_t ParseSizeType(lua_State* L, int index);
    static std::uint8_t ParsePropertyMode(lua_State* L, int index);
    // The "sizing" shorthand: one mode for both axes, or "x, y".
    void SetSizingFromLua(lua_State* L, int index);
    // The reveal and pattern parts of the text effects (nothing without text).
    void SetTextRevealFromLua(lua_State* L, int index);
    void SetTextPatternFromLua(lua_State* L, int index);
    // Binds an event given by its name ("OnPress" ...); an unknown name raises
    // "Widget:SetEvent: invalid event type".
    void SetEventByName(const std::string& eventName, const std::string& func);
    // Assigns each key of the table at `table` to the widget's Lua object at `self`.
    void SetPropertiesFromLua(lua_State* L, int self, int table);
    // self[key] = value as a script's assignment, its setter run protected: the setter's
    // error comes back as a lua::LuaErrorText with its text. The stack is left as it was.
    static void AssignFromLua(lua_State* L, int self, int key, int value);
    // A change marks the window, then the frame's background takes the colour.
    void SetBgColor(Colori c);
    // The padding with the Override mode (a window's goes to its content frame).
    virtual void SetPaddingPx(TVector2<float> v);
    // The frame the padding members read and write (a window's content frame).
    virtual UIFrame& GetPaddingFrame() { return frame; }
    const UIFrame& GetPaddingFrame() const { return const_cast<Widget*>(this)->GetPaddingFrame(); }
    // The vertical sizing mode and the padding mode of the widget's frame (the padding
    // frame's); a compound widget passes them on to its parts (a vector box's inputs
    // follow its height).
    virtual void SetSizeTypeY(UISizeType t);
    virtual void SetPaddingMode(UIPropertyMode m);

    std::string name;
    std::int32_t id = 0;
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

protected:
    // Set by the constructors of classes with their own default padding or margin, and
    // of classes whose OnLayout may act. Next to the frame with `visible`: the size
    // pass reads them of every frame it visits.
    bool ownLayoutDefaults_ = false;
    bool layoutHook_ = false;

public:
    // Next to the frame: a hit test or layout pass reads both of every frame it visits.
    bool visible = true;
    bool enabled = true;
    UIFrame frame;

protected:
    // Where a new child goes (-1: refused).
    std::ptrdiff_t InsertionIndex(Widget* relativeTo, bool before);
    // Sets the self link and puts the child into both lists at `index`.
    void Place(const std::shared_ptr<Widget>& child, std::size_t index);
    // Set by the constructors of composite widgets, whose children are their parts
    // (before the first part: the parts' composite links read it as they are placed).
    bool privateChildren_ = false;
    // The widget's own part of the teardown, before the UI forgets it and the subtree goes.
    // A class whose part may run code that looks at the tree (a script's, a hook's) sets
    // tearDownHook_ in its constructors: UI::DeleteWidgets takes a child with such a widget
    // in its subtree out alone, the lists as they were. The others go many at a time, their
    // parent's lists settled once at the end (a window's part only tells the UI and queues
    // the server's close: it reads no list).
    virtual void OnTearDown() {}
    bool tearDownHook_ = false;

private:
    // NotifyValueChange for a widget someone may hear.
    bool NotifyValueChangeToAll();
    // Each window from `nearest` up: the nearest windows only, never the widgets between them.
    template <class F>
    static void ForWindowsUp(Widget* nearest, F mark);

    UIFrame& ChildFrameHolder() {
        UIFrame* f = GetContentFrame();
        return f != nullptr ? *f : frame;
    }

    // Sets mayHoldWindows_ (set on every ancestor of a nested window when it is placed,
    // never cleared): the frame update visits only subtrees that may hold windows.
    void NoteWindowBelow();
    // Sets depth, top, nearest window and nearest composite of the widget and its subtree
    // from its parent.
    void RelinkSubtree();
    // Sets the nearest composite of the widget's subtree below it from the widget's own.
    void RelinkCompositesBelow();
    // The widget leaves its parent (the teardown's walk): it and its subtree lose the
    // composite above it.
    void CutCompositeLink();
    // The composite a child of this widget has.
    Widget* CompositeForChild() { return privateChildren_ ? this : composite_; }
    // Takes the widget out of its tree (it becomes the top of its own).
    void Unlink();
    friend class Window;
    friend class ButtonPanel;
    // The widget's key in every state's table of Lua objects, a number taken at its first
    // object (48 bits: high and low part; 0 until then, when no table holds an object of
    // it, so that push makes one without a look in the table). Declared here, next to
    // privateChildren_, the two parts fill its padding and take no room of their own.
    std::uint16_t luaKeyHigh_ = 0;
    std::uint32_t luaKeyLow_ = 0;
    // The key of the widget's objects, taking its number first if it has none.
    const void* LuaObjKey();
    // The widget's Lua object as PushHeldLuaObj keeps it while the self link lives, with
    // the object pointer and class its header had then (an early finalizer changes them).
    lua::LuaRef heldLuaObj_;
    const void* heldLuaObjPtr_ = nullptr;
    const void* heldLuaObjType_ = nullptr;
    friend class LiveWidgetSet;
    friend class UI;
};

// Inline: each hover's raise asks them of the widget left and the widget entered.
inline Widget* Widget::FindButtonPanelAncestor() const {
    for (Widget* w = parent_; w != nullptr; w = w->parent_)
        if (w->isButtonPanel_)
            return w;
    return nullptr;
}

inline bool Widget::IsEnabledInTree() const {
    for (const Widget* w = this; w != nullptr; w = w->parent_)
        if (!w->enabled)
            return false;
    return true;
}

// The frames of one widget nest a few levels (a window's own frame, its content and its
// scroll area's), so the frame trees of widget trees within the nesting limit stay within
// this bound; the walks over frames stop there only for a tree no widget tree makes.
inline constexpr int kMaxFrameDepth = 8 * (Widget::kMaxWidgetDepth + 1);

// Whether an id names a class the factory creates (301 to 312, 334, 335).
bool IsWidgetTypeId(std::uint16_t type);

// ---- event dispatch -----------------------------------------------------------------------------
// Pushes the extra arguments of an event after the widget and returns their count.
using EventArgs = std::function<int(lua_State*)>;
// The widget's handler for `event`: the binding by name, else the binding by function.
// True when a handler was called (whatever its outcome).
bool TriggerEvent(Widget* widget, WidgetEvent event, const EventArgs& args);
// The same for an event without extra arguments.
bool TriggerEvent(Widget* widget, WidgetEvent event);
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
// The same call with its outcome written into `into` (its values of before dropped).
// `roomMade`: the caller made room for three more values above the arguments.
void CallSafelyInto(LuaState& state, int nargs, lua::CallResult& into, bool roomMade = false);

// The widget classes in their least form: identity, whether they hold children and the
// style metrics of their type. Each grows in place with its own behaviour.

// A window: the top of a widget tree (or a window nested in another tree), the script
// that drives it, its placement against the viewport or the whole window, its stacking
// flags, popup ownership and scrolling. A window whose script object sets "serverRpc"
// to true has a server half: its open, visibility and close requests and its `RPC`
// calls are queued in the UI, which the client sends to its server.
class Window : public Widget, public std::enable_shared_from_this<Window> {
public:
    static constexpr std::uint16_t kTypeId = 302;
    Window();
    Window(UI* ownerUi, Widget* parent);
    ~Window() override;
    std::uint16_t GetType() const override { return 302; }
    // The record a clone goes through (version 7 only; older ones are refused with
    // "Window: unsupported runtime clone format").
    static constexpr std::uint16_t kVersion = 7;
    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    static void RegisterLua(lua_State* L);
    // The scroll area's content frame while the window scrolls, else its own frame.
    UIFrame* GetContentFrame() override;
    float GetDefaultRounding(const UIStyle& style) const override { return style.RoundingWindow; }
    // A top-level window keeps no margin (its place is its edge); a sub-window flows
    // among its siblings with the style's.
    TVector2<float> GetDefaultMargin(const UIStyle& style) const override {
        return GetParent() != nullptr ? style.Margin : TVector2<float>{0.0f, 0.0f};
    }
    // Queues the close of a server half and lets the UI forget the window.
    void OnTearDown() override;

    // ---- the frames: a header row (icon slot, title, close button) over the content ------
    // Shows or hides the header row (the content moves up into its place).
    void SetHeader(bool on);
    bool HasHeader() const { return header; }
    // The header's text.
    void SetTitle(const std::string& text);
    const std::string& GetTitle() const;
    // Kept for menus and tabs; the header's icon slot does not draw it.
    void SetIcon(const std::string& name);
    const std::string& GetIcon() const { return icon; }
    // Takes the close button out of the header (embedded windows have none).
    void HideCloseButton();
    void SetBorders(const std::string& letters);
    void SetEnableShadow(bool on);
    UIFrame* GetHeaderFrame() const { return headerFrame_; }
    UIFrame* GetHeaderTextFrame() const { return headerTextFrame_; }
    UIFrame* GetIconFrame() const { return iconFrame_; }
    UIFrame* GetCloseFrame() const { return closeFrame_; }
    UIFrame* GetCloseIconFrame() const { return closeIconFrame_; }
    // The frame the children's frames sit in while the window does not scroll.
    UIFrame* GetWindowContentFrame() const { return contentFrame_; }
    // Whether a frame is the close button or its icon.
    bool IsCloseFrame(const UIFrame* f) const { return f != nullptr && (f == closeFrame_ || f == closeIconFrame_); }
    // Whether a press on the frame moves the window: the title, the icon slot and what
    // lies in it (not the header's own padding).
    bool IsMoveFrame(const UIFrame* f) const;
    // The frames' glyphs and colours from the UI's style (run when the window joins a UI:
    // glyphs are found through it).
    void ApplyFrameLook();

    // Input hooks: the close button lights up and closes the window, the title moves it,
    // the scroll area takes the rest.
    void OnHoverFrame(UIFrame* f) override;
    void OnHoverFrameEnd(UIFrame* f) override;
    void OnFocus() override;
    void OnFocusEnd() override;
    void OnPressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* f, TVector2<float> pos) override;
    void OnMouseMove(UIFrame* f, TVector2<float> pos) override;
    // The look, then the script object, the header, the scroll area and the children's looks.
    void ApplyLook() override;
    void ApplyStyle() override;
    // The window's own bytes over the widget estimate: its fields (more with a scroll
    // area) and its draw list.
    std::size_t MemoryUsage() const override;
    // The script file of this window and of every window in its tree.
    void CollectAssets(AssetLinkSet& links) const override;
    // The text look goes to the title as well.
    void SetTextColor(Colori color) override;
    void SetFontSize(float size) override;
    void SetFontBold(bool on) override;
    void SetFontName(const std::string& fontName) override;
    void SetTextAlign(TVector2<float> align) override;
    void SetPaddingPx(TVector2<float> v) override;
    // The content frame (the scroll area's while the window scrolls: it takes the padding).
    UIFrame& GetPaddingFrame() override { return *GetContentFrame(); }

    // Windows kept below all others; setting one flag clears the other, and a change
    // re-sorts the window in its UI's stack.
    void SetStayOnBottom(bool on);
    void SetStayOnTop(bool on);
    // A popup is a window some other window opened (it has an owner).
    bool IsPopup() const { return popupOwner != nullptr; }
    // ---- placement ------------------------------------------------------------------------
    // 0 places against the viewport, any other value against the whole window.
    void SetRelativeTo(std::uint8_t value);
    bool IsRelativeToViewport() const { return relativeTo == UIRelativeTo::Viewport; }
    // Centres the window at `percent` of its reference rectangle at the next layout.
    void PlaceAtPercent(TVector2<float> percent);
    // Run by the layout after the window's layout (its size is final then). True when it
    // set a percent position, which the next layout places.
    bool ApplyPlaceAtPercent();
    // Keeps the laid-out place inside the application rectangle; the stored position
    // stays, so a window pushed in by a smaller screen goes back when it grows.
    void ClampToAppRect();
    // The place ClampToAppRect gives the window, without giving it.
    TVector2<float> ClampedToAppRect() const;
    // The clamp after the user dragged the window: the clamped place is stored.
    void ClampPositionToAppRect();
    // A position a script sets: negative values count from the far edge again, also on a
    // window the placement above had marked to take its negative position as it is.
    void SetScriptPos(TVector2<float> pos);
    // The resize edge under a pointer: 0 none, 1 left, 2 right, 3 top, 4 bottom, 5
    // top-left, 6 top-right, 7 bottom-left, 8 bottom-right.
    std::uint8_t HitTestResizeEdge(TVector2<float> p) const;
    // The topmost shown frame under a pointer, or null.
    UIFrame* FindFrameAt(TVector2<float> p);
    // The scale changed: texts lay out again and the window is laid out again.
    void OnScaleChanged();
    // Hides the window (widgets that close their window call it); deleting it is the
    // UI's DestroyWindow, which also closes a server half.
    void Close();
    // ---- scrolling ------------------------------------------------------------------------
    void SetScrollX(bool on);
    void SetScrollY(bool on);
    // Creates, configures or removes the scroll area after the flags.
    void UpdateScroll();
    class UIScrollArea* GetScrollArea() const override { return scrollArea.get(); }
    // After the layout: the scroll area's bars follow the content; true when it ran.
    bool UpdateScrollArea(UIFrame& laidOut);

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
    // The same function pushed on the stack of the state that holds it (returned), or
    // nothing pushed and null.
    lua_State* PushLuaFunction(const std::string& name, bool searchOwner = false,
                               const Window** where = nullptr) const;
    // Calls obj[name](obj, args...) through the state's safe call (obj[name](obj, window,
    // args...) with `withWindow`, as the life-cycle calls are made); false when the object
    // has no such function.
    bool CallLuaFunction(const std::string& name, const std::vector<lua::LuaRef>& args, bool withWindow = false);

    // ---- drawing (UIWindowDraw.cpp) ----------------------------------------------------------
    // Rebuilds the draw list when the window changed (or the UI redraws always); an
    // unchanged window only moves its counters. Run once a frame per shown top-level window.
    void RebuildDrawList();
    // An embedded window records into its own list (only when its content, rectangle or
    // clip changed) and appends it to `parent` with its frame's transform.
    void DrawSubWindow(UIDrawList& parent, int depth = 0);
    // The highlight ring around `f` (`thickness` in UI units) in the window's list.
    void DrawNiceFraming(const UIFrame& f, float thickness, Colori color);
    // Paints `f` and its subtree into `list`.
    void DrawFrame(UIDrawList& list, UIFrame& f, int depth = 0);
    void DrawTransformedFrame(UIDrawList& list, UIFrame& f, int depth);
    // DrawFrame for an inner frame that draws nothing but its text (a button's label).
    void DrawTextLeaf(UIDrawList& list, UIFrame& f, int depth);
    WindowDrawState draw;

    Guid remoteGuid;
    // No file yet: an empty link that expects a LuaFile (type 152).
    AssetLink luaFile = [] {
        AssetLink none;
        none.assetType = 152;
        return none;
    }();
    lua::LuaRef obj;
    // The window that opened this one as a popup (null: no popup).
    std::shared_ptr<Window> popupOwner;
    // Look and behaviour. `header` is written through SetHeader (a load stores it and
    // ApplyLook attaches the row after it).
    bool header = true;
    bool stayOnTop = false;
    bool stayOnBottom = false;
    bool resizable = true;
    bool noInput = false;
    bool enableShadow = true;
    std::string borders; // letters l, r, t, b; empty for none
    // The icon menus and tabs show for the window.
    std::string icon;
    UIRelativeTo relativeTo = UIRelativeTo::Viewport;
    // Set when the contents changed since the last layout and draw list.
    bool dirty = true;
    // Set when the look changed (nothing moved or sized) since the last draw list.
    bool paintDirty = false;
    // Set when a paint transform of a frame changed since the last composition.
    bool transformDirty = false;
    bool createdByScript = false;
    bool luaStarted = false;
    bool initDone = false;
    bool updatedThisFrame = false;
    // The visibility the server half last heard: shown, as every open request says.
    bool remoteVisible = true;
    bool remoteOpen = false;
    double updateSeconds = 0.0;
    UI* ui = nullptr;
    // Registered from a window definition: a hidden popup of this kind is kept.
    bool createdFromDefinition = false;
    bool fitPopupToAnchor = true;
    bool allowOffscreen = false;
    bool placePending = false;
    TVector2<float> placePercent{50.0f, 50.0f};
    // The frame's literal-position flag was set by the placement (not by its maker).
    bool placedLiteral = false;
    // The smallest size, in pixels, that resizing by the edges leaves.
    TVector2<float> minSize{50.0f, 50.0f};
    bool scrollX = false;
    bool scrollY = false;
    std::unique_ptr<class UIScrollArea> scrollArea;
    // Remote calls refused by name: warned once per window.
    bool refusedRpcWarned = false;
    // A colour fade or a smooth scroll still moved at the last frame step.
    bool animating = false;
    // A widget eases over frames (a switch's knob) and asks for the next frame's layout:
    // a mark made while the window is laid out or drawn would be spent by that pass.
    bool nextFrameWanted = false;

private:
    void BuildFrames();
    // Stores a place the placement computed, taken literally when it is negative.
    void StorePlacedPos(TVector2<float> pos);
    // Sub-frames of the window's own frame (owned by it).
    UIFrame* headerFrame_ = nullptr;
    UIFrame* iconFrame_ = nullptr;
    UIFrame* headerTextFrame_ = nullptr;
    UIFrame* closeFrame_ = nullptr;
    UIFrame* closeIconFrame_ = nullptr;
    UIFrame* contentFrame_ = nullptr;
};

// Inline: a button's face asks it for its style at each hover.
inline Window* Widget::GetOwnerWindow() { return root_->isWindow_ ? static_cast<Window*>(root_) : nullptr; }

template <class F>
void Widget::ForWindowsUp(Widget* nearest, F mark) {
    int depth = 0;
    for (Widget* w = nearest; w != nullptr && depth <= kMaxWidgetDepth; ++depth) {
        mark(*static_cast<Window*>(w));
        Widget* p = w->parent_;
        // Most windows are top-level ones: their walk ends here without a jump.
        if (p == nullptr) [[likely]]
            return;
        w = p->window_;
    }
}

// Inline: each hover and its end mark a button's window for a new draw list.
inline void Widget::MarkPaintDirty() {
    ForWindowsUp(window_, [](Window& w) { w.paintDirty = true; });
}

class Checkbox; // MUI/UICheckbox.h
class Inputbox; // MUI/UIInputbox.h
// The text widget: one line, or several with its multi-line switch. Its text, font and
// look live in its frame's text record, which every label has from its making (by type
// id, by a clone or from a record). Its label type picks the text colour: Normal opaque
// white, Label the style's TextLabel.
class Label : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 307;
    static constexpr std::uint16_t kVersion = 2;
    Label() { frame.EnsureText(); }
    Label(UI* ui, Widget* parent);
    // The label's text record (made with the label).
    UIText& Text() { return *frame.GetTextObject(); }
    const UIText& Text() const { return *frame.GetTextObject(); }
    std::uint16_t GetType() const override { return 307; }
    std::size_t MemoryUsage() const override { return 8; }
    void ApplyLook() override;
    // Sets the text colour from the label type, then restyles the children.
    void ApplyStyle() override;
    void Save(XFile& out) const override;
    // Reads versions 0 to 2 (the label type from 2 on), then the widget record.
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;
    void SetText(const std::string& text) { frame.SetText(text); }
    const std::string& GetText() const { return Text().text; }
    void SetMultiLine(bool on) { Text().SetWrap(on); }
    bool IsMultiLine() const { return Text().wrap; }
    void SetMaxWidth(float width) { Text().SetWrapWidth(width); }
    float GetMaxWidth() const { return Text().wrapWidth; }
    // Stores the type and restyles.
    void SetLabelType(std::uint8_t type);
    static void RegisterLua(lua_State* L);

    std::uint8_t labelType = 0;
};
class Vectorbox; // MUI/UIVectorbox.h
class Slider; // MUI/UISlider.h
class Selectbox; // MUI/UISelectbox.h
class Colorbox; // MUI/UIColorbox.h
class Graph; // MUI/UIGraph.h

// The key tables of UI.Key, UI.KeyDown and UI.KeyUp: indexed by a key name, each
// answers from one of the input's UI-side key sets (held now, pressed or released since
// the client's input step), by SDL key code. They hold nothing themselves; `Holds` is
// the answer a script reads, nothing for a name that names no key.
class UIKeyDown {
public:
    static void RegLua(lua_State* L);
    static std::optional<bool> Holds(std::string_view name);
};
class UIKeyUp {
public:
    static void RegLua(lua_State* L);
    static std::optional<bool> Holds(std::string_view name);
};
class UIKey {
public:
    static void RegLua(lua_State* L);
    static std::optional<bool> Holds(std::string_view name);
};
// Whether `set` (SDL key codes) holds the key `name` names: "Ctrl", "Shift" and "Alt"
// (exactly) stand for either side, any other name goes through SDL's key-name lookup.
// Nothing for a name that names no key.
std::optional<bool> KeySetHolds(const std::set<std::uint32_t>& set, std::string_view name);
class UINoValue {};
// The sizing modes of the two axes.
class UISize {
public:
    UISizeType x = UISizeType::Units;
    UISizeType y = UISizeType::Units;
    bool operator==(const UISize&) const = default;
    static void RegLua(lua_State* L);
};

// A colour as bytes: each component × 255, truncated, low 8 bits kept; a component no
// integer can hold (NaN, infinite, huge) gives 0.
Colori ColorBytes(const std::array<float, 4>& rgba);
// The four bytes of a packed colour as decimals joined by ",", lowest byte first.
std::string FormatColorBytes(std::uint32_t packed);


// An open, close or visibility request of a window's server half.
struct RemoteWindowRequest {
    enum Kind : std::uint8_t { Open = 0, Close = 1, Visibility = 2 };
    std::uint8_t kind = Open;
    Guid window;
    AssetLink luaFile;
    bool visible = true;
};

// The chunk kind a remote call travels under in a UI message (the scene stream's
// numbering; its sender checks that the two agree).
inline constexpr std::uint16_t kMuiRpcChunkKind = 20;

// The UI system as scripts see it, and the client's UI manager: its top-level windows
// and their stack, the window definitions of the Lua file assets, fonts and the glyph
// atlas, the scale and the rectangles windows are placed in, hover, focus and the
// active window, the frame update with its layout, and the queues of the remote
// windows' server halves. Input routing, tooltips, drags and drawing join it in place.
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

    // Start-up: publishes this UI as the live one, stores the style into its
    // configuration and applies it, resets the scale to 1, loads fonts and atlas (false,
    // logged, when the atlas asset is missing), then the window definitions.
    bool Init(const std::string& appDataFolder);
    // The live UI (the last one initialised and not yet destroyed), or null.
    static UI* GetLive();

    // ---- fonts, glyphs and style -----------------------------------------------------------
    enum FontKind { FontRegular = 0, FontBold = 1, FontGame = 2 };
    // Takes the atlas, fills the three fonts from it and keeps its "solid" and "framehl"
    // glyphs. A null atlas leaves the fonts empty.
    void SetAtlas(std::shared_ptr<Atlas> atlas);
    // Gets the atlas asset by its built-in id and takes it; false, with "Failed to get
    // atlas resource for UI.", when it is missing or no atlas.
    bool LoadFontsAndAtlas();
    const Atlas* GetAtlas() const { return atlas_.get(); }
    // The atlas entry of that name; null without an atlas or such an entry.
    const UIGlyph* FindAtlasEntry(const std::string& name) const;
    // The font of a kind, or null before an atlas gave it glyphs.
    const UIFont* GetFont(FontKind kind) const;
    const UIGlyph* GetSolidGlyph() const { return solidGlyph_; }
    const UIGlyph* GetFrameHighlightGlyph() const { return frameHighlightGlyph_; }
    // The frame's window draws, bottom to top: every window's frame counters zeroed,
    // every top-level window's draw list marked shown or not, the shown ones rebuilt
    // when they changed (every one with alwaysRedraw); hidden windows have entries too.
    std::vector<WindowDrawEntry> CollectWindowDraws();
    // The configured style (scripts change it through its configuration) and the
    // scaled one (its metric pairs times the UI scale).
    UIStyle& GetStyle() { return style_; }
    const UIStyle& GetScaledStyle() const { return scaledStyle_; }
    // Reads the style back from its configuration, rescales it, and has every window
    // lay out and draw again.
    void ApplyStyle();
    void PostInit() { postInitDone_ = true; }

    // ---- scale -------------------------------------------------------------------------------
    // The smallest and largest user scale.
    static constexpr float kMinUserScale = 0.1f;
    static constexpr float kMaxUserScale = 10.0f;
    static constexpr bool IsUserScale(float scale) { return scale >= kMinUserScale && scale <= kMaxUserScale; }
    // user x (display, when used) x 0.7 x (window diagonal x 1.75 / 4405.8, when adaptive).
    float ComputeScale(float userScale) const;
    // Each setter stores its value and leaves the new scale pending: it takes effect in
    // the next Update, so several changes in one frame lay the windows out once.
    // The user scale is clamped to 0.1..10; a value that is not finite is ignored. A
    // change is written to the user setting "UI/UserUIScale".
    void SetUserScale(float scale);
    // Written to "UI/UseDisplayScale".
    void SetUseDisplayScale(bool on);
    void SetAdaptiveScale(bool on);
    // A display scale that is not finite or not above 0 counts as 1.
    void SetDisplayScale(float scale);
    // Makes `scale` current: rescales the style and lays every window out again.
    void ApplyScale(float scale);
    // The window size of the last update in whole pixels.
    int GetScreenWidth() const { return static_cast<int>(screen_[0]); }
    int GetScreenHeight() const { return static_cast<int>(screen_[1]); }
    bool GetAdaptiveScale() const { return adaptiveScale_; }
    bool GetUseDisplayScale() const { return useDisplayScale_; }
    float GetUserScale() const { return userScale_; }
    float GetDisplayScale() const { return displayScale_; }
    float GetPendingScale() const { return pendingScale_; }
    // The scale in force (UI units to window pixels); always finite and above 0.
    float GetScale() const { return scale_; }
    // UI units to pixels and back at the current scale, rounded half away from zero.
    float ToPixels(float units) const;
    float FromPixels(float pixels) const;

    // ---- rectangles and the dock space ------------------------------------------------------
    // The safe-area rectangle (the 3D view's rectangle the platform reports), window
    // pixels. An empty one (right <= left or bottom <= top) is stored as zeros; a change
    // marks every window dirty.
    void SetViewportRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    // The same from window units: edges rounded to whole pixels; an edge that is not
    // finite or out of the 32-bit range gives the empty rectangle.
    void SetViewportRect(float left, float top, float right, float bottom);
    UIRect GetViewportRect() const { return safeRect_; }
    // The safe area clamped to the window, or the whole window when that leaves nothing.
    UIRect GetSafeRect() const;
    // What a window's Fixed position and Percent size resolve against: for a window
    // placed against the viewport, the safe area inside the shown dock view (the dock
    // view alone when they do not meet); else, and without a dock view, the window.
    UIRect GetReferenceRect(const UIFrame* frame) const;
    // The safe area clipped to the window, or the whole window when that is empty.
    UIRect GetAppRect() const;
    // The layout's work area: the shown "UI Dock Space" window's rectangle, or the window.
    UIRect GetWorkArea() const { return workArea_; }
    // The window size of the last Update (each side at least 1).
    TVector2<float> GetScreenSize() const { return {screen_[0], screen_[1]}; }
    // Creates the "UI Dock Space" window with its dock view "wView" when missing. The
    // view starts hidden (the 3D view fills the window); a script or the editor shows
    // it, and the dock space's layout then places it: by default it fills the dock
    // space, beside whatever panels are docked with it.
    void EnsureDockSpace();
    // The widget "wView" in the window "UI Dock Space", or null.
    Widget* FindDockSpace() const;
    bool IsDockViewShown() const;
    bool IsDockViewHovered() const;
    bool IsDockViewFocused() const;
    // The dock view's laid-out rectangle in whole window pixels (left, top, right,
    // bottom); zeros without a shown dock view.
    std::array<std::int32_t, 4> GetDockViewRect() const;
    // The client's name for it: where the shell places the 3D view.
    std::array<std::int32_t, 4> GetViewPanelRect() const { return GetDockViewRect(); }

    // ---- placement helpers -------------------------------------------------------------------
    struct SpanPlacement {
        float position = 0.0f;
        float size = 0.0f;
        bool flipped = false;
        bool shrunk = false;
    };
    // Places a popup along one axis after its anchor, else before it, else on the side
    // with more room (shrunk to it, never below minSize when minSize > 0), kept inside
    // margin .. extent - margin.
    static SpanPlacement PlacePopupSpan(float anchorStart, float anchorEnd, float size, float extent, float gap,
                                        float margin, float minSize);
    // Whether the frame's extent on an axis (0 x, 1 y) is known without its content.
    // A frame sized Ratio on both axes answers false.
    static bool IsExtentFixed(const UIFrame* frame, int axis);

    // ---- the frame update --------------------------------------------------------------------
    // The frame update with the window size: the pending scale, the style, new window
    // definitions, each visible window's script, the animations and the layout.
    void Update(int width, int height);
    // The per-frame visit of a visible widget tree: windows run their scripts.
    void UpdateWidgetTree(Widget* widget);
    // Every visible window's fades and scroll animations by dt; true when one moved.
    bool AnimateFrameColors(UIFrame& frame, float dt, float rate);
    bool AnimateScrolling(Widget& widget, float dt);

    // ---- layout ----------------------------------------------------------------------------
    // Deletes closed popups, refreshes the work area, places each visible window and lays
    // out those marked (every visible one with alwaysRedraw).
    void LayoutWindows();
    // Lays one window out now (three stages of the three passes, then the placement).
    void LayoutWindow(Window& window);
    void LayoutSizes(UIFrame& frame, bool firstStage);
    void DistributePercent(UIFrame& frame);
    void FlowRows(UIFrame& frame);
    void PlaceFrame(UIFrame& frame, TVector2<float> origin);
    // After the second stage: the scroll areas over the frames of the subtree follow their
    // content and the widgets' parts their frames; true when anything did.
    bool AfterLayoutAny(UIFrame& frame);
    // After the last stage: the scroll areas of the subtree set again from the final sizes;
    // true when a bar's shown state or a thumb changed (the tree needs another stage).
    bool RefreshScrollBars(UIFrame& frame);
    // The most stages a layout runs after its third while the bars still change.
    static constexpr int kScrollBarStages = 3;
    void PlaceWindow(Window& window);
    // The place PlaceWindow gives the window's frame, without giving it.
    TVector2<float> PlacedWindowPos(const Window& window) const;
    bool alwaysRedraw = false;
    bool useFrameBuffers = false;

    // Destroys every window and drops every widget reference, capture and drag.
    void Shutdown();
    // ---- input (UIInput.cpp) ----------------------------------------------------------
    // The cursor codes the UI asks the platform for. 1 to 9 are the arrow, crosshair,
    // text, hand, move and the four resize arrows; a drag asks for 11 over nothing that
    // takes it and 17 over a target that does.
    static constexpr std::uint8_t kCursorDragRefused = 11;
    static constexpr std::uint8_t kCursorDragAccepted = 17;
    // The platform cursor a code shows (one table; a code past it shows the arrow).
    using SystemCursor = sdl::SystemCursor;
    static SystemCursor CursorForCode(std::uint8_t code);
    // The UI's input-active flag, set by the client from each event's answer: clearing
    // it ends a scrub, clears focus and the active window and hides the open popups.
    void SetGameInputCaptured(bool on);
    bool IsInputActive() const { return inputActive_; }
    // Routes one platform event to the widget it concerns; true when the UI used it.
    bool HandleEvent(const sdl::Event& e);
    // The pointer position and the held buttons as the routed events left them.
    TVector2<float> GetMousePosition() const { return mouse_; }
    bool IsTouchMode() const { return touchMode_; }
    bool IsFocusInInputbox() const;
    // The modifier keys held, each key by itself; a modifier is held while either of its
    // two keys is.
    static constexpr std::uint8_t kHeldLShift = 1, kHeldRShift = 2, kHeldLCtrl = 4, kHeldRCtrl = 8, kHeldLAlt = 16,
                                  kHeldRAlt = 32;
    bool IsCtrlHeld() const { return (modifierKeys_ & (kHeldLCtrl | kHeldRCtrl)) != 0; }
    bool IsShiftHeld() const { return (modifierKeys_ & (kHeldLShift | kHeldRShift)) != 0; }
    bool IsAltHeld() const { return (modifierKeys_ & (kHeldLAlt | kHeldRAlt)) != 0; }
    // Either Ctrl or either Shift: the keys that widen a pick to several widgets.
    bool IsMultiSelectModifierDown() const { return IsCtrlHeld() || IsShiftHeld(); }
    // The mouse buttons held (bit 0 the left, bit 2 the right) as the routed events left
    // them; the setter stands in for the platform where a widget is driven without events.
    std::uint32_t GetHeldButtons() const { return buttons_; }
    void SetHeldButtons(std::uint32_t mask) { buttons_ = mask; }
    // The cursor code the pointer asks for (the last request, 1 at rest).
    std::uint8_t GetCursorCode() const { return cursorCode_; }
    // The request that has not reached the platform yet (0: none).
    std::uint8_t GetCursorRequest() const { return cursorRequest_; }
    void SetCursorCode(std::uint8_t code);
    // Hands the pending cursor request to `apply` (the platform side); the request is
    // cleared when it answers true, so one that could not run is tried next frame.
    void ApplyCursorRequest(const std::function<bool(SystemCursor)>& apply);
    // The resize edge under a pixel as a cursor code (0: none); remembers the window.
    std::uint8_t UpdateResizeHover(TVector2<float> p);
    // A synthesised click through the same press path; false when the widget is not
    // shown, not enabled, never laid out or covered at its centre.
    bool ClickWidget(Widget* w);
    // The window move the header starts (pointer and window place at the press).
    void StartWindowMove(const std::shared_ptr<Window>& window, TVector2<float> pointer);
    bool IsMovingWindow() const { return moveActive_; }
    bool IsResizingWindow() const { return resize_.active; }
    void ResetResizeGrab();

    // Pointer scrolling: a press on a scrollable widget arms it, a move past the
    // threshold scrolls with the pointer, a fast release keeps it moving.
    struct DragScrollRecord {
        static constexpr int kSamples = 16;
        bool armed = false;
        bool started = false;
        bool inertia = false;
        std::weak_ptr<Widget> widget;
        TVector2<float> startPos{0.0f, 0.0f};
        TVector2<float> startScroll{0.0f, 0.0f};
        TVector2<float> velocity{0.0f, 0.0f};
        double lastTime = 0.0;
        std::array<TVector2<float>, kSamples> samplePos{};
        std::array<double, kSamples> sampleTime{};
        int count = 0;
        int index = 0;
        void AddSample(TVector2<float> p, double t);
        // Pixels per second from the newest sample back through those within 0.1 s.
        TVector2<float> EstimateVelocity() const;
    };
    const DragScrollRecord& GetDragScroll() const { return dragScroll_; }
    // One pointer move of pointer scrolling; false when the widget cannot scroll (the
    // record is reset then).
    bool DragScroll(TVector2<float> p);
    void StepScrollInertia();
    void ResetDragScroll();
    // The widget a press may turn into a drag after a while; consumed by the update.
    bool TryLongPressDrag();
    static constexpr double kLongPressSeconds = static_cast<double>(0.45f);
    // The clock the pointer steps read (seconds; the application clock by default).
    void SetClock(double (*clock)()) { clock_ = clock; }
    double Now() const;

    // Scrubbing: the pointer hidden in relative mode while a number box follows it.
    void StartScrub(TVector2<float> p);
    void EndScrub();
    bool IsScrubbing() const { return scrubbing_; }
    // The motion accumulated from the scrub's start (what the focused widget is sent).
    TVector2<float> GetScrubPosition() const { return scrubPos_; }
    // The virtual cursor: the start moved by the same motion, wrapped into the window.
    TVector2<float> GetVirtualCursor() const { return virtualCursor_; }
    // Starts or stops the platform's text input after the focused widget (an input
    // box takes text); answers whether the platform call ran.
    bool SyncTextInput();
    // The platform side of the pointer and text input (the client installs the input
    // module's; without them the UI only keeps its requests).
    struct PlatformHooks {
        std::function<bool(SystemCursor)> setCursor;
        std::function<bool(bool)> textInput;
        std::function<void(bool)> relativeMouse;
        std::function<void(TVector2<float>)> warpMouse;
    };
    void SetPlatformHooks(PlatformHooks hooks) { platform_ = std::move(hooks); }
    bool IsTextInputWanted() const { return textInputWanted_; }

    // The colour box a colour pick answers (empty when there is none or it went).
    void SetColorPickTarget(const std::shared_ptr<Widget>& w) { colorPickTarget_ = w; }
    std::shared_ptr<Widget> GetColorPickTarget() const { return colorPickTarget_.lock(); }
    // The widget the primary button went down on (its press and cancel wait for it).
    void SetPressedWidget(std::shared_ptr<Widget> w) { pressedWidget_ = std::move(w); }
    const std::shared_ptr<Widget>& GetPressedWidget() const { return pressedWidget_; }
    // Hover, keyboard focus and the window with window focus, each with the frame of
    // the widget concerned. The UI holds them weakly: a destroyed widget is forgotten.
    // Changing one fires the end and start events. The hover's `w` must be a reference
    // the caller keeps through the call and no handler can reset (a local of its own, not
    // a member of the UI): the hover's raise holds the entered widget by it.
    void SetHoveredWidget(const std::shared_ptr<Widget>& w, UIFrame* sub = nullptr);
    bool SetFocusedWidget(const std::shared_ptr<Widget>& w, UIFrame* sub = nullptr);
    void SetActiveWindow(const std::shared_ptr<Window>& w);
    std::shared_ptr<Widget> GetHoveredWidget() const {
        return hoveredPtr_ != nullptr ? hoveredPtr_->self_ : hoveredWeak_.lock();
    }
    std::shared_ptr<Widget> GetFocusedWidget() const { return focused_.lock(); }
    bool IsHoveredWidget(const Widget* w) const { return w != nullptr && GetHoveredWidget().get() == w; }
    bool IsFocusedWidget(const Widget* w) const { return w != nullptr && GetFocusedWidget().get() == w; }
    std::shared_ptr<Window> GetActiveWindow() const { return activeWindow_.lock(); }
    UIFrame* GetFocusedFrame() const { return focused_.expired() ? nullptr : focusedFrame_; }
    // Drops every reference the UI holds to a widget being torn down.
    void OnWidgetDeleted(const Widget* w);
    // The widget whose tooltip waits to open, and since when.
    std::shared_ptr<Widget> GetTooltipOwner() const { return tooltipOwner_.lock(); }
    double GetTooltipHoverStart() const { return tooltipHoverStart_; }
    void CloseTooltip();

    // ---- drag and drop ---------------------------------------------------------------
    // Starts a drag of `payload` (with its items) from `source`; every drop target hears
    // of the start. While a drag runs (in-app or external) a start is refused with the
    // error "UI::StartDragNow - Drag already in progress" and false.
    bool StartDragNow(const std::shared_ptr<Widget>& source, const YQAny& payload, std::vector<YQAny> items);
    // Ends any drag: drop targets hear of the end, the drop target gets its drag leave,
    // source and target are released, and an external drag's payload goes with it.
    void EndDrag();
    // Raises the drag-session event with `active` on every drop target of every window.
    void NotifyDragSession(bool active);
    // The preview's name and kind overrides for the drags that follow ("SetDragLabel").
    void SetDragLabel(std::string label, std::string kind);
    // The session; the pointer handling keeps its drop target.
    DragSession& GetDrag() { return drag_; }
    const DragSession& GetDrag() const { return drag_; }

    // ---- overlays (UIOverlays.cpp) ----------------------------------------------------------
    // Where the pointer is and whether it is a finger (tests and synthetic input; routed
    // events keep these themselves).
    void SetPointer(TVector2<float> pos, bool touch) {
        mouse_ = pos;
        touchMode_ = touch;
    }
    // Fills and shows the tooltip window (made on first use): the bold title and the text,
    // each shown only when not empty; the text is gray under a title.
    void ShowTooltip(const std::string& text, const std::string& title);
    // The widget whose tooltip is pending (set with the hover; null clears it).
    void SetTooltipOwner(const std::shared_ptr<Widget>& w, double now);
    // The frame's tooltip step: a mouse hover shows its owner's tooltip at once and keeps
    // it by the pointer; a finger must hold the owner for kTouchTooltipSeconds.
    void StepTooltip();
    static constexpr double kTouchTooltipSeconds = 0.5;
    // Opens the "Color Picker" window for a colour widget, which becomes the pick's target.
    void StartColorPick(const std::shared_ptr<Widget>& w);
    // PopupWindow at the pointer; the owner is `from` when it is a window.
    void PopupWindowAtMouse(const std::shared_ptr<Window>& window, const std::shared_ptr<Widget>& from);
    // Centres the shown drag windows on a point.
    void PlaceDragWindows(TVector2<float> p);
    // After the layout, in touch mode: the shown tooltip stands above the finger, inside
    // the screen across.
    void PlaceTouchTooltip();
    // The scrub cursor window: shown (about 24 x 10 pixels at any scale) while a scrub
    // runs, hidden after; placed centred on the scrub place after the layout.
    void UpdateScrubCursor();
    void PlaceScrubCursor();
    // The slider bubble: the pressed slider, else the hovered one with the pointer over
    // its thumb, shows its value above the thumb, fading in at 13 a second (at most 0.05 s
    // counted a frame) and out the same way; placed over its anchor after the layout.
    void UpdateSliderBubble();
    void PlaceSliderBubble();
    // The slider the bubble belongs to (null when none or it went), and how far it faded in.
    std::shared_ptr<Widget> GetBubbleSlider() const { return overlays_.bubbleSlider.lock(); }
    float GetBubbleFade() const { return overlays_.bubbleFade; }
    // The widget a long press turns into a drag (the press time is now).
    void SetLongPressCandidate(const std::shared_ptr<Widget>& w) {
        longPress_ = w;
        longPressTime_ = Now();
    }
    // A label for the drag preview's text column.
    static std::shared_ptr<Label> AddDragTextLabel(Widget& container);
    const OverlayWindows& GetOverlays() const { return overlays_; }
    // The scrub of a number box (shared by every input box: one press at a time).
    ScrubState scrub;

    // Every window drops its script object (the Lua state may close after this), popups
    // close and hover, focus, the active window and the pressed widget are dropped.
    void ClearInteractionState();
    // Removes the windows scripts created.
    void DeleteScriptWindows();
    // Each window loads its LuaFile again.
    void ReloadWindowLuaFiles();

    // ---- selection and moving widgets ---------------------------------------------------------
    // Makes `w` the only selected widget (a part of a composite widget selects the
    // composite); null only clears the selection.
    void SelectWidget(Widget* w);
    // Drops destroyed widgets from the selection.
    void PruneSelection();
    const std::vector<std::shared_ptr<Widget>>& GetSelection() const { return selection_; }
    // Editor moves: after a sibling, first into a container, or to an index within the
    // widget's own parent. False, changing nothing, for windows, parts of composite
    // widgets, containers that hold no children or own them, and moves into the
    // widget's own subtree.
    bool MoveWidgetAfter(Widget* widget, Widget* sibling);
    // Into a container first, or last with `last`.
    bool MoveWidgetInto(Widget* widget, Widget* container, bool last = false);
    bool MoveWidgetToIndex(Widget* widget, int index);
    // A widget that takes children of its own (it lays them out and they are not its parts).
    static bool IsContainer(Widget* w);
    // Whether MoveWidgetInto would move: the two differ, the widget is no window and no
    // part of a composite widget, the target is a container outside the widget's subtree.
    static bool CanMoveWidgetInto(Widget* widget, Widget* target);
    // A new widget of a widget type id: inside `target` (first when `front`, else last)
    // or, without `putInside`, beside it (before it when `front`, else after it). Null
    // when the widget to get a sibling has no parent or nothing was made.
    std::shared_ptr<Widget> AddWidget(std::uint16_t type, Widget* target, bool putInside, bool front);
    // Tears a widget down. False (logged) for null or a widget without a parent; true for
    // one already destroyed. Hover and focus end while it still lives; when it was the
    // first selected widget the selection moves on to the widget after it (its next
    // sibling or an ancestor's), else its previous sibling, else its parent.
    bool DeleteWidget(Widget* widget);
    // The removal alone, without the hover, focus and selection steps.
    bool RemoveFromParent(Widget* widget);
    // Deletes the children front to back (many at a time, in one pass over both lists); a
    // step that leaves the count as it was, or more steps than children plus 1024, ends it
    // (logged).
    void DeleteWidgets(Widget* parent);
    // A copy of the widget (null for a part of a composite widget, or a widget other
    // than a window without a parent): a scripted window is opened again from its Lua
    // file; another window, and any other widget, is saved and loaded into a new one (a
    // new top-level window, or a widget right after the source under its parent). What
    // is bound to Lua functions does not come along.
    std::shared_ptr<Widget> CloneWidget(Widget* widget);
    // The topmost shown window's frame under a pixel, and its window; null for none.
    UIFrame* HitTest(TVector2<float> p, Window** window = nullptr);
    // "x, y" and "x0, y0, x1, y1" with six decimals each.
    static std::string FormatVec2(float x, float y);
    static std::string FormatRect(float x0, float y0, float x1, float y1);

    // ---- window definitions --------------------------------------------------------------------
    // Rebuilds the map of window names the Lua file assets declare ("UIWindows" in their
    // sidecars) and creates a hidden window for each new name; returns how many.
    // Warnings about empty and duplicate names only when `isRefresh` is false.
    int RefreshLuaWindowDefinitions(bool isRefresh);
    const std::map<std::string, std::shared_ptr<Asset>>& GetWindowDefinitions() const { return definitions_; }
    // The definitions read afresh (warnings included), every window re-sorted, and the
    // selection rebuilt from the widgets marked selected; returns the windows made.
    int LoadUI();
    // Shows "UI Dock Space" and "YQ Init", hides every other window.
    void ShowStartupWindows();
    void ToggleWindowByName(const std::string& name);

    // ---- script files of windows ---------------------------------------------------------
    // Window names and handler names come from scripts and end up in file names and file
    // texts: only names that stay one plain file in the UI folder, and handler names that
    // are Lua identifiers, are used.
    // The folder "UI" under the data folder.
    std::string GetUIFolder() const;
    // Not empty, no "/", "\\", "..", ":" or control characters.
    static bool IsSafeWindowFileName(std::string_view name);
    static bool IsLuaIdentifier(std::string_view text);
    // A window without a script gets the UI folder's file named after it, made from "New
    // Window Template.lua" of that folder when missing. False when nothing was assigned.
    bool AutoCreateLuaFileForWindow(Window& window);
    // The window's script (or the UI folder's file named after it, made from the data
    // folder's "LuaSys/Template for Script.lua" when `create`) in the code editor at line 3.
    bool OpenWindowLuaFile(Window& window, bool create);
    // A Lua file by asset path (the client's tessary, then the data folder) or file path,
    // opened in the code editor at the line. Only files inside the UI folder or the
    // client's tessary are opened; false (logged) for anything else.
    bool LuaOpenLuaFile(const std::string& path, int line);
    // Opens the script of the widget's window at the handler `func` of the event named
    // `eventType`, adding a handler stub before the script's last "return self" when the
    // script has none. An empty `func` makes the name from the widget's name and binds
    // the widget's event to it. A name that is no Lua identifier is refused. Returns the
    // error text ("" when it went through).
    std::string OpenLuaFileAtWidgetFunction(Widget& widget, const std::string& func, const std::string& eventType);

    // ---- windows ------------------------------------------------------------------------
    // A new visible top-level window of that name (its title too), on top of the stack,
    // with a fresh remote id. Null when kMaxWindows windows exist already.
    std::shared_ptr<Window> CreateWindow(const std::string& name);
    // An unnamed window running the script of the LuaFile asset (none bound for an empty
    // link); null, making no window, for an asset of another type.
    std::shared_ptr<Window> CreateWindowFromLuaFile(const AssetLink& luaFile);
    // A window made from a LuaFile asset as the first child of a container widget, its
    // header off, shown, its script started; it lives in its parent's tree. Null for a
    // missing asset or one that is no LuaFile, no parent, or a parent that takes no
    // children (no content frame, or children it owns itself).
    Window* AddSubWindow(const std::string& name, const AssetLink& luaFile, Widget* parent);
    Window* AddSubWindowFromLuaFile(const std::shared_ptr<Asset>& asset, Widget* parent);
    // Held weakly: a sub-window lives as long as its parent's tree keeps it.
    const std::vector<std::weak_ptr<Window>>& GetSubWindows() const { return subWindows_; }
    // Queues the close of its server half and removes the window (focus, hover and the
    // active window are given up first, so their end events reach a live window).
    void DestroyWindow(const std::shared_ptr<Window>& window);
    // Shows the window (no longer a popup); activates it when asked; re-sorts the stack
    // when asked or when it stays on top or bottom.
    void ShowWindow(const std::shared_ptr<Window>& window, bool activate = false, bool resort = false);
    // Hides the window.
    void HideWindow(const std::shared_ptr<Window>& window);
    void CloseWindow(Window* window);
    // Hides every popup.
    void ClosePopups();
    // Opens `window` as a popup of `owner` at `pos` (window pixels): shown, on top,
    // placed against the window and fitted to the anchor by the layout.
    void PopupWindow(const std::shared_ptr<Window>& window, const std::shared_ptr<Window>& owner, TVector2<float> pos);
    // Takes the window out of the stack and puts it back: stay-on-bottom windows go
    // first, stay-on-top windows last, others directly below the lowest stay-on-top one.
    void BringToFront(const std::shared_ptr<Window>& window);
    void BringToFront(Window* window);
    // Bottom first.
    const std::vector<std::shared_ptr<Window>>& GetWindowStack() const { return stack_; }
    std::shared_ptr<Window> FindWindow(const std::string& name) const;
    std::shared_ptr<Window> FindRemoteWindow(const Guid& id) const;
    const std::vector<std::shared_ptr<Window>>& GetWindows() const { return windows_; }

    // ---- remote windows -------------------------------------------------------------------
    void QueueRemoteWindowRequest(RemoteWindowRequest request);
    std::vector<RemoteWindowRequest> TakeRemoteWindowRequests();
    // Queues a call of the server half's `function` of the window with that remote id,
    // the values at first .. first + count - 1 of L its arguments: the call's chunk
    // (kind, window, name, argument bytes, as the message carries it) is appended to the
    // calls the next send pass takes, with no record of its own. Throws what
    // MuiRpcWriteArgs throws, with nothing queued; false (and a warning once per burst)
    // when the queue is full.
    bool QueueServerRpc(const Guid& window, std::string_view function, lua_State* L, int first, int count);
    // Appends the queued calls' chunks to out, in the order made, and empties the queue
    // (its room kept for the next pass); returns how many calls they were.
    std::size_t TakeRemoteRpcs(XFile& out);
    // A call from the server half: obj[function](obj, args...) of the window with that
    // remote id (top-level or nested). Unknown windows and names that are not functions
    // are ignored; the script's own entry points ("Init", "Start", "Update", "RPC") are
    // refused with one warning per window; unreadable argument bytes are logged and
    // dropped, and nothing is called.
    void ReceiveRemoteRpc(const Guid& window, const std::string& function, const std::string& arguments);
    // Every window queues its open request again (the server lost its halves).
    void ResendRemoteWindows();
    // Adds the UI's entries to a statistics table (name to value).
    void AddStats(std::map<std::string, double>& stats) const;
    // The UI's part of the memory report: its windows' trees and its own record as the
    // report's UI total, the fonts with the atlas, and the configuration.
    void AddStats(MemoryReport& report) const;
    // The atlas and the three fonts' glyph tables, in bytes.
    std::size_t FontAtlasBytes() const;

    bool IsInitialized() const { return initialized_; }
    bool IsShutDown() const { return shutDown_; }
    std::uint64_t GetFrameCount() const { return frames_; }
    std::uint64_t GetLayoutCount() const { return layouts_; }
    // Layouts whose third stage was not needed (the second moved nothing).
    std::uint64_t GetLayoutStagesSkipped() const { return layoutStagesSkipped_; }
    // Layouts whose first stage left every shown frame as the last layout had left it, so
    // that the second stage (and the third) would have repeated it and did not run.
    std::uint64_t GetSecondStagesSkipped() const { return secondStagesSkipped_; }
    unsigned GetInteractionClears() const { return interactionClears_; }
    unsigned GetScriptWindowDeletes() const { return scriptWindowDeletes_; }
    unsigned GetWindowReloads() const { return windowReloads_; }
    LuaState* GetLuaState() const { return luaState_; }
    bool IsEditorVisible() const { return editorVisible_; }
    // The frame-debug drawing switch scripts set.
    void SetDebugFrame(bool on) { debugFrame_ = on; }
    bool GetDebugFrame() const { return debugFrame_; }
    // One row of nine texts per window for the statistics view: the owned windows in
    // creation order, each followed by the windows nested in its tree (their names
    // indented by depth), with the update time in whole microseconds.
    std::vector<std::array<std::string, 9>> GetWindowStatRows() const;

    // The thumb drag of the scroll areas (one at a time in the whole UI).
    struct ScrollDrag {
        bool x = false, y = false;
        TVector2<float> startPointer{0.0f, 0.0f};
        TVector2<float> startPos{0.0f, 0.0f};
    };
    ScrollDrag scrollDrag;
    // The frame under the pointer (the scroll areas colour their thumbs by it).
    UIFrame* hoveredFrame = nullptr;

    // ---- external drags and drops (UIDragDrop.cpp) -----------------------------------------
    // A drag from outside the program (files hovering over the window): the payload and
    // its items. Ignored while any drag runs.
    void SetExternalDragPayload(const YQAny& payload, std::vector<YQAny> items);
    // Only while an external drag runs: tracks the drop target under the point (window
    // pixels), or ends the drag.
    void ExternalDragMove(TVector2<float> point);
    void ExternalDragEnd();
    // Files dropped from outside at the point: true when a widget took them. Nothing
    // changes while an in-app drag runs (false).
    bool OnExternalDrop(TVector2<float> point, const YQAny& payload, std::vector<YQAny> items);
    void UpdateDragOver(TVector2<float> point);
    bool IsDragActive() const { return drag_.active; }
    bool IsExternalDrag() const { return drag_.active && drag_.external; }
    const YQAny& GetDragPayload() const { return drag_.payload; }
    const std::vector<YQAny>& GetDragItems() const { return drag_.items; }
    // The drop target while it lives (a torn-down widget may still be held by a script).
    std::shared_ptr<Widget> GetDropTarget() const;

private:
    // The pointer steps of HandleEvent; `answer` is the default answer.
    bool RouteMotion(const sdl::Event& e, bool answer);
    bool RoutePress(const sdl::Event& e, bool answer);
    bool RouteRelease(const sdl::Event& e, bool answer);
    // The editor's right press: selects the widget under the pointer; with Shift, moves
    // the selected widget into it (or beside it).
    void EditorRightPress();
    void MarkAllWindowsDirty();
    // The sizes of a stage recording what the stage before left, its percent and flow
    // walk telling whether anything moved, and the last one that also places the tree.
    // The sizes recording what the last stage left; true when the pass used a value of
    // the first stage's own (a percent size waiting for its parent, or a widget's hook
    // before the layout), so that it need not repeat the later stages.
    bool SizesRecording(UIFrame& frame, bool firstStage);
    // `sinceLastLayout`: the record is the last layout's (the window's own place left out);
    // with `placeAt` (the window's place) the walk places the tree as it goes.
    bool DistributeAndFlowComparing(UIFrame& frame, bool sinceLastLayout, const TVector2<float>* placeAt);
    void DistributeAndFlowPlacing(UIFrame& frame);
    // The percent pass in the walk of the flow, placing nothing.
    void DistributeAndFlow(UIFrame& frame);
    std::shared_ptr<Window> FindWindowByGuid(Widget& root, const Guid& id) const;

    LuaState* luaState_ = nullptr;
    std::string appDataFolder_;
    bool initialized_ = false;
    bool postInitDone_ = false;
    bool shutDown_ = false;
    bool adaptiveScale_ = false;
    bool useDisplayScale_ = true;
    bool editorVisible_ = false;
    bool debugFrame_ = false;
    float userScale_ = 1.0f;
    float displayScale_ = 1.0f;
    float scale_ = 1.0f;
    float pendingScale_ = 0.0f;
    float screen_[2] = {1.0f, 1.0f};
    UIRect safeRect_;
    UIRect workArea_;
    double lastFrameTime_ = 0.0;
    std::uint64_t frames_ = 0;
    std::uint64_t layouts_ = 0;
    std::uint64_t layoutStagesSkipped_ = 0;
    std::uint64_t secondStagesSkipped_ = 0;
    unsigned interactionClears_ = 0;
    unsigned scriptWindowDeletes_ = 0;
    unsigned windowReloads_ = 0;
    std::map<std::string, std::shared_ptr<Asset>> definitions_;
    std::uint32_t definitionsGeneration_ = 0;
    bool definitionsLoaded_ = false;
    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<std::shared_ptr<Window>> stack_;
    std::vector<std::weak_ptr<Window>> subWindows_;
    std::vector<RemoteWindowRequest> remoteRequests_;
    std::string remoteRpcs_;          // the queued calls' chunks, end to end
    std::size_t remoteRpcCount_ = 0;
    std::size_t remoteRpcBytes_ = 0;  // their names and argument bytes (the cap's measure)
    bool rpcDropWarned_ = false;
    bool inputActive_ = false;
    // An Escape key-down cleared the focus: its key-up, which then finds no focus,
    // still closes the popups.
    bool escapeClearedFocus_ = false;
    // Pointer and keyboard state the routed events leave (UIInput.cpp).
    TVector2<float> mouse_{0.0f, 0.0f};
    TVector2<float> pressPos_{0.0f, 0.0f};
    std::uint32_t buttons_ = 0;
    std::uint8_t modifierKeys_ = 0;
    bool touchMode_ = false;
    TVector2<float> touchPos_{0.0f, 0.0f};
    std::weak_ptr<Widget> touchPressTarget_;
    double touchPressTime_ = 0.0;
    std::weak_ptr<Widget> longPress_;
    double longPressTime_ = 0.0;
    std::uint8_t cursorCode_ = 1;
    std::uint8_t cursorRequest_ = 0;
    bool edgeHovered_ = false;
    bool pressConsumed_ = false;
    bool hoverFreeze_ = false;
    UIFrame* focusedFrame_ = nullptr;
    std::weak_ptr<Widget> tooltipOwner_;
    double tooltipHoverStart_ = 0.0;
    struct ResizeGrab {
        bool active = false;
        std::weak_ptr<Window> window;
        std::uint8_t edge = 0;
        TVector2<float> startPointer{0.0f, 0.0f};
        TVector2<float> startSize{0.0f, 0.0f};
        TVector2<float> startPosPx{0.0f, 0.0f};
        TVector2<float> startSizePx{0.0f, 0.0f};
    } resize_;
    bool moveActive_ = false;
    std::weak_ptr<Window> moveWindow_;
    TVector2<float> moveGrab_{0.0f, 0.0f};
    TVector2<float> moveStartPos_{0.0f, 0.0f};
    DragScrollRecord dragScroll_;
    bool scrubbing_ = false;
    TVector2<float> scrubPos_{0.0f, 0.0f};
    TVector2<float> scrubOrigin_{0.0f, 0.0f};
    TVector2<float> virtualCursor_{0.0f, 0.0f};
    // A point moved into the window by whole window sizes (0 for a non-finite one).
    TVector2<float> WrapIntoScreen(TVector2<float> p) const;
    bool textInputWanted_ = false;
    PlatformHooks platform_;
    double (*clock_)() = nullptr;
    std::shared_ptr<Atlas> atlas_;
    std::shared_ptr<Widget> pressedWidget_;
    // The hovered widget. One with a self link (which keeps it alive) and no other UI's
    // mark is kept by address, its `hoverMark_` holding this UI's number, so a hover change
    // writes plain fields and no reference count; its teardown turns it into the weak form
    // before the self link goes (HoveredLosesSelf), ~Widget and ~UI clear the other side.
    // Any other widget is kept by the weak reference. At most one of the two is set.
    Widget* hoveredPtr_ = nullptr;
    std::weak_ptr<Widget> hoveredWeak_;
    // This UI's number for the marks (never 0), and the live UI of a number (null when
    // none): a widget finds the UI that marked it by it.
    static std::uint32_t TakeHoverNumber(UI* ui);
    static void ReleaseHoverNumber(std::uint32_t number);
    static UI* HoverMarker(std::uint32_t number);
    std::uint32_t hoverNumber_ = TakeHoverNumber(this);
    // The hovered widget's address (null when none or expired), for compares.
    const Widget* HoveredAddress() const {
        return hoveredPtr_ != nullptr ? hoveredPtr_ : hoveredWeak_.lock().get();
    }
    void SetHoveredRef(const std::shared_ptr<Widget>& w);
    void ClearHoveredRef();
    void HoveredLosesSelf(Widget& w);
    friend class Widget; // the teardown and ~Widget hand the address form back
    std::weak_ptr<Widget> focused_;
    std::weak_ptr<Window> activeWindow_;
    std::vector<std::shared_ptr<Widget>> selection_;
    std::weak_ptr<Widget> colorPickTarget_;
    DragSession drag_;
    OverlayWindows overlays_;
    // The drag preview: built on first use, filled from the session, shown or hidden.
    void ShowDragPreview();
    void HideDragPreview();
    void EnsureDragWindows();
    // The font of a kind with its file under the folder (before Init: no folder).
    static UIFont MakeFont(FontKind kind, const std::string& folder);
    UIFont fonts_[3] = {MakeFont(FontRegular, {}), MakeFont(FontBold, {}), MakeFont(FontGame, {})};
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

// The widget classes, each in its own files.
#include "MUI/UIButton.h"
#include "MUI/UIButtonPanel.h"
#include "MUI/UICheckbox.h"
#include "MUI/UIColorbox.h"
#include "MUI/UIGraph.h"
#include "MUI/UIHeader.h"
#include "MUI/UIInputbox.h"
#include "MUI/UIPanel.h"
#include "MUI/UISelectbox.h"
#include "MUI/UISeparator.h"
#include "MUI/UISlider.h"
#include "MUI/UIVectorbox.h"
