/*
 * Resets and selects the foveation presets, and works out from the same record whether
 * post-processing is active and how window coordinates scale. The constructor runs
 * SetFoveatedMode, so the presets hold usable defaults before anything reads them.
 * IsPostProcessActive goes through SelectedPreset, where a selection out of range gives null and
 * foveation then adds no reason to be active. ToRenderCoords applies the supersampling factor only
 * while IsPostProcessActive holds.
 */
#include "kqRendScene/kqRendYQVV/RendVars.h"

#include "kq_t/TLogStream.h"

namespace {

constexpr std::uint32_t kKeptFlagBits = 0xFFFC0000u;  // bits 18..31

constexpr std::uint32_t Code(const char* s) { return SupersamplingCode(s); }

}  // namespace

RendVars::RendVars() { SetFoveatedMode(*this, false, 0); }

RendVars::~RendVars() { ReleaseRenderResources(renderResources, quadBuffers); }

const FoveationPreset* RendVars::SelectedPreset() const noexcept {
    if (foveatedMode < 0 || foveatedMode > 3) return nullptr;
    return &fovePresets[foveatedMode];
}

void SetFoveatedMode(RendVars& rv, bool vr, int mode) {
    for (FoveationPreset& p : rv.fovePresets) {
        const float defaults[6] = {0.1f, 0.2f, 2.5f, 0.9f, 1.0f, 100.0f};
        for (int i = 0; i < 6; ++i) p.values[i] = defaults[i];
        // Replaces bits 0 to 17 and keeps the rest; the foveation mode in bits 0 and 1 becomes 0.
        p.flags = (p.flags & kKeptFlagBits) | 0x6410u;
    }
    rv.foveDebugMode = 0;
    rv.foveWords[0] = rv.foveWords[1] = 0;
    if (vr) {
        FoveationPreset& p = rv.fovePresets[1];
        p.values[0] = 0.1f;
        p.values[1] = 0.35f;
        p.values[2] = 3.0f;
        p.flags = (p.flags & kKeptFlagBits) | 0x6401u;
        if (mode == 0 || mode == 1) {
            rv.foveatedMode = mode;
            return;
        }
        // Only a warning: control goes on to the range check, so in VR mode 2 is still selected,
        // while 7 is warned about and then refused.
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("Warning: The foveated rendering mode specified doesn't match any predefined mode for VR (")
            .PutInt(mode)
            .PutText(" instead of 0 or 1).\n")
            .PutColor(TLogColor::Grey);
    }
    // The presets have already been reset by now; a refusal keeps only the old selection.
    if (mode < 0 || mode > 3) {
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: Cannot set foveated rendering mode, invalid mode specified.\n")
            .PutColor(TLogColor::Grey);
        return;
    }
    rv.foveatedMode = mode;
}

float SupersamplingFactor(std::uint32_t code) noexcept {
    switch (code) {
        case Code("1.5"): return 1.5f;
        case Code("2x2"): return 2.0f;
        case Code("3x3"): return 3.0f;
        case Code("4x4"): return 4.0f;
        default: return 1.0f;
    }
}

bool IsPostProcessActive(const RendVars& rv) noexcept {
    if (rv.postProcessEnabled == 0) return false;
    if (rv.supersamplingCode != 0 || rv.postOptionWord != 0 || (rv.postFlags & 7u) != 0) return true;
    if (const FoveationPreset* p = rv.SelectedPreset()) {
        if ((p->flags & 3u) != 0 && (p->flags & 0x10u) != 0 && (p->flags & 0x20u) == 0) return true;
    }
    if (rv.postScale < 0.99f || rv.postScale > 1.01f || rv.postScaleSwitch != 0) return true;
    return (rv.viewModeWord & 3u) == 2u && (rv.viewModeWord & 4u) != 0;
}

void ToRenderCoords(const RendVars& rv, float& x, float& y, bool scale) noexcept {
    // A zero divisor counts as 1. With divisor 2 and code '2x2' active, 300 becomes 150 and then
    // 300 again.
    x /= static_cast<float>(rv.renderDivisor[0] != 0 ? rv.renderDivisor[0] : 1);
    y /= static_cast<float>(rv.renderDivisor[1] != 0 ? rv.renderDivisor[1] : 1);
    if (scale && IsPostProcessActive(rv)) {
        const float f = SupersamplingFactor(rv.supersamplingCode);
        x *= f;
        y *= f;
    }
}
