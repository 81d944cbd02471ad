#pragma once
// The folders under which the demo features keep their files (compiled data, videos,
// temporary and ray-tracing output, shade volumes, the camera-path file), as a fixed
// record of NUL-terminated fields. The project core fills it with its defaults; the
// offline ray tracer takes its output folder from here.

#include <cstddef>
#include <cstdint>

struct DemoPathSettings {
  // Flag bit 0: shade volumes lie under the compiled folder (and its sub-folder)
  // instead of the temporary folder.
  static constexpr std::uint32_t kShadeVolumesUnderCompiled = 1u;

  std::uint32_t flags = 0;
  char rootDir[260] = {};  // empty stands for "."
  char dataDir[128] = {};
  char dataSubDir[128] = {};
  char compiledDir[128] = {};
  char compiledSubDir[128] = {};
  char videoDir[128] = {};
  char videoRtDir[128] = {};
  char tempDir[128] = {};
  char raytracingDir[128] = {};
  char vtexturizerDir[128] = {};
  char shadeVolumesDir[128] = {};
  char shadeVolumesPath[260] = {};
  char camPathFile[64] = {};

  // Clears the record, sets the default folder names and computes the two derived
  // paths.
  void SetDefaults() noexcept;
  // Recomputes videoRtDir and shadeVolumesPath from the other fields.
  void ComputeDerived() noexcept;

  // Relative paths joined with "/", as texts of the formatting ring (valid until the
  // ring wraps; callers copy them). By default ./data/compiled, ./data/temp and
  // ./data/video/tga.
  const char* GetCompiledPath() const noexcept;
  const char* GetTempPath() const noexcept;
  const char* GetVideoPath() const noexcept;

  // Stores a text in one of the record's fields. A text that does not fit (with its
  // NUL) is refused with a warning on the legacy log and the field keeps its value.
  template <std::size_t N>
  bool Set(char (&field)[N], const char* text, const char* fieldName) noexcept {
    return SetField(field, N, text, fieldName);
  }
  static bool SetField(char* field, std::size_t width, const char* text, const char* fieldName) noexcept;
};
