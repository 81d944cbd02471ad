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

// The type of one binding by name.
constexpr std::uint16_t kBindingType = 326;
// Every widget type that has stored forms (windows have none as values).
constexpr std::uint16_t kWidgetTypes[14] = {300, 301, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 334, 335};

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
    case 0: fuzz::RegistryRoundTrip(type, body); break;
    case 1: fuzz::RegistryKeyedRead(type, body, false); break;
    case 2: fuzz::RegistryKeyedRead(type, body, true); break;
    case 3: fuzz::RegistryRoundTrip(kBindingType, body); break;
    default: BindingList(body); break;
    }
    return 0;
}
