// Scene record benchmarks, each beside the plain work it is measured against:
//   - writing and reading the record of a 10,000-object scene vs writing the same fields
//     with bare XFile calls (bytes per second);
//   - IsHierarchyDirty on that scene vs one saved-only write of it;
//   - one phase over 10,000 scripts (the list's storage is reused from frame to frame).

#include "Core/XFile.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

constexpr int kCount = 10000;

struct RecordScene {
    Scene scene{"Bench", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    RecordScene() {
        for (int i = 0; i < kCount; ++i) {
            auto o = scene.CreateObject(nullptr, "object " + std::to_string(i));
            o->SetSave(true);
            o->GetTransform()->SetLocalPosition({float(i), 1.0f, 2.0f});
        }
        scene.TakeCleanSnapshot();
    }
    ~RecordScene() { scene.ForceDestroyAllObjects(); }
};

RecordScene& Shared() {
    static RecordScene s;
    return s;
}

void BM_SceneRecordWrite(benchmark::State& state) {
    auto& s = Shared();
    std::size_t bytes = 0;
    for (auto _ : state) {
        XFile out;
        s.scene.XFileWrite(out, false);
        bytes = out.Size();
        benchmark::DoNotOptimize(out.Data().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SceneRecordWrite);

// The same fields written with bare calls: what the record costs at least.
void BM_BareFieldsWrite(benchmark::State& state) {
    auto& s = Shared();
    std::size_t bytes = 0;
    for (auto _ : state) {
        XFile out;
        out.SaveTypeVer(609, 1);
        for (const auto& o : s.scene.GetRoot()->GetChildren()) {
            out.SaveTypeVer(600, 2);
            out.SaveString(o->GetName());
            out.SaveBytes(&o->PeekId(), 16);
            out.Save<std::uint8_t>(1);
            out.Save<std::uint8_t>(1);
            out.SaveBytes(&o->GetPrefabId(), 16);
            o->GetTransform()->XFileWrite(out);
            out.Save<std::uint16_t>(0);
            out.Save<std::uint16_t>(0);
        }
        bytes = out.Size();
        benchmark::DoNotOptimize(out.Data().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BareFieldsWrite);

void BM_SceneRecordRead(benchmark::State& state) {
    XFile rec;
    Shared().scene.XFileWrite(rec, false);
    for (auto _ : state) {
        Scene copy;
        rec.SetReadPos(0);
        copy.XFileRead(rec);
        benchmark::DoNotOptimize(copy.GetRoot().get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rec.Size()));
}
BENCHMARK(BM_SceneRecordRead);

void BM_IsHierarchyDirty(benchmark::State& state) {
    auto& s = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.scene.IsHierarchyDirty());
}
BENCHMARK(BM_IsHierarchyDirty);

void BM_SavedOnlyWrite(benchmark::State& state) {
    auto& s = Shared();
    for (auto _ : state) {
        XFile out;
        s.scene.XFileWrite(out, true);
        benchmark::DoNotOptimize(out.Data().data());
    }
}
BENCHMARK(BM_SavedOnlyWrite);

void BM_PhaseOver10000Scripts(benchmark::State& state) {
    Scene scene{"Bench", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    for (int i = 0; i < kCount; ++i)
        scene.AddScript(scene.CreateObject(nullptr, "s").get())->SetPriority(i % 7);
    for (auto _ : state)
        scene.LateUpdate();
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_PhaseOver10000Scripts);

} // namespace
