#include "Database/BtRef.h"

#include "Core/Thread/Logging.h"

#include <atomic>

namespace yq::database {
namespace {

class BoxIterator final : public BtIteratorImplementation {
public:
    BoxIterator(IBtStorage* storage, std::int32_t lodLevel, const Box3i& box, bool finer)
        : BtIteratorImplementation(storage, lodLevel, finer), box(box), lodLevel(lodLevel) {}
    bool ShouldVisit(std::int32_t level, const Vec3i& p) override {
        const int k = level - lodLevel;
        auto axis = [&](int v, int mn, int mx) { return v >= (mn >> k) && v < ((mx - 1) >> k) + 1; };
        return axis(p.x, box.min.x, box.max.x) && axis(p.y, box.min.y, box.max.y) && axis(p.z, box.min.z, box.max.z);
    }

private:
    Box3i box;
    std::int32_t lodLevel;
};

} // namespace

BtIteratorImplementation::BtIteratorImplementation(IBtStorage* storage, std::int32_t lodLevel, bool finerContent)
    : storage(storage), finerContent(finerContent), lodLevel(lodLevel), levelCount(storage->GetLevelCount()) {
    const Box3i bounds = storage->GetBounds();
    if (bounds.IsValid()) {
        root = bounds.min;
    } else {
        done = true;
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            YQ_LOG_WARN("BtIteratorImplementation::BtIteratorImplementation: rootAabb.IsValidVolume() not satisfied - "
                        "check the use of AABB iterator, provided AABB not a valid volume");
    }
    const std::int32_t depth = std::max(levelCount - lodLevel, 1);
    handles.reserve(std::size_t(depth));
    for (std::int32_t i = 0; i < depth; ++i) handles.emplace_back(storage->CreateCursor(levelCount - 1 - i, {0, 0, 0}));
    stack.reserve(std::size_t(depth));
}

bool BtIteratorImplementation::AdvanceRoot() {
    const Box3i b = storage->GetBounds();
    if (!b.IsValid()) return false;
    for (int axis = 0; axis < 3; ++axis) {
        if (root[axis] + 1 < b.max[axis]) {
            ++root[axis];
            return true;
        }
        root[axis] = b.min[axis];
    }
    return false;
}

void BtIteratorImplementation::Next() {
    if (IsAtBt()) stack.pop_back();
    for (;;) {
        Vec3i candidate;
        while (!stack.empty() && stack.back().taken == 8) stack.pop_back();
        if (!stack.empty()) {
            Entry& e = stack.back();
            const int c = e.taken++;
            candidate = {2 * e.position.x + (c & 1), 2 * e.position.y + ((c >> 1) & 1), 2 * e.position.z + ((c >> 2) & 1)};
        } else {
            if (done) return;
            candidate = root;
            if (!AdvanceRoot()) done = true;
        }
        const std::size_t depth = stack.size();
        const std::int32_t level = levelCount - 1 - std::int32_t(depth);
        if (!ShouldVisit(level, candidate)) continue;
        BtRef& h = handles[depth];
        h.MoveTo(candidate);
        if (level == lodLevel) {
            if (h.Exists() || (finerContent && h.HasBlockOrChildren(true))) {
                stack.push_back({candidate, 0});
                return;
            }
            continue;
        }
        if (h.HasBlockOrChildren(true)) stack.push_back({candidate, 0});
    }
}

std::unique_ptr<BtIteratorImplementation> BtIteratorImplementation::MakeFull(IBtStorage* storage, std::int32_t lodLevel,
                                                                             bool finerContent) {
    auto it = std::make_unique<BtIteratorImplementation>(storage, lodLevel, finerContent);
    it->Next();
    return it;
}

std::unique_ptr<BtIteratorImplementation> BtIteratorImplementation::MakeBox(IBtStorage* storage, std::int32_t lodLevel,
                                                                            const Box3i& box, bool finerContent) {
    std::unique_ptr<BtIteratorImplementation> it = std::make_unique<BoxIterator>(storage, lodLevel, box, finerContent);
    it->Next();
    return it;
}

} // namespace yq::database
