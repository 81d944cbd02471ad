// Fuzz target: the sky record (type 915) read from untrusted XML and JSON through
// the engine core's readers (and their nesting limit), with enum and asset-link
// forms of the program's type registration. What reads writes, and the written
// form reads back to the same fields.

#include "Core/XNode.h"
#include "FuzzRoundTrip.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Studio/App/RegisterTypes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace yq;

bool Same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    XNode doc;
    const bool json = data[0] & 1;
    if (!(json ? doc.LoadJSONFileStr(text, "fuzz.json") : doc.LoadXMLFileStr(text, "fuzz.xml"))) return 0;
    XNode* node = doc.GetRoot();
    if (!node) return 0;
    render::SkyAsset sky;
    sky.XSer(*node);
    AssetLinkSet links;
    sky.CollectAssetLinks(links);
    if (links.Size() > 3) __builtin_trap();

    XNode out;
    sky.XSer(out);
    fuzz::SetReading(out);
    render::SkyAsset back;
    back.XSer(out);
    if (back.author != sky.author || back.bakeResolution != sky.bakeResolution ||
        back.useForLighting != sky.useForLighting || !Same(back.exposure, sky.exposure) ||
        !Same(back.tint.w, sky.tint.w) || !Same(back.rayleighCoeff.z, sky.rayleighCoeff.z) ||
        back.environment.id != sky.environment.id)
        __builtin_trap();
    return 0;
}
