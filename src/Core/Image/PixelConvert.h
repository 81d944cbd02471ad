#pragma once
// Pixel-format conversion: one table of routines indexed by (destination format,
// source format). Every format converts to itself by copying; 42 pairs of
// different formats have a routine; every other pair has none and the lookup
// answers null.
//
// A routine walks `planes` planes of `runs` runs each. A run is `runBytes` bytes
// of consecutive source pixels (whole pixels only; a remainder is ignored), whose
// converted pixels are written one after the other from the run's destination
// address. Steps are in bytes. Source and destination must not overlap.
//
//   ConvertPixelFormat(dst, PixelFormat::RGB565, w * 2, w * 2 * h,
//                      src, PixelFormat::RGBA8888, w * 4, w * 4 * h, w * 4, h, 1);
//
// Channel widths change by floor(v * (2^m - 1) / (2^n - 1)) in integers, except
// that 16-bit channels narrow to their high byte. The packed formats (RGBA8888,
// RGB565, RGBA5551, RGBA4444, RGB10A2) convert eight pixels per step with SSE4.2
// when the processor has it; the results equal the pixel-by-pixel path.

#include "Core/CoreEnums.h"

#include <cstdint>

namespace yq {

using PixelFormatConverter = void (*)(uint8_t* dst, uint64_t dstRunStep, uint64_t dstPlaneStep, const uint8_t* src,
                                      uint64_t srcRunStep, uint64_t srcPlaneStep, uint64_t runBytes, uint32_t runs,
                                      uint32_t planes);

// The routine of (dst, src), or null: pairs without a routine and values outside
// 0..46. The first call builds the table (once, thread-safe).
PixelFormatConverter GetPixelFormatConverterTable(PixelFormat dst, PixelFormat src);

// Looks the pair up and runs it; false (nothing written) when it has no routine.
bool ConvertPixelFormat(void* dst, PixelFormat dstFormat, uint64_t dstRunStep, uint64_t dstPlaneStep,
                        const void* src, PixelFormat srcFormat, uint64_t srcRunStep, uint64_t srcPlaneStep,
                        uint64_t runBytes, uint32_t runs, uint32_t planes);

// The diagonal routine: runBytes bytes per run, unchanged.
void CopyPixels(uint8_t* dst, uint64_t dstRunStep, uint64_t dstPlaneStep, const uint8_t* src, uint64_t srcRunStep,
                uint64_t srcPlaneStep, uint64_t runBytes, uint32_t runs, uint32_t planes);

// One surface of DXT1 blocks to RGBA8888: width (runBytes / 8) * 4 pixels, height
// `runs` pixels, destination rows dstRunStep bytes apart. Sizes that are not whole
// blocks write nothing.
void DecodeDXT1ToRGBA8888(uint8_t* dst, uint64_t dstRunStep, uint64_t dstPlaneStep, const uint8_t* src,
                          uint64_t srcRunStep, uint64_t srcPlaneStep, uint64_t runBytes, uint32_t runs,
                          uint32_t planes);
// RGBA8888 to DXT1 blocks with the quick encoder: width runBytes / 4, height
// `runs`, source rows srcRunStep bytes apart; blocks written one after another.
void EncodeRGBA8888ToDXT1(uint8_t* dst, uint64_t dstRunStep, uint64_t dstPlaneStep, const uint8_t* src,
                          uint64_t srcRunStep, uint64_t srcPlaneStep, uint64_t runBytes, uint32_t runs,
                          uint32_t planes);

namespace pixelconvertdetail {
// Switches the vector paths off (false) or back to what the processor allows, so
// tests and benchmarks can compare the two paths.
void SetVectorPathsEnabled(bool enabled);
} // namespace pixelconvertdetail

} // namespace yq
