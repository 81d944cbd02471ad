#pragma once
// Small records of the legacy world core: the integer box check, the closing of the
// project core's HTML log, the level grid set of the edit cache and the core's
// transform record.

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

// A 4 x 4 matrix of doubles, row by row; a new one is the identity.
struct CoreMatrix4d {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// One transform of the core's transform record: its matrix, the index of what it
// places (-1: nothing) and how often it was set.
struct CoreTransform {
  CoreMatrix4d matrix;
  std::int32_t index = -1;
  std::uint32_t count = 0;
};

// A set of transforms: a base matrix, the current matrix, the index of the object the
// set follows (-1: none) and the number of transforms it holds.
struct CoreTransformSet {
  CoreMatrix4d base;
  CoreMatrix4d current;
  std::int32_t index = -1;
  std::uint32_t count = 0;
};

// The project core's transform record: two transform sets, sixteen entries and a
// trailing index. A new record has every matrix the identity, every index -1 and
// every counter 0.
struct CoreTransformRecord {
  static constexpr int kEntries = 16;
  CoreTransformSet sets[2];
  CoreTransform entries[kEntries];
  std::int32_t index = -1;
};
