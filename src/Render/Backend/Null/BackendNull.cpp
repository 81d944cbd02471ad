/*
 * Answers resource, read-back, pacing and debug calls without a GPU. Creation functions turn
 * descriptions or records into plain storage objects, checking texture and buffer descriptions
 * first, and reads fill the caller's memory with zeros. Update carries out queued creations and
 * drops released slots, while Present counts frames and, when an interval was set at construction,
 * waits on the pacing clock. Pacing state carries over from one Present to the next, so the first
 * call never waits. On destruction the frame replay goes first, then the creation queue, then the
 * pools.
 */
#include "Render/Backend/Null/BackendNull.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace yq::render {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

class Monotonic final : public PacingClock {
public:
    std::int64_t NowNs() override {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return std::int64_t(t.tv_sec) * kNsPerSecond + t.tv_nsec;
    }
    void SleepUntilNs(std::int64_t deadlineNs) override {
        // Splits the deadline into whole seconds and a remainder: 2'500'000'000 ns becomes 2 s and
        // 500'000'000 ns. The deadline must not be negative, since the remainder would then be
        // negative too and timespec does not allow that.
        const timespec deadline{time_t(deadlineNs / kNsPerSecond), long(deadlineNs % kNsPerSecond)};
        // clock_nanosleep returns its error code directly instead of setting errno. The deadline
        // is absolute, so repeating the call after a signal does not lengthen the wait; any other
        // result ends the loop.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

} // namespace

// The clock is built on first use and shared by all callers, who get a reference and do not own
// it.
PacingClock& MonotonicPacingClock() {
    static Monotonic clock;
    return clock;
}

// The interval is rounded to the nearest nanosecond by adding half the divisor: at 60 Hz,
// (1'000'000'000 + 30) / 60 gives 16'666'667. It stays 0 when vsync is disabled, and Present reads
// 0 as no pacing.
BackendNull::BackendNull(const BackendParams& params) : nativeWindow_(params.nativeWindow) {
    caps_.drawingCommands = DrawingCommandsBaseVertex | DrawingCommandsBaseInstance;
    caps_.pixelFormatSupported.fill(true);
    caps_.multiViewSupported = false;
    caps_.immutableBuffers = false;
    caps_.uniformBufferAlignment = 1;
    features_.debugLevel = params.options.debugLevel;
    features_.preferAsyncBufferTransfers = params.options.preferAsyncBufferTransfers ? 1 : 0;
    // A refresh-rate hint of 0 gives no usable interval: such a run is not paced
    // rather than sleeping for ever.
    if (params.options.vsyncMode != VSyncMode::Disabled && params.options.refreshRateHint != 0)
        intervalNs_ = (kNsPerSecond + params.options.refreshRateHint / 2) / params.options.refreshRateHint;
    StorePendingBuiltinShaderSources(params.builtinShaderSources);
    AdoptPendingBuiltinShaderSources();
}

BackendNull::~BackendNull() {
    // Frames and shells hold resource handles: they go before the pools.
    replay_.reset();
    // The queue closes while the pools still exist, so this order must be kept.
    CloseCreationQueue();
    ClosePools();
}

void BackendNull::Update() {
    ProcessDeferredReleases();
    PollAsyncReads();
    // The Null back end's maintenance on its driving thread: queued creations are
    // made and the storage records of released slots dropped.
    ProcessPendingCreations();
    CollectReleasedSlots();
}

bool BackendNull::Present(std::uint64_t* presentIndex) {
    if (intervalNs_ > 0) {
        // Sleep to an absolute deadline one interval after the end of the previous
        // Present: a frame that took longer is not delayed further, and an
        // interrupted sleep resumes towards the same deadline.
        if (paced_) {
            // With the previous Present ending at 100 ms and an interval of 16 ms, a call at 110
            // ms sleeps until 116 ms, while a call at 120 ms goes straight on.
            const std::int64_t deadline = lastPresentNs_ + intervalNs_;
            if (clock_->NowNs() < deadline)
                clock_->SleepUntilNs(deadline);
        }
        // The clock is read again after the wait, so the next interval starts from the real end of
        // this one. Time lost by a late frame is not made up by shortening later ones.
        lastPresentNs_ = clock_->NowNs();
        paced_ = true;
    }
    // The caller gets the count before it is raised, so the first Present reports index 0.
    if (presentIndex)
        *presentIndex = presentCount_;
    ++presentCount_;
    return true;
}

bool BackendNull::RestoreSurface(void* nativeWindow, void*) {
    nativeWindow_ = nativeWindow;
    suspended_ = false;
    return true;
}

bool BackendNull::QuerySwapChainInfo(SwapChainInfo& out) {
    // Nothing is ever drawn to a window, so there is no swap chain to describe.
    out = SwapChainInfo{};
    return true;
}

// An empty read succeeds even without a destination. The buffer and the offset are not looked at,
// so the caller must provide room for all `size` bytes.
bool BackendNull::ReadBuffer(BufferBase*, std::uint64_t, std::uint64_t size, void* destination) {
    if (size == 0)
        return true;
    if (!destination)
        return false;
    std::memset(destination, 0, size);
    return true;
}

// Works in two passes: the first sizes each level and checks the running total against the
// capacity, the second writes the zeros. A refused read therefore leaves the destination
// untouched.
bool BackendNull::ReadTexture(TextureBase* texture, const TextureRegion& region, std::uint32_t firstLevel,
                              std::uint32_t levelCount, PixelFormat format, void* destination, std::uint64_t capacity) {
    if (levelCount == 0)
        return true;
    if (!texture || !destination)
        return false;
    const PixelFormatDescriptor& f = GetPixelFormatDescriptor(format);
    const TextureDesc& d = texture->GetDescription();
    // A description with 0 levels counts as having one, which also keeps `mips - 1` from wrapping
    // around.
    const std::uint32_t mips = std::max<std::uint32_t>(d.mipLevels, 1);
    // A first level past the end becomes the last level. With 5 levels, a request for 3 levels
    // from level 7 reads level 4 alone.
    firstLevel = std::min(firstLevel, mips - 1);
    // Only levels the texture has are read.
    levelCount = std::min(levelCount, mips - firstLevel);
    const bool layersOnY = d.type == TextureType::Texture1DArray;
    const bool layersOnZ = d.type == TextureType::Texture2DArray || d.type == TextureType::TextureCube ||
                           d.type == TextureType::TextureCubeArray;
    // Widening before the subtraction keeps far-apart bounds from overflowing 32 bits. An empty or
    // reversed range has extent 0.
    const auto extent = [](std::int32_t b, std::int32_t e) -> std::int64_t {
        return e > b ? std::int64_t(e) - b : 0;
    };
    // Array layers do not shrink from level to level, so they are counted apart from the extents
    // that are halved. An empty layer range makes every level 0 bytes.
    const std::uint64_t layers =
        layersOnY ? std::uint64_t(extent(region.y0, region.y1)) : layersOnZ ? std::uint64_t(extent(region.z0, region.z1)) : 1;
    // The layer axis counts as the single position 0 with extent 1.
    const std::int64_t x0 = region.x0, y0 = layersOnY ? 0 : region.y0, z0 = layersOnZ ? 0 : region.z0;
    const std::int64_t ex = extent(region.x0, region.x1);
    const std::int64_t ey = layersOnY ? 1 : extent(region.y0, region.y1);
    const std::int64_t ez = layersOnZ ? 1 : extent(region.z0, region.z1);
    const std::int64_t width = d.width, height = std::max<std::uint32_t>(d.height, 1),
                       depth = std::max<std::uint32_t>(d.depth, 1);
    const auto roundDown = [](std::int64_t v, std::int64_t b) { return v / b * b; };
    const auto roundUp = [](std::int64_t v, std::int64_t b) { return (v + b - 1) / b * b; };
    // The texels one axis of a level holds from the region: the region's start at this
    // level rounded down to a block, its extent halved per level and rounded up to a
    // block, cut at the level's edge. A start outside the level reads nothing on that axis.
    const auto clamped = [&](std::int64_t size, std::int64_t begin, std::int64_t span, std::uint32_t block,
                             std::uint32_t i) -> std::uint64_t {
        // A block size of 0 is treated as 1, so the rounding helpers never divide by zero.
        const std::int64_t b = std::max<std::int64_t>(block, 1);
        // With size 10, block 4, begin 5 and span 3 at i = 0, the start rounds down to 4 and the
        // extent rounds up to 4, giving min(10 - 4, 4) = 4 texels.
        const std::int64_t start = std::clamp<std::int64_t>(roundDown(begin >> i, b), 0, size);
        const std::int64_t ext = roundUp(std::max<std::int64_t>(span >> i, 1), b);
        return std::uint64_t(std::min(size - start, ext));
    };
    std::vector<std::uint64_t> levelBytes;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < levelCount; ++i) {
        // The texture's size is shifted by the absolute level, but the region only by `i`, because
        // the region is given in texels of the first level read. For a 256-wide texture read from
        // level 2, i = 1 has a width of 32 and halves a region start of 16 to 8.
        const std::uint32_t level = firstLevel + i;
        const std::int64_t lw = std::max<std::int64_t>(width >> level, 1);
        const std::int64_t lh = std::max<std::int64_t>(height >> level, 1);
        const std::int64_t ld = std::max<std::int64_t>(depth >> level, 1);
        const std::uint64_t cw = clamped(lw, x0, ex, f.blockWidth, i);
        const std::uint64_t ch = clamped(lh, y0, ey, f.blockHeight, i);
        const std::uint64_t cd = clamped(ld, z0, ez, f.blockDepth, i);
        // A level smaller than a block still occupies a whole one: 2 texels over a block width of
        // 4 divide to 0, which is raised to 1.
        const std::uint64_t bx = std::max<std::uint64_t>(cw / std::max<std::uint32_t>(f.blockWidth, 1), 1);
        const std::uint64_t by = std::max<std::uint64_t>(ch / std::max<std::uint32_t>(f.blockHeight, 1), 1);
        const std::uint64_t bz = std::max<std::uint64_t>(cd / std::max<std::uint32_t>(f.blockDepth, 1), 1);
        // Every factor is below 2^33, so the product fits in 128 bits; it is checked
        // against the capacity before anything is written.
        const unsigned __int128 bytes = (unsigned __int128)(bz * layers) * (by * bx) * f.bytesPerBlock;
        // The subtraction cannot wrap, because each accepted level keeps `total` at or below
        // `capacity`. The same check makes the narrowing to 64 bits below lossless.
        if (bytes > capacity - total) {
            YQ_LOG_WARN("ReadTexture refused: {} levels need more than the destination's {} bytes", levelCount,
                        capacity);
            return false;
        }
        total += std::uint64_t(bytes);
        levelBytes.push_back(std::uint64_t(bytes));
    }
    auto* out = static_cast<std::uint8_t*>(destination);
    // Levels lie one after another without padding between them.
    for (const std::uint64_t n : levelBytes) {
        std::memset(out, 0, n);
        out += n;
    }
    return true;
}

bool BackendNull::BeginRegion(std::string_view name) {
    if (features_.debugLevel != 0)
        YQ_LOG_INFO("[BackendNull] Debug Region Begin {}", name);
    return true;
}

bool BackendNull::EndRegion() {
    if (features_.debugLevel != 0)
        YQ_LOG_INFO("[BackendNull] Debug Region End");
    return true;
}

bool BackendNull::InsertMarker(std::string_view text) {
    if (features_.debugLevel != 0)
        YQ_LOG_INFO("[BackendNull] Debug Marker '{}'", text);
    return true;
}

std::unique_ptr<RenderTargetBase> BackendNull::CreateRenderTargetStorage(const RenderTargetDesc& desc,
                                                                         std::span<TextureBase* const> textures,
                                                                         std::string_view name) {
    return std::make_unique<RenderTargetNull>(this, desc, name, textures);
}

// Views may arrive in any order, so they are sorted by attachment bit before the target is built.
// Entries with bits 4 and 1 give the order (1, 1), (4, 0), and their textures are passed in that
// sequence.
std::unique_ptr<RenderTargetBase> BackendNull::CreateRenderTargetViewsStorage(const RenderTargetViewsRecord& views) {
    RenderTargetDesc desc;
    desc.width = views.width;
    desc.height = views.height;
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    for (std::size_t i = 0; i < views.entries.size(); ++i) {
        desc.attachments |= views.entries[i].attachment;
        order.emplace_back(views.entries[i].attachment, i);
    }
    // Pairs compare by bit and then by index, so views with the same bit keep their order in the
    // record.
    std::stable_sort(order.begin(), order.end());
    std::vector<TextureBase*> textures;
    // A view without a matching texture passes null instead of being left out, so later textures
    // keep their positions.
    for (const auto& [bit, i] : order)
        textures.push_back(i < views.textures.size() ? GetTextureStorage(views.textures[i]) : nullptr);
    auto target = std::make_unique<RenderTargetNull>(this, desc, views.name, textures);
    std::vector<AttachmentEntry>& entries = target->Attachments();
    // Level and layer are not part of the description or the texture list, so they are set
    // afterwards. Position k must mean the same attachment in both lists, which relies on the
    // target listing its attachments in ascending bit order.
    for (std::size_t k = 0; k < order.size() && k < entries.size(); ++k) {
        entries[k].level = views.entries[order[k].second].mipLevel;
        entries[k].layer = views.entries[order[k].second].layer;
    }
    return target;
}

std::unique_ptr<PipelineBase> BackendNull::CreatePipelineStorage(const PipelineRecord& record) {
    // Slots start as null, so a record with fewer shaders leaves the rest empty; shaders beyond
    // the slot count are ignored.
    std::array<ShaderBase*, kPipelineShaderSlots> shaders{};
    for (std::size_t i = 0; i < record.shaders.size() && i < shaders.size(); ++i)
        shaders[i] = GetShaderStorage(record.shaders[i]);
    return std::make_unique<PipelineNull>(this, record.desc, shaders, GetRenderTargetStorage(record.target),
                                          record.name);
}

std::unique_ptr<ShaderBase> BackendNull::CreateShaderStorage(const ShaderRecord& record) {
    return std::make_unique<ShaderNull>(this, record.stage, record.name);
}

// Initial texel data and its format are ignored, as reads return zeros anyway. A layout that fails
// the check yields null and no storage.
std::unique_ptr<TextureBase> BackendNull::CreateTextureStorage(const TextureDesc& desc, PixelFormat, const void*,
                                                               bool generateMips, std::string_view name) {
    if (!CheckTextureLayout(desc, generateMips, nullptr, nullptr))
        return nullptr;
    // The last argument is true only when mips are wanted and fewer than two levels are described:
    // 1 level gives true, 5 give false.
    return std::make_unique<TextureNull>(this, desc, name, generateMips && desc.mipLevels < 2);
}

std::unique_ptr<BufferBase> BackendNull::CreateBufferStorage(const BufferDesc& desc, const void*, std::string_view name,
                                                             std::int32_t) {
    if (!CheckBufferDesc(desc))
        return nullptr;
    return std::make_unique<BufferNull>(this, desc, name);
}

std::unique_ptr<SamplerBase> BackendNull::CreateSamplerStorage(const SamplerParams& desc) {
    return std::make_unique<SamplerNull>(this, desc);
}

bool BackendNull::SubmitFrame(SubmittedFrame&& frame) {
    // Executing a frame draws nothing; the commands are released at once.
    const SubmittedFrame consumed = std::move(frame);
    return true;
}

} // namespace yq::render
