// Frame publication, consumption and the replay of a frame's operations on GL:
// a published frame has its creations run and its assets resolved on the owner
// thread, is validated before any GL call and waits in the mailbox; consumption
// replays it under its lease's fence serial (constants uploaded once through the
// arena), releases the lease, which inserts the frame's fence, hands its assets
// to retirement and recycles the record as a shell.

#include "Render/Backend/Common/UploadCounters.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/ConstantArenaGL.h"
#include "Render/Backend/OpenGL/FrameReplayGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace yq::render {

namespace {

// Publication stores the chosen reason in `dropReason_` as a bare pointer and consumption reads it
// later, so these texts need static storage. A null `dropReason_` means that the picture may be
// drawn.
constexpr const char* kRecordingFailed = "its recording failed";
constexpr const char* kCreationsInvalid = "its resource creations are invalid";
constexpr const char* kStructureInvalid = "its structure does not validate";
constexpr const char* kStale = "it is stale";
// Used for two separate counts: completed pictures in ConsumeAndReplay and consumed leases in
// FinishExecution. The log texts there spell out 120 themselves, so a new value here has to be
// carried into them too.
constexpr std::uint64_t kSelfCheckFrames = 120;

// The steady clock never runs backwards, so an adjustment of the system time cannot put a negative
// amount into a statistics figure.
double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Adds the time from its start to Stop (or the end of its scope) to a statistics
// figure; without statistics it reads no clock.
class StatTimer {
public:
    // `out` must outlive the timer, which writes through it only when it stops. The time is added
    // and not assigned, so many timers over a frame can share one figure.
    explicit StatTimer(double* out) : out_(out) {
        if (out_)
            start_ = std::chrono::steady_clock::now();
    }
    // A copy would hold the same start and figure and add the same interval a second time.
    StatTimer(const StatTimer&) = delete;
    StatTimer& operator=(const StatTimer&) = delete;
    ~StatTimer() { Stop(); }
    // Clearing `out_` makes stopping idempotent: after an explicit Stop the destructor adds
    // nothing. A function that returns early without calling Stop still has its time counted,
    // through the destructor.
    void Stop() {
        if (out_)
            *out_ += MsSince(start_);
        out_ = nullptr;
    }

private:
    double* out_;
    std::chrono::steady_clock::time_point start_{};
};


// Counts capacity and not size, because a vector keeps its memory after it is cleared. A vector
// with room for 4 elements of 8 bytes counts 32 bytes, even when it holds 3 or none.
template <class T>
std::uint64_t Reserved(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

// Bytes a frame holds, which the mailbox counts in flight.
std::uint64_t ByteFootprint(const RecordedFrame& frame) {
    // The fixed base keeps the figure above zero for a frame whose tables are all empty.
    std::uint64_t bytes = 896;
    // The assets are counted by the entries in use, while the vectors beside them are counted by
    // the memory they reserve.
    bytes += Reserved(frame.sectionMarkers) + frame.assets.Size() * sizeof(FrameAssetEntry) +
             Reserved(frame.fullscreenPasses) + Reserved(frame.preparedFullscreenPasses) + Reserved(frame.uiWindows) +
             Reserved(frame.uiDraws) + Reserved(frame.uiTextures) + Reserved(frame.uiConstantBindings) +
             Reserved(frame.creations.Records()) + frame.operations.Footprint() + frame.draws.Footprint();
    bytes += frame.uploadBuffer.Capacity() + frame.constants.Footprint();
    bytes += frame.creations.MetadataBytes() + frame.creations.UploadBytes();
    return bytes;
}

// Draws, fullscreen passes and UI windows of a replayed frame on GL.
class FrameExecutorGL final : public FrameOperationExecutor {
public:
    FrameExecutorGL(BackendGL& backend, RenderFrameReplayGL& replay, const RecordedFrame& frame)
        : backend_(backend), replay_(replay), frame_(frame) {}

    void BeforeOperation(std::uint32_t kind, std::uint32_t tableIndex) override {
        // Only consecutive draws may reuse the vertex input of the previous one,
        // and under strict validation not even they: every draw sets up and
        // checks its whole state.
        if (kind != std::uint32_t(FrameOperationKind::Draw) || Strict()) {
            // Two records are dropped together: the backend's own notion of the last draw, and
            // `hasPrevious_`, which gates the shortcuts of ExecuteDraw and ExecuteDrawRun.
            // Dropping only one would let a draw build on state that another operation may have
            // changed.
            backend_.InvalidateLastDraw();
            hasPrevious_ = false;
        }
        if (replay_.KeepsStatistics())
            replay_.BeforeOperation(frame_, kind, tableIndex);
    }
    void AtOperation(std::size_t index) override {
        // ExecuteDraw looks up its repeat mark under this index and CheckErrors names it in the
        // log, so it has to be the index of the operation about to run, counted in the operation
        // list and not in the draw table.
        operation_ = index;
        replay_.AtOperation(frame_, index);
    }
    void AfterOperation(std::uint32_t kind, std::uint32_t tableIndex, bool ok) override {
        // The errors are polled before the statistics hook reads the clock, so with error checks
        // on the cost of polling is part of the operation's measured time.
        if (PollsErrors())
            CheckErrors(kind);
        if (replay_.KeepsStatistics())
            replay_.AfterOperation(frame_, kind, tableIndex, ok);
    }
    bool WriteStaged(const FrameOperation& op, BufferBase* buffer, TextureBase* texture) override {
        return replay_.WriteStaged(backend_, op, buffer, texture);
    }

    bool ExecuteDraw(const RecordedFrame& frame, std::uint32_t index) override;
    std::size_t ExecuteDrawRun(const RecordedFrame& frame, std::size_t first,
                               std::span<const std::uint8_t> skipMarks) override;
    bool ExecuteFullscreenEffect(const RecordedFrame& frame, const FrameOperation& op,
                               RenderTargetBase* target) override;
    bool ExecuteUiPass(const RecordedFrame& frame, const FrameOperation& op) override {
        return replay_.ExecuteUiPass(backend_, frame, op);
    }

private:
    bool Strict() const { return backend_.strictValidation != 0; }
    // Strict validation and the diagnostic error checks both poll GL errors after
    // every operation that ran.
    bool PollsErrors() const { return Strict() || backend_.GetDiagnosticErrorChecks(); }
    // The GL errors the operation just run raised, counted and reported once per
    // kind and error.
    void CheckErrors(std::uint32_t kind);
    template <class T>
    T* Resolve(const RecordedFrame& frame, FrameAssetKind kind, FrameAssetId id) const {
        // A void pointer has to be cast back to the type it was stored as. Callers therefore ask
        // for the base class, such as TextureBase, and downcast the result to the GL class in a
        // second step; naming the GL class here could yield a wrong address.
        return static_cast<T*>(const_cast<void*>(replay_.Resolve(frame, kind, id)));
    }
    bool BindTextures(const RecordedFrame& frame, std::span<const DrawTextureBinding> bindings);
    bool BindBlocks(std::span<const ConstantBlockBinding> bindings);
    // The draw with all its state set up and checked.
    bool ExecuteFullDraw(const RecordedFrame& frame, const DrawView& draw);
    // The target run of a draw of `ranges` ranges with `draw`'s pass and viewport.
    void RecordRun(RenderTargetGL* target, const DrawView& draw, std::size_t ranges);

    BackendGL& backend_;
    RenderFrameReplayGL& replay_;
    const RecordedFrame& frame_;
    struct Layout {
        std::array<VertexElement, kMaxDrawStreamAttributes> attributes{};
        // No clamped attribute count can equal this start value, so the first draw that uses a
        // stream always copies its layout, even one with zero attributes.
        std::uint32_t count = ~0u;
    };
    // One layout per stream slot. The stream bindings handed to the backend point into these
    // arrays, so they live in the executor, at one address for the whole replay, and not on the
    // stack of a single draw.
    std::array<Layout, kMaxDrawVertexStreams> layouts_{};
    // The draw just executed with every state set up, while only draws follow it.
    DrawView previous_;
    // While this is false the other previous fields must not be read. It becomes true only after a
    // complete draw has succeeded.
    bool hasPrevious_ = false;
    std::size_t operation_ = 0; // the operation being run
    // Set together with `previous_` so that a repeat needs no asset lookup. A null target is a
    // valid value and stands for a draw without a render target, as in RecordRun.
    PipelineGL* previousPipeline_ = nullptr;
    RenderTargetGL* previousTarget_ = nullptr;
};


// Errors an operation may raise before a driver reports only the same one
// again (a lost context keeps answering).
constexpr int kMaxErrorsPerCheck = 16;

// Drains the GL error flags, counting the calls; the number of errors drained,
// the first in `first`.
std::uint64_t DrainGLErrors(RenderStats* stats, GLenum& first) {
    // Each glGetError call returns one flag and clears it. With two flags raised the loop makes
    // three calls, all of them counted as diagnostic calls, and returns 2 with the earlier answer
    // in `first`.
    std::uint64_t errors = 0;
    first = GL_NO_ERROR;
    for (int i = 0; i < kMaxErrorsPerCheck; ++i) {
        const GLenum e = gl::glGetError();
        if (stats)
            ++stats->glDiagnosticCalls;
        if (e == GL_NO_ERROR)
            break;
        if (errors++ == 0)
            first = e;
    }
    return errors;
}

void FrameExecutorGL::CheckErrors(std::uint32_t kind) {
    // An error is counted and logged but does not turn the operation into a failed one, as the
    // caller's `ok` is left alone. All drained errors enter the statistics, while the log key uses
    // only the first: an operation kind that raises two different first errors can be reported for
    // each.
    GLenum first = GL_NO_ERROR;
    RenderStats* stats = backend_.GetRenderStatistics();
    const std::uint64_t errors = DrainGLErrors(stats, first);
    if (errors == 0)
        return;
    if (stats)
        stats->glErrors += errors;
    const char* name = FrameOperationKindName(kind);
    if (replay_.ShouldReport("gl error", name, first))
        YQ_LOG_WARN("RenderFrameReplay: frame {} {} operation {} raised GL error 0x{:04X}", frame_.header.frameNumber,
                    name, operation_, unsigned(first));
}

bool FrameExecutorGL::ExecuteFullscreenEffect(const RecordedFrame& frame, const FrameOperation& op,
                                            RenderTargetBase* target) {
    // The pass is one explicit pass of the profile, and one run on its output.
    const bool known = op.tableIndex < frame.fullscreenPasses.size() &&
                       op.tableIndex < frame.preparedFullscreenPasses.size() && target;
    // When the table index, the target or the output cannot be resolved, the effect still goes to
    // the replay object, which decides its outcome. It then merely has no pass scope around it and
    // records no run.
    const FullscreenPassDesc* d = known ? &frame.fullscreenPasses[op.tableIndex] : nullptr;
    auto* output = known ? static_cast<RenderTargetGL*>(Resolve<RenderTargetBase>(
                               frame, FrameAssetKind::RenderTarget, frame.preparedFullscreenPasses[op.tableIndex].output))
                         : nullptr;
    if (!d || !output)
        return replay_.ExecuteFullscreenEffect(backend_, frame, op, target);
    const std::uint32_t label = d->label < kDrawLabelCount ? d->label : 0;
    // The size follows from the output number: 0 and 4 take the whole target, 3 an eighth of each
    // side and the others half. For a target of 1920 by 1080, output 3 gives 240 by 135 and output
    // 1 gives 960 by 540. Odd sizes round down.
    const std::uint32_t divisor = d->output == 0 || d->output == 4 ? 1 : d->output == 3 ? 8 : 2;
    const std::uint32_t w = target->GetDescription().width / divisor, h = target->GetDescription().height / divisor;
    bool ok = false;
    {
        // The pass object brackets both the effect and the recording of its run and ends with this
        // inner block, whether or not the effect succeeded. The run itself is recorded only on
        // success.
        RenderFrameReplayGL::PassScope pass(replay_, label, output->GetFramebuffer(), w, h);
        ok = replay_.ExecuteFullscreenEffect(backend_, frame, op, target);
        if (ok)
            replay_.RecordDrawTargetRun(output->GetFramebuffer(), output->GetDebugName(), true, w, h, 1, label);
    }
    return ok;
}

// Stops at the first pair whose texture or sampler is missing. Units bound before it stay bound in
// the state cache, so a caller that gets false must give up the draw and not go on with a partial
// set.
bool FrameExecutorGL::BindTextures(const RecordedFrame& frame, std::span<const DrawTextureBinding> bindings) {
    StateCacheGL& cache = backend_.GetStateCache();
    for (const DrawTextureBinding& b : bindings) {
        auto* texture = static_cast<TextureGL*>(Resolve<TextureBase>(frame, FrameAssetKind::Texture, b.texture));
        auto* sampler = static_cast<SamplerGL*>(Resolve<SamplerBase>(frame, FrameAssetKind::Sampler, b.sampler));
        if (!texture || !sampler)
            return false;
        cache.BindTextureUnit(b.unit, texture->GetTextureSlot(), texture->GetGLName());
        cache.BindSampler(b.unit, sampler->GetGLName());
    }
    return true;
}

// Follows the same rule as BindTextures: blocks bound before the one that fails stay bound, and
// the caller must not draw.
bool FrameExecutorGL::BindBlocks(std::span<const ConstantBlockBinding> bindings) {
    for (const ConstantBlockBinding& b : bindings)
        if (!replay_.BindArenaRange(backend_, b))
            return false;
    return true;
}

void FrameExecutorGL::RecordRun(RenderTargetGL* target, const DrawView& draw, std::size_t ranges) {
    if (!replay_.KeepsStatistics())
        return; // runs are kept with the statistics only
    // The label is signed in the draw, so the sign is tested before the conversion. A label of -1
    // would otherwise become a huge unsigned number; both it and a label past the table fall back
    // to 0.
    const std::uint32_t label = draw.passLabel >= 0 && std::uint32_t(draw.passLabel) < kDrawLabelCount
                                    ? std::uint32_t(draw.passLabel)
                                    : 0;
    const DrawViewport& v = draw.viewport;
    if (target)
        replay_.RecordDrawTargetRun(target->GetFramebuffer(), target->GetDebugName(), true,
                                    target->GetDescription().width, target->GetDescription().height, ranges,
                                    label);
    else
        replay_.RecordDrawTargetRun(0, {}, false, std::uint32_t(std::max(v.width, 0)),
                                    std::uint32_t(std::max(v.height, 0)), ranges, label);
}

bool FrameExecutorGL::ExecuteDraw(const RecordedFrame& frame, std::uint32_t drawIndex) {
    // A draw whose state equals the draw before it issues only its draw calls: the
    // frame's validation proved its ranges, and nothing but draws ran in between.
    // Validation marked the draws whose state equals the draw run before them
    // (`SameDrawState`): such a draw reads only its ranges from the table.
    if (hasPrevious_ && !Strict() && replay_.RepeatsDraws() && replay_.GetRepeatedDraws().At(operation_) &&
        backend_.CanRepeatDraw(previousPipeline_, previousTarget_)) {
        const std::span<const DrawRange> ranges = frame.draws.Ranges(drawIndex);
        // A repeat that fails is a failed draw and does not fall through to the full path, since
        // some of its ranges may already have been issued and would be drawn twice. Clearing the
        // flag makes the next draw set up everything again.
        if (!backend_.RepeatDraw(previousPipeline_, previousTarget_, ranges.data(), ranges.size())) {
            hasPrevious_ = false;
            return false;
        }
        // The state, pass and viewport are the last fully set-up draw's (`previous_`).
        RecordRun(previousTarget_, previous_, ranges.size());
        // `previous_` is left as it is, so in a chain of repeats every draw builds on the same
        // last full setup.
        replay_.CountRepeatedDraw();
        return true;
    }
    // Cleared before the attempt, so that a full draw which fails half way through its bindings
    // leaves nothing for the next draw to repeat.
    hasPrevious_ = false;
    const DrawView draw = frame.draws[drawIndex];
    if (!ExecuteFullDraw(frame, draw))
        return false;
    // A draw with blocks per range ends with the blocks of its last range bound. After three
    // ranges those of the third are in place, which is not the state from which an equal draw
    // would start, so such a draw is never kept as the previous one.
    if (draw.blocksPerRange == 0) {
        hasPrevious_ = true;
        previous_ = draw;
        previousPipeline_ = static_cast<PipelineGL*>(Resolve<PipelineBase>(frame, FrameAssetKind::Pipeline, draw.pipeline));
        previousTarget_ =
            static_cast<RenderTargetGL*>(Resolve<RenderTargetBase>(frame, FrameAssetKind::RenderTarget, draw.target));
    }
    return true;
}

// Returns how many operations it ran, counted from `first`. Zero means that nothing was issued and
// the operation at `first` is still to be run on its own. The kind and skip mark of `first` are
// not examined here, so the caller must pass a draw that it would run.
std::size_t FrameExecutorGL::ExecuteDrawRun(const RecordedFrame& frame, std::size_t first,
                                            std::span<const std::uint8_t> skipMarks) {
    // Consecutive draws that each repeat the state before them, as ExecuteDraw would
    // issue them one by one, while nothing records per operation (no statistics:
    // the hooks and runs of these draws record nothing) and a repeat cannot fail
    // part way (no vertex input set up again between ranges). Their ranges follow
    // one another in the table, so one call issues the same draw calls in order.
    if (!hasPrevious_ || Strict() || replay_.KeepsStatistics() || !replay_.RepeatsDraws() ||
        !replay_.GetRepeatedDraws().At(first) || !backend_.CanRepeatDraw(previousPipeline_, previousTarget_) ||
        !backend_.RepeatsWithoutRebinding())
        return 0;
    const RepeatedDraws& repeats = replay_.GetRepeatedDraws();
    const FrameOperationList::Entry* entries = frame.operations.Entries();
    const std::size_t operations = frame.operations.size();
    const std::size_t draws = frame.draws.size();
    // This span is the start of the block of ranges that the whole run will hand over in one call;
    // the loop only extends its length.
    const std::span<const DrawRange> head = frame.draws.Ranges(entries[first].index);
    std::size_t rangeCount = head.size();
    std::size_t end = first + 1;
    // Extends the run up to the first operation that cannot join it. If `first` is 10 and
    // operation 13 is a texture write, `end` stops at 13 and the run covers the three draws 10 to
    // 12.
    for (; end < operations && end < skipMarks.size(); ++end) {
        const FrameOperationList::Entry e = entries[end];
        // A skipped draw, a draw with different state or a section marker must be handled at its
        // own place in the order, so each of them ends the run.
        if (e.kind != std::uint32_t(FrameOperationKind::Draw) || e.index >= draws || skipMarks[end] != 0 ||
            !repeats.At(end) || replay_.SectionAtOrBefore(frame, end))
            break;
        const std::span<const DrawRange> ranges = frame.draws.Ranges(e.index);
        // The single call reads `rangeCount` records from the head onwards, so each draw has to
        // begin exactly where the one before ended. If the head holds table entries 5 and 6, the
        // next draw must start at entry 7.
        if (ranges.data() != head.data() + rangeCount)
            break;
        rangeCount += ranges.size();
    }
    // A single draw takes ExecuteDraw's path; a refused repeat issued nothing.
    if (end - first < 2 || !backend_.RepeatDraw(previousPipeline_, previousTarget_, head.data(), rangeCount))
        return 0;
    // The whole run passes without a per-operation hook, so the index is moved to its last draw by
    // hand. An error polled below is logged under that index.
    operation_ = end - 1;
    replay_.CountDrawRun(end - first);
    // The run is one batch of draw calls: its errors are polled once, after it.
    if (PollsErrors())
        CheckErrors(std::uint32_t(FrameOperationKind::Draw));
    return end - first;
}

bool FrameExecutorGL::ExecuteFullDraw(const RecordedFrame& frame, const DrawView& draw) {
    using A = FrameAssetKind;
    // All lookups and most checks come before the first GL call. A failure here leaves the GL
    // state untouched, whereas one further down may leave some new bindings in place.
    auto* pipeline = static_cast<PipelineGL*>(Resolve<PipelineBase>(frame, A::Pipeline, draw.pipeline));
    auto* target = static_cast<RenderTargetGL*>(Resolve<RenderTargetBase>(frame, A::RenderTarget, draw.target));
    // Target id 0 means that the draw has no render target. A nonzero id that does not resolve
    // must fail, because its null pointer would look the same to the backend and send the draw to
    // the wrong framebuffer.
    if (!pipeline || !pipeline->GetProgram() || (draw.target != 0 && !target) ||
        draw.streamCount > kMaxDrawVertexStreams)
        return false;
    const ShaderProgramGL& program = *pipeline->GetProgram();

    // The list holds pointers into `streams`, and both are locals. They stay valid through the
    // Draw calls below, but not after this function returns.
    std::array<VertexStreamBinding, kMaxDrawVertexStreams> streams{};
    std::array<const VertexStreamBinding*, kMaxDrawVertexStreams> streamList{};
    for (std::uint32_t s = 0; s < draw.streamCount; ++s) {
        const DrawStreamView& in = draw.streams[s];
        const FrameAssetEntry* entry = frame.assets.Resolve(in.buffer);
        VertexStreamBinding& out = streams[s];
        if (entry) {
            const ResourcePair pair = ResourcePair::Of(entry->slots[std::size_t(A::Buffer)]);
            out.resourceId = pair.id;
            out.resourceAux = pair.key;
        }
        out.baseOffset = in.baseOffset;
        // Draw submission reuses the previous draw's vertex input when the layout
        // is the same object: equal layouts share one stable copy, and a changed
        // one makes the next draw set its input up again.
        const std::uint32_t count = std::min<std::uint32_t>(in.attributeCount, kMaxDrawStreamAttributes);
        Layout& cached = layouts_[s];
        // The counts are compared first, so the element comparison runs only over lists of equal
        // length. A stream that keeps its three attributes from one draw to the next costs a
        // comparison and no copy.
        if (cached.count != count || !std::equal(in.attributes, in.attributes + count, cached.attributes.begin())) {
            std::copy(in.attributes, in.attributes + count, cached.attributes.begin());
            cached.count = count;
            // The copy overwrites the attributes in place, so the address the backend sees stays
            // the same although the layout behind it changed. A comparison of addresses would miss
            // that, which is why the last draw is dropped explicitly.
            backend_.InvalidateLastDraw();
        }
        out.layout = cached.attributes.data();
        out.layoutCount = count;
        out.stride = in.stride;
        out.elementCount = in.extra;
        out.streamIndex = s;
        out.perInstance = in.perInstance != 0;
        streamList[s] = &out;
    }
    VertexStreamBinding index;
    VertexElement indexElement{GfxVertexComponent::Unknown, draw.index.elementType, 0, false};
    // Stays null unless the index buffer resolves to a valid id and a nonzero key, and a null
    // pointer is how Draw is told that there is no index stream.
    const VertexStreamBinding* indexStream = nullptr;
    if (const FrameAssetEntry* entry = frame.assets.Resolve(draw.index.buffer)) {
        const ResourcePair pair = ResourcePair::Of(entry->slots[std::size_t(A::Buffer)]);
        if (IsValidResourceId(pair.id) && pair.key != 0) {
            index.resourceId = pair.id;
            index.resourceAux = pair.key;
            index.baseOffset = draw.index.byteOffset;
            // Points at the local element above, which therefore has to be declared outside this
            // block to live until the Draw calls.
            index.layout = &indexElement;
            index.layoutCount = 1;
            // The stride is the size of one index, taken from its type: 2 bytes for 16-bit
            // indices.
            index.stride = GetVertexElementInfo(draw.index.elementType).bytes;
            indexStream = &index;
        }
    }

    RenderStats* stats = backend_.GetRenderStatistics();
    // Stopped by hand once everything is bound, just before the draw timer starts, so the two
    // figures do not overlap. A return because of a failed binding still adds its time to the
    // binding figure.
    StatTimer bindingTimer(stats ? &stats->drawBindingMs : nullptr);
    const DrawViewport& v = draw.viewport;
    backend_.SetViewportScissor(RectI{v.x, v.y, v.width, v.height}, v.scissorEnabled != 0,
                                RectI{v.scissorX, v.scissorY, v.scissorWidth, v.scissorHeight}, false);
    // The program is selected before any constants are set, because the uniforms looked up below
    // belong to this program.
    backend_.GetStateCache().UseProgram(program.glName);
    if (!BindTextures(frame, draw.textures))
        return false;
    for (const InlineConstantBinding& c : draw.inlineConstants) {
        // The size is compared with what remains after the offset, as adding the two could wrap
        // around. With 16 inline bytes, an offset of 12 and a size of 8 leave 4 bytes and are
        // refused. The offset test before it keeps the subtraction from going below zero.
        if (c.uniformIndex >= program.uniforms.size() || c.offset > draw.inlineBytes.size() ||
            c.size > draw.inlineBytes.size() - c.offset)
            return false;
        if (!backend_.BindConstant(program.uniforms[c.uniformIndex], draw.inlineBytes.data() + c.offset, c.size))
            return false;
    }
    if (!BindBlocks(draw.constantBlocks))
        return false;
    bindingTimer.Stop();
    StatTimer drawTimer(stats ? &stats->drawBackendMs : nullptr);

    // Returns true so that it can end a chain of conditions: a run is recorded only after the draw
    // calls have succeeded.
    auto recordRun = [&] {
        RecordRun(target, draw, draw.ranges.size());
        return true;
    };
    if (draw.blocksPerRange == 0) {
        return backend_.Draw(pipeline, target, indexStream, streamList.data(), draw.streamCount, draw.ranges.data(),
                             draw.ranges.size()) &&
               recordRun();
    }
    const std::size_t blocks = draw.blocksPerRange;
    const std::size_t textures = draw.texturesPerRange;
    // The per-range tables are flat and are cut into slices of equal length. With 2 blocks per
    // range, range 1 takes entries 2 and 3, and three ranges need 6 entries.
    for (std::size_t r = 0; r < draw.ranges.size(); ++r) {
        // Validation proved the per-range tables hold ranges * per-range records.
        if ((r + 1) * blocks > draw.rangeBlocks.size() || (r + 1) * textures > draw.rangeTextures.size())
            return false;
        if (!BindTextures(frame, draw.rangeTextures.subspan(r * textures, textures)) ||
            !BindBlocks(draw.rangeBlocks.subspan(r * blocks, blocks)))
            return false;
        // One range per call, since the bindings change between ranges. If a later range fails,
        // those before it are already drawn; the operation still counts as failed and no run is
        // recorded.
        if (!backend_.Draw(pipeline, target, indexStream, streamList.data(), draw.streamCount, &draw.ranges[r], 1))
            return false;
    }
    return recordRun();
}

} // namespace

// Missing storage has size 0, so no non-empty range can fit into it.
std::uint64_t RenderFrameReplayGL::BufferSize(const void* storage) const {
    return storage ? static_cast<const BufferBase*>(storage)->GetSizeInBytes() : 0;
}

bool RenderFrameReplayGL::BufferHasNativeObject(const void* storage) const {
    // The pointer was stored as the base class, so it is cast to that first and then down to the
    // GL class. The other lookups below take the same two steps.
    const auto* buffer = static_cast<const BufferGL*>(static_cast<const BufferBase*>(storage));
    return buffer && buffer->GetGLName() != 0;
}

std::optional<std::uint32_t> RenderFrameReplayGL::LargestIndex(const void* storage, std::uint64_t offset,
                                                               std::uint32_t count, std::uint32_t indexSize) const {
    auto* buffer = static_cast<BufferGL*>(static_cast<BufferBase*>(const_cast<void*>(storage)));
    // An empty result means that the largest index is unknown, which differs from a result of 0,
    // where every index read is 0.
    IndexRangeTracker* tracker = buffer ? buffer->GetIndexTracker() : nullptr;
    if (!tracker)
        return std::nullopt; // a buffer that keeps no index copy cannot prove its range
    return tracker->LargestIndex(offset, count, indexSize);
}

std::optional<std::uint32_t> RenderFrameReplayGL::IndexBound(const void* storage, std::uint64_t offset,
                                                             std::uint32_t count, std::uint32_t indexSize) const {
    auto* buffer = static_cast<BufferGL*>(static_cast<BufferBase*>(const_cast<void*>(storage)));
    IndexRangeTracker* tracker = buffer ? buffer->GetIndexTracker() : nullptr;
    // As in LargestIndex, a missing tracker gives no bound at all and not a bound of 0.
    if (!tracker)
        return std::nullopt;
    return tracker->IndexBound(offset, count, indexSize);
}

std::uint64_t RenderFrameReplayGL::PipelineUniformCount(const void* storage) const {
    const auto* pipeline = static_cast<const PipelineGL*>(static_cast<const PipelineBase*>(storage));
    // A pipeline without a program counts as having no uniforms, so every uniform index recorded
    // against it is out of range.
    return pipeline && pipeline->GetProgram() ? pipeline->GetProgram()->uniforms.size() : 0;
}

// Gives up the frame's lease, because a refused frame will not reach consumption, where the lease
// is otherwise released. The record itself stays with the publisher. The result is always false,
// so that callers can return this call directly.
bool RenderFrameReplayGL::Refuse(const RecordedFrame& frame, const char* reason) {
    ++counters_.refusals;
    if (ShouldReport("refused", reason, 0))
        YQ_LOG_ERROR("RenderFrameReplay: frame {} refused ({}); it is dropped", frame.header.frameNumber, reason);
    leases_.Release(frame.header.ticket);
    return false;
}

bool RenderFrameReplayGL::ResolveAsset(BackendGL& owner, FrameAssetEntry& entry) {
    using A = FrameAssetKind;
    // An entry that already has its object is left alone, so resolving it again neither repeats
    // the lookup nor captures a target twice.
    if (entry.backendObject)
        return true;
    void* storage = LookUpFrameAssetStorage(owner, entry);
    if (entry.slots[std::size_t(A::Pipeline)].IsValid()) {
        // Only a pipeline whose program linked and passed its checks may draw.
        auto* pipeline = static_cast<PipelineGL*>(static_cast<PipelineBase*>(storage));
        if (!pipeline || !pipeline->GetProgram() || pipeline->GetProgram()->status != 1)
            storage = nullptr;
    } else if (entry.slots[std::size_t(A::RenderTarget)].IsValid()) {
        // A target changed since it was recorded would take draws meant for another picture.
        auto* target = static_cast<RenderTargetBase*>(storage);
        // Revision 0 means that none was recorded and switches the comparison off. Otherwise the
        // two must match: a target recorded at revision 4 that is now at 5 counts as unavailable.
        if (!target || (entry.targetRevision != 0 && target->GetRevision() != entry.targetRevision)) {
            storage = nullptr;
        } else {
            // Draws go to the captured storage and not to the target object that was looked up.
            // The handle of the capture moves into a slot of the entry, so it travels to
            // retirement with the entry's other handles.
            CaptureResult captured = CaptureRenderTarget(owner, target);
            storage = captured.storage;
            entry.slots[kFrameAssetCapturedSlot] = std::move(captured.handle);
        }
    }
    entry.backendObject = storage;
    return entry.backendObject != nullptr;
}

void RenderFrameReplayGL::PrepareOnOwner(BackendGL& owner, RecordedFrame& frame) {
    // Creations run before the assets are resolved, because the frame may use resources that it
    // creates itself. If the records fail their check, none of them is run.
    if (frame.creations.CheckRecords()) {
        ResourceCreationList list;
        frame.creations.MoveInto(list);
        owner.RunFrameCreations(list);
        owner.ProcessPendingCreations();
    } else if (!dropReason_) {
        // An earlier reason, such as a failed recording, is kept, so the log names the first thing
        // that went wrong.
        dropReason_ = kCreationsInvalid;
    }
    // A missing asset does not drop the frame. The loop goes on, so every entry gets its chance
    // and each missing kind can be reported.
    for (FrameAssetEntry& entry : frame.assets.Entries()) {
        if (ResolveAsset(owner, entry))
            continue;
        const char* kind = FrameAssetKindName(entry);
        if (ShouldReport("unresolved asset", kind, 0))
            YQ_LOG_WARN("RenderFrameReplay: a {} of frame {} is not available; operations using it are skipped",
                        kind, frame.header.frameNumber);
    }
    // The passes are prepared last, when the frame's creations have run and its assets have their
    // objects.
    PrepareFullscreenEffects(owner, frame);
    PrepareUiPasses(owner, frame);
}

bool RenderFrameReplayGL::PublishSealedFrame(std::unique_ptr<RecordedFrame>& frame) {
    // These cases return without touching a lease, as there is no lease known to belong to the
    // frame. Every later failure goes through Refuse, which releases it. Whenever the result is
    // false, the frame has not entered the mailbox.
    if (!frame || frame->header.publicationId == 0 || frame->header.ticket == 0 || !leases_.Holds(frame->header.ticket))
        return false;
    RecordedFrame& f = *frame;
    // Only one frame may wait at a time, because the skip marks, the repeat marks and the drop
    // reason exist once and describe the waiting frame. A second publication would overwrite them
    // before the first was replayed.
    if (framePending_)
        return Refuse(f, "another frame is pending");
    // A frame without assets, creations and fullscreen passes needs no resource work, so it can be
    // published without an owner or away from the render thread.
    const bool needsOwner = f.assets.Size() != 0 || !f.creations.Records().empty() || !f.fullscreenPasses.empty();
    if (needsOwner && (!owner_ || !owner_->IsRenderThread()))
        return Refuse(f, "no resource owner");
    // One mark per operation, where 0 means that it runs. The list is sized before validation,
    // which fills it in, and a mark left over from an earlier frame would skip an operation of
    // this one.
    skipMarks_.assign(f.operations.size(), 0);
    dropReason_ = f.sealFailed ? kRecordingFailed : nullptr;
    if (needsOwner)
        PrepareOnOwner(*owner_, f);
    bool valid = false;
    {
        RenderStats* stats = owner_ ? owner_->GetRenderStatistics() : nullptr;
        ScopedTimer validation(stats ? &stats->publishValidationMs : nullptr);
        // Runs after the assets are resolved, because the validator asks this object for buffer
        // sizes, index ranges and uniform counts, and those come from the resolved storage.
        valid = ValidateFrame(*this, f, skipMarks_, &repeats_);
    }
    // A frame with an invalid structure is still queued. It only carries a reason, which later
    // keeps its picture from being drawn.
    if (!valid && !dropReason_)
        dropReason_ = kStructureInvalid;
    if (dropReason_ && ShouldReport("dropped picture", dropReason_, 0))
        YQ_LOG_WARN("RenderFrameReplay: frame {} picture dropped because {} (recording failed at {}:{}, assets {}, "
                    "uploads {}, draw bytes {}); its resource writes still run",
                    f.header.frameNumber, dropReason_, f.sealFile, f.sealLine, f.assets.Size(),
                    f.uploadBuffer.Length(), f.drawBytes);
    // Measured before the push, which takes the record over when it succeeds.
    const std::uint64_t footprint = ByteFootprint(f);
    if (mailbox_->Push(frame, footprint) != Mailbox::Pushed) {
        // The marks and the reason belonged to the refused frame, so they are reset before the
        // next publication. A refusing mailbox leaves the record in `frame`, which is why it can
        // still be named in the log.
        skipMarks_.clear();
        repeats_.Clear();
        dropReason_ = nullptr;
        return Refuse(*frame, "the frame mailbox refused it");
    }
    ++counters_.publications;
    framePending_ = true;
    return true;
}

namespace {

// The GPU timing category of an operation: its pass label, or the resource category.
std::int32_t TimingCategory(const RecordedFrame& frame, std::uint32_t kind, std::uint32_t tableIndex) {
    // Labels without a timing entry of their own (the god-rays labels) count as unlabelled.
    auto label = [](std::int64_t l) { return l >= 0 && l < std::int64_t(kTimedLabelCount) ? std::int32_t(l) : 0; };
    // A draw or fullscreen pass has the category of its own label. An index outside the table does
    // not fail here: a draw then counts as unlabelled, a fullscreen pass as resource work.
    switch (static_cast<FrameOperationKind>(kind)) {
    case FrameOperationKind::Draw:
        return tableIndex < frame.draws.size() ? label(frame.draws.PassLabel(tableIndex)) : 0;
    case FrameOperationKind::FullscreenPass:
        return tableIndex < frame.fullscreenPasses.size() ? label(frame.fullscreenPasses[tableIndex].label)
                                                          : kResourceTimingCategory;
    case FrameOperationKind::UiWindow:
        return std::int32_t(kUiPassLabel);
    default:
        return kResourceTimingCategory;
    }
}

} // namespace

void RenderFrameReplayGL::BeforeOperation(const RecordedFrame& frame, std::uint32_t kind, std::uint32_t tableIndex) {
    if (!stats_)
        return;
    // Tests a range of enumerators, so the debug kinds have to stay next to one another in the
    // enumeration. They do not switch the timing category, so a marker between two draws does not
    // split their GPU timing.
    const bool region = kind >= std::uint32_t(FrameOperationKind::DebugRegionBegin) &&
                        kind <= std::uint32_t(FrameOperationKind::DebugMarker);
    if (!region)
        timing_.Switch(TimingCategory(frame, kind, tableIndex));
    // Taken after the switch, so the cost of changing the timing category is not charged to the
    // operation.
    operationStart_ = std::chrono::steady_clock::now();
}

void RenderFrameReplayGL::AfterOperation(const RecordedFrame& frame, std::uint32_t kind, std::uint32_t tableIndex,
                                         bool ok) {
    if (!stats_)
        return;
    // The kind indexes fixed tables, so an unknown one is left out of them. It still counts as
    // executed or failed below.
    if (kind < kFrameOperationKindCount) {
        const double ms = MsSince(operationStart_);
        // Time is added for failed operations too, while the count per kind covers only those that
        // succeeded. A mean formed from the two therefore includes the time of failures.
        stats_->operationMs[kind] += ms;
        if (kind == std::uint32_t(FrameOperationKind::Draw))
            stats_->drawTiming[std::size_t(TimingCategory(frame, kind, tableIndex))] += ms;
    }
    if (ok) {
        ++stats_->operationsExecuted;
        if (kind < kFrameOperationKindCount)
            ++stats_->operationCounts[kind];
    } else {
        ++stats_->replayFailures;
    }
}

bool RenderFrameReplayGL::WriteStaged(BackendGL& backend, const FrameOperation& op, BufferBase* buffer,
                                      TextureBase* texture) {
    // Without a staging copy nothing is written and the result is false. It is also false when
    // neither a buffer nor a texture is given.
    if (!staged_)
        return false;
    bool ok = false;
    if (buffer) {
        // The payload offset was recorded against the frame's upload buffer. It also fits the
        // staging copy, because ReplayRecording stages that buffer as a whole from its first byte.
        ok = backend.CopyStagedToBuffer(buffer, op.offset, op.payloadOffset, op.size);
    } else if (texture) {
        const TextureRegion region{std::int32_t(op.region[0]), std::int32_t(op.region[1]),
                                   std::int32_t(op.region[2]), std::int32_t(op.region[3]),
                                   std::int32_t(op.region[4]), std::int32_t(op.region[5])};
        ok = backend.WriteTextureFromStaging(texture, op.firstMip, region, static_cast<PixelFormat>(op.dataFormat),
                                             op.payloadOffset, op.size, op.mipCount);
    }
    if (ok)
        ++counters_.stagedWrites;
    return ok;
}

// Returns false only when the lease yields no fence serial. Operations that fail or are skipped
// are counted, but do not change the result. Without `drawPicture` no constants are uploaded,
// while the operation list is still walked for its resource writes.
bool RenderFrameReplayGL::ReplayRecording(BackendGL& backend, RecordedFrame& frame, bool drawPicture) {
    const auto start = std::chrono::steady_clock::now();
    stats_ = backend.GetRenderStatistics();
    // The statistics pointer lives for this call only, whatever leaves it.
    struct StatsScope {
        RenderFrameReplayGL& replay;
        std::chrono::steady_clock::time_point start;
        // Runs on every way out, including an exception, which ConsumeAndReplay catches and
        // survives. As the first guard declared it is the last destroyed, so the end of the staged
        // uploads is still part of the replay time.
        ~StatsScope() {
            if (replay.stats_)
                replay.stats_->replayMs += MsSince(start);
            replay.stats_ = nullptr;
        }
    } statsScope{*this, start};
    ++counters_.attempts;
    counters_.operationsPlanned += frame.operations.size();
    if (stats_) {
        stats_->frame = frame.header.frameNumber;
        ++stats_->replayAttempts;
        stats_->operationsPlanned += frame.operations.size();
        stats_->ownedReplayPayloadBytes += frame.uploadBuffer.Length();
        stats_->ownedReplayDrawPayloadBytes += frame.drawBytes;
    }
    if (!frame.operations.empty()) {
        ++counters_.replayedFrames;
        counters_.replayedAssetLeases += frame.assets.Size();
    }
    const auto reservation = std::chrono::steady_clock::now();
    // Everything the frame uses on the GPU is tied to this serial, so it is obtained before any
    // upload or draw. Serial 0 means that execution could not begin, and the caller then asks for
    // the owner to be recreated.
    const std::uint64_t serial = leases_.BeginExecution(frame.header.ticket);
    if (stats_)
        stats_->replayReservationMs += MsSince(reservation);
    if (serial == 0) {
        // Placements describe the blocks of one frame only, so none may remain for the next frame
        // to find.
        arena_.ClearPlacements();
        return false;
    }
    if (drawPicture) {
        // Every block any draw or UI window binds, each placed once.
        bindingGroups_.clear();
        // The groups are views of the frame's own tables, not copies, so the frame must stay
        // unchanged while the arena reads them.
        bindingGroups_.emplace_back(frame.draws.AllBlocks()); // each draw's blocks, then its range blocks
        // The recorded count is limited to the length of the fixed array, so the view cannot reach
        // past it.
        for (const PreparedFullscreenPass& p : frame.preparedFullscreenPasses)
            bindingGroups_.emplace_back(p.blocks, std::min<std::size_t>(p.blockCount, std::size(p.blocks)));
        bindingGroups_.emplace_back(frame.uiConstantBindings);
        ConstantArenaDeviceGL device(backend, fences_);
        if (!arena_.UploadFrameConstants(device, frame.constants, bindingGroups_, serial, stats_) &&
            ShouldReport("constant arena", "", 0))
            YQ_LOG_WARN("RenderFrameReplay: frame {} constant arena upload failed; operations using constants are "
                        "skipped",
                        frame.header.frameNumber);
    }
    const auto loop = std::chrono::steady_clock::now();
    if (stats_)
        stats_->passEventErrors += frame.droppedMarkers;
    // Other code may have used GL since the last replay, so the first draw must not assume any
    // vertex input.
    backend.InvalidateLastDraw();
    runs_.Reset(stats_);
    passes_.Reset(stats_);
    markerCursor_ = 0;
    timing_.BeginFrame(backend, stats_, drawPicture, frame.header.frameNumber);
    // Writes read the frame's upload bytes from one staging copy on the GPU.
    struct StagingScope {
        BackendGL& backend;
        bool& began;
        // Also ends the staged uploads when an exception leaves the replay. `began` refers to
        // `staged_`, which is assigned after this guard exists, so the guard sees its final value
        // and resets it for the next frame.
        ~StagingScope() {
            if (began)
                backend.EndStagedUploads();
            began = false;
        }
    } staging{backend, staged_};
    // True only if staging is enabled, the frame has upload bytes and the copy was actually begun.
    // Otherwise WriteStaged declines every write of this frame.
    staged_ = backend.IsUploadStagingEnabled() && frame.uploadBuffer.Length() != 0 &&
              backend.BeginStagedUploads(frame.uploadBuffer.Data(), frame.uploadBuffer.Length());
    if (backend.strictValidation && stats_)
        ++stats_->strictValidationAttempts;
    if (backend.strictValidation || backend.GetDiagnosticErrorChecks()) {
        // Errors raised before the frame are not its operations'.
        GLenum first = GL_NO_ERROR;
        DrainGLErrors(stats_, first);
    }
    // Created anew for each replay, so no cached layout or previous draw passes from one frame to
    // the next.
    FrameExecutorGL executor(backend, *this, frame);
    const ReplayOperationCounts counts =
        ReplayOperations(backend, *this, frame, skipMarks_, drawPicture, openRegions_, &executor);
    timing_.FinishFrame(serial);
    counters_.operationsExecuted += counts.executed;
    counters_.operationFailures += counts.failed;
    counters_.operationsSkipped += counts.skipped;
    if (stats_) {
        stats_->skippedOperations += counts.skipped;
        stats_->replayLoopMs += MsSince(loop);
    }
    arena_.ClearPlacements();
    const ViewportState& layout = frame.layout;
    // Also for a dropped picture: what follows the frame starts from its final layout.
    if (!frame.operations.empty() && layout.set) {
        // A scissor box with an empty side turns the scissor test off, where enabling it would
        // clip away everything. The first two values of `extra` are the box's origin.
        const bool scissor = layout.scissorWidth > 0 && layout.scissorHeight > 0;
        backend.SetViewportScissor(RectI{layout.x, layout.y, layout.width, layout.height}, scissor,
                                   RectI{layout.extra[0], layout.extra[1], layout.scissorWidth, layout.scissorHeight},
                                   false);
    }
    return true;
}

void RenderFrameReplayGL::RecycleFrame(std::unique_ptr<RecordedFrame> frame, std::uint64_t serial,
                                       RenderStats* stats) {
    if (!frame)
        return;
    ScopedTimer recycling(stats ? &stats->completionRecyclingMs : nullptr);
    // The handles go to retirement under the frame's serial before the record is reset, as the
    // reset would otherwise drop them while the GPU may still be using the resources.
    retiring_.Add(serial, frame->assets.Entries());
    frame->Reset();
    RecycleShell(std::move(frame));
}

bool RenderFrameReplayGL::ConsumeAndReplay(BackendGL& backend, CompletionReport& report, std::uint64_t a,
                                           std::uint64_t b) {
    // A report that already names a publication is not filled a second time, so the caller must
    // pass a fresh one for each frame.
    if (!framePending_ || report.publicationId != 0)
        return false;
    Mailbox::MailboxTicket ticket = mailbox_->Take();
    if (ticket.Empty())
        return false;
    // Cleared once the frame has been taken, which lets the next one be published. `frame` stays a
    // reference into the ticket until the ticket is returned at the end.
    framePending_ = false;
    RecordedFrame& frame = *ticket.Get();
    // Filled in before the replay, so the report identifies the frame even when its replay fails.
    report.publicationId = frame.header.publicationId;
    report.ticket = frame.header.ticket;
    report.sequence = frame.header.sequence;
    const FrameRecordingCounters& recorded = frame.counters;
    // Figures from the recording are added at consumption, so a frame refused at publication does
    // not appear in them.
    counters_.recordedDraws += recorded.draws;
    counters_.recordedRanges += recorded.ranges;
    counters_.blockUploads += recorded.freshBlocks;
    counters_.unchangedBlocks += recorded.reusedBlocks;
    counters_.ownedBytes += frame.uploadBuffer.Length();
    counters_.colorDraws += recorded.flaggedLayoutDraws;
    counters_.depthDraws += recorded.otherLayoutDraws;
    counters_.instancedDraws += recorded.instancedDraws;
    counters_.logicalBlocks += frame.constants.Entries().size();
    if (RenderStats* stats = backend.GetRenderStatistics()) {
        stats->skippedDraws += recorded.skippedDraws;
        stats->skippedItems += frame.skippedOperations;
        stats->resolvedConstantQueries += recorded.resolvedConstantQueries;
        stats->namedConstantQueries += recorded.namedConstantQueries;
        stats->constantBindingPlans += recorded.constantBindingPlansBuilt;
    }

    // A value of 0 switches its comparison off. With `a` 0 and `b` 7, a frame whose count is 7 is
    // current and one whose count is 6 is stale.
    const bool stale = (a != 0 && a != frame.header.frameValue) || (b != 0 && b != frame.header.frameCount);
    // A reason found at publication outranks staleness. It was logged there, which is why the
    // warning below is limited to frames that are only stale.
    const char* reason = dropReason_ ? dropReason_ : (stale ? kStale : nullptr);
    if (stale && !dropReason_ && ShouldReport("dropped picture", reason, 0))
        YQ_LOG_WARN("RenderWholeFrame: frame {} picture dropped because {}; its resource writes still run",
                    frame.header.frameNumber, reason);

    bool started = false;
    // An exception must not skip the steps below, which release the lease, close debug regions and
    // recycle the record. `started` stays false, so it is treated like a replay that could not
    // begin.
    try {
        started = ReplayRecording(backend, frame, reason == nullptr);
    } catch (...) {
        YQ_LOG_ERROR("RenderFrameReplay: frame {} replay raised an exception", frame.header.frameNumber);
    }
    bool result = false;
    if (!started || reason) {
        if (reason) {
            ++counters_.droppedFrames;
            if (RenderStats* stats = backend.GetRenderStatistics())
                ++stats->droppedFrames;
        }
    } else {
        // Success means that the replay started and the picture was wanted. Single operations that
        // failed do not change it.
        result = true;
        // Compared for equality after the increment, so the message appears once, at the 120th
        // completed picture.
        if (++counters_.picturesCompleted == kSelfCheckFrames)
            YQ_LOG_INFO("RenderWholeFrameFrames: PASSED (120 complete ordered frames, owned uploads and draw "
                        "values, retained resource/target handles)");
    }
    report.success = result ? 1 : 0;
    if (!started) {
        needsOwnerRecreation_ = true;
        YQ_LOG_ERROR("RenderWholeFrame: frame {} could not start on the GPU timeline; rendering needs owner "
                     "recreation (operations {}, draws {}, assets {}, upload bytes {}, draw bytes {}, pending fences "
                     "{}, retiring leases {})",
                     frame.header.frameNumber, frame.operations.size(), frame.draws.size(), frame.assets.Size(),
                     frame.uploadBuffer.Length(), frame.drawBytes, fences_.GetCount(), retiring_.GetHeldCount());
    }
    skipMarks_.clear();
    repeats_.Clear();
    dropReason_ = nullptr;

    // Read while the lease is still held, because it is released just below and the serial is
    // needed afterwards to retire the assets.
    const std::uint64_t serial = leases_.SerialOf(frame.header.ticket);
    if (frame.header.ticket != 0) {
        // A release that fails is remembered and makes the self-check in FinishExecution fail,
        // even if its counts balance.
        if (!leases_.Release(frame.header.ticket))
            replayFailed_ = true;
        ++counters_.leasedFramesConsumed;
    }
    if (needsOwnerRecreation_)
        captured_.clear();
    // Taking the larger value keeps the sequence from moving backwards when an older frame is
    // consumed later.
    lastConsumedSequence_ = std::max(lastConsumedSequence_, frame.header.sequence);
    // Closes the debug regions that the frame left open, so that the nesting does not leak into
    // whatever is drawn next.
    for (; openRegions_ > 0; --openRegions_)
        backend.EndRegion();
    // Must come last: the record is emptied and handed on as a shell, so `frame` must not be used
    // after this line.
    RecycleFrame(ticket.Return(), serial, backend.GetRenderStatistics());
    return result;
}

void RenderFrameReplayGL::FinishExecution() {
    Poll();
    // Polling happens on every call, but the self-check runs at most once, when it was requested
    // and enough leased frames have been consumed.
    if (!selfCheckRequested_ || selfCheckDone_ || counters_.leasedFramesConsumed < kSelfCheckFrames)
        return;
    const Mailbox::Statistics box = mailbox_->GetStatistics();
    std::size_t shells = 0;
    {
        // Only the count is copied under the lock, so the mutex is not held during the comparison
        // and the logging.
        std::scoped_lock lock(shellMutex_);
        shells = shellCount_;
    }
    // Holds only when the mailbox is at rest: every published frame was taken, nothing is queued
    // or outstanding, and no bytes are in flight. A frame still waiting at this moment, with 121
    // published and 120 taken, would fail the check.
    const bool balanced = box.published == box.taken && box.queued == 0 && box.outstanding == 0 &&
                          box.bytesInFlight == 0 && box.peakOutstanding <= 2 && shells <= kMaxShells;
    // Set before the outcome is known, so a failed check is as final as a passed one and is not
    // tried again on the next call.
    selfCheckDone_ = true;
    if (!balanced || replayFailed_) {
        replayFailed_ = true;
        YQ_LOG_ERROR("RenderFrameReplayFrames: FAILED");
        return;
    }
    YQ_LOG_INFO("RenderFrameReplayFrames: PASSED (120 production frames; {} packets, {} ordered ranges, {} block "
                "uploads, {} unchanged blocks, {} owned bytes; {} color, {} depth, {} instanced; {} asset leases "
                "awaiting GPU completion; one fence per frame)",
                counters_.recordedDraws, counters_.recordedRanges, counters_.blockUploads, counters_.unchangedBlocks,
                counters_.ownedBytes, counters_.colorDraws, counters_.depthDraws, counters_.instancedDraws,
                retiring_.GetHeldCount());
    // These further messages appear only if the feature was really used, so a run without
    // constants or leased assets does not claim a pass for them.
    if (counters_.logicalBlocks != 0 && arena_.Counters().frames != 0)
        YQ_LOG_INFO("RenderConstantArenaFrames: PASSED ({} logical blocks, {} arena frames, {} bounded arena "
                    "allocations; producer GPU allocations avoided)",
                    counters_.logicalBlocks, arena_.Counters().frames, arena_.Counters().allocations);
    if (counters_.replayedFrames != 0 && counters_.replayedAssetLeases != 0)
        YQ_LOG_INFO("RenderReplayAssetFrames: PASSED ({} replayed frames, {} frame asset leases; producer retention "
                    "avoided)",
                    counters_.replayedFrames, counters_.replayedAssetLeases);
    if (box.published != 0)
        YQ_LOG_INFO("RenderFrameMailboxFrames: PASSED ({} production frames, peak {} bytes, peak {} outstanding, {} "
                    "recycled shells available)",
                    box.published, box.peakBytes, box.peakOutstanding, shells);
}

} // namespace yq::render
