/*
 * Carries stencil and sampler parameters to and from keyed text nodes and a packed binary record.
 * In text each field is found by its name, while in binary only its position identifies it, so the
 * read and write functions of a type must list the same fields in the same order. Each binary
 * record opens with a type id and version, which the reader takes in before any field.
 * Enumerations pass through two small helpers that fix their stored width.
 */
#include "Render/RenderStateRecords.h"

#include "Render/RenderEnumText.h"
#include "Render/XSerFields.h"

namespace yq::render {

using namespace xser;

namespace {

// Goes through a 32-bit local, so the stored size does not depend on the enum's underlying type.
// If the load throws, the field keeps its earlier value.
template <class E>
void LoadEnum(XFile& file, E& field) {
    std::uint32_t v = 0;
    file.Load(v);
    field = static_cast<E>(v); // numbers are taken as they are
}

template <class E>
void SaveEnum(XFile& file, E field) {
    file.Save(static_cast<std::uint32_t>(field));
}

} // namespace

// The quoted names are the keys in stored text, so changing one would part it from data already
// saved.
void XSer(XNode& node, StencilParams& v) {
    EnumField(node, "failOp", v.failOp);
    EnumField(node, "passOp", v.passOp);
    EnumField(node, "depthFailOp", v.depthFailOp);
    EnumField(node, "compareOp", v.compareOp);
    UIntField(node, "compareMask", v.compareMask);
    UIntField(node, "writeMask", v.writeMask);
    UIntField(node, "reference", v.reference);
}

void XSer(XNode& node, SamplerParams& v) {
    EnumField(node, "wrappingModeS", v.wrappingModeS);
    EnumField(node, "wrappingModeT", v.wrappingModeT);
    EnumField(node, "wrappingModeR", v.wrappingModeR);
    EnumField(node, "filtering", v.filtering);
    FloatField(node, "maxAnisotropy", v.maxAnisotropy);
    BoolField(node, "compareEnable", v.compareEnable);
    EnumField(node, "compareOp", v.compareOp);
    EnumField(node, "borderColor", v.borderColor);
}

void XFileRead(XFile& file, StencilParams& v) {
    // Must come first: it consumes the header that SaveTypeVer wrote, and without it the first
    // enum would be read from the header's bytes.
    file.LoadTypeVer(kStencilParamsType, 1);
    LoadEnum(file, v.failOp);
    LoadEnum(file, v.passOp);
    LoadEnum(file, v.depthFailOp);
    LoadEnum(file, v.compareOp);
    file.Load(v.compareMask);
    file.Load(v.writeMask);
    file.Load(v.reference);
}

void XFileRead(XFile& file, SamplerParams& v) {
    file.LoadTypeVer(kSamplerParamsType, 1);
    LoadEnum(file, v.wrappingModeS);
    LoadEnum(file, v.wrappingModeT);
    LoadEnum(file, v.wrappingModeR);
    LoadEnum(file, v.filtering);
    file.Load(v.maxAnisotropy);
    file.Load(v.compareEnable);
    LoadEnum(file, v.compareOp);
    LoadEnum(file, v.borderColor);
}

void XFileWrite(XFile& file, const StencilParams& v) {
    file.SaveTypeVer(kStencilParamsType, 1);
    SaveEnum(file, v.failOp);
    SaveEnum(file, v.passOp);
    SaveEnum(file, v.depthFailOp);
    SaveEnum(file, v.compareOp);
    file.Save(v.compareMask);
    file.Save(v.writeMask);
    file.Save(v.reference);
}

// A field added, dropped or moved here needs the same change in the SamplerParams reader, or all
// later fields shift.
void XFileWrite(XFile& file, const SamplerParams& v) {
    file.SaveTypeVer(kSamplerParamsType, 1);
    SaveEnum(file, v.wrappingModeS);
    SaveEnum(file, v.wrappingModeT);
    SaveEnum(file, v.wrappingModeR);
    SaveEnum(file, v.filtering);
    file.Save(v.maxAnisotropy);
    file.Save(v.compareEnable);
    SaveEnum(file, v.compareOp);
    SaveEnum(file, v.borderColor);
}

} // namespace yq::render
