#include "kq_t/CollisionQuery.h"

#include <algorithm>
#include <cstring>

#include "Core/Script/Math/MathCommon.h"
#include "kq_t/TCont.h"

static_assert(sizeof(ZdCDRec::HitBlock) == 200);

ZdCDRec::ZdCDRec(float a, float b) noexcept {
  std::memset(contactBlock, 0, sizeof contactBlock);
  offset1 = offset2 = 0.0f;
  valueB = 0.0f;
  threshold = 0.0f;
  nearestDistance = 1e38f;
  accumulated = yq::Vec3f();
  unnamed = 0;
  hitCount = 0;
  limit = 100000;
  counters[0] = counters[1] = 0;
  hitDirection = yq::Vec3f();
  deepestDepth = 0.0f;
  hit = HitBlock{};
  std::memset(hit.hitInfoCopy, 0, sizeof hit.hitInfoCopy);
  std::memset(hit.currentHitInfo, 0, sizeof hit.currentHitInfo);
  std::memset(hit.rest, 0, sizeof hit.rest);
  dirHistogram = ZdCDDirHistogram{};
  contacts = nullptr;
  contactCapacity = 0;
  contactCount = 0;

  valueA = a;
  const float oldB = valueB;
  intSum = yq::math::FloatToIntTrunc(a + offset1 + offset2);
  intExcess = std::max(yq::math::WrapSub(intSum, yq::math::FloatToIntTrunc(oldB)), 0);
  diff1 = a + offset1 - oldB;
  diff2 = a + offset2 - oldB;
  valueB = b;
}

ZdCDRec::~ZdCDRec() { ReleaseContacts(); }

void ZdCDRec::ReleaseContacts() noexcept {
  ZdCDInfoNode* n = contacts;
  while (n) {
    ZdCDInfoNode* next = n->next;
    TCont::Free(n);
    n = next;
  }
  contacts = nullptr;
  contactCount = 0;
}

void ZdCDRec::SetNearestHit(const ZdCDRay& ray, float t) noexcept {
  nearestDistance = t;
  hitDirection = ray.direction;
  std::memcpy(hit.hitInfoCopy, hit.currentHitInfo, sizeof hit.hitInfoCopy);
  hit.hitPoint = ray.origin + ray.direction * t;
  ++hitCount;
}

ZdCDInfoNode* ZdCDRec::AddContact(const yq::Vec3f& position, const yq::Vec3f& normal, float depth) noexcept {
  if (contactCapacity == 0) return nullptr;
  if (contactCount >= contactCapacity && !(depth > threshold)) return nullptr;
  // Walk past every node at least as deep (ties: the new one goes after them).
  ZdCDInfoNode* prev = nullptr;
  ZdCDInfoNode* at = contacts;
  std::int32_t passed = 0;
  while (at && at->value.depth >= depth) {
    if (++passed >= contactCapacity) return nullptr;
    prev = at;
    at = at->next;
  }
  ZdCDInfoNode* node = TCont::Alloc<ZdCDInfoNode>();
  if (!node) return nullptr;
  node->value.normal = normal;
  node->value.depth = depth;
  node->value.position = position;
  node->next = at;
  if (prev) prev->next = node;
  else contacts = node;
  ++contactCount;
  if (passed + 1 == contactCapacity) threshold = depth;
  return node;
}

void ZdCDDirHistogram::Add(const yq::Vec3f& d) noexcept {
  auto bin = [](float c) {
    std::int32_t i = yq::math::FloatToIntTrunc(c * 1.7f + 1.5f);
    return std::clamp(i, 0, 2);
  };
  const int index = bin(d.x) + 3 * bin(d.y) + 9 * bin(d.z);
  if (bins[index] != 255) ++bins[index];
  ++total;
}
