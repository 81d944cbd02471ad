#pragma once
// The text (XNode) and binary (XFile) forms of the sampler record stored in asset
// and scene files: SamplerParams (type 904). StencilParams (type 1014) has its forms
// with the other pipeline parameter records (Render/PipelineParameters.h).
// Enumerations are stored by value name in text and by 32-bit number in binary;
// binary records begin with their type id and version 1 (0 and 1 are read).
// The XFile readers throw the XFile runtime errors on truncated or foreign data;
// fields read before the failure stay assigned.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/PipelineParameters.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace yq::render {

inline constexpr std::uint16_t kSamplerParamsType = 904;

void XSer(XNode& node, SamplerParams& value);
void XFileRead(XFile& file, SamplerParams& value);
void XFileWrite(XFile& file, const SamplerParams& value);

// Installs a record's binary and text forms in its registered type, so that a
// YQAny holding the record reads and writes through the functions above. The
// binary reader makes the record with its defaults and then reads it.
template <class T>
void InstallRecordForms(YQTypeInfo& type) {
    type.xfileWrite = [](const void* p, XFile& out) { XFileWrite(out, *static_cast<const T*>(p)); };
    type.xfileRead = [](YQAny& target, XFile& in) {
        auto value = std::make_unique<T>();
        XFileRead(in, *value);
        target.SetHeapPtr(value.release());
    };
    type.xnodeSer = [](XNode& node, void* p) { XSer(node, *static_cast<T*>(p)); };
}

} // namespace yq::render
