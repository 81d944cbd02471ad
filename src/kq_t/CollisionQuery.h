#pragma once
// ZdCDRec: the result record of the physics collision and ray queries, made
// on the stack per query. This file holds its generic parts: initialisation
// (Reset), the nearest ray hit, the contact list kept in descending depth,
// and the histogram of contact directions. The physics module's tests fill
// the rest (contact points, normals, depths) through these fields.
//
// Contact nodes come from the per-type pool (TCont) and go back to it when
// the record is reset or destroyed, so a query never strands pool elements.

#include <cstdint>
#include <limits>

#include "Core/Script/Math/TVector3.h"
#include "kq_t/TSimpleChain.h"

// A ray segment: origin, unit direction and length. A capsule's first seven
// floats have the same layout.
struct ZdCDRaySegm {
  float origin[3] = {0, 0, 0};
  float dir[3] = {1, 0, 0};
  float length = 0;
};

// One entry of a record's contact list: first point, normal, depth, second
// point and the colliding pair (the last two written by the caller).
struct ZdCDInfo {
  yq::Vec3f point;
  yq::Vec3f normal;
  float depth;
  yq::Vec3f point2;
  void* pair[2];
};

using ZdCDInfoNode = _TSimpleChain_<ZdCDInfo>;

struct ZdCDDirHistogram {
  bool enabled = false;
  std::uint64_t total = 0;
  std::uint8_t bins[27] = {};  // ix + 3 iy + 9 iz

  // Bins saturate at 255; the total does not.
  void Add(const yq::Vec3f& direction) noexcept;
};

// Truncation toward zero that saturates: NaN gives 0, values beyond the
// 32-bit range give the nearest limit. Swells and depths from hostile
// volumes pass through here before any integer arithmetic.
inline std::int32_t CDTruncSat(float v) noexcept {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// max(swell - truncate(depth), 0) without overflowing.
inline std::int32_t CDRemainingSwell(std::int32_t swell, float depth) noexcept {
  const std::int64_t r = std::int64_t(swell) - CDTruncSat(depth);
  return r < 0 ? 0 : r > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                   : std::int32_t(r);
}

struct CDDebugList;  // the physics module's debug primitives

// A box or sphere contact waiting to be taken: normal (from the first
// primitive towards the second), both centres and both surface points. The
// segment-versus-box test also leaves the box's frame here.
struct ZdCDContactCandidate {
  yq::Vec3f normal;
  yq::Vec3f centre1;
  yq::Vec3f centre2;
  yq::Vec3f surface1;
  yq::Vec3f surface2;
  yq::Vec3f boxCentre;
  yq::Vec3f boxHalf;    // enlarged half extents
  yq::Vec3f segOrigin;  // in box coordinates
  yq::Vec3f segDir;
};

class ZdCDRec {
 public:
  explicit ZdCDRec(float swell = 0.0f, float depthThreshold = 0.0f) noexcept;
  ~ZdCDRec();
  ZdCDRec(const ZdCDRec&) = delete;
  ZdCDRec& operator=(const ZdCDRec&) = delete;

  // Clears the record: ray limit 1e38, contact limit 100000, the swell
  // values from `swell`, deepest depth = depthThreshold, no contacts (the
  // list's nodes go back to their pool; its capacity is kept), no debug list,
  // histogram off.
  void Reset(float swell, float depthThreshold) noexcept;
  // A ray hit at parameter t: ray limit = t, normal = the ray direction,
  // pair copy = pair, contact count + 1, ray hit point = origin + t dir.
  // The caller calls this only for a nearer hit; t is not compared.
  void SetNearestHit(const ZdCDRaySegm& ray, float t) noexcept;
  // Takes the candidate when depth exceeds the deepest depth so far (orie 1:
  // the candidate's first primitive is the record's second object, so the
  // normal turns and the two sides trade places). False when not taken.
  bool TakeContact(const ZdCDContactCandidate& c, float depth, int orie) noexcept;
  // Inserts a contact into the list sorted by decreasing depth: the new node
  // (point, normal and depth written), or null when it is not kept (no
  // capacity, too shallow for a full list, pool empty).
  ZdCDInfoNode* AddContact(const yq::Vec3f& point, const yq::Vec3f& normal, float depth) noexcept;
  void EnableDirHistogram(bool on) noexcept { histogram.enabled = on; }
  // Gives every contact node back to its pool and empties the list.
  void ReleaseContacts() noexcept;

  // Fields in the record's order.
  yq::Vec3f pointA;        // first object's contact-sphere centre
  float radiusA;           // its radius plus extension A
  yq::Vec3f pointB;
  float radiusB;
  float baseSwell;
  float extensionA;
  float extensionB;
  float deepestDepth;      // deepest contact so far (starts at the threshold)
  float listFloor;         // depth of the last contact that landed at the capacity's position
  std::int32_t swell;      // the integer enlargement of every test
  std::int32_t remainingSwell;
  float swellLeftA;
  float swellLeftB;
  float rayLimit;          // nearest ray parameter so far
  yq::Vec3f normalSum;     // sum of normal x depth over taken contacts
  std::int64_t contactCount;
  std::int64_t contactLimit;
  CDDebugList* debugList;
  std::int32_t btMoves;
  std::int32_t btReads;
  yq::Vec3f normal;        // deepest contact's normal, or the ray direction
  float contactDepth;
  yq::Vec3f surfacePointA;
  yq::Vec3f centreA;
  float radiusA2;
  void* pairCopy[2];
  yq::Vec3f surfacePointB;  // or the ray hit point
  yq::Vec3f hitOffset;
  yq::Vec3f centreB;
  float radiusB2;
  std::int32_t hitSphereFlag;
  ZdCDRaySegm ray;          // the ray of an integer-sphere hit
  float hitSphere[4];       // centre and radius of that sphere
  void* pair[2];            // the colliding objects, set before a test
  ZdCDDirHistogram histogram;
  ZdCDInfoNode* contacts;
  std::int32_t listCapacity;  // 0: contacts are not listed
  std::int32_t listLength;
};
