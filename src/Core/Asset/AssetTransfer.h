#pragma once
// Two small records of the asset transfer between peers: one row of the list of assets
// being transferred (filled from an asset by FillAssetTransferEntry; the list builder
// sets the rest), and the client's list of assets it has asked its server for.

#include "Core/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq {

class Asset;

struct AssetTransferEntry {
    uint8_t state = 0;
    Guid guid;
    std::string name;
    std::string sourceName;
    uint16_t assetType = 0;
    uint64_t size = 0;
    uint8_t firstGroup = 0;
    uint32_t index = 0;
    float progress = 0.0f;
    double age = 0.0;
};

// Sets guid, name and type; with a source also the source's name and the file's size
// (the all-ones value when the size cannot be read). Nothing else is touched.
void FillAssetTransferEntry(const std::shared_ptr<Asset>& asset, AssetTransferEntry& entry);

class AssetRequestList {
public:
    // The most ids one list holds: the ids come from a peer, and each request costs a
    // transfer and memory on both sides.
    static constexpr std::size_t kMaxRequests = 65536;

    // Ignores the zero Guid and a Guid already requested. False (and one log line per
    // list) when the list is full and the id was not taken.
    bool Request(const Guid& id);

    std::unordered_map<Guid, bool, GuidHash> requested;
    std::vector<Guid> order;
    bool capLogged = false;
};

} // namespace yq
