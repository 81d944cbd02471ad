// The stored forms of widgets: the binary record with its binding list and children,
// and the keyed form (XML or JSON). Both nest children, so both count their depth.

#include "Core/Thread/Logging.h"
#include "Core/YQAny.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UITypes.h"

#include <stdexcept>

namespace yq::ui {

using namespace fields;

namespace {

constexpr std::uint16_t kWidgetTag = 300;
constexpr std::uint16_t kLuaEventTag = 326;
constexpr std::uint16_t kWidgetEventId = 404;

[[noreturn]] void LoadFailed() { throw std::runtime_error("XFile: File data load failed."); }

// The nesting of the widget records being read on this thread (a child's record is
// read inside its parent's).
thread_local int gLoadDepth = 0;
thread_local int gSerializeDepth = 0;

struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

bool LoadBool(XFile& in) { return in.Load<std::uint8_t>() != 0; }

} // namespace

// ---- bindings by name ---------------------------------------------------------------------------

void SaveLuaEvent(XFile& out, const WidgetLuaEvent& e) {
    out.SaveAll(kLuaEventTag, std::uint16_t{1}, static_cast<std::uint8_t>(static_cast<std::uint16_t>(e.event) & 0xFF));
    out.SaveString(e.func);
}

WidgetLuaEvent LoadLuaEvent(XFile& in) {
    in.LoadTypeVer(kLuaEventTag, 1);
    WidgetLuaEvent e;
    e.event = static_cast<WidgetEvent>(in.Load<std::uint8_t>());
    in.LoadString(e.func);
    return e;
}

void SaveLuaEvents(XFile& out, const std::vector<WidgetLuaEvent>& list) {
    for (const WidgetLuaEvent& e : list)
        SaveLuaEvent(out, e);
    out.Save(std::uint16_t{0});
}

std::vector<WidgetLuaEvent> LoadLuaEvents(XFile& in) {
    std::vector<WidgetLuaEvent> list;
    for (;;) {
        if (in.Remaining() < 2)
            LoadFailed();
        const std::uint64_t at = in.GetReadPos();
        if (in.Load<std::uint16_t>() == 0)
            return list;
        in.SetReadPos(at);
        // Each record takes at least six bytes, so the list is bounded by the data.
        list.push_back(LoadLuaEvent(in));
    }
}

void SerializeLuaEvent(XNode& node, WidgetLuaEvent& e) {
    if (node.readMode) {
        e.event = WidgetEvent::None;
        if (XNode* c = node.FindChild("Event")) {
            const std::string text = c->AsString();
            if (!text.empty())
                XNode::StringToEnum(kWidgetEventId, text.c_str(), e.event);
        }
        XNode* f = node.FindChild("Func");
        e.func = f != nullptr ? f->AsString() : std::string();
        return;
    }
    if (e.event != WidgetEvent::None)
        node.AddChild("Event")->SetString(EnumToStringYQType(kWidgetEventId, static_cast<std::int64_t>(e.event)));
    if (!e.func.empty())
        node.AddChild("Func")->SetString(e.func);
}

// ---- the binary record --------------------------------------------------------------------------

void Widget::Save(XFile& out) const {
    out.SaveTypeVer(kWidgetTag, kRecordVersion);
    out.SaveString(name);
    using U8 = std::uint8_t;
    out.SaveAll(U8(visible), U8(enabled), U8(selected), intVar, U8(showNoValue), U8(bgFrame), fontSize, U8(fontBold));
    out.SaveString(fontName);
    SaveLuaEvents(out, luaEvents);
    frame.Save(out);
    out.SaveAll(rounding, U8(roundingMode));
    out.SaveString(tooltip);
    out.Save(U8(dragHighlight));
    if (!HasPrivateChildren())
        for (const auto& c : children_)
            if (c->GetType() != 302)
                c->Save(out);
    out.Save(std::uint16_t{0});
}

void Widget::Load(XFile& in) {
    DepthGuard guard(gLoadDepth);
    if (gLoadDepth > kYQMaxNesting)
        LoadFailed();
    const std::uint16_t version = in.LoadTypeVer(kWidgetTag, kRecordVersion);
    in.LoadString(name);
    visible = LoadBool(in);
    enabled = LoadBool(in);
    selected = LoadBool(in);
    in.Load(intVar);
    showNoValue = LoadBool(in);
    bgFrame = LoadBool(in);
    in.Load(fontSize);
    fontBold = LoadBool(in);
    if (version >= 4)
        in.LoadString(fontName);
    luaEvents = LoadLuaEvents(in);
    frame.Load(in);
    if (version >= 2) {
        in.Load(rounding);
        LoadEnum(in, roundingMode);
    }
    if (version >= 3)
        in.LoadString(tooltip);
    if (version >= 5)
        dragHighlight = LoadBool(in);
    for (;;) {
        if (in.Remaining() < 2)
            LoadFailed();
        const std::uint64_t at = in.GetReadPos();
        const std::uint16_t type = in.Load<std::uint16_t>();
        if (type == 0)
            return;
        in.SetReadPos(at);
        // Children past the nesting limit make the record unreadable here.
        if (!CanAddChild())
            LoadFailed();
        std::shared_ptr<Widget> child = AddByType(type);
        if (!child)
            throw std::runtime_error("Widget::Load: unknown widget type");
        child->Load(in);
    }
}

// ---- the keyed form -------------------------------------------------------------------------------

void Widget::Serialize(XNode& node) {
    DepthGuard guard(gSerializeDepth);
    const bool reading = node.readMode != 0;
    if (!reading)
        node.SetAttribute("type", YQTypeGetName(GetType()));
    SerText(node, "Name", name);
    SerBool(node, "Visible", visible, true);
    SerBool(node, "Enabled", enabled, true);
    SerBool(node, "Selected", selected, false);
    if (reading) {
        XNode* c = node.FindChild("IntVar");
        intVar = c != nullptr ? c->AsInt() : 0;
    } else if (intVar != 0) {
        node.AddChild("IntVar")->SetInt(intVar);
    }
    SerBool(node, "ShowNoValue", showNoValue, false);
    SerBool(node, "BgFrame", bgFrame, true);
    SerBool(node, "DragHighlight", dragHighlight, true);
    SerFloat(node, "FontSize", fontSize, 1.0f);
    SerBool(node, "FontBold", fontBold, false);
    SerText(node, "FontName", fontName);
    if (reading) {
        if (XNode* c = node.FindChild("TextAlign"))
            XSer(*c, textAlign);
    } else {
        XSer(*node.AddChild("TextAlign"), textAlign);
    }
    SerColor(node, "TextColor", textColor, {255, 255, 255, 255});
    if (reading) {
        if (XNode* c = node.FindChild("Frame"))
            frame.Serialize(*c);
    } else {
        frame.Serialize(*node.AddChild("Frame"));
    }
    SerFloat(node, "Rounding", rounding, 0.0f);
    SerEnum(node, "RoundingMode", roundingMode, UIPropertyMode::Default, 402);
    SerText(node, "Tooltip", tooltip);

    if (reading) {
        luaEvents.clear();
        if (XNode* events = node.FindChild("Events"))
            for (std::size_t i = 0; i < events->ChildCount(); ++i) {
                WidgetLuaEvent e;
                SerializeLuaEvent(*events->Child(i), e);
                luaEvents.push_back(std::move(e));
            }
    } else {
        XNode* events = node.AddChild("Events");
        for (WidgetLuaEvent e : luaEvents)
            SerializeLuaEvent(*events->AddValueChild(), e);
    }

    // A composite's children are its own parts: it neither stores nor replaces them.
    if (HasPrivateChildren())
        return;
    if (!reading) {
        XNode* widgets = node.AddChild("Widgets");
        for (const auto& c : children_)
            if (c->GetType() != 302)
                c->Serialize(*widgets->AddValueChild());
        return;
    }
    // The children read replace the present ones, which leave both lists (their frames
    // too) and are torn down, the last first: many at a time, one whose teardown may run
    // code of its own alone.
    while (!children_.empty())
        if (RemoveChildrenInTurn(children_.size(), true).removed == 0)
            RemoveChild(children_.back().get());
    XNode* widgets = node.FindChild("Widgets");
    if (widgets == nullptr)
        return;
    if (gSerializeDepth >= kYQMaxNesting || !CanAddChild()) {
        if (widgets->ChildCount() != 0)
            yqlogerr("Widget::Serialize: children nested too deeply, skipped");
        return;
    }
    for (std::size_t i = 0; i < widgets->ChildCount(); ++i) {
        XNode* element = widgets->Child(i);
        // XML keeps the type as an attribute; JSON gives attributes back as members.
        std::string typeName = element->GetAttribute("type").text;
        if (typeName.empty())
            if (XNode* t = element->FindChild("type"))
                typeName = t->AsString();
        const std::uint16_t type = YQTypeFindByName(typeName);
        std::shared_ptr<Widget> child = AddByType(type);
        if (child)
            child->Serialize(*element);
    }
}


// ---- Window ---------------------------------------------------------------------------------

void Window::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    luaFile.XFileWrite(out);
    out.SaveString(GetTitle());
    out.SaveString(icon);
    for (bool flag : {header, scrollX, scrollY, stayOnBottom, stayOnTop, resizable, noInput, enableShadow})
        out.Save(static_cast<std::uint8_t>(flag ? 1 : 0));
    Widget::Save(out);
}

void Window::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    if (version < kVersion)
        throw std::runtime_error("Window: unsupported runtime clone format");
    // The link only: the script runs when the loader applies the window's look.
    luaFile.XFileRead(in);
    std::string title, iconName;
    in.LoadString(title);
    SetTitle(title);
    in.LoadString(iconName);
    SetIcon(iconName);
    for (bool* flag : {&header, &scrollX, &scrollY, &stayOnBottom, &stayOnTop, &resizable, &noInput, &enableShadow})
        *flag = in.Load<std::uint8_t>() != 0;
    Widget::Load(in);
}

} // namespace yq::ui
