#pragma once
// The text (XNode) and binary (XFile) forms of the render-state records stored in
// asset and scene files: StencilParams (type 1014) and SamplerParams (type 904).
// Enumerations are stored by value name in text and by 32-bit number in binary;
// binary records begin with their type id and version 1 (0 and 1 are read).
// The XFile readers throw the XFile runtime errors on truncated or foreign data;
// fields read before the failure stay assigned.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Render/Backend/Common/ResourceDescs.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace yq::render {

inline constexpr std::uint16_t kSamplerParamsType = 904;
inline constexpr std::uint16_t kStencilParamsType = 1014;

void XSer(XNode& node, StencilParams& value);
void XSer(XNode& node, SamplerParams& value);
void XFileRead(XFile& file, StencilParams& value);
void XFileRead(XFile& file, SamplerParams& value);
void XFileWrite(XFile& file, const StencilParams& value);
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
