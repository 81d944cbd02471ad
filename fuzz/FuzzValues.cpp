// Fuzz target: engine values of every type the program registers at start-up, read
// from untrusted input by their three readers - the binary form of one value, a
// configuration record (a map of values) and the XNode form of one value from XML.
// Each either reads or is refused with its error; what reads writes and reads again.

#include "Core/Script/ConfigMapBasic.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Studio/App/RegisterTypes.h"
#include "FuzzRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;

void BinaryValue(XFile& in) {
    YQAny value;
    try {
        value.XFileRead(in);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile once;
    value.XFileWrite(once);
    YQAny again;
    again.XFileRead(once); // what was read is readable: a throw here is a finding
    XFile twice;
    again.XFileWrite(twice);
    // Config maps write their entries in hash order, which may differ between two maps
    // of the same entries: the sizes agree, the bytes need not.
    if (once.Size() != twice.Size()) __builtin_trap();
}

void ConfigRecord(XFile& in) {
    ConfigMapBasic map;
    try {
        map.XFileRead(in);
    } catch (const std::runtime_error&) {
        return;
    }
    (void)map.GetMemoryUsage();
    XFile once;
    map.XFileWrite(once);
    ConfigMapBasic again;
    again.XFileRead(once);
}

void NodeValue(const uint8_t* data, size_t size) {
    XNode doc;
    XNode* node = fuzz::ParseDocument(doc, data, size);
    if (!node) return;
    YQAny value;
    value.XSer(*node);
    if (!value.HasValue()) return;
    XNode out;
    out.Clear(false);
    value.XSer(out);
    XFile bytes;
    value.XFileWrite(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0: {
        XFile in(data + 1, size - 1);
        BinaryValue(in);
        break;
    }
    case 1: {
        XFile in(data + 1, size - 1);
        ConfigRecord(in);
        break;
    }
    case 2: NodeValue(data + 1, size - 1); break;
    }
    return 0;
}
