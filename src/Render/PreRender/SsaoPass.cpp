// Ambient occlusion and fog over a render target: the occlusion is evaluated at
// half size against a small noise texture, blurred in two directions and
// composited with the fog over the target's colour. Each switch works alone; with
// both off the pass is a plain composite.

#include "Render/PreRender/PreRender.h"

#include <cmath>
#include <cstring>
#include <random>

namespace yq::render {

// The 256 bytes are the 8 x 8 texels of four bytes each that the noise texture holds. The C++
// standard fixes the output of mt19937, so the texels also match between platforms; only the low
// byte of each draw is kept.
std::array<std::uint8_t, 256> SsaoNoiseBytes() {
    std::array<std::uint8_t, 256> bytes{};
    std::mt19937 generator; // the default seed: every creation yields the same texels
    for (std::uint8_t& b : bytes)
        b = std::uint8_t(generator() & 0xffu);
    return bytes;
}

namespace {

// The offset counts bytes, not floats, so a block can start at any float of the constants. The
// caller keeps offset plus size inside the array.
void PutBytes(FullscreenPassDesc& d, std::size_t offset, const void* from, std::size_t bytes) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(d.constants) + offset, from, bytes);
}

bool FiniteFloats(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

bool IsSsaoInputReady(const ResourceHandle& h) { return h.IsValid() && h.GetState() == ResourceState::Ready; }

} // namespace

PassResult PreRender::RunSsaoPass(const RenderTargetView& target, const SsaoShaderSet& shaders,
                                  const SsaoParameters& p) {
    // Cleared before the first check, so every early return leaves it false.
    ssaoApplied = false;
    if (!frameRecorder.IsOpen())
        return PassResult::Skipped;
    // The switches are integers that must be 0 or 1; a larger value fails the call below instead
    // of counting as off.
    const bool ssao = p.ssaoEnabled == 1, fog = p.fogEnabled == 1;
    if (!target.handle.IsValid() || p.ssaoEnabled > 1 || p.fogEnabled > 1)
        return PassResult::Failed;
    // Every float the passes carry must be a number, whichever switch reads it.
    if (!FiniteFloats(reinterpret_cast<const float*>(&p), offsetof(SsaoParameters, ssaoEnabled) / sizeof(float)))
        return PassResult::Failed;
    // Only the occlusion reads these, so fog alone passes with a radius of 0.
    if (ssao && !(p.nearPlane > 0 && p.farPlane > p.nearPlane && p.radius > 0 && p.intensity >= 0))
        return PassResult::Failed;
    // The occlusion works on width / 2 and height / 2 in integers, and a side of 1 would give 0.
    if (target.width < 2 || target.height < 2)
        return PassResult::Failed;
    const bool depth = target.FindAttachment(RTAttachmentDepthAndStencil).attachment != 0 ||
                       target.FindAttachment(RTAttachmentDepth).attachment != 0;
    if ((ssao || fog) && !depth)
        return PassResult::Skipped;

    const ResourceHandle composite =
        GetFullscreenPipeline(fog ? FullscreenPassKind::SsaoFogComposite : FullscreenPassKind::SsaoComposite,
                              shaders.compositeVertex, shaders.compositeFragment);
    if (!composite.IsValid())
        return PassResult::Failed;
    ResourceHandle fogSky;
    // The sky variant is optional. If its cube, shader or pipeline is missing or not ready, fogSky
    // stays invalid and the plain fog composite is used.
    if (fog && IsSsaoInputReady(composite) && shaders.skyCube && IsSsaoInputReady(*shaders.skyCube) && !shaders.fogSkyFragment.empty()) {
        const ResourceHandle& h =
            GetFullscreenPipeline(FullscreenPassKind::SsaoFogSkyComposite, shaders.compositeVertex, shaders.fogSkyFragment);
        if (IsSsaoInputReady(h))
            fogSky = h;
    }

    FrameRecorder& recorder = frameRecorder.GetActive();
    if (ssao) {
        // Created on the first call that needs it and kept for later ones. After a failed creation
        // the handle is still invalid, so the next call tries again.
        if (!ssaoNoiseTexture.IsValid()) {
            TextureCreateRecord r;
            r.desc.type = TextureType::Texture2D;
            r.desc.format = PixelFormat::RGBA8888;
            r.desc.usageBits = 6;
            r.desc.width = 8;
            r.desc.height = 8;
            r.desc.depth = 1;
            r.desc.layers = 1;
            r.desc.mipLevels = 1;
            r.dataFormat = PixelFormat::RGBA8888;
            const std::array<std::uint8_t, 256> noise = SsaoNoiseBytes();
            r.data.assign(noise.begin(), noise.end());
            r.name = "SSAO noise";
            ssaoNoiseTexture = CreateTexture(std::move(r));
            if (!ssaoNoiseTexture.IsValid())
                return PassResult::Failed;
        }
        // Until the noise is ready the whole pass is skipped, the fog included.
        if (!IsSsaoInputReady(ssaoNoiseTexture))
            return PassResult::Skipped;
        const ResourceHandle evaluation =
            GetFullscreenPipeline(FullscreenPassKind::Ssao, shaders.ssaoVertex, shaders.ssaoFragment);
        const ResourceHandle blur = GetFullscreenPipeline(FullscreenPassKind::Blur, shaders.blurVertex, shaders.blurFragment);
        if (!evaluation.IsValid() || !blur.IsValid())
            return PassResult::Failed;

        FullscreenPassDesc e;
        e.kind = 6;
        e.label = kLabelSsaoEvaluation;
        e.inputs[0] = kInputDepth;
        e.inputs[1] = kInputSource;
        e.output = kOutputScratch1;
        e.source = recorder.LeasePassTexture(ssaoNoiseTexture);
        if (!IsValidResourceId(e.source))
            return PassResult::Failed;
        PutBytes(e, 0, p.evaluation, sizeof p.evaluation);
        // The 8-texel noise tiles the half-size occlusion target.
        e.constants[32] = float(target.width / 2) * 0.125f;
        e.constants[33] = float(target.height / 2) * 0.125f;
        e.constants[34] = p.nearPlane;
        e.constants[35] = p.farPlane;
        e.constants[36] = p.radius;
        e.constants[37] = p.intensity;
        // Any result but Recorded ends the pass here, so the blur and the composite never read a
        // scratch target that was not written.
        if (const PassResult r = RecordFullscreenPass(target, evaluation, e); r != PassResult::Recorded)
            return r;
        // Scratch 1 -> scratch 2 -> scratch 1: the composite finds the result in scratch 1.
        FullscreenPassDesc h;
        h.kind = 5;
        h.label = kLabelSsaoBlurHorizontal;
        h.inputs[0] = kInputScratch1;
        h.output = kOutputScratch2;
        // Constants 0 and 1 hold the blur direction: this pass sets the first, the vertical one
        // the second.
        h.constants[0] = 1.0f;
        if (const PassResult r = RecordFullscreenPass(target, blur, h); r != PassResult::Recorded)
            return r;
        FullscreenPassDesc v;
        v.kind = 5;
        v.label = kLabelSsaoBlurVertical;
        v.inputs[0] = kInputScratch2;
        v.output = kOutputScratch1;
        v.constants[1] = 1.0f;
        if (const PassResult r = RecordFullscreenPass(target, blur, v); r != PassResult::Recorded)
            return r;
    }

    FullscreenPassDesc c;
    c.label = fog ? (ssao ? kLabelSsaoFogComposite : kLabelFogComposite) : kLabelSsaoComposite;
    c.inputs[0] = kInputColor0;
    // With the occlusion off nothing in this call writes scratch 1, so the colour fills the slot
    // and the integer constant set below is 0.
    c.inputs[1] = ssao ? kInputScratch1 : kInputColor0;
    c.inputs[2] = fog ? kInputDepth : kInputNone;
    // The pass reads the target's colour, so it writes to scratch 0 and asks for a copy back.
    c.output = kOutputScratch0;
    c.copyBack = 1;
    PutBytes(c, 0, p.compositeA, sizeof p.compositeA);
    // The blocks start at bytes 0, 64, 124 and 188, which are floats 0, 16, 31 and 47. Each must
    // end before the next begins, because a later copy overwrites an earlier one.
    PutBytes(c, 64, p.compositeValues, sizeof p.compositeValues);
    PutBytes(c, 124, p.compositeB, sizeof p.compositeB);
    PutBytes(c, 188, p.compositeC, sizeof p.compositeC);
    c.intConstants[0] = ssao ? 1 : 0;
    const ResourceHandle* pipeline = &composite;
    if (fogSky.IsValid()) {
        c.source = recorder.LeasePassTexture(*shaders.skyCube);
        if (IsValidResourceId(c.source)) {
            c.inputs[3] = kInputSource;
            pipeline = &fogSky;
        } else {
            // Without a lease on the cube the plain fog composite runs, and it must not carry the
            // invalid id.
            c.source = 0;
        }
    }
    // Taken from the pipeline finally chosen, so kind and pipeline agree even after the sky
    // variant was dropped.
    c.kind = pipeline == &fogSky ? 18 : (fog ? 8 : 7);
    const PassResult result = RecordFullscreenPass(target, *pipeline, c);
    // Recorded alone is not enough: the composite pipeline must also be ready, which fogSky
    // already was when it was chosen. Fog alone sets the flag too.
    if (result == PassResult::Recorded)
        ssaoApplied = pipeline == &fogSky || IsSsaoInputReady(composite);
    return result;
}

} // namespace yq::render
