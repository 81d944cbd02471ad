/*
 * Fills the record of demo folders and joins its fields into relative paths. SetDefaults stores
 * the plain folder names, then ComputeDerived reads them back through the path getters, so a later
 * change to a folder field needs another ComputeDerived call. Texts are stored through SetField,
 * which leaves a field untouched when the new text is too long.
 */
#include "game_core/DemoPathSettings.h"

#include <cstring>
#include <new>

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

namespace {

// Empty parts are left out with their separator: an empty root with "data" and "temp" gives
// "./data/temp", and three empty parts give ".".
const char* JoinLeaf(const DemoPathSettings& s, const char* leaf) noexcept {
  const char* base = s.rootDir[0] != '\0' ? s.rootDir : ".";
  const bool hasData = s.dataDir[0] != '\0';
  if (leaf[0] != '\0') {
    if (hasData) return TFmt::Cat5(base, "/", s.dataDir, "/", leaf);
    return TFmt::Cat3(base, "/", leaf);
  }
  if (hasData) return TFmt::Cat3(base, "/", s.dataDir);
  return TFmt::Dup(base);
}

}  // namespace

bool DemoPathSettings::SetField(char* field, std::size_t width, const char* text, const char* fieldName) noexcept {
  if (text == nullptr) text = "";
  const std::size_t len = std::strlen(text);
  // Equal length is refused too, because the NUL needs a byte: a 128-byte field takes at most 127
  // characters.
  if (len >= width) {
    LegacyLog()
        .PutColor(TLogColor::LightYellow)
        .PutText("Warning: DemoPathSettings: ")
        .PutText(fieldName)
        .PutText(" does not fit its field - kept \"")
        .PutText(field)
        .PutText("\"\n")
        .PutColor(TLogColor::Grey);
    return false;
  }
  std::memcpy(field, text, len + 1);
  return true;
}

void DemoPathSettings::SetDefaults() noexcept {
  *this = DemoPathSettings{};
  Set(dataDir, "data", "dataDir");
  Set(compiledDir, "compiled", "compiledDir");
  Set(videoDir, "video/tga", "videoDir");
  Set(tempDir, "temp", "tempDir");
  Set(raytracingDir, "raytracing", "raytracingDir");
  Set(vtexturizerDir, "demo_vtexturizer", "vtexturizerDir");
  Set(shadeVolumesDir, "shade_volumes", "shadeVolumesDir");
  // Must come after the folder names above, which it reads; camPathFile plays no part in it.
  ComputeDerived();
  Set(camPathFile, "cam_path.ini", "camPathFile");
}

void DemoPathSettings::ComputeDerived() noexcept {
  Set(videoRtDir, TFmt::Cat3(GetVideoPath(), "/", "rt"), "videoRtDir");
  const char* below = nullptr;
  if ((flags & kShadeVolumesUnderCompiled) != 0) {
    below = GetCompiledPath();
    if (compiledSubDir[0] != '\0') below = TFmt::Cat3(below, "/", compiledSubDir);
  } else {
    below = GetTempPath();
  }
  // With the defaults this is "./data/temp/shade_volumes", or "./data/compiled/shade_volumes" once
  // the flag is set.
  const char* path = shadeVolumesDir[0] != '\0' ? TFmt::Cat3(below, "/", shadeVolumesDir) : below;
  Set(shadeVolumesPath, path, "shadeVolumesPath");
}

const char* DemoPathSettings::GetCompiledPath() const noexcept { return JoinLeaf(*this, compiledDir); }
const char* DemoPathSettings::GetTempPath() const noexcept { return JoinLeaf(*this, tempDir); }
const char* DemoPathSettings::GetVideoPath() const noexcept { return JoinLeaf(*this, videoDir); }
