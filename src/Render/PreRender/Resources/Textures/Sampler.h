#pragma once
// Sampler (registered type 903): a SamplerParams record turned lazily into a GPU
// sampler of the renderer. Sampler assets are read from their keyed or binary form;
// textures also own samplers made from explicit parameters. Users test `resource`
// and call InitSamplerResource only when it is not valid; each call makes a new
// GPU sampler.
//
// Binary form: u16 903, u16 version 1, then the SamplerParams record (its own
// header 904/1 and 29 bytes): 37 bytes. Keyed form: one child "params".

#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"

#include <cstdint>

namespace yq {
class XFile;
class XNode;
} // namespace yq

namespace yq::render {

inline constexpr std::uint16_t kSamplerType = 903;

class Sampler {
public:
    Sampler() = default;
    explicit Sampler(const SamplerParams& p) : params(p) {}

    // Creates the GPU sampler from `params` through the resource context's front
    // end; true when `resource` now holds it (and `createdParams` the back end's
    // description). An invalid id logs "Failed to create sampler for the given
    // parameters"; `resource` keeps what it held on failure.
    bool InitSamplerResource();
    // `resource`, created first when it is not valid; may still be invalid.
    const ResourceHandle& EnsureResource();

    void XSer(XNode& node);
    void XFileWrite(XFile& out) const;
    // Throws the XFile errors; fields read before a failure stay assigned.
    void XFileRead(XFile& in);

    SamplerParams params;
    SamplerParams createdParams;
    ResourceHandle resource;
};

} // namespace yq::render
