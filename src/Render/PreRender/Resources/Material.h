#pragma once
// Material (registered type 902): ties a draw to its effect (an asset link) and
// holds the constant values of its shaders: the uniforms read from the material file
// (name to YQAny, read under the values' nesting limit) and the properties set at run
// time by engine code and scripts (name to UniformValue, never written to a file).
// The shader constant provider decides how the two combine with the effect's
// defaults for a draw.
//
// Both maps are written only through the writers below, each of which advances the
// process-wide MaterialValuesRevision when it changes a value: code that keeps what
// it derived from a material (the post effects' parameters) trusts its copy while
// that revision stands, without reading the material again.
//
// Keyed form: "effect" (asset link), then "uniforms": children "p", each with "key"
// (text) and "val" (the YQAny keyed form); any child name is read.

#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/YQAny.h"
#include "Render/UniformValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct lua_State;

namespace yq {
class XNode;
} // namespace yq

namespace yq::render {

class Effect;
class Texture;

inline constexpr std::uint16_t kMaterialType = 902;

class Material {
public:
    Material();

    // Resolves `effect` (loading it when needed) and prepares it; null, with
    // "material has invalid effect asset link<name>" reported, otherwise.
    Material(const Material& other);
    Material& operator=(const Material& other);
    ~Material();

    Effect* GetEffect();
    const YQAny* FindUniform(const std::string& key) const;
    // The properties, else the effect's defaults.
    const UniformValue* FindProperty(const std::string& key);
    bool HasProperty(const std::string& key);
    // Read the uniforms only; absent names give zero vectors, other types throw the
    // "Type mismatch" texts.
    TVector3<float> GetPropertyVec3(const std::string& key);
    TVector4<float> GetPropertyVec4(const std::string& key);
    void SetPropertyVec3(const std::string& key, const TVector3<float>& v);
    void SetPropertyVec4(const std::string& key, const TVector4<float>& v);
    void SetProperty(const std::string& key, const UniformValue& v);
    // Sets the parameter to an array of four-float vectors: a new entry, a value of
    // another kind replaced, or an existing array overwritten in place (its storage
    // reused when large enough). The entry then holds exactly these elements.
    void SetParameter(const std::string& name, const std::vector<TVector4<float>>& values);
    void SetTexture(const std::string& key, Texture* texture);
    // Stores new references to both unless the entry holds the same two already.
    void SetTextureResources(const std::string& key, const ResourceHandle& texture, const ResourceHandle& sampler);
    void SetTextureResourcePair(const std::string& key, TextureResourcePair&& pair);
    // The file's value of `key` (added or replaced), or none.
    void SetUniform(const std::string& key, YQAny value);
    template <class T>
    void SetUniformValue(const std::string& key, const T& value) {
        YQAny any;
        any.Set(value);
        SetUniform(key, std::move(any));
    }
    bool EraseUniform(const std::string& key);
    bool EraseProperty(const std::string& key);
    void ClearProperties();

    const std::unordered_map<std::string, YQAny>& Uniforms() const { return uniforms_; }
    const std::unordered_map<std::string, UniformValue>& Properties() const { return properties_; }
    void CollectAssetLinks(AssetLinkSet& links);
    void XSer(XNode& node);

    // The Lua class "Material" with its six methods and its documentation record.
    static void LuaReg(lua_State* L);

    std::string name;
    AssetLink effect;

private:
    template <class V>
    void Store(const std::string& key, V&& value);
    std::unordered_map<std::string, YQAny> uniforms_;
    std::unordered_map<std::string, UniformValue> properties_;
};

// Advanced by every change of any material's uniforms or properties, and by every
// material made or destroyed (so a kept copy never outlives its material's address).
// Frame-dispatcher reads; writers on any thread.
std::uint64_t MaterialValuesRevision();

// A built-in material by its id, loaded when needed; empty (reported when no asset
// has the id) otherwise.
std::shared_ptr<Material> GetMaterialAsset(const Guid& id);

// A name-to-value map under the child `childName`: reading replaces the map (a
// missing child leaves it), writing adds one "p" per entry.
void XSerUniformMap(XNode& node, std::unordered_map<std::string, YQAny>& map, std::string_view childName);

} // namespace yq::render
