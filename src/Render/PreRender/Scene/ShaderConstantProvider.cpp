// The shader constant provider: answers by system uniform, then by material
// property or effect default, then by material file uniform; hands out binding
// plans and update stamps; takes the frame snapshot for each draw.

#include "Render/PreRender/Scene/ShaderConstantProvider.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Thread/Logging.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/Textures/Sampler.h"
#include "Render/PreRender/Resources/Textures/SkyboxTexture.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"

#include <cstring>
#include <type_traits>

namespace yq::render {

namespace {

// An invalid handle gives id 0, though its key is still passed on.
ResourceRef RefOf(const ResourceHandle& h) { return ResourceRef{h.IsValid() ? h.GetId() : 0, h.GetKey()}; }

// The object a shared-reference value holds when its type is `id`, else null.
template <class T>
T* HeldObject(const YQAny& value, std::uint16_t id) {
    // The type id is the only guard for the casts below, so `id` must be the registered id of T.
    // The pointer returned is borrowed: the value keeps the ownership, and must outlive its use.
    if (value.GetTypeId() != id || !value.GetHeapPtr())
        return nullptr;
    return static_cast<T*>(static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr())->get());
}

// Copies a material value by its own size; false when it does not fit.
struct UniformCopy {
    UniformOutput& out;
    template <class T>
    void Plain(const T& v) {
        out.Put(0, v);
    }
    void operator()(float v) { Plain(v); }
    void operator()(std::int32_t v) { Plain(v); }
    void operator()(std::uint32_t v) { Plain(v); }
    template <class T>
    void operator()(const TVector2<T>& v) {
        // Going through an array packs the components, so a vector writes exactly its components'
        // bytes, whatever the class's own layout.
        const T c[2] = {v.x, v.y};
        Plain(c);
    }
    template <class T>
    void operator()(const TVector3<T>& v) {
        const T c[3] = {v.x, v.y, v.z};
        Plain(c);
    }
    template <class T>
    void operator()(const TVector4<T>& v) {
        const T c[4] = {v.x, v.y, v.z, v.w};
        Plain(c);
    }
    // Nine floats make 36 bytes; the 4x4 matrix below is sixteen floats, 64 bytes.
    void operator()(const TMatrix3<float>& m) { out.Write(0, &m, 36); }
    void operator()(const TMatrix4<float>& m) { out.Write(0, m.Data(), 64); }
    template <class T>
    void operator()(const std::vector<T>& list) {
        // A material array longer than the constant is cut to the constant's
        // whole elements; it never writes past them.
        const std::size_t element = sizeof(T) == 4 ? 4 : sizeof(T);
        std::size_t n = list.size();
        // For example, ten three-float elements need 120 bytes; with a capacity of 100, n becomes
        // 100 / 12 = 8 and 96 bytes are written. A list that is too long therefore still succeeds,
        // while a single value that does not fit fails the query.
        if (n * element > out.Capacity())
            n = out.Capacity() / element;
        for (std::size_t i = 0; i < n; ++i) {
            // The component count follows from the element's size over the size of x: 12 bytes
            // with a 4-byte x takes the three-component branch. Numbers have no x, so they are
            // tested first, and the branches must be constexpr because a two-component type has no
            // z or w to compile.
            if constexpr (std::is_arithmetic_v<T>)
                out.Put(i * element, list[i]);
            else if constexpr (sizeof(T) == 2 * sizeof(list[i].x)) {
                const decltype(list[i].x) c[2] = {list[i].x, list[i].y};
                out.Write(i * element, c, sizeof c);
            } else if constexpr (sizeof(T) == 3 * sizeof(list[i].x)) {
                const decltype(list[i].x) c[3] = {list[i].x, list[i].y, list[i].z};
                out.Write(i * element, c, sizeof c);
            } else {
                const decltype(list[i].x) c[4] = {list[i].x, list[i].y, list[i].z, list[i].w};
                out.Write(i * element, c, sizeof c);
            }
        }
    }
    void operator()(Texture* texture) {
        TextureConstant t;
        // A null texture is still an answer: the zero pair is written and the query succeeds.
        if (texture) {
            t.texture = RefOf(texture->GetResource());
            t.sampler = texture->GetSamplerResource();
        }
        out.Put(0, t);
    }
    void operator()(const TextureResourcePair& pair) { out.Put(0, TextureConstant{RefOf(pair.texture), RefOf(pair.sampler)}); }
};

// Bytes a file uniform of each requested type holds, with its registered type id;
// 0 for the types the material path does not serve.
struct TypedUniform {
    std::uint16_t typeId;
    std::uint32_t bytes;
};
TypedUniform UniformTypeOf(GfxShaderResourceType type) {
    // Sizes are tightly packed, without padding between rows: a 3x4 matrix is 12 components, 48
    // bytes as float and 96 as double. The type id must match the stored value exactly, since the
    // byte count here decides how much is read from it.
    switch (type) {
    case GfxShaderResourceType::Bool: return {11, 1};
    case GfxShaderResourceType::BoolVec2: return {147, 2};
    case GfxShaderResourceType::BoolVec3: return {148, 3};
    case GfxShaderResourceType::BoolVec4: return {149, 4};
    case GfxShaderResourceType::Int: return {5, 4};
    case GfxShaderResourceType::IntVec2: return {103, 8};
    case GfxShaderResourceType::IntVec3: return {107, 12};
    case GfxShaderResourceType::IntVec4: return {111, 16};
    case GfxShaderResourceType::UInt: return {9, 4};
    case GfxShaderResourceType::UIntVec2: return {104, 8};
    case GfxShaderResourceType::UIntVec3: return {108, 12};
    case GfxShaderResourceType::UIntVec4: return {112, 16};
    case GfxShaderResourceType::Float: return {1, 4};
    case GfxShaderResourceType::FloatVec2: return {105, 8};
    case GfxShaderResourceType::FloatVec3: return {109, 12};
    case GfxShaderResourceType::FloatVec4: return {113, 16};
    case GfxShaderResourceType::FloatMat3x3: return {122, 36};
    case GfxShaderResourceType::FloatMat3x4: return {143, 48};
    case GfxShaderResourceType::FloatMat4x4: return {123, 64};
    case GfxShaderResourceType::Double: return {2, 8};
    case GfxShaderResourceType::DoubleVec2: return {106, 16};
    case GfxShaderResourceType::DoubleVec3: return {110, 24};
    case GfxShaderResourceType::DoubleVec4: return {114, 32};
    case GfxShaderResourceType::DoubleMat3x3: return {144, 72};
    case GfxShaderResourceType::DoubleMat3x4: return {146, 96};
    case GfxShaderResourceType::DoubleMat4x4: return {145, 128};
    default: return {0, 0};
    }
}

constexpr std::uint16_t kAssetLinkType = 136;

// Resolves a file uniform to a texture and sampler pair. The value may hold a texture array or
// texture directly, or link to an asset that holds one; a skybox is accepted only through a link.
// Past the two branches exactly one of the three pointers is set, which the last else below relies
// on when it uses the skybox unchecked.
bool TextureFromUniform(std::string_view name, const YQAny& value, UniformOutput& out) {
    TextureArray* array = nullptr;
    Texture* texture = nullptr;
    SkyboxTexture* skybox = nullptr;
    if (value.GetTypeId() == kAssetLinkType) {
        // The link is copied because the value is const and resolving a link caches the asset in
        // it.
        AssetLink link = value.As<AssetLink>();
        Asset* asset = link.GetAsset();
        if (!asset) {
            YQ_LOG_WARN("YQAny material property '{}': AssetLink has no asset", name);
            return false;
        }
        // Loading has to come before the type tests, which read the asset's value.
        asset->EnsureLoaded();
        array = HeldObject<TextureArray>(asset->value, kTextureArrayType);
        texture = array ? nullptr : HeldObject<Texture>(asset->value, kTextureType);
        skybox = array || texture ? nullptr : HeldObject<SkyboxTexture>(asset->value, kSkyboxTextureType);
        if (!array && !texture && !skybox) {
            YQ_LOG_WARN("YQAny material property '{}': AssetLink asset has no supported texture type", name);
            return false;
        }
    } else {
        array = HeldObject<TextureArray>(value, kTextureArrayType);
        texture = array ? nullptr : HeldObject<Texture>(value, kTextureType);
        if (!array && !texture) {
            YQ_LOG_WARN("YQAny material property '{}' has unsupported texture YQType {}", name, value.GetTypeId());
            return false;
        }
    }
    TextureConstant t;
    if (array) {
        t.texture = RefOf(array->GetResource());
        t.sampler = GetSamplerRef(array->samplerLink);
    } else if (texture) {
        t.texture = RefOf(texture->GetResource());
        t.sampler = texture->GetSamplerResource();
    } else {
        // The skybox is loaded on demand here, before its resource is read; if that leaves no
        // valid resource, the texture id is 0 and the query still succeeds.
        if (!skybox->loadAttempted)
            skybox->Load();
        t.texture = RefOf(skybox->resource);
        t.sampler = GetSamplerRef(skybox->samplerLink);
    }
    out.Put(0, t);
    return true;
}

AssetLink LinkTo(const char* id) {
    AssetLink link;
    // Only the id is stored; the asset is looked up when a user of the link asks for it.
    link.id = Guid::FromString(id);
    return link;
}

} // namespace

void UniformOutput::Write(std::size_t offset, const void* data, std::size_t size) {
    // Testing the offset first keeps the subtraction from wrapping, as offset + size could. With
    // 16 bytes, a write of 8 at offset 12 is refused because only 4 remain; a write of 0 at offset
    // 16 passes.
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
        overflowed_ = true;
        return;
    }
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size)
        std::memcpy(bytes_.data() + offset, data, size);
}

ShaderConstantProvider::ShaderConstantProvider()
    : brdfSamplerLink(LinkTo("c08029ec70ec16fd32fea1e427b6f7d0")),
      prefilterSamplerLink(LinkTo("2426001a4a9f029f11c7e1a1190a676b")),
      shadowSamplerLink(LinkTo("bd59387871aef7b9ec0e0150d332ab16")),
      lightProbeTextureLink(LinkTo("0cbd9cc7b5c0f0830c915f54339fe871")),
      huNormalsTextureLink(LinkTo("6041a832b2d5e4d1295e33c79db2bfe9")) {
    planCache.max_load_factor(1.0f);
    planCache.rehash(8);
}

bool ShaderConstantProvider::GetShaderConstant(std::string_view name, GfxShaderResourceType type,
                                               std::int32_t arraySize, std::span<std::uint8_t> out,
                                               bool& implicitState) {
    const SystemUniformTable& table = SystemUniforms();
    const auto it = table.find(name);
    // A name outside the system table is not yet a failure: the null handler sends the query on to
    // the material.
    return QueryWithHandler(name, type, std::uint32_t(arraySize), &implicitState, out,
                            it == table.end() ? nullptr : it->second);
}

// Lookups by name and lookups through a plan both end here, so the two give the same answers. A
// system handler wins over the material, and within the material a property wins over a file
// uniform of the same name.
bool ShaderConstantProvider::QueryWithHandler(std::string_view name, GfxShaderResourceType type,
                                              std::uint32_t arraySize, bool* implicitState,
                                              std::span<std::uint8_t> bytes, UniformHandler handler) {
    // Checked ahead of the material too, so a refused snapshot fails even the values that do not
    // depend on it.
    if (!captureOk)
        return false;
    if (type == GfxShaderResourceType::Texture) {
        // Arrays of texture constants are not served.
        if (arraySize != 1 || bytes.size() < sizeof(TextureConstant))
            return false;
        // Clearing the pair first means that a source that writes nothing leaves zero references
        // instead of the buffer's earlier bytes.
        std::memset(bytes.data(), 0, sizeof(TextureConstant));
    }
    UniformOutput out(bytes);
    bool local = false;
    if (handler) {
        // Handlers may write through implicitState without testing it, so a caller that passes
        // null gets a local flag in its place. Handlers return nothing; overflow is the one
        // failure they can report.
        handler(*this, arraySize, implicitState ? implicitState : &local, out);
        return !out.Overflowed();
    }
    if (!material) {
        YQ_LOG_ERROR("Missing uniform '{}' handler, see ShaderConstantProvider::GetShaderConstant", name);
        return false;
    }
    const std::string key(name);
    if (const UniformValue* value = material->FindProperty(key)) {
        // The value's own alternative decides the bytes written; the requested type is not
        // consulted on this path.
        std::visit(UniformCopy{out}, *value);
        return !out.Overflowed();
    }
    const YQAny* value = material->FindUniform(key);
    if (!value) {
        YQ_LOG_WARN("Material property name '{}' was not found", name);
        return false;
    }
    if (type == GfxShaderResourceType::Texture)
        return TextureFromUniform(name, *value, out) && !out.Overflowed();
    const TypedUniform t = UniformTypeOf(type);
    if (t.typeId == 0) {
        YQ_LOG_WARN("YQAny material property '{}' has unsupported shader uniform type", name);
        return false;
    }
    // No conversion takes place: an Int value (id 5) does not answer a Float constant (id 1), and
    // the query fails without a log. The check must stay ahead of the write, which reads as many
    // bytes as the requested type has, not as many as the value holds.
    if (value->GetTypeId() != t.typeId || !value->HasValue())
        return false;
    out.Write(0, value->ValueLocation(), t.bytes);
    return !out.Overflowed();
}

bool ShaderConstantProvider::QueryConstantBlock(ConstantBlockRequest& request) {
    (void)request;
    return false;
}

// Plans are keyed by the address of the constant list. That is sound because a cached plan shares
// ownership of its list, so the address cannot pass to another list while the entry exists. Code
// that stops storing the list in the plan would break this.
std::shared_ptr<const ConstantBindingPlan>
ShaderConstantProvider::GetConstantBindingPlan(const std::shared_ptr<const std::vector<ShaderConstantInfo>>& constants,
                                               bool& created) {
    created = false;
    if (const auto it = planCache.find(constants.get()); it != planCache.end())
        return it->second;
    // Null is never inserted as a key, so a null list misses the lookup above and ends here.
    if (!constants)
        return nullptr;
    auto plan = std::make_shared<ConstantBindingPlan>();
    plan->constants = constants;
    plan->bindings.reserve(constants->size());
    const SystemUniformTable& table = SystemUniforms();
    for (const ShaderConstantInfo& k : *constants) {
        const auto it = table.find(k.name);
        // Points into the table's own entry, so the table must outlive the plans and keep its
        // entries. A name it does not know gets a null slot and goes to the material at query
        // time, which keeps the plan independent of the material in use.
        const UniformHandler* slot = it == table.end() ? nullptr : &it->second;
        plan->bindings.push_back({&InvokeUniformHandler, slot, slot != nullptr});
    }
    const void* key = constants.get();
    if (plan->bindings.size() == constants->size() && !planCache.contains(key)) {
        planCache.emplace(key, plan);
        // The ring remembers insertion order, and a cache hit does not renew a plan's place. The
        // first 64 lists fill slots 0 to 63; the 65th finds slot 0 again, erases the plan made
        // first and takes over its slot.
        const void*& ring = planRing[planRingNext];
        if (ring)
            planCache.erase(ring); // the oldest plan leaves; its holders keep it alive
        ring = key;
        planRingNext = (planRingNext + 1) % planRing.size();
    }
    created = true;
    return plan;
}

bool ShaderConstantProvider::GetUpdateStamp(std::uint32_t tag, GfxUpdateFrequency frequency, std::uint64_t& stamp) {
    (void)tag; // handed back unchanged by the caller's record
    if (!captureOk)
        return false;
    // The top three bits name the frequency and the lower 61 the content, so stamps of different
    // frequencies cannot be equal.
    std::uint64_t s = 0;
    switch (frequency) {
    case GfxUpdateFrequency::Once:
        s = 0x2000000000000000ull;
        break;
    case GfxUpdateFrequency::Frame:
        // The frame number is cut to 45 bits and shifted above 16 bits of view index, which
        // together fill the lower 61 bits. Frame 5 with view 2 gives 0x4000000000050002, so each
        // view of a frame has its own stamp.
        s = 0x4000000000000000ull + ((frameInput.frameNumber & 0x1FFFFFFFFFFFull) << 16) +
            (frameInput.currentView & 0xFFFF);
        break;
    case GfxUpdateFrequency::ObjectFrame:
        // The mask keeps the counter out of the frequency bits. The 32-bit counter used below
        // needs none.
        s = 0x6000000000000000ull + (objectCounter64 & 0x1FFFFFFFFFFFFFFFull);
        break;
    case GfxUpdateFrequency::ObjectDraw:
        s = 0x8000000000000000ull + objectCounter32;
        break;
    default:
        // Zero means that no stamp can be given; the cases above all set a high bit and so never
        // produce it.
        s = 0;
    }
    stamp = s;
    return s != 0;
}

bool ShaderConstantProvider::SetObjectMatrix(const Mat4f& matrix) {
    localToWorld = matrix;
    // The inverse is computed once here, so that the uniform handlers can read it through the
    // getter.
    worldToLocal = matrix.GetInverted();
    // The counters advance even when the same matrix is set again, which gives the object's blocks
    // a new stamp on every call.
    ++objectCounter32;
    ++objectCounter64;
    return captureOk;
}

void ShaderConstantProvider::SetLocalToWorldMatrix(const Mat4f& matrix) {
    // Its result is ignored because it still reflects the previous snapshot; the new one is taken
    // next. The matrices and counters change even if that snapshot is refused.
    SetObjectMatrix(matrix);
    // A refused capture writes nothing, so the last snapshot stays as it was.
    captureOk = frontEnd && frontEnd->CaptureViewConstants(frameInput);
    if (!captureOk)
        YQ_LOG_ERROR("Render frame input capture rejected: view/light capacity or current view");
}

bool ShaderConstantProvider::DependsOnObjectMatrix(std::string_view name) const {
    // Kept by hand beside the system uniform table: a new uniform computed from the object matrix
    // must be added here, or it is reported as independent of it. Names must match exactly,
    // trailing underscore included.
    static constexpr std::string_view kNames[] = {"h_lightDirDc", "h_model", "h_normal_t", "h_modelView",
                                                  "h_modelView_", "h_modelViewProjPersp", "h_modelViewProjPersp_"};
    for (std::string_view n : kNames)
        if (n == name)
            return true;
    return false;
}

// The handler was resolved when the plan was built, so no table lookup by name happens here. The
// state comes from the provider passed in, not from the plan, which holds no provider of its own.
bool InvokeUniformHandler(ShaderConstantProvider& provider, const UniformHandler* handler,
                          const ShaderConstantInfo& constant, GfxShaderResourceType type, std::uint32_t arraySize,
                          bool* implicitState, std::span<std::uint8_t> out) {
    return provider.QueryWithHandler(constant.name, type, arraySize, implicitState, out,
                                     handler ? *handler : nullptr);
}

// Takes the link by non-const reference so that the asset it resolves to stays cached in it. A
// link without an asset, or whose asset holds something other than a sampler, gives the zero pair.
ResourceRef GetSamplerRef(AssetLink& link) {
    Asset* asset = link.GetAsset();
    if (!asset)
        return {};
    asset->EnsureLoaded();
    Sampler* sampler = HeldObject<Sampler>(asset->value, kSamplerType);
    if (!sampler)
        return {};
    // The resource is made on first use and kept in the sampler, so later calls share it. While it
    // stays invalid, each call tries again and returns id 0.
    if (!sampler->resource.IsValid())
        sampler->InitSamplerResource();
    return RefOf(sampler->resource);
}

} // namespace yq::render
