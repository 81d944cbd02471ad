#pragma once
// ZdCDRec: the result record of the physics collision and ray queries, made
// on the stack per query. This file fills its generic parts: construction,
// the nearest ray hit, the contact list kept in descending depth, and the
// histogram of contact directions; the rest belongs to the physics module.
//
// Contact nodes come from the per-type pool (TCont) and go back to it when
// the record is destroyed, so a query never strands pool elements.

#include <cstdint>

#include "Core/Script/Math/TVector3.h"

struct ZdCDInfo {
  yq::Vec3f normal;
  float depth;
  std::uint8_t block[16];
  yq::Vec3f position;
  std::uint8_t hitInfo[16];  // the caller's copy of the current hit info
};

template <class T>
struct _TSimpleChain_ {
  T value;
  _TSimpleChain_* next;
};

using ZdCDInfoNode = _TSimpleChain_<ZdCDInfo>;

struct ZdCDDirHistogram {
  bool enabled = false;
  std::uint64_t total = 0;
  std::uint8_t bins[27] = {};  // ix + 3 iy + 9 iz

  // Bins saturate at 255; the total does not.
  void Add(const yq::Vec3f& direction) noexcept;
};

struct ZdCDRay {
  yq::Vec3f origin;
  yq::Vec3f direction;
};

class ZdCDRec {
 public:
  ZdCDRec(float a, float b) noexcept;
  ~ZdCDRec();
  ZdCDRec(const ZdCDRec&) = delete;
  ZdCDRec& operator=(const ZdCDRec&) = delete;

  // The caller calls this only for a nearer hit; t is not compared.
  void SetNearestHit(const ZdCDRay& ray, float t) noexcept;
  // The new node (normal, depth and position written), or null when the
  // contact is not kept (no capacity, too shallow, beyond the capacity, pool empty).
  ZdCDInfoNode* AddContact(const yq::Vec3f& position, const yq::Vec3f& normal, float depth) noexcept;
  void EnableDirHistogram(bool on) noexcept { dirHistogram.enabled = on; }
  // Gives every contact node back to its pool and empties the list.
  void ReleaseContacts() noexcept;

  // Fields in the record's order.
  std::uint8_t contactBlock[96];
  float valueA;
  float offset1;
  float offset2;
  float valueB;
  float threshold;
  std::int32_t intSum;
  std::int32_t intExcess;
  float diff1;
  float diff2;
  float nearestDistance;
  yq::Vec3f accumulated;
  std::int32_t unnamed;
  std::uint64_t hitCount;
  std::int64_t limit;
  std::int64_t counters[2];
  yq::Vec3f hitDirection;
  float deepestDepth;
  struct HitBlock {
    yq::Vec3f hitPoint;
    std::uint8_t hitInfoCopy[16];
    std::uint8_t currentHitInfo[16];
    std::uint8_t rest[200 - 12 - 32];
  } hit;
  ZdCDDirHistogram dirHistogram;
  ZdCDInfoNode* contacts;
  std::int32_t contactCapacity;  // 0: contacts are not collected
  std::int32_t contactCount;
};
