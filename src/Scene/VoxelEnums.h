#pragma once
// Enums of the voxel editing operations, shared by the voxel queries, the scripts and
// the files that name them.

#include <cstdint>

namespace yq::scene {

// What a remove operation takes away.
enum class RemoveType : std::int32_t { All = 0, Hardness = 1, List = 2, SharpList = 3 };
// Layer bits of temporary voxel data; "Atlas" is listed before "Common".
enum class TmpLayerFlags : std::int32_t { None = 0, Common = 1, Atlas = 2 };
enum class CopyOperation : std::int32_t { InsertColor = 0, CopyColor = 1, Carve = 2, CarveColor = 3 };
enum class InsertOperation : std::int32_t { Normal = 0, Empty = 1, Full = 2 };

} // namespace yq::scene
