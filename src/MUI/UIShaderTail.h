#pragma once
// Whether a UI material still draws with the stock UI shaders. The batched window
// path replaces the materials' shaders by its own programs built from the same
// files, which is only right while the materials' shaders are those files: a
// tessary may replace them. The part of each shader that draws (its tail, from a
// marker to the end) is compared, with comments and white space dropped, against a
// 64-bit FNV-1a digest the build computes from the shipped files.
//
// Kept free of the UI's other code: the build-time digest tool compiles this file
// on its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yq::ui {

// Where the drawing part of a stock UI shader starts.
inline constexpr std::string_view kUIVertexTailMarker = "YQ_LOCATION(0) in vec2 v_position0;";
inline constexpr std::string_view kUIFragmentTailMarker = "#define UI_MAX_CLIPS";

// The text from the last occurrence of `marker` to the end; none without a marker.
std::optional<std::string_view> ShaderTail(std::string_view source, std::string_view marker);

// The tail without line comments ("//" up to and including the line feed), lines
// whose first word is "#line", block comments, and every space, tab, carriage
// return and line feed. A block comment that never ends gives an empty text.
std::string NormaliseShaderTail(std::string_view tail);

// 64-bit FNV-1a of the normalised tail of `source`; none without the marker.
std::optional<std::uint64_t> ShaderTailDigest(std::string_view source, std::string_view marker);

// True when `source` has the marker and its normalised tail has `digest`.
bool IsStockShaderTail(std::string_view source, std::string_view marker, std::uint64_t digest);

} // namespace yq::ui
