// Fuzz target: the binary readers of the script variable types (VarTable, VarList,
// VarEnum) given untrusted bytes either read a value or throw XFile's runtime error,
// and whatever they read writes and reads back to the same bytes. The types are those
// the program registers at start-up.

#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/YQAny.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

using namespace yq;
using namespace yq::scene;

template <class T>
void Check(XFile& in) {
    T value;
    try {
        value.XFileRead(in);
    } catch (const std::runtime_error&) {
        return; // the expected outcome for damaged input
    }
    XFile once;
    value.XFileWrite(once);
    T again;
    again.XFileRead(once);
    XFile twice;
    again.XFileWrite(twice);
    if (once.Data() != twice.Data()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    XFile in(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: Check<VarTable>(in); break;
    case 1: Check<VarList>(in); break;
    case 2: Check<VarEnum>(in); break;
    case 3: {
        YQAny v;
        try {
            v.XFileRead(in);
        } catch (const std::runtime_error&) {
        }
        break;
    }
    }
    return 0;
}
