#pragma once
// Users of a server and what their keys do in the legacy world: one control record per
// user (the server user, index -1, and clients 0 to 63), filled from this machine's
// input or from a client's input messages; the server user's editing tool and material
// keys; and the volume-video pause and seek keys of every user.
//
// Keys are USB HID keyboard usage codes (the platform scan code): 256 bits per set.
// Aim rays are world units (8192 per metre).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace yq {
class CommandLine;
}

// Key codes the legacy controls read.
namespace LegacyKeys {
inline constexpr int kC = 6, kH = 11, kI = 12, kJ = 13, kK = 14, kM = 16, kO = 18, kP = 19, kU = 24;
inline constexpr int kSpace = 44, kComma = 54, kPeriod = 55;
}  // namespace LegacyKeys

struct UserControlRecord {
  std::uint8_t valid = 0;
  std::uint32_t keys[8] = {};
  float aimOrigin[3] = {0, 0, 0};
  float aimDirection[3] = {0, 0, 0};
  float aimLength = 0;
  std::uint32_t previousKeys[8] = {};
  std::int32_t tool = 0;
  std::int32_t vehicle = -1;  // bound vehicle slot, -1 none
  std::int32_t entity = -1;   // renderer entity of the bound vehicle, -1 none
  std::int32_t cameraFollow = 0;  // server user only

  bool Pressed(int code) const noexcept {
    return code >= 0 && code < 256 && (keys[code >> 5] >> (code & 31) & 1u) != 0;
  }
  bool WasPressed(int code) const noexcept {
    return code >= 0 && code < 256 && (previousKeys[code >> 5] >> (code & 31) & 1u) != 0;
  }
  bool NewlyPressed(int code) const noexcept { return Pressed(code) && !WasPressed(code); }
  void SetKey(int code, bool down) noexcept {
    if (code < 0 || code >= 256) return;
    if (down) keys[code >> 5] |= 1u << (code & 31);
    else keys[code >> 5] &= ~(1u << (code & 31));
  }
  // The key set becomes the previous one.
  void Latch() noexcept {
    for (int i = 0; i < 8; ++i) previousKeys[i] = keys[i];
  }
  // Validity, keys, aim ray and aim length back to zero.
  void ClearInput() noexcept;
  // Whether the aim ray can be used: every value finite, a direction of some length
  // and a length not negative.
  bool HasAim() const noexcept;
};

struct LegacyUsers {
  static constexpr int kClients = 64;
  static constexpr std::int64_t kServerGid = -2;

  UserControlRecord server;
  UserControlRecord clients[kClients];
  std::int64_t clientGid[kClients] = {};
  bool connected[kClients] = {};

  LegacyUsers() {
    for (auto& g : clientGid) g = -1;
  }
  // Whether the index names a user: -1 or 0 to 63.
  static bool ValidUser(int user) noexcept { return user == -1 || (user >= 0 && user < kClients); }
  // The user's record; null for any other index.
  UserControlRecord* Find(int user) noexcept;
  const UserControlRecord* Find(int user) const noexcept;
  // -2 for the server user, the client's GID, -1 for an index that names no user.
  std::int64_t Gid(int user) const noexcept;
  // A client's input as received: false (nothing changes) for an index other than 0 to
  // 63. An aim ray with a value that is not finite is kept as no aim (zeroed).
  bool SetClientInput(int user, const std::uint32_t keys[8], const float origin[3], const float direction[3],
                      float length) noexcept;
  // Every record's key set becomes its previous one.
  void LatchAll() noexcept;
};

// --- editing tools -------------------------------------------------------------------------

struct LegacyToolTable {
  static constexpr int kTools = 8;
  static constexpr int kParams = 16;
  static constexpr int kMaterials = 32;
  struct Tool {
    float colour[4] = {1, 1, 1, 1};
    std::int32_t material = 0;
    float params[kParams + 1] = {};  // numbered from 1
  } tools[kTools];
  float palette[kMaterials][4] = {};

  // The tool's entry; an id outside 0 to 7 uses entry 0.
  Tool& Get(std::int32_t id) noexcept { return tools[id >= 0 && id < kTools ? id : 0]; }
  // Copies the palette colour of the tool's material into its colour.
  void TakeMaterialColour(std::int32_t id) noexcept;
};

struct SplatRange {
  float min = 0.2f, max = 0.6f, power = 1.5f;
};
// The "splat-rangem-pow" text: three numbers separated by white space (missing ones keep
// their defaults, one that cannot be read counts as 0). Refused (false, defaults) when
// min <= 0, min >= max or power <= 0.
bool ParseSplatRange(std::string_view text, SplatRange& out);

// The tools' parameters from the command line with the fixed values.
void InitLegacyEditingTools(LegacyToolTable& tools, const yq::CommandLine& commandLine);
// Tool 6 from a splat range.
void SetSplatTool(LegacyToolTable& tools, const SplatRange& r) noexcept;

// The server user's tool key (P) and material key (C); log lines go to the legacy log.
void DoLegacyEditingKeys(UserControlRecord& record, LegacyToolTable& tools);

// --- volume-video playback ---------------------------------------------------------------

struct VVPlaybackState {
  std::uint8_t flags = 0;   // bit 0 paused
  std::uint8_t timing = 0;  // 1 by frame position, 2 and 3 by time
  std::uint8_t active = 0;
  std::int64_t time = 0;
  double framePosition = 0;
  std::int64_t frameDuration = 0;  // of the entity's source
  bool validSource = false;
};
// Space pauses or resumes, Comma and Period seek one frame, on every active entity with
// a valid source.
void DoLegacyVVPlaybackControl(const UserControlRecord& record, std::span<VVPlaybackState> entities);
