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
    case 1: fuzz::RegistryRoundTrip(type, body); break;
    case 2: fuzz::RegistryKeyedRead(type, body, false); break;
    default: fuzz::RegistryKeyedRead(type, body, true); break;
    }
    return 0;
}
