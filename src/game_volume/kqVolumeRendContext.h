#pragma once
// The legacy renderer's render context and its loader: up to four camera states taken
// from the project core's camera records (single view, stored or computed stereo) and
// a few fixed shading parameters.
#include <array>
#include <cstdint>

#include "game_core/CameraSourceRecord.h"

struct _RendCamState {
  CameraViewVectors vectors{};
  std::array<float, 16> matrix{};
  std::array<int32_t, 3> position{};
  std::array<int32_t, 6> box{};  // min x, y, z, max x, y, z
  CameraPlanes planes{};
};

struct _RendContext {
  static constexpr int kCamStateCount = 4;

  uint32_t frameValue = 0;
  const CameraSettingsRecord* settings = nullptr;
  std::array<uint32_t, 5> settingsWords{};
  const CameraSourceRecord* source = nullptr;
  std::array<int32_t, 6> contentBox{};
  std::array<_RendCamState, kCamStateCount> camStates{};
  uint32_t camStateGuard = 0;  // camera states set since the loader cleared it
  uint32_t parameterWord = 0;
  std::array<float, 4> shadeLevels{};
  std::array<int32_t, 3> steps{};
  std::array<float, 3> stepScales{};

  // Depth-of-field focus. The distance scale and focus factor are settings of the
  // context (kept across loads); the rest is written by the focus update.
  float distanceScale = 1.0f;
  float focusFactor = 1.0f;
  std::array<float, 4> focusSettings{};
  int32_t focusFlag = 0;
  std::array<float, 4> focusPoint{};     // x, y, z (units), distance from the far point
  std::array<int32_t, 4> focusPointInt{};
  std::array<float, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  // Copies one camera state; a box that is not valid (max x < min x) becomes the point
  // box at the matrix translation. Refused, with the error line, for an id outside the
  // array or when the array is full.
  void SetCamState(int32_t id, const CameraViewVectors& vectors, const std::array<float, 16>& matrix,
                   const CameraPlanes& planes, const std::array<int32_t, 6>& box);
};

// The colour tables the loader fills: 32 RGB565 entries of blue, 16 C32-style entries.
extern std::array<uint16_t, 32> gRendContextColors16;
extern std::array<uint32_t, 16> gRendContextColors32;

std::array<float, 16> ConvertMatrixToFloat(const std::array<double, 16>& m);

// The renderer's focus settings: 16 bytes handed to the shaders and the switch.
struct RendFocusSettings {
  std::array<float, 4> settings{};
  int32_t flag = 0;
};

// Loads the context from the camera and places its focus point. With focus on: d =
// distanceMetres x the context's distance scale (capped at maxDistance when that is not
// negative) in units; P = the camera's position (its matrix translation) - its
// settings' view direction x d; the focus
// point is P + (position - P) x 1.05 / (focus factor + 0.05), its distance from P the
// fourth value. With focus off: the position and 0. The integer copy stores a value
// that is not finite as 0 and saturates the rest.
void UpdateRendContextFocus(const RendFocusSettings& focus, const CameraSourceRecord& camera, _RendContext& context,
                            float distanceMetres, float maxDistance);

class _YQRendContextLoader {
 public:
  _YQRendContextLoader(const CameraSourceRecord* source, _RendContext* context) : source(source), context(context) {}

  void LoadContext();
  void LoadCamStates();

  const CameraSourceRecord* source;
  _RendContext* context;
  int32_t verbose = 0;
  void* callerRecord = nullptr;
};
