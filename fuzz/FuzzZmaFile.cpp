// Fuzz target: the ".zma" sidecar readers (text and binary forms) given untrusted bytes
// either read a record or report failure; a record read keeps its metadata within the
// scripting runtime's limits, and its binary form reads back to the same bytes. The
// types are those the program registers at start-up.

#include "Core/Asset/ZmaFile.h"
#include "Core/XFile.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (yq::studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0)
        return 0;
    std::string bytes;
    if (data[0] % 2 == 1) {
        // A binary record behind a valid header.
        bytes.assign(reinterpret_cast<const char*>(yq::XFile::kMagic), 3);
        bytes.push_back('\x01');
    }
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    yq::ZmaFile z;
    if (!z.ReadFromBytes(bytes))
        return 0;
    if (!yq::ScriptMetadataWithinLimits(z.scriptMetadata))
        __builtin_trap();
    const std::string once = z.ToBinary();
    yq::ZmaFile again;
    if (!again.ReadFromBytes(once) || again.ToBinary() != once)
        __builtin_trap();
    (void)z.ToXMLText();
    return 0;
}
