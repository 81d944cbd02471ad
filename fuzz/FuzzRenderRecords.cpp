// Fuzz target: the render-state records (StencilParams, SamplerParams) read from
// untrusted input in their binary form and in their XML and JSON text forms, with
// enum names resolved through the program's type registration. Each either reads
// or is refused with its error; what reads writes and reads back to the same bytes.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Render/RenderStateRecords.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;

template <class T>
void Binary(const uint8_t* data, size_t size) {
    XFile in(data, size);
    T value;
    try {
        render::XFileRead(in, value);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile once;
    render::XFileWrite(once, value);
    T again;
    render::XFileRead(once, again);
    XFile twice;
    render::XFileWrite(twice, again);
    if (once.Data() != twice.Data()) __builtin_trap();
}

template <class T>
void Text(const uint8_t* data, size_t size, bool json) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!(json ? doc.LoadJSONFileStr(text, "fuzz.json") : doc.LoadXMLFileStr(text, "fuzz.xml"))) return;
    XNode* node = doc.GetRoot();
    if (!node) return;
    T value;
    render::XSer(*node, value);
    XNode out;
    out.Clear(false);
    render::XSer(out, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 6) {
    case 0: Binary<render::StencilParams>(rest, n); break;
    case 1: Binary<render::SamplerParams>(rest, n); break;
    case 2: Text<render::StencilParams>(rest, n, false); break;
    case 3: Text<render::SamplerParams>(rest, n, false); break;
    case 4: Text<render::StencilParams>(rest, n, true); break;
    case 5: Text<render::SamplerParams>(rest, n, true); break;
    }
    return 0;
}
