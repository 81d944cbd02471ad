/*
 * Draws one object's geometry into the current view and keeps the table behind watched values.
 * PrepareView copies a chosen view's viewport into the object; Render copies the current view's
 * again, then records the draw between the begin and end of a debug region. WatchedPlaces::Add
 * puts an address range and a revision counter into a table shared by the whole program, and Clear
 * takes its own entries out. AdvanceWatchedPlaces steps the counter of each entry whose range
 * holds the given address.
 */
#include "Render/PreRender/RenderObject.h"

#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/VertexBuffer.h"

#include <array>
#include <atomic>

namespace yq::render {

namespace {

// The places of every WatchedPlaces: a short table, scanned only by a write that
// changed a value.
struct WatchedPlace {
    // Null marks the slot as free, also when it lies below g_placesUsed.
    std::atomic<std::atomic<std::uint64_t>*> revision{nullptr};
    // The range is half-open: 16 bytes at address 1000 match 1000 to 1015, not 1016.
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
};
constexpr std::size_t kWatchedPlaces = 96;
std::array<WatchedPlace, kWatchedPlaces> g_places;
std::atomic<std::size_t> g_placesUsed{0}; // entries at or past it are free

} // namespace

void RenderObject::TakeViewport(const ViewRecord& view) {
    // Starting from the present value keeps the fields a view does not supply, and the single
    // assignment gives watchers one write instead of four.
    ViewportState out = viewport;
    out.x = view.viewport[0];
    out.y = view.viewport[1];
    out.width = view.viewport[2];
    out.height = view.viewport[3];
    viewport = out;
}

void AdvanceWatchedPlaces(const void* at) {
    const auto a = reinterpret_cast<std::uintptr_t>(at);
    const std::size_t used = g_placesUsed.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i) {
        const WatchedPlace& p = g_places[i];
        if (a >= p.begin.load(std::memory_order_relaxed) && a < p.end.load(std::memory_order_relaxed))
            if (std::atomic<std::uint64_t>* r = p.revision.load(std::memory_order_acquire))
                r->fetch_add(1, std::memory_order_acq_rel);
    }
}

// False means that nothing was registered, so the caller gets no revision steps for this range and
// must not rely on them.
bool WatchedPlaces::Add(const void* at, std::size_t size) {
    if (size == 0)
        return false;
    const std::size_t used = g_placesUsed.load(std::memory_order_acquire);
    // `used` stands for "no hole found". With five slots in use and slot 2 free, slot 2 is taken;
    // with none free, slot 5 is taken and the count becomes 6.
    std::size_t slot = used;
    for (std::size_t i = 0; i < used && slot == used; ++i)
        if (g_places[i].revision.load(std::memory_order_relaxed) == nullptr)
            slot = i;
    if (slot == kWatchedPlaces)
        return false;
    WatchedPlace& p = g_places[slot];
    const auto b = reinterpret_cast<std::uintptr_t>(at);
    p.begin.store(b, std::memory_order_relaxed);
    p.end.store(b + size, std::memory_order_relaxed);
    p.revision.store(&revision_, std::memory_order_release);
    // The count grows only after the slot is filled, so a scan that sees the new count also sees
    // the range and its revision.
    if (slot == used)
        g_placesUsed.store(used + 1, std::memory_order_release);
    return true;
}

void WatchedPlaces::Clear() {
    std::size_t used = g_placesUsed.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i) {
        WatchedPlace& p = g_places[i];
        if (p.revision.load(std::memory_order_relaxed) != &revision_)
            continue;
        // With the pointer cleared first, a scan that still matches the old range finds null and
        // skips the entry.
        p.revision.store(nullptr, std::memory_order_release);
        p.begin.store(0, std::memory_order_relaxed);
        p.end.store(0, std::memory_order_relaxed);
    }
    // Only free slots at the end shorten the scan. If slots 3 and 5 of six are freed while 4 is
    // taken, the count drops to 5 and slot 3 stays a hole for Add.
    while (used > 0 && g_places[used - 1].revision.load(std::memory_order_relaxed) == nullptr)
        --used;
    g_placesUsed.store(used, std::memory_order_release);
}

bool RenderObject::PrepareView(std::int32_t viewIndex) {
    if (!context_)
        return false;
    const std::vector<ViewRecord>& views = context_->CurrentViews();
    // A view outside the list would read beyond it: refused.
    if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= views.size())
        return false;
    TakeViewport(views[static_cast<std::size_t>(viewIndex)]);
    return true;
}

bool RenderObject::Render() {
    // GetVertexBuffer runs only for an enabled object with a context, so an override may use
    // Context(). Leaving before the region begins keeps begin and end paired.
    const VertexBuffer* geometry = enabled && context_ ? GetVertexBuffer() : nullptr;
    if (!geometry)
        return true;
    context_->BeginDebugRegion(name);
    TakeViewport(context_->CurrentView());
    context_->SetViewport(viewport);
    DrawRange range;
    GetDrawRange(*geometry, range);
    if (material)
        context_->Draw(*geometry, material, range, localToWorld);
    else
        context_->Draw(*geometry, effect, range, localToWorld);
    context_->EndDebugRegion();
    return true;
}

void RenderObject::GetDrawRange(const VertexBuffer& geometry, DrawRange& range) {
    const VertexStreamBinding* index = geometry.GetIndexBinding();
    range.count = index ? index->elementCount : geometry.GetVertexCount();
}

std::uint64_t RenderObject::GetMemoryUsage() const {
    // A short name lives inside the object and is already in sizeof. If an empty string has
    // capacity 15, a name with capacity 15 adds 0 and one with 31 adds 31.
    return sizeof(*this) + (name.capacity() > std::string().capacity() ? name.capacity() : 0);
}

} // namespace yq::render
