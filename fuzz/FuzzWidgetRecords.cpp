// Fuzz target: widget records read from untrusted bytes through the program's own type
// registration. The first byte picks the form: a widget's binary record through the
// value reader of its type (the widget reads its own record and creates its stored
// children by type), a widget's keyed form from XML or from JSON text, one binding by
// name through its value reader, or a list of bindings as a widget record holds it.
// The second byte picks the widget type. Whatever reads must write a form that reads
// back to the same bytes; refusals are not findings.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "FuzzRoundTrip.h"
#include "MUI/UITypes.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace yq;

// Every widget type that has stored forms (windows have none as values).
constexpr std::uint16_t kWidgetTypes[14] = {300, 301, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 334, 335};

std::string Written(const YQAny& v) {
    XFile out;
    v.XFileWrite(out);
    return out.Data();
}

// A value of `type` read from its record bytes; what reads writes a record that reads
// back to the same bytes.
void Binary(std::uint16_t type, const std::string& body) {
    XFile in;
    in.Save(type);
    in.SaveBytes(body.data(), body.size());
    YQAny v;
    try {
        v.XFileRead(in);
    } catch (const std::runtime_error&) {
        return; // refused whole
    }
    if (v.GetTypeId() != type)
        __builtin_trap();
    const std::string once = Written(v);
    XFile again(once);
    YQAny back;
    back.XFileRead(again);
    if (Written(back) != once)
        __builtin_trap();
    (void)v.GetMemoryUsage();
}

// The value written into a fresh node and read back into a fresh value.
void KeyedRoundTrip(const YQTypeInfo& info, YQAny& from, YQAny& to) {
    XNode out;
    out.Clear(false);
    info.xnodeSer(out, from.ValueLocation());
    fuzz::SetReading(out);
    to.Init(info.id);
    info.xnodeSer(out, to.ValueLocation());
}

void Keyed(std::uint16_t type, const std::string& text, bool json) {
    XNode doc;
    if (!(json ? doc.LoadJSONFileStr(text, "fuzz.json") : doc.LoadXMLFileStr(text, "fuzz.xml")))
        return;
    XNode* node = doc.GetRoot();
    if (node == nullptr)
        return;
    const YQTypeInfo* info = YQTypeGetInfo(type);
    YQAny v;
    if (info == nullptr || !info->xnodeSer || !v.Init(type))
        __builtin_trap();
    info->xnodeSer(*node, v.ValueLocation());
    // The read tree writes a form that reads back to itself.
    YQAny back, again;
    KeyedRoundTrip(*info, v, back);
    KeyedRoundTrip(*info, back, again);
    if (Written(again) != Written(back))
        __builtin_trap();
}

void BindingList(const std::string& body) {
    XFile in(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    std::vector<ui::WidgetLuaEvent> list;
    try {
        list = ui::LoadLuaEvents(in);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile out;
    ui::SaveLuaEvents(out, list);
    XFile again(out.Data());
    const std::vector<ui::WidgetLuaEvent> back = ui::LoadLuaEvents(again);
    if (back.size() != list.size() || again.Remaining() != 0)
        __builtin_trap();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (back[i].event != list[i].event || back[i].func != list[i].func)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size < 2)
        return 0;
    const std::uint16_t type = kWidgetTypes[data[1] % 14];
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    switch (data[0] % 5) {
    case 0: Binary(type, body); break;
    case 1: Keyed(type, body, false); break;
    case 2: Keyed(type, body, true); break;
    case 3: Binary(326, body); break;
    default: BindingList(body); break;
    }
    return 0;
}
