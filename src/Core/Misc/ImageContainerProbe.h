#pragma once
// Header probes of image containers: what kind of file an image is, and which
// PixelFormat the pixels of a DDS, PVR3 or legacy PVR file have. A probe reads
// header fields only (all little-endian); PixelFormat::Unknown makes the caller
// reject the file with its own message. Headers shorter than the fields a
// probe reads give Unknown / None.
//
// Also the two conversions the integer 2D vector's constructors use.

#include "Core/CoreEnums.h"
#include "Core/Script/Math/TVector2.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace yq {

enum class ImageContainerKind : int { None = 0, DDS = 1, PVRLegacy = 2, PVR3 = 3, TIFF = 4 };

namespace ImageFileHeader {
// `head`: the file's first bytes (48 are enough).
ImageContainerKind GetContainerKind(std::span<const std::uint8_t> head);
} // namespace ImageFileHeader

namespace DDSHeader {
// `header`: the DDS file from its magic on (148 bytes with the DX10 extension).
PixelFormat GetPixelFormat(std::span<const std::uint8_t> header);
} // namespace DDSHeader

namespace PVR3Header {
PixelFormat GetPixelFormat(std::span<const std::uint8_t> header);
} // namespace PVR3Header

namespace PVRLegacyHeader {
PixelFormat GetPixelFormat(std::span<const std::uint8_t> header);
} // namespace PVRLegacyHeader

} // namespace yq
