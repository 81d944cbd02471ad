#pragma once
// Upload statistics as the back ends keep them in the renderer's statistics
// record while statistics are on: per-name records bounded in number, and a
// steady-clock timer that adds the milliseconds of the measured calls to up to
// two accumulators (a timer without accumulators measures nothing).

#include "Render/RenderStats.h"

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace yq::render {

class ScopedTimer {
public:
    explicit ScopedTimer(double* total, double* second = nullptr) : total_(total), second_(second) {
        if (total_ || second_)
            start_ = std::chrono::steady_clock::now();
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ~ScopedTimer() {
        if (!total_ && !second_)
            return;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        if (total_)
            *total_ += ms;
        if (second_)
            *second_ += ms;
    }

private:
    double* total_;
    double* second_;
    std::chrono::steady_clock::time_point start_{};
};

// The record of a resource name: a null or empty name is "(unnamed)"; past 4094
// names every new name shares "(other resources)", so the map stays bounded.
UploadStats& GetUploadStatistics(std::map<std::string, UploadStats>& map, std::string_view name);

// Where one upload is counted: its per-name record and, for buffers, the bucket
// of its kind (kinds above 7 count as 7). Null records when statistics are off.
struct UploadCounting {
    UploadStats* named = nullptr;
    UploadStats* kind = nullptr;
    static UploadCounting Buffer(RenderStats* stats, std::string_view name, std::uint32_t kind);
    static UploadCounting Texture(RenderStats* stats, std::string_view name);
    double* NamedMs() const { return named ? &named->cpuMs : nullptr; }
    double* KindMs() const { return kind ? &kind->cpuMs : nullptr; }
    void Add(std::uint64_t bytes) const;
};

} // namespace yq::render
