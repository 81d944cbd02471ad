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
