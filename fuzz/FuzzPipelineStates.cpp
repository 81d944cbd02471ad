// Fuzz target: blend and depth-stencil parameter sets and effects as tessaries
// bring them - the binary forms (which may only throw the XFile errors) and the
// keyed forms from XML or JSON (which never fail). What was read is written and
// read again; the program's own type registration resolves enum names and links.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Render/Effect.h"
#include "Render/PipelineParameters.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::render;

template <class T>
void Binary(const uint8_t* data, size_t size) {
    XFile in(data, size);
    T value;
    try {
        XFileRead(in, value);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile out;
    XFileWrite(out, value);
    XFile again(out.Data());
    T copy;
    XFileRead(again, copy); // a written record always reads: a throw is a finding
    if (again.GetReadPos() != out.Size()) __builtin_trap();
}

template <class T>
void Keyed(XNode& node) {
    T value;
    XSer(node, value);
    XNode out;
    out.Clear(false);
    XSer(out, value);
}

void KeyedAll(const uint8_t* data, size_t size, bool json) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!(json ? doc.LoadJSONFileStr(text, "fuzz.json") : doc.LoadXMLFileStr(text, "fuzz.xml"))) return;
    XNode* node = doc.GetRoot();
    if (!node) return;
    Keyed<BlendParameters>(*node);
    Keyed<DepthStencilParameters>(*node);
    Effect effect;
    effect.XSer(*node);
    (void)effect.GetMemoryUsage();
    XNode out;
    out.Clear(false);
    effect.XSer(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    switch (data[0] % 5) {
    case 0: Binary<BlendParameters>(data + 1, size - 1); break;
    case 1: Binary<DepthStencilParameters>(data + 1, size - 1); break;
    case 2: Binary<StencilParams>(data + 1, size - 1); break;
    case 3: KeyedAll(data + 1, size - 1, false); break;
    case 4: KeyedAll(data + 1, size - 1, true); break;
    }
    return 0;
}
