#pragma once
// One piece of input geometry the world scene loads and binds: a voxel collection's
// content or a volume-video stream file. Loading appends one record per loaded file to
// a caller-owned list; binding turns each into a renderer source and entity.

#include "Core/Script/Math/TMatrix4.h"

#include <cstdint>
#include <string>

class TLogStream;

namespace yq {

struct InputGeometrySpec {
    std::string pathname;
    // Placement of the geometry in metres (rows; translation in the fourth row).
    Mat4f geometryTransform = Mat4f::Identity();
    // Scale of a stream file's geometry by 2 to this power, set before its header is read.
    std::int32_t fileGeometryPotScale = 0;
    float playbackSpeedCf = 1.0f;
    // Negative: none.
    std::int64_t startTimeMs = 0;
    double startFrame = 0.0;
    bool playbackPaused = false;
    bool makeFileRamCopy = false;
    bool enableStreamResourcesRelease = true;
    bool unpackOnLoad = false;
    bool purgeExistingEntities = false;
    std::int32_t atlasObjectIndex = -1;
    // -1 marks a volume-video stream entry.
    std::int32_t collectionId = -1;
    std::int32_t streamIndex = -1;
    // -2 asks the binding to allocate an out-stream encoder.
    std::int32_t outStreamEncoder = -2;
    bool bind = true;
    bool newSource = true;

    // Writes the record twice: a debug record of the process logger and a block of
    // the legacy log stream, which it returns.
    TLogStream& DebugPrint() const;
};

// The logger's text of a matrix: one line per row, "[a, b, c, d]", numbers in the
// stream's default float form.
std::string MatrixLogText(const Mat4f& m);

// Digits of v in groups of three separated by ",".
std::string GroupedInt64(std::int64_t v);

// The log name of a voxel collection id: "COMMON", "IMPEX", "ASYNC_IMPEX", "ATLAS" or
// "unknown".
const char* CollectionIdName(std::int32_t collectionId) noexcept;

} // namespace yq
