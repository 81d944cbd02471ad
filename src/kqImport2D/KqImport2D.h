#pragma once
// The older modules' picture import: a file into a byte Bitmap. EXR files go
// through the EXR reader (tinyexr) and an 8-bit conversion, every other picture
// through yq::Image and a conversion to an 8-bit format. Rows end up top to bottom
// in the bitmap (the first file row first).
//
//   Bitmap bmp;
//   if (KqImportImage(bmp, "sky.png") == 0) { ... bmp.Bytes() ... }
//   bmp.InitBytes(0, 0, true, nullptr);
//
// EXR files are outside input: before tinyexr decodes anything the data window,
// the channels and the decoded size are checked in 64 bits against the file's size
// and the picture limit of yq::Image.

#include "kq_t/Bitmap.h"

#include <cstdint>

// Status: 0 success; -1 no such file; -2 not a loadable picture; -3 no level;
// -4 a block-compressed format; -5 the 8-bit conversion failed; -6 the bitmap could
// not be sized. EXR files give the status of KqImportEXRTo8Bit.
int KqImportImage(Bitmap& bitmap, const char* path);

// An EXR file as 8-bit components: 0 success; the negative code of KqImportEXR;
// -2 no pixels; -3 components not float; -4 a component count other than 1, 3, 4;
// -5 an empty picture; -6 the bitmap could not be allocated.
int KqImportEXRTo8Bit(Bitmap& bitmap, const char* path);

// An EXR file's R, G, B (and A) channels, or its single A channel, interleaved into
// the bitmap (component bytes 2 for half, 4 otherwise). 0 or a negative code:
// tinyexr's codes for a failed read (TINYEXR_ERROR_INVALID_DATA also for headers
// above the limits), -4 for multipart or deep files and missing colour channels,
// -999 for channel types that differ and failed allocations. Errors are written to
// the legacy log stream.
int KqImportEXR(Bitmap& bitmap, const char* path, bool halfAsFloat);

// The process-wide importer status text ("KqImport2D: OK" after a successful
// picture import; empty before).
const char* KqImport2DStatusText();

namespace kqimport2d {
// The EXR reader on file bytes already in memory (what KqImportEXR runs on the
// file's contents); `name` is only used in messages.
int ImportEXRFromMemory(Bitmap& bitmap, const std::uint8_t* bytes, std::uint64_t size, bool halfAsFloat);
// The byte a float component becomes: 0 for values not above 0 (NaN too), 255 from
// 1 up, else trunc(v * 255 + 0.5).
std::uint8_t FloatToByte(float v);
} // namespace kqimport2d
