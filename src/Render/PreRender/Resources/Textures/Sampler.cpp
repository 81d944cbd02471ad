/*
 * Builds a GPU sampler from a parameter record on demand, keeps its handle for later callers, and
 * passes the same record through its keyed and binary forms.
 */
#include "Render/PreRender/Resources/Textures/Sampler.h"

#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/RenderStateRecords.h"
#include "Render/XSerFields.h"

namespace yq::render {

bool Sampler::InitSamplerResource() {
    ResourceContext* context = GetResourceContext();
    ResourceHandle created;
    if (context)
        created = context->CreateSampler(SamplerCreateRecord{params, "sampler"});
    // A missing context ends here too, through the invalid id of an empty handle; the context call
    // below relies on that.
    const std::uint64_t id = created.GetResourceId();
    if (!IsValidResourceId(id)) {
        YQ_LOG_ERROR("Failed to create sampler for the given parameters");
        return false; // `created` goes with its scope
    }
    SamplerParams described;
    if (!context->GetSamplerDesc(created, described))
        return false;
    createdParams = described;
    resource = std::move(created);
    return true;
}

const ResourceHandle& Sampler::EnsureResource() {
    // A failed creation leaves the handle invalid, so the next call tries again.
    if (!resource.IsValid())
        InitSamplerResource();
    return resource;
}

void Sampler::XSer(XNode& node) {
    xser::RecordField(node, "params", [this](XNode& child) { render::XSer(child, params); });
}

void Sampler::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kSamplerType, 1);
    render::XFileWrite(out, params);
}

void Sampler::XFileRead(XFile& in) {
    in.LoadTypeVer(kSamplerType, 1);
    render::XFileRead(in, params);
}

} // namespace yq::render
