#include "game_core/LegacyUserControl.h"

#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <atomic>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

bool Finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

constexpr std::int32_t kToolCycle[5] = {1, 2, 3, 4, 6};
constexpr std::int32_t kMaterialCycle[9] = {0, 1, 3, 9, 10, 12, 13, 18, 4};

}  // namespace

void UserControlRecord::ClearInput() noexcept {
  valid = 0;
  std::memset(keys, 0, sizeof keys);
  for (int k = 0; k < 3; ++k) aimOrigin[k] = aimDirection[k] = 0.0f;
  aimLength = 0.0f;
}

bool UserControlRecord::HasAim() const noexcept {
  if (!Finite3(aimOrigin) || !Finite3(aimDirection) || !std::isfinite(aimLength) || aimLength < 0.0f) return false;
  const float d2 = aimDirection[0] * aimDirection[0] + aimDirection[1] * aimDirection[1] +
                   aimDirection[2] * aimDirection[2];
  return std::isfinite(d2) && d2 > 0.0f;
}

UserControlRecord* LegacyUsers::Find(int user) noexcept {
  if (user == -1) return &server;
  return user >= 0 && user < kClients ? &clients[user] : nullptr;
}
const UserControlRecord* LegacyUsers::Find(int user) const noexcept {
  return const_cast<LegacyUsers*>(this)->Find(user);
}

std::int64_t LegacyUsers::Gid(int user) const noexcept {
  if (user == -1) return kServerGid;
  return user >= 0 && user < kClients ? clientGid[user] : -1;
}

bool LegacyUsers::SetClientInput(int user, const std::uint32_t keys[8], const float origin[3], const float direction[3],
                                 float length) noexcept {
  if (user < 0 || user >= kClients) return false;
  UserControlRecord& r = clients[user];
  std::memcpy(r.keys, keys, sizeof r.keys);
  std::memcpy(r.aimOrigin, origin, sizeof r.aimOrigin);
  std::memcpy(r.aimDirection, direction, sizeof r.aimDirection);
  r.aimLength = length;
  // A ray that is not finite would put NaN into picks and placements: no aim.
  if (!r.HasAim()) {
    for (int k = 0; k < 3; ++k) r.aimOrigin[k] = r.aimDirection[k] = 0.0f;
    r.aimLength = 0.0f;
  }
  r.valid = 1;
  return true;
}

void LegacyUsers::LatchAll() noexcept {
  server.Latch();
  for (auto& c : clients) c.Latch();
}

void LegacyToolTable::TakeMaterialColour(std::int32_t id) noexcept {
  Tool& t = Get(id);
  const std::int32_t m = t.material >= 0 && t.material < kMaterials ? t.material : 0;
  for (int k = 0; k < 4; ++k) t.colour[k] = palette[m][k];
}

bool ParseSplatRange(std::string_view text, SplatRange& out) {
  SplatRange r;
  float* fields[3] = {&r.min, &r.max, &r.power};
  std::size_t at = 0;
  for (float* f : fields) {
    while (at < text.size() && std::strchr(" \t\r\n\v\f", text[at]) && text[at]) ++at;
    if (at >= text.size()) break;  // missing numbers keep their defaults
    std::size_t end = at;
    while (end < text.size() && !std::strchr(" \t\r\n\v\f", text[end])) ++end;
    float v = 0.0f;
    const auto res = std::from_chars(text.data() + at, text.data() + end, v);
    // A number that cannot be read (or only partly) counts as 0.
    *f = res.ec == std::errc() && res.ptr == text.data() + end && std::isfinite(v) ? v : 0.0f;
    at = end;
  }
  if (!(r.min > 0.0f) || !(r.min < r.max) || !(r.power > 0.0f)) {
    out = SplatRange{};
    return false;
  }
  out = r;
  return true;
}

void SetSplatTool(LegacyToolTable& tools, const SplatRange& r) noexcept {
  LegacyToolTable::Tool& t = tools.Get(6);
  // In double: doubling a maximum near the float limit first overflowed to infinity.
  t.params[1] = float(double(r.max) * 2.0 / 3.0);
  t.params[2] = r.max;
  t.params[3] = r.min / r.max;
  t.params[4] = r.power;
  t.params[9] = 0.25f;
  const float c[4] = {0.8f, 0.8f, 0.8f, 1.0f};
  std::memcpy(t.colour, c, sizeof c);
}

void InitLegacyEditingTools(LegacyToolTable& tools, const yq::CommandLine& cl) {
  auto opt = [&](const char* name, float def) {
    const float v = cl.GetOptionFloat(name, def);
    return std::isfinite(v) ? v : def;
  };
  tools.Get(1).params[1] = opt("legacy-paint-radiusm", 0.25f);
  tools.TakeMaterialColour(1);
  tools.Get(2).params[1] = opt("legacy-blob-radiusm", 0.2f);
  tools.Get(2).params[9] = opt("legacy-blob-embedcf", 0.75f);
  tools.Get(2).params[2] = 0.05f;
  tools.TakeMaterialColour(2);
  const float eraser = opt("legacy-eraser-radiusm", 0.25f);
  tools.Get(3).params[1] = tools.Get(3).params[2] = eraser;
  tools.Get(3).params[9] = opt("legacy-eraser-embedcf", 0.33f);
  tools.TakeMaterialColour(3);
  LegacyToolTable::Tool& t4 = tools.Get(4);
  t4.params[1] = t4.params[2] = 1.5f;
  t4.params[9] = 0.33f;
  const float green[4] = {0.0f, 1.0f, 0.3f, 1.0f};
  std::memcpy(t4.colour, green, sizeof green);
  SplatRange r;
  const std::string text = cl.GetOptionString("splat-rangem-pow", "");
  if (!text.empty() && !ParseSplatRange(text, r))
    YQ_LOG_WARN("Legacy edititing splat size range or power is not valid (--splat-rangem-pow), set to default "
                "0.6m/0.2m/1.5");
  SetSplatTool(tools, r);
}

void DoLegacyEditingKeys(UserControlRecord& record, LegacyToolTable& tools) {
  if (record.NewlyPressed(LegacyKeys::kP)) {
    int index = -1;
    for (int i = 0; i < 5; ++i)
      if (kToolCycle[i] == record.tool) index = i;
    const int next = (index + 1) % 5;
    LegacyLog().PutText(fmt::format("Switching tool from {} (#{}) to {} (#{})\n", record.tool, index,
                                    kToolCycle[next], next)
                            .c_str());
    record.tool = kToolCycle[next];
  }
  if (record.NewlyPressed(LegacyKeys::kC)) {
    LegacyToolTable::Tool& t = tools.Get(record.tool);
    int index = 0;
    for (int i = 0; i < 9; ++i)
      if (kMaterialCycle[i] == t.material) index = i;
    t.material = kMaterialCycle[(index + 1) % 9];
    tools.TakeMaterialColour(record.tool);
  }
}

void DoLegacyVVPlaybackControl(const UserControlRecord& record, std::span<VVPlaybackState> entities) {
  const bool toggle = record.NewlyPressed(LegacyKeys::kSpace);
  if (toggle) LegacyLog().PutText("DoLegacyVVPlaybackControl: paused/unpaused VVs\n");
  const int seek = (record.NewlyPressed(LegacyKeys::kPeriod) ? 1 : 0) - (record.NewlyPressed(LegacyKeys::kComma) ? 1 : 0);
  if (seek != 0) LegacyLog().PutText(fmt::format("DoLegacyVVPlaybackControl: VV seek by {} frames\n", seek).c_str());
  if (!toggle && seek == 0) return;
  static std::atomic<bool> warned{false};
  for (VVPlaybackState& e : entities) {
    if (!e.validSource || !e.active) continue;
    if (toggle) e.flags ^= 1u;
    if (seek == 0) continue;
    if (e.timing == 2 || e.timing == 3) {
      // A source's frame duration comes from its file: the step saturates.
      std::int64_t step = 0, time = 0;
      if (__builtin_mul_overflow(std::int64_t(seek), e.frameDuration, &step))
        step = (seek > 0) == (e.frameDuration > 0) ? INT64_MAX : INT64_MIN;
      if (__builtin_add_overflow(e.time, step, &time)) time = step > 0 ? INT64_MAX : INT64_MIN;
      e.time = time;
    } else if (e.timing == 1) {
      e.framePosition += seek;
    } else if (!warned.exchange(true)) {
      TLogStream& log = LegacyLog();
      auto lock = log.LockLine();
      const std::uint16_t old = log.GetColor();
      log.PutColor(TLogColor::LightYellow)
          .PutText("Warning: DoLegacyVVPlaybackControl: Unknown timing mode - cannot seek\n")
          .PutColor(old);
    }
  }
}
