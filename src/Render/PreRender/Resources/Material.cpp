/*
 * Keeps a material's named values and advances a revision when they may have changed, so that
 * results derived from them can be checked cheaply. Values live in two maps: uniforms_, which is
 * serialized and searched for asset links, and properties_, which the property and texture setters
 * fill mostly through Store. A lookup that misses properties_ falls back to the defaults of the
 * linked effect, which is loaded on demand. The revision is one counter shared by all materials,
 * so a change to one also makes results derived from the others look stale.
 */
#include "Render/PreRender/Resources/Material.h"

#include "Core/Asset/Asset.h"
#include "Core/CoreTypes.h"
#include "Core/Thread/FrameInputsRevision.h"
#include "Core/XNode.h"
#include "Render/Effect.h"
#include "Render/XSerFields.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace yq::render {

namespace {

// The heap payload is read as a shared_ptr<void>, and the type id is the only check that it really
// holds a T, so `type` must be the id registered for T. The raw pointer returned shares no
// ownership: it lasts only as long as something else keeps the object.
template <class T>
T* SharedObject(const YQAny& value, std::uint16_t type) {
    if (value.GetTypeId() != type || !value.GetHeapPtr())
        return nullptr;
    return static_cast<T*>(static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr())->get());
}

} // namespace

namespace {

// Starts at 1, so a holder that begins with 0 finds a difference on its first check.
std::atomic<std::uint64_t> g_materialValuesRevision{1};

void AdvanceMaterialValues() {
    g_materialValuesRevision.fetch_add(1, std::memory_order_acq_rel);
    AdvanceFrameInputs();
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Whether storing `value` over `current` changes nothing: the same bytes (a float
// compare would take -0 for 0 and never NaN for itself), the same handles.
template <class T>
bool SameValue(const T& current, const T& value) {
    if constexpr (std::is_same_v<T, TextureResourcePair>) {
        // Handles are equal when both id and owner match; an id alone is not enough.
        return current.texture.GetId() == value.texture.GetId() &&
               current.texture.GetOwner() == value.texture.GetOwner() &&
               current.sampler.GetId() == value.sampler.GetId() && current.sampler.GetOwner() == value.sampler.GetOwner();
    } else if constexpr (IsVector<T>::value) {
        static_assert(std::is_trivially_copyable_v<typename T::value_type>);
        // Sizes are compared first, so memcmp never reads past the shorter array, and the empty
        // test keeps null data pointers away from it.
        return current.size() == value.size() &&
               (current.empty() || std::memcmp(current.data(), value.data(), current.size() * sizeof(current[0])) == 0);
    } else {
        static_assert(std::is_trivially_copyable_v<T>); // numbers, vectors, matrices, pointers: no padding
        return std::memcmp(&current, &value, sizeof(T)) == 0;
    }
}

} // namespace

std::uint64_t MaterialValuesRevision() { return g_materialValuesRevision.load(std::memory_order_acquire); }

Material::Material() {
    effect.assetType = kEffectType;
    AdvanceMaterialValues();
}

Material::Material(const Material& other)
    : name(other.name), effect(other.effect), uniforms_(other.uniforms_), properties_(other.properties_) {
    AdvanceMaterialValues();
}

Material& Material::operator=(const Material& other) {
    // Assigning a material to itself changes nothing and leaves the revision alone.
    if (this != &other) {
        name = other.name;
        effect = other.effect;
        uniforms_ = other.uniforms_;
        properties_ = other.properties_;
        AdvanceMaterialValues();
    }
    return *this;
}

// A later material may be created at this address; the step keeps results derived from this one
// from being taken for its own.
Material::~Material() { AdvanceMaterialValues(); }

// Puts a value into properties_ and advances the revision only if something changed. The decayed
// argument type picks the variant alternative, so callers must pass exactly the type that readers
// will ask for.
template <class V>
void Material::Store(const std::string& key, V&& value) {
    using T = std::decay_t<V>;
    auto it = properties_.find(key);
    if (it == properties_.end()) {
        properties_.emplace(key, UniformValue(std::in_place_type<T>, std::forward<V>(value)));
    } else if (T* same = std::get_if<T>(&it->second)) {
        // Scene passes set the same values every frame: an unchanged value leaves
        // the revision, so what was derived from it stays valid.
        if (SameValue(*same, value))
            return;
        *same = std::forward<V>(value); // the same alternative is overwritten in place
    } else {
        // The key held another type, for example a Texture* now replaced by a TVector4<float>; the
        // old value is destroyed and the change always counts.
        it->second.template emplace<T>(std::forward<V>(value));
    }
    AdvanceMaterialValues();
}

// Loads the asset on first need and calls InitAfterLoad on each successful call. A missing asset
// or one of another type reports an error on every call and gives null.
Effect* Material::GetEffect() {
    if (Asset* asset = effect.GetAsset()) {
        if (!asset->value.HasValue())
            asset->EnsureLoaded();
        if (Effect* e = SharedObject<Effect>(asset->value, kEffectType)) {
            e->InitAfterLoad();
            return e;
        }
    }
    AssetsReworkError("material has invalid effect asset link" + name);
    return nullptr;
}

// The pointer leads into the map: it is valid until the entry is erased, and a later SetUniform
// for the key changes what it shows.
const YQAny* Material::FindUniform(const std::string& key) const {
    auto it = uniforms_.find(key);
    return it == uniforms_.end() ? nullptr : &it->second;
}

// The material's own value wins over the effect's default. A key found in properties_ never
// touches the effect; a miss may load it and report a bad link. Keys that exist only in uniforms_
// are not found here, though HasProperty accepts them.
const UniformValue* Material::FindProperty(const std::string& key) {
    const std::string k(key);
    if (auto it = properties_.find(k); it != properties_.end())
        return &it->second;
    if (Effect* e = GetEffect())
        if (auto it = e->defaultConstants.find(k); it != e->defaultConstants.end())
            return &it->second;
    return nullptr;
}

bool Material::HasProperty(const std::string& key) {
    const std::string k(key);
    if (uniforms_.contains(k) || properties_.contains(k))
        return true;
    Effect* e = GetEffect();
    return e && e->defaultConstants.contains(k);
}

// Reads uniforms_ only; a missing key gives zeros.
TVector3<float> Material::GetPropertyVec3(const std::string& key) {
    const YQAny* u = FindUniform(key);
    return u ? u->As<TVector3<float>>() : TVector3<float>{0, 0, 0};
}

TVector4<float> Material::GetPropertyVec4(const std::string& key) {
    const YQAny* u = FindUniform(key);
    return u ? u->As<TVector4<float>>() : TVector4<float>{0, 0, 0, 0};
}

void Material::SetPropertyVec3(const std::string& key, const TVector3<float>& v) { Store(key, v); }
void Material::SetPropertyVec4(const std::string& key, const TVector4<float>& v) { Store(key, v); }

void Material::SetProperty(const std::string& key, const UniformValue& v) {
    // The visit unpacks the variant, so Store compares and stores the value inside it under its
    // own type.
    std::visit([&](const auto& alt) { Store(key, alt); }, v);
}

void Material::SetParameter(const std::string& name, const std::vector<TVector4<float>>& values) {
    using Array = std::vector<TVector4<float>>;
    // Handles an existing array without the temporary copy that Store would need: equal contents
    // return at once, and changed ones are assigned into the memory already held.
    if (auto it = properties_.find(name); it != properties_.end()) {
        if (Array* current = std::get_if<Array>(&it->second)) {
            // Passing the stored array itself is no change, and assigning a vector from its own
            // range is not allowed.
            if (current != &values && !SameValue(*current, values)) {
                current->assign(values.begin(), values.end());
                AdvanceMaterialValues();
            }
            return;
        }
    }
    // Copied before the entry changes, so `values` may live inside this material.
    Store(name, Array(values));
}

// Stores the bare pointer without taking ownership, so the texture must outlive its use through
// this material. Only the address is compared: new contents in the same texture do not advance the
// revision.
void Material::SetTexture(const std::string& key, Texture* texture) { Store(key, texture); }

void Material::SetTextureResources(const std::string& key, const ResourceHandle& texture,
                                   const ResourceHandle& sampler) {
    // Comparing before copying spares an unchanged pair the two handle copies.
    if (auto it = properties_.find(key); it != properties_.end()) {
        if (const auto* pair = std::get_if<TextureResourcePair>(&it->second)) {
            const auto same = [](const ResourceHandle& a, const ResourceHandle& b) {
                return a.GetId() == b.GetId() && a.GetOwner() == b.GetOwner();
            };
            if (same(pair->texture, texture) && same(pair->sampler, sampler))
                return;
        }
    }
    ResourceHandle t;
    t.CopyFrom(texture);
    ResourceHandle s;
    s.CopyFrom(sampler);
    SetTextureResourcePair(key, TextureResourcePair(std::move(t), std::move(s)));
}

void Material::SetTextureResourcePair(const std::string& key, TextureResourcePair&& pair) { Store(key, std::move(pair)); }

// Values are not compared here, so each call advances the revision, even with an equal value.
void Material::SetUniform(const std::string& key, YQAny value) {
    uniforms_[key] = std::move(value);
    AdvanceMaterialValues();
}

bool Material::EraseUniform(const std::string& key) {
    if (uniforms_.erase(key) == 0)
        return false;
    AdvanceMaterialValues();
    return true;
}

// Once the entry is gone, FindProperty gives the effect's default for the key, if there is one.
// The result tells whether an entry was removed.
bool Material::EraseProperty(const std::string& key) {
    if (properties_.erase(key) == 0)
        return false;
    AdvanceMaterialValues();
    return true;
}

// Leaves uniforms_ as they are; clearing an already empty map does not advance the revision.
void Material::ClearProperties() {
    if (properties_.empty())
        return;
    properties_.clear();
    AdvanceMaterialValues();
}

void Material::CollectAssetLinks(AssetLinkSet& links) {
    links.Add(effect);
    for (auto& [key, value] : uniforms_)
        value.CollectAssetLinks(links);
}

// Only the effect link and uniforms_ are stored; properties_ are neither written nor reset by a
// read.
void Material::XSer(XNode& node) {
    xser::LinkField(node, "effect", effect);
    // A read replaces the values; a write only reads them, but a second counter
    // step costs nothing.
    XSerUniformMap(node, uniforms_, "uniforms");
    if (node.readMode)
        AdvanceMaterialValues();
}

// Writes each entry as a "p" element with a "key" and a "val" child, and reads the same layout
// back.
void XSerUniformMap(XNode& node, std::unordered_map<std::string, YQAny>& map, std::string_view childName) {
    if (node.readMode) {
        XNode* list = node.FindChild(childName);
        // Without the list the map keeps its entries; a list that is present but empty clears it.
        if (!list)
            return;
        map.clear();
        for (std::size_t i = 0; i < list->ChildCount(); ++i) {
            XNode* element = list->Child(i);
            XNode* keyNode = element->FindChild("key");
            // A missing key reads as the empty string, and a repeated key reads into the same
            // entry again. Without "val", a new entry stays default-constructed.
            YQAny& entry = map[keyNode ? keyNode->AsString() : std::string()];
            if (XNode* val = element->FindChild("val"))
                entry.XSer(*val);
        }
        return;
    }
    XNode* list = node.AddChild(childName);
    for (auto& [key, value] : map) {
        XNode* element = list->AddChild("p");
        element->AddChild("key")->SetString(key);
        value.XSer(*element->AddChild("val"));
    }
}

std::shared_ptr<Material> GetMaterialAsset(const Guid& id) {
    std::shared_ptr<Asset> asset = Assets::FindAsset(id);
    if (!asset) {
        AssetsReworkError("GetMaterialAsset: no asset with built-in material id " + id.ToString());
        return nullptr;
    }
    if (!asset->value.HasValue())
        asset->EnsureLoaded();
    if (asset->value.GetTypeId() != kMaterialType || !asset->value.GetHeapPtr())
        return nullptr;
    // The result shares ownership with the asset's value, so the material stays alive while the
    // caller holds it.
    return std::static_pointer_cast<Material>(*static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr()));
}

} // namespace yq::render
