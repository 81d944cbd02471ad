#pragma once
// Small records of the legacy world core: the integer box check, the closing of the
// project core's HTML log, and the level grid set of the edit cache.

#include <cstdint>

struct IntBox {
  std::int32_t min[3] = {0, 0, 0};
  std::int32_t max[3] = {0, 0, 0};

  // Without allAxes only min.x <= max.x is checked (the plotter's use); with it all
  // three axes.
  bool IsValid(bool allAxes) const noexcept;
};

// The owner of the project core's HTML log (LegacyHtmlLog): whether it writes HTML
// and whether an HTML section is open on the stream.
struct HtmlLogRecord {
  bool html = false;
  bool htmlSectionOpen = false;
};

// With the record's HTML flag set: ends an open HTML section with
// "</a></body></html>\n" and clears it; then closes the stream's file. Closing again
// does nothing more.
void CloseHtmlLog(HtmlLogRecord& record) noexcept;

// A level grid set of the edit cache: its source, two words, four tables, the flags
// of the source's record for (0, a, b), a box over the whole integer range and the
// levels it serves.
struct LevelGridSet {
  static constexpr std::int32_t kMaxLevel = 14;

  // What the set asks of its source: the flags of its record for (0, a, b).
  struct Source {
    virtual ~Source() = default;
    virtual std::uint32_t RecordFlags(std::int32_t which, std::uint32_t a, std::uint32_t b) const = 0;
  };

  const Source* source = nullptr;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  void* tables[4] = {};
  std::uint32_t sourceFlags = 0;
  std::int32_t boxMin[3] = {0, 0, 0};
  std::int32_t boxMax[3] = {0, 0, 0};
  std::uint8_t levelState[640] = {};
  std::int32_t lowLevel = 0;
  std::int32_t highLevel = -1;
  void* const* perLevelArrays = nullptr;

  // `levels` packs the low level (low 32 bits) and the high level (high 32 bits);
  // both are clamped to 0..14.
  void Init(const Source* src, std::uint32_t wordA, std::uint32_t wordB, void* tableA, void* tableB, void* tableC,
            void* tableD, std::uint64_t levels, void* const* levelArrays) noexcept;
};
