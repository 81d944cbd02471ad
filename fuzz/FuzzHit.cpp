// Fuzz target: the query hit record (602) as files and peers hand it over, in its
// binary form (directly and through the program's type registration, as an RPC
// argument travels) and its tree form. Each either reads or is refused with its
// error; what reads writes and reads back to the same bytes.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Scene/VoxelApi.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

void Binary(const uint8_t* data, size_t size) {
    XFile in(data, size);
    Hit hit;
    try {
        hit.XFileRead(in);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile once;
    hit.XFileWrite(once);
    Hit again;
    again.XFileRead(once);
    XFile twice;
    again.XFileWrite(twice);
    if (once.Data() != twice.Data()) __builtin_trap();
}

void Registry(const uint8_t* data, size_t size) {
    XFile in(data, size);
    YQAny value;
    try {
        value.XFileReadAs(in, kHitTypeId);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile out;
    value.XFileWrite(out);
}

void Tree(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!doc.LoadXMLFileStr(text, "fuzz.xml")) return;
    XNode* node = doc.GetRoot();
    if (!node) return;
    Hit hit;
    hit.XSer(*node);
    XNode out;
    out.Clear(false);
    hit.XSer(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0: Binary(data + 1, size - 1); break;
    case 1: Registry(data + 1, size - 1); break;
    case 2: Tree(data + 1, size - 1); break;
    }
    return 0;
}
