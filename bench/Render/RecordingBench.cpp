// Recording costs: 100,000 small buffer writes into one frame over 5,000 distinct
// buffers (lease plus append per write, with runs that hit the cached position),
// and a variant's source built for a 64 KiB stage with ten command-line defines
// against concatenating the same texts.

#include "Core/CommandLine.h"
#include "Render/Effect.h"
#include "Render/FrameBuilder.h"
#include "Render/RenderEnums.h"

#include "BenchOwner.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace yq::render {
namespace {

using bench::NullOwner;

// Times buffer-write recording and shader source assembly on fixed inputs. The write benchmark
// reopens one frame builder by hand each iteration and records 100,000 writes of 64 bytes into it.
// The two variant benchmarks build equal inputs from VariantInput: one lets Effect merge the stage
// with defines from a command line, the other joins plain strings. The command line is
// process-wide, so it is installed before the timed loop and withdrawn after it.
void BM_RecordBufferWrites(benchmark::State& state) {
    // With 1, every write goes to another buffer than the one before. With 20, writes 0 to 19 go
    // to buffer 0 and write 20 moves to buffer 1, so each buffer gets one run.
    const auto repeat = std::uint32_t(state.range(0));
    auto owner = std::make_shared<NullOwner>();
    std::vector<ResourceHandle> buffers;
    for (std::uint32_t i = 0; i < 5000; ++i)
        buffers.emplace_back(MakeSlotId(i, 1), i + 1, owner);
    BufferDesc desc;
    desc.size = 256;
    const std::uint8_t bytes[64] = {};
    FrameRecorder recorder;
    for (auto _ : state) {
        FrameBuilder& b = recorder.Builder();
        // Emptying the frame first keeps operations from piling up across iterations; builder and
        // frame header then get the same ticket.
        b.frame.ClearForReuse();
        b.frame.assets.Reset();
        b.open = 1;
        b.ticket = b.frame.header.ticket = 1;
        b.failed = 0;
        for (std::uint32_t i = 0; i < 100000; ++i)
            recorder.WriteBuffer(buffers[(i / repeat) % 5000], desc, 0, bytes, sizeof bytes, 0);
        benchmark::DoNotOptimize(b.frame.operations.Entries());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_RecordBufferWrites)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

struct VariantInput {
    std::string source;
    std::vector<std::string> lines;
    CommandLine commandLine;
    VariantInput() {
        // Whole lines are added until the size reaches 65,536, so the text may end slightly above
        // that but no line is cut.
        for (int i = 0; source.size() < 65536; ++i)
            source += fmt::format("float value{} = {}.0; // padding to make a large stage\n", i, i);
        std::string text;
        for (int i = 0; i < 10; ++i) {
            lines.push_back(fmt::format("#define CLI_DEFINE_{} {}", i, i));
            text += fmt::format("--effect_defines{} \"Bench.*;{}\" ", i, lines.back());
        }
        commandLine = CommandLine(text, "/bench");
    }
};

void BM_BuildVariantSource(benchmark::State& state) {
    // Static, so repeated calls of this function reuse one input.
    static VariantInput input;
    CommandLine::SetProcessWide(&input.commandLine);
    ResetCommandLineDefines();
    Effect effect;
    effect.name = "BenchEffect";
    for (auto _ : state)
        benchmark::DoNotOptimize(effect.BuildShaderSource(RendererStateShadows | RendererStateFog, input.source));
    CommandLine::SetProcessWide(nullptr);
    ResetCommandLineDefines();
}
BENCHMARK(BM_BuildVariantSource);

void BM_ConcatenateVariantTexts(benchmark::State& state) {
    static VariantInput input;
    for (auto _ : state) {
        std::string out = "#define YQ_ENABLE_SHADOWS\n#define YQ_ENABLE_FOG\n";
        for (const std::string& l : input.lines) {
            out += l;
            out += '\n';
        }
        out += input.source;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ConcatenateVariantTexts);

} // namespace
} // namespace yq::render
