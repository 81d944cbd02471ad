#pragma once
// The keyed (XNode) and binary (XFile) forms of the fixed-function pipeline
// records an effect links to: blending, depth-stencil and one stencil face. The
// binary readers throw the XFile errors; the keyed readers never fail and leave
// missing or unreadable keys as they were. Sets arrive from tessaries, so every
// read is bounded by the bytes or nodes actually present.

#include "Render/Backend/Common/RenderStateTypes.h"
#include "Render/RenderStateRecords.h" // the stencil face's forms

namespace yq {
class XFile;
class XNode;
} // namespace yq

namespace yq::render {

inline constexpr std::uint16_t kBlendParametersType = 1012;
inline constexpr std::uint16_t kDepthStencilParametersType = 1013;

// Under the child "blendParams" / "depthStencilParams" of the node.
void XSer(XNode& node, BlendParameters& value);
void XSer(XNode& node, DepthStencilParameters& value);

// Type tag, version 1, then the fields (49 and 84 bytes in all).
void XFileWrite(XFile& out, const BlendParameters& value);
void XFileWrite(XFile& out, const DepthStencilParameters& value);
// Versions 0 and 1; fields read before a failure stay assigned.
void XFileRead(XFile& in, BlendParameters& value);
void XFileRead(XFile& in, DepthStencilParameters& value);

// The records an effect hands out when it has no set of its own.
const BlendParameters& DefaultBlendParameters();
const DepthStencilParameters& DefaultDepthStencilParameters();

// Fills the binary and keyed slots of the registered types 1012 and 1013
// (handles); records that are not registered are left alone.
void RegisterPipelineParameterForms();

} // namespace yq::render
