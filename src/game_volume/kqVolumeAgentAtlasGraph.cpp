/*
 * Finds the atlas element a legacy object refers to and returns a copy of its 32 bytes, so the
 * caller holds no pointer into the layer. The three overloads form a chain: the object's
 * attachment yields a dbSegmPtr, the head yields the atlas level at ref.lod_i, and the last
 * overload reads the block and checks the kind byte. A failure at any stage returns an all-zero
 * element, which a caller can tell by IsZero(), because a found element has a non-zero kind in
 * byte 0.
 */
#include "game_volume/kqVolumeAgentAtlasGraph.h"

#include <cstring>
#include <string>

#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

namespace YQPlotterAgent {

namespace {

void Legacy(const std::string& text, bool error) {
  TLogStream& log = LegacyLog();
  // The guard lives until the function returns, so the colour change, the text and the reset to
  // grey are written under one lock.
  const auto line = log.LockLine();
  log.PutColor(error ? TLogColor::LightRed : TLogColor::LightYellow);
  if (error) log.PutText("Error: ");
  log.PutText(text.c_str()).PutText("\n").PutColor(TLogColor::Grey);
}

const char* YesNo(bool b) { return b ? "Yes" : "No"; }

}  // namespace

AtlasElm _AtlasGraphAgent::GetAtlasElmCopy(const LegacyObject* object, const yq::volume::_KqVPlotterHead* phAtlas,
                                           int verbosity) {
  const LegacyAttachment* a = object ? object->FindAttachment(kLegacyTagMxv) : nullptr;
  if (!a || !a->pointer) {
    const std::string text =
        "_AtlasGraphAgent::GetAtlasElmCopy: Legacy object doesn't reference an atlas elm - does it have any voxels?";
    if (verbosity >= 1) YQ_LOG_WARN("{}", text);
    if (verbosity >= 2) Legacy(text, false);
    return {};
  }
  return GetAtlasElmCopy(*static_cast<const dbSegmPtr*>(a->pointer), phAtlas, verbosity);
}

AtlasElm _AtlasGraphAgent::GetAtlasElmCopy(const dbSegmPtr& ref, const yq::volume::_KqVPlotterHead* phAtlas,
                                           int verbosity) {
  // A null head skips this test and fails further down, since no level can be looked up without
  // it.
  if (phAtlas && ref.collectionId != phAtlas->GetCollectionIndex()) {
    const std::string text = fmt::format(
        "_AtlasGraphAgent::GetAtlasElmCopy: dbSegmPtr (collectionId={}) does not reference the provided phAtlas "
        "(collectionId={})",
        ref.collectionId, phAtlas->GetCollectionIndex());
    if (verbosity >= 1) YQ_LOG_ERROR("{}", text);
    if (verbosity >= 2) Legacy(text, true);
    return {};
  }
  // Each lookup depends on the one before, so the first missing link leaves lod null and the
  // message below shows how far the chain got.
  const int32_t layerInfo = phAtlas ? phAtlas->atlasGraph.layerInfo : -1;
  const auto* lm = phAtlas ? phAtlas->GetLayerManager() : nullptr;
  yq::database::Layer* layer = layerInfo >= 0 && lm ? lm->GetLayer(layerInfo) : nullptr;
  yq::database::LayerLod* lod = layer && ref.lod_i >= 0 ? layer->GetLod(static_cast<uint32_t>(ref.lod_i)) : nullptr;
  if (!lod) {
    const std::string text = fmt::format(
        "_AtlasGraphAgent::GetAtlasElmCopy: Legacy object points to atlas that is not set up correctly! "
        "atlasGraph:{} layerInfo:{}, agLayer:{} agLod:{}",
        YesNo(phAtlas != nullptr), YesNo(layerInfo >= 0), YesNo(layer != nullptr), YesNo(false));
    if (verbosity >= 1) YQ_LOG_ERROR("{}", text);
    if (verbosity >= 2) Legacy(text, true);
    return {};
  }
  return GetAtlasElmCopy(lod, ref, verbosity);
}

AtlasElm _AtlasGraphAgent::GetAtlasElmCopy(yq::database::LayerLod* lod, const dbSegmPtr& ref, int verbosity) {
  AtlasElm e;
  // A level whose shifts the atlas addressing cannot take holds no element.
  if (lod && lod->btShift >= 3 && lod->btShift <= 31 && lod->voxelShift <= 31) {
    const int s = static_cast<int>(lod->btShift);
    // A block holds two elements side by side in x, so it spans twice as much in x as in y and z.
    // With btShift 5 and voxelShift 2, x = 13 gives block 13 >> 3 = 1 and element (13 >> 2) & 1 =
    // 1, which starts at byte 32.
    const yq::database::Vec3i bt{ref.x >> (s - 2), ref.y >> (s - 3), ref.z >> (s - 3)};
    yq::database::ReadBtRef* h = lod->GetThreadCachedReadBt(bt);
    if (h && h->Exists()) {
      if (const uint8_t* data = h->GetReadData()) {
        const uint32_t index = static_cast<uint32_t>(ref.x >> lod->voxelShift) & 1u;
        std::memcpy(e.bytes.data(), data + 32 * index, 32);
        // Another kind counts as not found and falls through to the same error as a block that
        // doesn't exist.
        if (e.Kind() == kAtlasElementKind) return e;
      }
    }
  }
  const std::string text = fmt::format(
      "_AtlasGraphAgent::GetAtlasElmCopy: _AtlasGraphAgent::GetAtlasElmCopy: Pos points to non-existent atlas elm at "
      "pos= {}, {}, {}",
      ref.x, ref.y, ref.z);
  if (verbosity >= 1) YQ_LOG_ERROR("{}", text);
  if (verbosity >= 2) Legacy(text, true);
  return {};
}

}  // namespace YQPlotterAgent
