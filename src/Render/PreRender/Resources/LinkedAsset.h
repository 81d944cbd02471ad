#pragma once
// The value an asset link's asset holds, loaded when needed, when it has the
// expected registered type; empty otherwise.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"

#include <cstdint>
#include <memory>

namespace yq::render {

template <class T>
std::shared_ptr<T> LinkedValue(AssetLink& link, std::uint16_t type) {
    Asset* asset = link.GetAsset();
    if (!asset)
        return nullptr;
    if (!asset->value.HasValue())
        asset->EnsureLoaded();
    if (asset->value.GetTypeId() != type || !asset->value.GetHeapPtr())
        return nullptr;
    return std::static_pointer_cast<T>(*static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr()));
}

} // namespace yq::render
