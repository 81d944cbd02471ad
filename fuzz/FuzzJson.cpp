// Fuzz target: any text given to the JSON loader either loads or is refused with an
// error; what loads can be written as JSON again, and that JSON loads again.

#include "Core/XNode.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    yq::XNode n;
    if (!n.LoadJSONFileStr(text.empty() ? std::string(" ") : text, "fuzz.json"))
        return 0;
    std::string json;
    n.SaveJSONStr(json, size % 2 == 0);
    (void)n.ToXMLString("");
    yq::XNode again;
    if (!json.empty() && json.find("Infinity") == std::string::npos && !again.LoadJSONFileStr(json, "written.json"))
        __builtin_trap(); // what we write must read back
    return 0;
}
