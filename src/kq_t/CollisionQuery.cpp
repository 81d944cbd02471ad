/*
 * Keeps the running outcome of one collision or ray query. Reset sets the starting limits, then
 * hits arrive by separate routes: SetNearestHit overwrites the ray result, TakeContact keeps the
 * deepest contact, and AddContact maintains a sorted linked list. The first two copy the current
 * pair, so the caller must set it before reporting a hit.
 */
#include "kq_t/CollisionQuery.h"

#include <algorithm>
#include <cstring>

#include "Core/Script/Math/MathCommon.h"
#include "kq_t/TCont.h"

ZdCDRec::ZdCDRec(float swellValue, float depthThreshold) noexcept {
  // Reset begins by walking the contact list, so the pointer must be null before that call.
  contacts = nullptr;
  listCapacity = 0;
  listLength = 0;
  Reset(swellValue, depthThreshold);
}

ZdCDRec::~ZdCDRec() { ReleaseContacts(); }

void ZdCDRec::Reset(float swellValue, float depthThreshold) noexcept {
  ReleaseContacts();
  pointA = pointB = yq::Vec3f();
  radiusA = radiusB = 0.0f;
  baseSwell = swellValue;
  extensionA = extensionB = 0.0f;
  deepestDepth = depthThreshold;
  listFloor = 0.0f;
  // The integer swell drops the fraction, so 2.9 becomes 2, while baseSwell and the two swellLeft
  // values keep it.
  swell = CDTruncSat(swellValue);
  remainingSwell = std::max(swell, 0);
  swellLeftA = swellLeftB = swellValue;
  rayLimit = 1e38f;
  normalSum = yq::Vec3f();
  contactCount = 0;
  contactLimit = 100000;
  debugList = nullptr;
  btMoves = btReads = 0;
  normal = yq::Vec3f();
  contactDepth = 0.0f;
  surfacePointA = centreA = yq::Vec3f();
  radiusA2 = 0.0f;
  pairCopy[0] = pairCopy[1] = nullptr;
  surfacePointB = hitOffset = centreB = yq::Vec3f();
  radiusB2 = 0.0f;
  hitSphereFlag = 0;
  ray = ZdCDRaySegm{};
  hitSphere[0] = hitSphere[1] = hitSphere[2] = hitSphere[3] = 0.0f;
  pair[0] = pair[1] = nullptr;
  histogram = ZdCDDirHistogram{};
  listCapacity = 0;
}

void ZdCDRec::ReleaseContacts() noexcept {
  ZdCDInfoNode* n = contacts;
  while (n) {
    // The link is read before the node is freed, since the node may not be touched afterwards.
    ZdCDInfoNode* next = n->next;
    TCont::Free(n);
    n = next;
  }
  contacts = nullptr;
  listLength = 0;
}

void ZdCDRec::SetNearestHit(const ZdCDRaySegm& r, float t) noexcept {
  const yq::Vec3f o(r.origin[0], r.origin[1], r.origin[2]);
  const yq::Vec3f d(r.dir[0], r.dir[1], r.dir[2]);
  rayLimit = t;
  normal = d;
  pairCopy[0] = pair[0];
  pairCopy[1] = pair[1];
  ++contactCount;
  surfacePointB = o + d * t;
}

bool ZdCDRec::TakeContact(const ZdCDContactCandidate& c, float depth, int orie) noexcept {
  // Written as a negated comparison so that a NaN depth is refused too; an equal depth is also
  // refused, so the first of two ties wins.
  if (!(depth > deepestDepth)) return false;
  if (orie == 0) {
    normal = c.normal;
    surfacePointA = c.surface1;
    centreA = c.centre1;
    surfacePointB = c.surface2;
    centreB = c.centre2;
  } else {
    normal = -c.normal;
    surfacePointA = c.surface2;
    centreA = c.centre2;
    surfacePointB = c.surface1;
    centreB = c.centre1;
  }
  contactDepth = depth;
  pairCopy[0] = pair[0];
  pairCopy[1] = pair[1];
  // Uses the normal after any turn, so the sum stays in the record's own orientation. With swell
  // 10, a depth of 3.7 leaves a remainingSwell of 7.
  normalSum = normalSum + normal * depth;
  deepestDepth = depth;
  ++contactCount;
  remainingSwell = CDRemainingSwell(swell, depth);
  return true;
}

ZdCDInfoNode* ZdCDRec::AddContact(const yq::Vec3f& point, const yq::Vec3f& n, float depth) noexcept {
  if (listCapacity <= 0 || !(depth == depth)) return nullptr;
  // The floor gives a quick refusal without walking the list.
  if (listLength >= listCapacity && !(depth > listFloor)) return nullptr;
  // After every node at least as deep (ties: the new one goes after them), and never
  // past the capacity's position. Nodes beyond that position stay: the list only ever
  // changes within its first positions.
  ZdCDInfoNode** link = &contacts;
  std::int32_t passed = 0;
  while (*link && (*link)->value.depth >= depth) {
    if (++passed >= listCapacity) return nullptr;
    link = &(*link)->next;
  }
  ZdCDInfoNode* node = TCont::Alloc<ZdCDInfoNode>();
  if (!node) return nullptr;
  node->value.point = point;
  node->value.normal = n;
  node->value.depth = depth;
  node->value.point2 = yq::Vec3f();
  node->value.pair[0] = node->value.pair[1] = nullptr;
  node->next = *link;
  *link = node;
  ++listLength;
  // With capacity 2 and depths 5, 3 listed, a new 4 passes one node, lands second and sets the
  // floor to 4; the 3 stays linked behind it and listLength becomes 3.
  if (passed + 1 == listCapacity) listFloor = depth;
  return node;
}

void ZdCDDirHistogram::Add(const yq::Vec3f& d) noexcept {
  // The truncation of c * 1.7 + 1.5 clamped to 0..2, by comparisons (NaN gives 0).
  auto bin = [](float c) {
    // Components from about -0.29 up to 0.29 fall in the middle bin, so direction (0, 0, 1) gives
    // 1 + 3 + 18 = index 22.
    const float t = c * 1.7f + 1.5f;
    return t >= 2.0f ? 2 : t >= 1.0f ? 1 : 0;
  };
  const int index = bin(d.x) + 3 * bin(d.y) + 9 * bin(d.z);
  if (bins[index] != 255) ++bins[index];
  ++total;
}
