/*
 * Collects coloured line segments with a lifetime in milliseconds and draws them all as one line
 * list. The shape helpers break grids, boxes, spheres and capsules into segments that end up in
 * AddLine, which appends to arrays kept on the CPU. Update ages the lines and drops expired ones,
 * and Render copies the remaining ones to the vertex buffer when something changed, then lets the
 * base class draw. The arrays, the count and the dirty mark are shared under one mutex, so lines
 * can be added while another thread updates or renders.
 */
#include "Studio/Korvane/LinesObject.h"

#include "Core/Guid.h"
#include "Core/Thread/AppTime.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/VertexBuffer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace yq::studio {

namespace {

// Channels are clamped before they are stored: an out-of-range value would otherwise
// wrap to an unrelated colour.
std::uint8_t Channel(float c) {
    // The conversion truncates, so 0.5 becomes 127. A NaN fails both comparisons and is stored as
    // 0.
    const float v = c * 255.0f;
    return v >= 255.0f ? 255 : (v > 0.0f ? static_cast<std::uint8_t>(v) : 0);
}

void PutColour(LinesObject::Vertex& v, const Colorf& c) {
    v.colour[0] = Channel(c.r());
    v.colour[1] = Channel(c.g());
    v.colour[2] = Channel(c.b());
    v.colour[3] = Channel(c.a());
}

// Corner numbers are bit sets: 1 picks the upper x, 2 the upper y and 4 the upper z. The two ends
// of an edge differ in exactly one bit, with four edges along x, then four along z and four along
// y.
constexpr int kBoxEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 4}, {1, 5},
                                  {2, 6}, {3, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}};

// Must match LinesObject::Vertex byte for byte: three floats take bytes 0 to 11, and the four
// colour bytes start at 12.
const std::vector<render::VertexElement>& LinesLayout() {
    static const std::vector<render::VertexElement> layout = {
        {render::GfxVertexComponent::Position0, render::GfxVertexComponentFormat::FloatVec3, 0, false},
        {render::GfxVertexComponent::Color0, render::GfxVertexComponentFormat::UInt8Vec4, 12, true},
    };
    return layout;
}

} // namespace

LinesObject::LinesObject(std::int32_t capacity)
    : render::RenderObject("LinesObject"),
      materialAsset_(render::GetMaterialAsset(Guid::FromString(kLinesMaterialId))) {
    // Without a material the base would draw with no effect at all; then nothing draws.
    material = materialAsset_.get();
    // At least one, because AddLine grows by doubling and a capacity of zero would stay zero.
    capacity_ = std::max(capacity, 1);
    lifetimes_.resize(static_cast<std::size_t>(capacity_));
    // Line i owns vertices 2i and 2i + 1, a pairing that every method here relies on.
    vertices_.resize(static_cast<std::size_t>(capacity_) * 2);
}

LinesObject::~LinesObject() = default;

// Appends one line, with positions stored exactly as given. When the arrays cannot grow any
// further the line is dropped silently.
void LinesObject::AddLine(const Vec3f& from, const Vec3f& to, const Colorf& fromColour, const Colorf& toColour,
                          std::int32_t lifetimeMs) {
    std::lock_guard lock(mutex_);
    if (count_ >= capacity_) {
        // Doubling stops where the int count would; such a count of lines is a runaway.
        if (capacity_ > (1 << 28))
            return;
        capacity_ *= 2;
        lifetimes_.resize(static_cast<std::size_t>(capacity_));
        vertices_.resize(static_cast<std::size_t>(capacity_) * 2);
    }
    const auto i = static_cast<std::size_t>(count_);
    lifetimes_[i] = lifetimeMs;
    // Taken after the resize above, which may move the array and would leave earlier references
    // dangling.
    Vertex& a = vertices_[2 * i];
    Vertex& b = vertices_[2 * i + 1];
    a.position[0] = from.x, a.position[1] = from.y, a.position[2] = from.z;
    b.position[0] = to.x, b.position[1] = to.y, b.position[2] = to.z;
    PutColour(a, fromColour);
    PutColour(b, toColour);
    ++count_;
    dirty_ = std::max(dirty_, count_);
}

// Scales by 1/8192 before storing, so 4096 world units become 0.5. Boxes, spheres and capsules
// come through here, while AddGrid calls AddLine directly and its size is not scaled.
void LinesObject::AddLineWorldUnits(const Vec3f& from, const Vec3f& to, const Colorf& fromColour,
                                    const Colorf& toColour, std::int32_t lifetimeMs) {
    constexpr float k = 1.0f / 8192.0f;
    AddLine(Vec3f(from.x * k, from.y * k, from.z * k), Vec3f(to.x * k, to.y * k, to.z * k), fromColour, toColour,
            lifetimeMs);
}

// Draws a grid in the plane y = 0 around the origin. The first argument is ignored.
void LinesObject::AddGrid(float, float halfSize, float divisions, const Colorf& colour, std::int32_t lifetimeMs) {
    // Written as a negated comparison so that NaN is rejected together with zero and negative
    // values.
    if (!(divisions > 0.0f) || divisions > 100000.0f)
        return;
    const float half = divisions / 2.0f;
    for (int i = 0; static_cast<float>(i) <= divisions; ++i) {
        // Maps i to the range from -halfSize to halfSize. With 4 divisions and a halfSize of 10
        // the positions are -10, -5, 0, 5 and 10, which makes ten lines.
        const float d = (static_cast<float>(i) - half) / half * halfSize;
        AddLine(Vec3f(d, 0, -halfSize), Vec3f(d, 0, halfSize), colour, colour, lifetimeMs);
        AddLine(Vec3f(-halfSize, 0, d), Vec3f(halfSize, 0, d), colour, colour, lifetimeMs);
    }
}

// The box holds its lower corner in elements 0 to 2 and its upper corner in 3 to 5. The second
// argument is ignored, and the colour's alpha is replaced by 1.
void LinesObject::AddBox(const float box[6], float, const Colorf& colour, std::int32_t lifetimeMs) {
    const Colorf c(colour.r(), colour.g(), colour.b(), 1.0f);
    auto corner = [&](int n) {
        // Corner 5 has bits 1 and 4 set, so it is made of box[3], box[1] and box[5].
        return Vec3f(box[(n & 1) ? 3 : 0], box[(n & 2) ? 4 : 1], box[(n & 4) ? 5 : 2]);
    };
    for (const auto& e : kBoxEdges)
        AddLineWorldUnits(corner(e[0]), corner(e[1]), c, c, lifetimeMs);
}

// Draws rings and meridians around poles on the local x axis. The first half is the +x side and
// the second the -x side, and with both flags false nothing is added. A detail of 0 gives 4 bands
// and 8 segments, and the full sphere then takes 32 meridian and 24 ring lines.
void LinesObject::AddSphere(const float sphere[4], const Colorf& colour, std::int32_t lifetimeMs, std::int32_t detail,
                            bool firstHalf, bool secondHalf, const SphereTransform* transform) {
    detail = std::clamp(detail, 0, 64);
    const int bands = detail + 4;
    const int segments = 2 * detail + 8;
    const int half = bands / 2;
    const double pi = std::numbers::pi;
    auto point = [&](int i, int j) {
        const double t = pi * i / bands;
        const double p = 2.0 * pi * j / segments;
        const float r = sphere[3];
        Vec3f local(static_cast<float>(r * std::cos(t)), static_cast<float>(r * std::sin(t) * std::cos(p)),
                    static_cast<float>(r * std::sin(t) * std::sin(p)));
        // The rotation's three rows are the directions that local x, y and z are turned to. The
        // sphere's own centre is added after the transform and is not rotated.
        if (transform) {
            const float* m = transform->rotation;
            local = Vec3f(local.x * m[0] + local.y * m[3] + local.z * m[6] + transform->translation[0],
                          local.x * m[1] + local.y * m[4] + local.z * m[7] + transform->translation[1],
                          local.x * m[2] + local.y * m[5] + local.z * m[8] + transform->translation[2]);
        }
        return Vec3f(sphere[0] + local.x, sphere[1] + local.y, sphere[2] + local.z);
    };
    const int first = firstHalf ? 0 : half;
    const int last = secondHalf ? bands : half;
    for (int i = first; i < last; ++i)
        for (int j = 0; j < segments; ++j) {
            // Ring 0 is the pole, where all points coincide, so its ring lines are skipped.
            if (i != 0)
                AddLineWorldUnits(point(i, j), point(i, j + 1), colour, colour, lifetimeMs);
            AddLineWorldUnits(point(i + 1, j), point(i, j), colour, colour, lifetimeMs);
            // The loop draws each band's starting ring, so a first half on its own would stay open
            // at its rim. This adds the closing ring.
            if (firstHalf && !secondHalf && i == half - 1)
                AddLineWorldUnits(point(i + 1, j), point(i + 1, j + 1), colour, colour, lifetimeMs);
        }
}

// Elements 0 to 2 are the start, 3 to 5 the direction, 6 the factor that scales it to the full
// axis and 7 the radius. The direction need not be unit length, since the length is measured from
// the scaled axis. The tiny term added to the divisors avoids dividing by zero, and a zero axis
// collapses every line onto the start point.
void LinesObject::AddCapsule(const float capsule[8], const Colorf& colour, std::int32_t lifetimeMs,
                             std::int32_t detail) {
    detail = std::clamp(detail, 0, 64);
    const Vec3f start(capsule[0], capsule[1], capsule[2]);
    const Vec3f axis(capsule[3] * capsule[6], capsule[4] * capsule[6], capsule[5] * capsule[6]);
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const float inv = 1.0f / static_cast<float>(length + 1e-18);
    const Vec3f d(axis.x * inv, axis.y * inv, axis.z * inv);
    // A helper nearly parallel to the axis would make the cross product vanish. For an axis of (0,
    // 1, 0) the z helper is used, which gives u = (-1, 0, 0) and v = (0, 0, 1).
    const Vec3f ref = std::fabs(d.y) < 0.98f ? Vec3f(0, 1, 0) : Vec3f(0, 0, 1);
    auto cross = [](const Vec3f& a, const Vec3f& b) {
        return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    };
    auto normalise = [](const Vec3f& v) {
        const float n = static_cast<float>(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + 1e-18);
        return Vec3f(v.x / n, v.y / n, v.z / n);
    };
    const Vec3f u = normalise(cross(ref, d));
    const Vec3f v = normalise(cross(d, u));
    const float r = capsule[7];
    // Same count as the segments in AddSphere, so the side lines run at the same angles as the
    // meridians of the caps.
    const int sides = 2 * detail + 8;
    for (int i = 0; i < sides; ++i) {
        const double a = 2.0 * std::numbers::pi * i / sides;
        const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
        const Vec3f p(start.x + r * (c * u.x + s * v.x), start.y + r * (c * u.y + s * v.y),
                      start.z + r * (c * u.z + s * v.z));
        AddLineWorldUnits(p, Vec3f(p.x + axis.x, p.y + axis.y, p.z + axis.z), colour, colour, lifetimeMs);
    }
    // The rows send the sphere's pole axis to d, so the second half faces away from the axis at
    // the start, and the first half faces along it at the far end.
    SphereTransform t{{d.x, d.y, d.z, u.x, u.y, u.z, v.x, v.y, v.z}, {start.x, start.y, start.z}};
    const float at[4] = {0.0f, 0.0f, 0.0f, r};
    AddSphere(at, colour, lifetimeMs, detail, false, true, &t);
    t.translation[0] += d.x * length, t.translation[1] += d.y * length, t.translation[2] += d.z * length;
    AddSphere(at, colour, lifetimeMs, detail, true, false, &t);
}

// Returns false when a view is required but cannot be prepared. lastUpdateMs_ is then left alone,
// so the next successful call ages the lines by the whole gap.
bool LinesObject::Update(std::int32_t viewIndex) {
    {
        // The lock ends with this block because Expire takes the same mutex again.
        std::lock_guard lock(mutex_);
        if (requireView && !PrepareView(viewIndex))
            return false;
    }
    const double now = GetAppTime() * 1000.0;
    // A negative lastUpdateMs_ marks the first update, which ages nothing.
    const std::int64_t dt = lastUpdateMs_ < 0.0 ? 0 : static_cast<std::int64_t>(now - lastUpdateMs_);
    lastUpdateMs_ = now;
    Expire(dt);
    return true;
}

// Removes a line by moving the last one into its place, so order is not kept. The index stays put
// after a removal because the moved line has not been aged yet. With lifetimes 100, 16 and 50 and
// dt 16, the first drops to 84, the second expires, and the third takes its place and drops to 34.
// A lifetime of 0 expires even when dt is 0.
void LinesObject::Expire(std::int64_t dt) {
    std::lock_guard lock(mutex_);
    for (std::int32_t i = 0; i < count_;) {
        const auto k = static_cast<std::size_t>(i);
        if (dt < lifetimes_[k]) {
            lifetimes_[k] -= static_cast<std::int32_t>(dt);
            ++i;
            continue;
        }
        const auto last = static_cast<std::size_t>(count_ - 1);
        lifetimes_[k] = lifetimes_[last];
        vertices_[2 * k] = vertices_[2 * last];
        vertices_[2 * k + 1] = vertices_[2 * last + 1];
        // Marked before the count drops, so the mark is nonzero even when the only line goes.
        dirty_ = std::max(dirty_, count_);
        --count_;
    }
}

bool LinesObject::Render() {
    // While the scene is not drawn the lines stay dirty, so the next drawn frame uploads them.
    if (!enabled || !GetContext() || GetContext()->renderSkipFlag)
        return true;
    std::lock_guard lock(mutex_);
    if (count_ == 0)
        return true;
    if (!buffer_) {
        buffer_ = std::make_unique<render::VertexBuffer>(*GetContext(), "lines");
        buffer_->topology = render::PrimitiveTopology::Lines;
    }
    if (!buffer_->GetDataStream(0)) {
        if (buffer_->AddDataStream(static_cast<std::uint64_t>(capacity_) * 2 * sizeof(Vertex), sizeof(Vertex),
                                   render::ResourceUsage::Dynamic, false, false, LinesLayout(), nullptr) < 0)
            return true;
        // A new stream holds no data, so everything counts as changed, even lines that were marked
        // as uploaded before.
        dirty_ = count_;
    }
    if (dirty_ != 0) {
        // Uploads all live lines from the start of the stream. The mark's size is not used, only
        // whether it is zero.
        buffer_->UpdateStreamRaw(0, 0, vertices_.data(), static_cast<std::uint64_t>(count_) * 2 * sizeof(Vertex),
                                 true);
        dirty_ = 0;
    }
    // mutex_ is still held here, which keeps count_ in step with the uploaded data during the
    // draw. GetDrawRange and GetVertexBuffer read count_ without locking for that reason, and a
    // lock inside them would take the mutex twice.
    return render::RenderObject::Render();
}

void LinesObject::GetDrawRange(const render::VertexBuffer&, render::DrawRange& range) {
    range.count = static_cast<std::uint32_t>(2 * count_);
}

const render::VertexBuffer* LinesObject::GetVertexBuffer() { return count_ > 0 ? buffer_.get() : nullptr; }

std::uint64_t LinesObject::GetMemoryUsage() const {
    std::lock_guard lock(mutex_);
    // Counts what the arrays have reserved, not just the live lines.
    return (buffer_ ? buffer_->GetMemoryUsage() : 0) + vertices_.capacity() * sizeof(Vertex) +
           lifetimes_.capacity() * sizeof(std::int32_t) + sizeof(*this);
}

std::int32_t LinesObject::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::int32_t LinesObject::Capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

// Zero means the live lines have been uploaded since the last change.
std::int32_t LinesObject::DirtyMark() const {
    std::lock_guard lock(mutex_);
    return dirty_;
}

// On a bad index the outputs stay untouched. An index is no lasting handle, since Expire may move
// another line into it.
bool LinesObject::GetLine(std::int32_t index, Vertex& from, Vertex& to, std::int32_t& lifetimeMs) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= count_)
        return false;
    const auto k = static_cast<std::size_t>(index);
    from = vertices_[2 * k];
    to = vertices_[2 * k + 1];
    lifetimeMs = lifetimes_[k];
    return true;
}

} // namespace yq::studio
