#pragma once
// The world scene's debug-draw object: reached through a process-wide pointer that the
// scene sets when it initialises its volume renderer (absent before that and in
// processes without a world scene).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

class SceneDebugDraw {
 public:
  virtual ~SceneDebugDraw() = default;
  // Queues one line with the scene's renderer; the width is not used.
  virtual void AddLine(const yq::TVector3<float>& start, const yq::TVector3<float>& end,
                       const yq::TVector4<float>& startColour, const yq::TVector4<float>& endColour, int32_t lifetime,
                       float width) = 0;

  static SceneDebugDraw* Get() { return instance().load(std::memory_order_acquire); }
  static void Set(SceneDebugDraw* d) { instance().store(d, std::memory_order_release); }

 private:
  static std::atomic<SceneDebugDraw*>& instance() {
    static std::atomic<SceneDebugDraw*> p{nullptr};
    return p;
  }
};

// RGBA8 with red in bits 0-7; a colour that would pack to 0 while some component is
// above 0 packs to 1.
inline uint32_t PackColorRGBA8(float r, float g, float b, float a) {
  auto q = [](float c) -> uint32_t {
    const float v = c * 255.0f + 0.5f;
    if (!(v > 0.0f)) return 0;
    return static_cast<uint32_t>(std::min(std::trunc(v), 255.0f));
  };
  const uint32_t packed = q(r) | q(g) << 8 | q(b) << 16 | q(a) << 24;
  return packed == 0 && std::max(std::max(r, g), std::max(b, a)) > 0.0f ? 1u : packed;
}
