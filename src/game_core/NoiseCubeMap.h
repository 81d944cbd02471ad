#pragma once
// NoiseCubeMap: fractal noise sampled once on a sphere and kept as the six faces of a
// cube map, so that an effect pays one rotation and one byte read per voxel; 64 random
// rotations shared by every map let each explosion see the map in another orientation.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "kqRendScene/FractalNoise.h"

#include <array>
#include <cstdint>
#include <vector>

struct NoiseCubeFace {
    std::int32_t stride = -1;
    std::vector<std::uint8_t> texels; // texel (column j, row i) at j + i * n
};

class NoiseCubeMap {
public:
    // Largest face edge a build accepts (a face is edge^2 bytes).
    static constexpr std::int32_t kMaxSize = 4096;

    NoiseCubeMap(std::int32_t n, float r, std::int32_t octaveOffset);

    // Builds the faces for face size n and sampling radius r; nothing when already built
    // with the same n and r. False (map unchanged) for a size outside 1..kMaxSize or a
    // radius that is not a positive finite number.
    bool Build(std::int32_t n, float r, std::int32_t octaveOffset);

    // The noise byte for a direction; the direction is rotated in place when
    // rotationIndex is not 0. An unbuilt map answers 0.
    static std::uint8_t Sample(const NoiseCubeMap& map, yq::TVector3<float>& direction, std::uint32_t rotationIndex);

    // Octave count of a build: octaveOffset + int(ln((n / r) / ln 2)), at least 1.
    static std::int32_t OctaveCount(std::int32_t n, float r, std::int32_t octaveOffset);

    std::int32_t Size() const { return size; }
    float Radius() const { return radius; }
    const NoiseCubeFace& Face(int f) const { return faces[std::size_t(f)]; }
    std::int32_t Octaves() const { return noise.octaves; }

    static constexpr std::uint8_t kColumnAxis[6] = {1, 1, 0, 0, 0, 0};
    static constexpr std::uint8_t kRowAxis[6] = {2, 2, 2, 2, 1, 1};
    static constexpr std::uint8_t kNormalAxis[6] = {0, 0, 1, 1, 2, 2};
    static constexpr float kSign[6] = {-1, 1, -1, 1, -1, 1};
    static constexpr std::uint8_t kFaceLookup[6] = {1, 0, 3, 2, 5, 4};

private:
    std::int32_t size = -1;
    float radius = 0.0f;
    std::array<NoiseCubeFace, 6> faces;
    FractalNoise noise;
};

// The 64 random rotations (rows 0-2 the rotation's rows, row 3 (0, 0, 0, 1)), built on
// first use from the first 192 values of the random table.
const std::array<yq::TMatrix4<float>, 64>& GetRandomRotations();
