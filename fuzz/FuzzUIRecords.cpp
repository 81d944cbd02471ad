// Fuzz target: the UI's stored records read from untrusted bytes through the program's
// own type registration: the glyph atlas (317) and its glyphs (315) in both forms, and
// the frame (325) and frame-texture (324) records. The first byte picks the record and
// the form; a record that reads writes, and what it writes reads back to the same bytes.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "FuzzRoundTrip.h"
#include "MUI/UIAtlas.h"
#include "MUI/UIFrame.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace yq;

constexpr std::uint16_t kTypes[4] = {ui::Atlas::kTypeId, ui::UIGlyph::kTypeId, ui::UIFrame::kTypeId,
                                     ui::UIFrameTexture::kTypeId};

std::string Written(const YQAny& v) {
    XFile out;
    v.XFileWrite(out);
    return out.Data();
}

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
    // A second round changes nothing (the first may turn -0 into 0: both read as zero).
    YQAny back, again;
    KeyedRoundTrip(*info, v, back);
    KeyedRoundTrip(*info, back, again);
    if (Written(again) != Written(back))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const std::uint16_t type = kTypes[data[0] & 3];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch ((data[0] >> 2) & 3) {
    case 0:
    case 1: Binary(type, body); break;
    case 2: Keyed(type, body, false); break;
    default: Keyed(type, body, true); break;
    }
    return 0;
}
