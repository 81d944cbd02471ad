/*
 * Checks an integer box, ends the HTML log and fills a level grid set from its arguments; the
 * three functions share no state.
 */
#include "game_core/ProjCoreHelpers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kq_t/TLogStream.h"

bool IntBox::IsValid(bool allAxes) const noexcept {
  if (!allAxes) return min[0] <= max[0];
  return min[0] <= max[0] && min[1] <= max[1] && min[2] <= max[2];
}

void CloseHtmlLog(HtmlLogRecord& record) noexcept {
  if (!record.html) return;
  TLogStream& log = LegacyHtmlLog();
  if (record.htmlSectionOpen) {
    // The closing tags must go out before CloseFile, and clearing the flag keeps a second call
    // from writing them again.
    log.PutText("</a></body></html>\n");
    record.htmlSectionOpen = false;
  }
  log.CloseFile();
}

void LevelGridSet::Init(const Source* src, std::uint32_t wordA, std::uint32_t wordB, void* tableA, void* tableB,
                        void* tableC, void* tableD, std::uint64_t levels, void* const* levelArrays) noexcept {
  source = src;
  a = wordA;
  b = wordB;
  tables[0] = tableA;
  tables[1] = tableB;
  tables[2] = tableC;
  tables[3] = tableD;
  // A null source is accepted and gives flags 0.
  sourceFlags = src != nullptr ? src->RecordFlags(0, wordA, wordB) : 0;
  for (int k = 0; k < 3; ++k) {
    boxMin[k] = std::numeric_limits<std::int32_t>::min();
    boxMax[k] = std::numeric_limits<std::int32_t>::max();
  }
  std::memset(levelState, 0, sizeof levelState);
  const auto lo = static_cast<std::int32_t>(static_cast<std::uint32_t>(levels & 0xFFFFFFFFu));
  const auto hi = static_cast<std::int32_t>(static_cast<std::uint32_t>(levels >> 32));
  // Each bound is clamped on its own, so -1..20 becomes 0..14.
  lowLevel = std::clamp(lo, 0, kMaxLevel);
  highLevel = std::clamp(hi, 0, kMaxLevel);
  // Only the pointer is kept, so the array must outlive its use here.
  perLevelArrays = levelArrays;
}
