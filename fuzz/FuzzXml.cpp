// Fuzz target: any text given to the XML loader either loads or is refused with an
// error; what loads can be typed, printed as XML and JSON, and printed XML loads again.

#include "Core/XNode.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
void Touch(yq::XNode& n, int depth) {
    (void)n.AsInt();
    (void)n.AsDouble();
    (void)n.GetTypeAttribute();
    if (depth < 64)
        for (size_t i = 0; i < n.ChildCount(); ++i)
            Touch(*n.Child(i), depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    yq::XNode n;
    if (!n.LoadXMLFileStr(text, "fuzz.xml"))
        return 0;
    Touch(n, 0);
    const std::string xml = n.ToXMLString("Fuzz");
    std::string json;
    n.SaveJSONStr(json, false);
    yq::XNode again;
    if (!again.LoadXMLFileStr(xml, "printed.xml"))
        __builtin_trap(); // what we print must read back
    return 0;
}
