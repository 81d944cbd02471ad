/*
 * Prepares integer box regions for LOD rebuilds: rounds them to a grid, removes overlaps and
 * converts them to a layer's own axes. AlignTo can make separate boxes overlap, so Merge belongs
 * after it. Merge inserts the boxes one by one through InsertDisjoint, which uses Subtract to cut
 * away what the list already covers. Rounding and scaling run in 64-bit and saturate at the int32
 * limits.
 */
#include "game_volume/kqVolumeSpatialList.h"

#include <algorithm>

#include "Core/Thread/Logging.h"

namespace yq::volume {
namespace {

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t AlignDown(int32_t v, int32_t size) {
  // Masking rounds towards minus infinity, also below zero: with size 4, -5 becomes -8 here and -4
  // in AlignUp.
  return Clamp32(static_cast<int64_t>(v) & ~static_cast<int64_t>(size - 1));
}
int32_t AlignUp(int32_t v, int32_t size) {
  return Clamp32((static_cast<int64_t>(v) + size - 1) & ~static_cast<int64_t>(size - 1));
}

int32_t& Lo(Box3& b, int axis) { return axis == 0 ? b.minX : axis == 1 ? b.minY : b.minZ; }
int32_t& Hi(Box3& b, int axis) { return axis == 0 ? b.maxX : axis == 1 ? b.maxY : b.maxZ; }
int32_t Lo(const Box3& b, int axis) { return axis == 0 ? b.minX : axis == 1 ? b.minY : b.minZ; }
int32_t Hi(const Box3& b, int axis) { return axis == 0 ? b.maxX : axis == 1 ? b.maxY : b.maxZ; }

// Appends the parts of `box` outside `cut` to `out`.
void Subtract(const Box3& box, const Box3& cut, std::vector<Box3>& out) {
  // Slabs are cut off middle axis by axis, so the pieces cannot overlap. With x 0..10 and a cut of
  // 4..6, 0..4 and 6..10 go out and 4..6 goes on to y. What is left after z is the overlap, which
  // is dropped.
  Box3 middle = box;
  for (int axis = 0; axis < 3; ++axis) {
    if (Hi(middle, axis) <= Lo(cut, axis) || Lo(middle, axis) >= Hi(cut, axis)) {
      out.push_back(middle);
      return;
    }
    if (Lo(middle, axis) < Lo(cut, axis)) {
      Box3 below = middle;
      Hi(below, axis) = Lo(cut, axis);
      out.push_back(below);
      Lo(middle, axis) = Lo(cut, axis);
    }
    if (Hi(middle, axis) > Hi(cut, axis)) {
      Box3 above = middle;
      Lo(above, axis) = Hi(cut, axis);
      out.push_back(above);
      Hi(middle, axis) = Hi(cut, axis);
    }
  }
}

void InsertDisjoint(std::vector<Box3>& list, const Box3& box) {
  auto first = std::find_if(list.begin(), list.end(), [&](const Box3& b) { return b.Overlaps(box); });
  if (first == list.end()) {
    list.push_back(box);
    return;
  }
  std::vector<Box3> work{box}, next;
  // The pieces stay in work until the loop ends, since appending to list here could invalidate its
  // iterators. A fully covered box leaves work empty and adds nothing.
  for (auto it = first; it != list.end() && !work.empty(); ++it) {
    next.clear();
    for (const Box3& w : work) Subtract(w, *it, next);
    work.swap(next);
  }
  list.insert(list.end(), work.begin(), work.end());
}

}  // namespace

Box3 AlignBox(const Box3& box, int32_t size) {
  // Rounding destroys the unbounded marker, whose maximum of -1 rounds up to 0, so IsUnbounded has
  // to be asked before aligning, as _CalcLodSkinMerge does.
  if (size <= 1) return box;
  return Box3::Make(AlignDown(box.minX, size), AlignDown(box.minY, size), AlignDown(box.minZ, size),
                    AlignUp(box.maxX, size), AlignUp(box.maxY, size), AlignUp(box.maxZ, size));
}

std::optional<Box3> ScaleBoxToLayerFrame(int kind, const Box3& box) {
  int fx = 1, fy = 1, fz = 1;
  bool exchangeYZ = false;
  switch (kind) {
    case 1: break;
    case 12: case 110: fy = 2, fz = 2; break;
    case 13: case 21: fx = 2, fy = 2, fz = 2; break;
    // World y 0..10 and z 0..6 scale to 0..40 and 0..12, then trade places, so the layer box gets
    // y 0..12 and z 0..40.
    case 14: case 22: fx = 2, fy = 4, fz = 2, exchangeYZ = true; break;
    case 15: case 23: fx = 2, fy = 4, fz = 4; break;
    case 16: fx = 4, fy = 4, fz = 4; break;
    case 17: fx = 4, fy = 8, fz = 4, exchangeYZ = true; break;
    case 120: fx = 4, fy = 4, fz = 8; break;
    default: return std::nullopt;
  }
  // Factors apply to the world axes; the exchange then swaps the scaled y and z.
  auto s = [](int32_t v, int f) { return Clamp32(static_cast<int64_t>(v) * f); };
  Box3 out = Box3::Make(s(box.minX, fx), s(box.minY, fy), s(box.minZ, fz), s(box.maxX, fx), s(box.maxY, fy),
                        s(box.maxZ, fz));
  if (exchangeYZ) {
    std::swap(out.minY, out.minZ);
    std::swap(out.maxY, out.maxZ);
  }
  return out;
}

void SpatialList::Add(const Box3& box) {
  // An invalid box is dropped silently. Box3::Unbounded() is invalid too, so adding it does not
  // turn the list into all space.
  if (box.IsValid()) boxes_.push_back(box);
}

void SpatialList::AlignTo(int32_t size) {
  if (type_ != Type::BOXES) return;
  for (Box3& b : boxes_) b = AlignBox(b, size);
}

void SpatialList::Merge() {
  if (type_ != Type::BOXES) return;
  if (boxes_.size() > 500) YQ_LOG_INFO("SpatialList::Merge : list is too big to merge ({})", boxes_.size());
  std::vector<Box3> old;
  // Starting from an empty list keeps the boxes disjoint at every insertion; earlier boxes keep
  // their shape and later ones are cut.
  old.swap(boxes_);
  for (const Box3& b : old) InsertDisjoint(boxes_, b);
}

}  // namespace yq::volume
