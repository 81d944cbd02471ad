/*
 * Stores the blend and depth-stencil records in two forms: a keyed node tree, where one XSer
 * function both reads and writes depending on the node's readMode, and a binary stream with
 * separate write and read functions. Tree fields are found by name and may be missing, while
 * stream fields are known only by their order. The Handle templates adapt both forms to values
 * held behind a shared holder, and RegisterPipelineParameterForms puts those adapters into the
 * type table, so the type infos must exist before it runs.
 */
#include "Render/PipelineParameters.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQTypeHandles.h"
#include "Render/RenderEnumText.h"

#include <memory>

namespace yq::render {

namespace {

// ---- keyed fields -------------------------------------------------------------------

template <class E>
void SerEnum(XNode& node, const char* key, E& value) {
    // Reading overwrites the value only when the key is present, so a missing key leaves what the
    // caller had there. Enumerators are kept as text, which ties stored trees to the enumerator
    // names rather than to their numbers.
    if (node.readMode) {
        if (XNode* c = node.FindChild(key))
            node.StringToEnum(value, c->AsString());
        return;
    }
    node.AddChild(key)->SetString(EnumToStringYQType(YQTypeOf<E>(), std::int64_t(value)));
}

void SerBool(XNode& node, const char* key, bool& value) {
    if (node.readMode) {
        if (XNode* c = node.FindChild(key))
            value = c->AsBool();
        return;
    }
    node.AddChild(key)->SetBool(value);
}

void SerFloat(XNode& node, const char* key, float& value) {
    if (node.readMode) {
        if (XNode* c = node.FindChild(key))
            value = float(c->AsDouble());
        return;
    }
    node.AddChild(key)->SetDouble(double(value));
}

// The child holding a record: found when reading (null when missing), added when writing.
XNode* RecordChild(XNode& node, const char* key) { return node.readMode ? node.FindChild(key) : node.AddChild(key); }

// ---- binary fields --------------------------------------------------------------------

template <class E>
void LoadEnum(XFile& in, E& value) {
    // The stream holds an enumerator as a signed 32-bit number whatever the enum's own underlying
    // type, so this width must stay the same as in SaveEnum.
    std::int32_t v = 0;
    in.Load(v);
    value = E(v);
}
template <class E>
void SaveEnum(XFile& out, E value) {
    out.Save(std::int32_t(value));
}
void LoadBool(XFile& in, bool& value) {
    // Goes through a byte because a bool may only hold 0 or 1: a stored 2 becomes true here
    // instead of an invalid bool.
    std::uint8_t b = 0;
    in.Load(b);
    value = b != 0;
}

} // namespace

void XSer(XNode& node, BlendParameters& v) {
    // When reading, a missing record leaves all of v unchanged; when writing, the child is
    // created, so the early return below is not expected to matter there.
    XNode* n = RecordChild(node, "blendParams");
    if (!n)
        return;
    SerBool(*n, "blendEnable", v.blendEnable);
    if (XNode* m = RecordChild(*n, "colorWriteMask")) {
        SerBool(*m, "r", v.colorWriteMask.r);
        SerBool(*m, "g", v.colorWriteMask.g);
        SerBool(*m, "b", v.colorWriteMask.b);
        SerBool(*m, "a", v.colorWriteMask.a);
    }
    SerEnum(*n, "srcColorBlendFactor", v.srcColorBlendFactor);
    SerEnum(*n, "dstColorBlendFactor", v.dstColorBlendFactor);
    SerEnum(*n, "colorBlendOp", v.colorBlendOp);
    SerEnum(*n, "srcAlphaBlendFactor", v.srcAlphaBlendFactor);
    SerEnum(*n, "dstAlphaBlendFactor", v.dstAlphaBlendFactor);
    SerEnum(*n, "alphaBlendOp", v.alphaBlendOp);
    XSerFloatArray(*n, "blendConstants", v.blendConstants.data(), v.blendConstants.size());
}

void XSer(XNode& node, DepthStencilParameters& v) {
    XNode* n = RecordChild(node, "depthStencilParams");
    if (!n)
        return;
    SerBool(*n, "stencilTestEnable", v.stencilTestEnable);
    if (XNode* f = RecordChild(*n, "frontBufferStencilParams"))
        XSer(*f, v.frontBufferStencilParams);
    if (XNode* b = RecordChild(*n, "backBufferStencilParams"))
        XSer(*b, v.backBufferStencilParams);
    SerBool(*n, "depthTestEnable", v.depthTestEnable);
    SerBool(*n, "depthWriteEnable", v.depthWriteEnable);
    SerBool(*n, "depthBoundsTestEnable", v.depthBoundsTestEnable);
    SerEnum(*n, "depthCompareOp", v.depthCompareOp);
    SerFloat(*n, "minDepthBounds", v.minDepthBounds);
    SerFloat(*n, "maxDepthBounds", v.maxDepthBounds);
}

// The order of the saves is the format. A field added, dropped or moved here needs the same change
// in XFileRead, or every later field is read from the wrong bytes.
void XFileWrite(XFile& out, const BlendParameters& v) {
    out.SaveTypeVer(kBlendParametersType, 1);
    out.Save(v.blendEnable);
    out.Save(v.colorWriteMask.r);
    out.Save(v.colorWriteMask.g);
    out.Save(v.colorWriteMask.b);
    out.Save(v.colorWriteMask.a);
    SaveEnum(out, v.srcColorBlendFactor);
    SaveEnum(out, v.dstColorBlendFactor);
    SaveEnum(out, v.colorBlendOp);
    SaveEnum(out, v.srcAlphaBlendFactor);
    SaveEnum(out, v.dstAlphaBlendFactor);
    SaveEnum(out, v.alphaBlendOp);
    for (float c : v.blendConstants)
        out.Save(c);
}

void XFileRead(XFile& in, BlendParameters& v) {
    in.LoadTypeVer(kBlendParametersType, 1);
    LoadBool(in, v.blendEnable);
    LoadBool(in, v.colorWriteMask.r);
    LoadBool(in, v.colorWriteMask.g);
    LoadBool(in, v.colorWriteMask.b);
    LoadBool(in, v.colorWriteMask.a);
    LoadEnum(in, v.srcColorBlendFactor);
    LoadEnum(in, v.dstColorBlendFactor);
    LoadEnum(in, v.colorBlendOp);
    LoadEnum(in, v.srcAlphaBlendFactor);
    LoadEnum(in, v.dstAlphaBlendFactor);
    LoadEnum(in, v.alphaBlendOp);
    for (float& c : v.blendConstants)
        in.Load(c);
}

void XFileWrite(XFile& out, const DepthStencilParameters& v) {
    out.SaveTypeVer(kDepthStencilParametersType, 1);
    out.Save(v.stencilTestEnable);
    // No key marks the faces in the stream: front comes before back, and the reader tells them
    // apart by that order alone.
    XFileWrite(out, v.frontBufferStencilParams);
    XFileWrite(out, v.backBufferStencilParams);
    out.Save(v.depthTestEnable);
    out.Save(v.depthWriteEnable);
    out.Save(v.depthBoundsTestEnable);
    SaveEnum(out, v.depthCompareOp);
    out.Save(v.minDepthBounds);
    out.Save(v.maxDepthBounds);
}

void XFileRead(XFile& in, DepthStencilParameters& v) {
    in.LoadTypeVer(kDepthStencilParametersType, 1);
    LoadBool(in, v.stencilTestEnable);
    XFileRead(in, v.frontBufferStencilParams);
    XFileRead(in, v.backBufferStencilParams);
    LoadBool(in, v.depthTestEnable);
    LoadBool(in, v.depthWriteEnable);
    LoadBool(in, v.depthBoundsTestEnable);
    LoadEnum(in, v.depthCompareOp);
    in.Load(v.minDepthBounds);
    in.Load(v.maxDepthBounds);
}

const BlendParameters& DefaultBlendParameters() {
    // Built on the first call, which C++ makes thread-safe, and then shared by every caller
    // through a const reference.
    static const BlendParameters d;
    return d;
}

const DepthStencilParameters& DefaultDepthStencilParameters() {
    static const DepthStencilParameters d;
    return d;
}

namespace {

using typeops::HandleObject;
using typeops::SharedHolder;

// Handle types keep the record behind a shared holder; a reader makes a new record.
template <class T>
void HandleWrite(const void* storage, XFile& out) {
    // A null handle is written as a default record, since HandleRead expects a full record and
    // there is no null marker. It therefore reads back as a non-null handle to default values.
    if (const T* v = HandleObject<T>(storage))
        XFileWrite(out, *v);
    else
        XFileWrite(out, T{});
}
template <class T>
void HandleRead(YQAny& target, XFile& in) {
    // Loads into a fresh record instead of the one the target may already hold, so other holders
    // of the old record don't see their values change.
    auto v = std::make_shared<T>();
    XFileRead(in, *v);
    target.SetHeapPtr(new SharedHolder(std::move(v)));
}
template <class T>
void HandleSer(XNode& node, void* storage) {
    // Unlike HandleRead, this reads into the existing record, so the change is seen by everyone
    // sharing it. A null handle is skipped in both modes.
    if (T* v = HandleObject<T>(storage))
        XSer(node, *v);
}

} // namespace

void RegisterPipelineParameterForms() {
    auto fill = [](std::uint16_t id, YQTypeXFileWriteFn w, YQTypeXFileReadFn r, YQTypeXNodeSerFn s) {
        // The range test comes before the lookup, and an entry whose own id differs is left
        // untouched, so a type not yet in the table is passed over silently.
        YQTypeInfo* t = id < kYQTypeCount ? YQTypeGetInfo(id) : nullptr;
        if (!t || t->id != id)
            return;
        t->xfileWrite = w;
        t->xfileRead = r;
        t->xnodeSer = s;
    };
    fill(kBlendParametersType, &HandleWrite<BlendParameters>, &HandleRead<BlendParameters>,
         &HandleSer<BlendParameters>);
    fill(kDepthStencilParametersType, &HandleWrite<DepthStencilParameters>, &HandleRead<DepthStencilParameters>,
         &HandleSer<DepthStencilParameters>);
}

} // namespace yq::render
