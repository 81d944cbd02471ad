// The HU set: its table, file, start-up and fingerprint.
#include "kq_t/tSampleAttr/HUSet.h"

#include "Core/File/FileStream.h"
#include "Core/Thread/Logging.h"
#include "kq_t/Crc32.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace YQ_SAMPLE_ATTR {

std::uint32_t _HUSet::s_Samples[_HUSet::kTableSize];
_SampleLookupHT _HUSet::s_LookupHTs[2][_HUSet::kPowCount];

namespace {

std::mutex gInitMutex;
// Set last in Init with release order and read with acquire order, so a thread that sees true also
// sees the finished sample and lookup tables.
std::atomic<bool> gReady{false};
std::atomic<std::uint32_t> gFingerprint{0};
std::atomic<bool> gGenerated{false};

// Holds the line lock for the whole message so its pieces stay together. The callers here replace
// a null path before passing it.
void PutQuotedMessage(const char* first, const char* path, const char* second) {
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    log.PutText(first).PutText("\"").PutText(path).PutText("\"").PutText(second);
}

// A stat that fails for whatever reason counts as absent, as does a null path.
bool PathExists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

// Feeds the entries in little-endian byte order on every host, so peers of different byte order
// get the same value for the same set. Entry 0x12345678 goes in as 78 56 34 12.
std::uint32_t TableCrc() {
    std::uint32_t crc;
    Crc32::Reset(crc);
    if constexpr (std::endian::native == std::endian::little) {
        Crc32::Update(crc, _HUSet::s_Samples, sizeof _HUSet::s_Samples);
    } else {
        for (std::uint32_t e : _HUSet::s_Samples) {
            const std::uint8_t b[4] = {std::uint8_t(e), std::uint8_t(e >> 8), std::uint8_t(e >> 16),
                                       std::uint8_t(e >> 24)};
            Crc32::Update(crc, b, 4);
        }
    }
    return crc;
}

} // namespace

int _HUSet::LoadFromFile(const char* path) {
    const char* p = path ? path : "";
    yq::FileStream file(p, yq::FileStream::Mode::Read | yq::FileStream::Mode::Binary);
    if (!file.IsOpen()) {
        PutQuotedMessage("_HUSet::LoadFromFile: Failed to open the HU set file ", p,
                         ". The set will be generated.\n");
        return -1;
    }
    const std::int64_t size = file.GetSize();
    // Checked before the table is touched. 65536 entries of 4 bytes make exactly 262144, and both
    // shorter and longer files are refused.
    if (size != std::int64_t(kFileSize)) {
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutText("_HUSet::LoadFromFile: Failed to load the HU set from file ")
            .PutText("\"")
            .PutText(p)
            .PutText("\"")
            .PutText(". The file data is of a different size (")
            .PutText(TFmt::UInt64(std::uint64_t(size < 0 ? 0 : size), 0, '0', ','))
            .PutText("B) than the target set (")
            .PutText(TFmt::UInt64(kFileSize, 0, '0', ','))
            .PutText("B). The set will be generated.\n");
        return -1;
    }
    // Reads straight into the shared table, so a failed read may leave it partly changed. Init
    // copes because the generated set then overwrites every entry.
    if (!file.Read(s_Samples, kFileSize)) {
        PutQuotedMessage("_HUSet::LoadFromFile: Failed to load the HU set from file ", p,
                         ". The set will be generated.\n");
        return -1;
    }
    // The file holds little-endian entries, so other hosts swap them in place after reading.
    if constexpr (std::endian::native != std::endian::little) {
        for (std::uint32_t& e : s_Samples) e = std::byteswap(e);
    }
    return 0;
}

void _HUSet::SaveToFile(const char* path) {
    const char* p = path ? path : "";
    // Written beside the target and moved into place once complete, so a failed or
    // interrupted write never leaves a truncated set file behind.
    const std::string temp = std::string(p) + ".tmp";
    // A null or empty path is not opened and is reported like a failed open.
    std::FILE* f = *p ? std::fopen(temp.c_str(), "wb") : nullptr;
    if (!f) {
        PutQuotedMessage("Error: _HUSet::SaveToFile: Failed to create the HU set file ", p, ".\n");
        return;
    }
    std::size_t written;
    if constexpr (std::endian::native == std::endian::little) {
        written = std::fwrite(s_Samples, 4, kTableSize, f);
    } else {
        std::uint32_t swapped[kTableSize];
        for (int i = 0; i < kTableSize; ++i) swapped[i] = std::byteswap(s_Samples[i]);
        written = std::fwrite(swapped, 4, kTableSize, f);
    }
    // Buffered data may reach the disk only at the close, so a failed close counts as a failed
    // write even when fwrite took every element.
    const bool closed = std::fclose(f) == 0;
    if (written < std::size_t(kTableSize) || !closed) {
        std::remove(temp.c_str());
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutText("Error: _HUSet::SaveToFile: Failed to save HU set to file ")
            .PutText("\"")
            .PutText(p)
            .PutText("\"")
            .PutText(". Written ")
            .PutUInt64(written)
            .PutText(" out of ")
            .PutInt(kTableSize)
            .PutText(" elements.\n");
        return;
    }
    // The old target, if any, is replaced only here. On failure the temporary is removed so that
    // it does not pile up.
    if (std::rename(temp.c_str(), p) != 0) {
        std::remove(temp.c_str());
        PutQuotedMessage("Error: _HUSet::SaveToFile: Failed to create the HU set file ", p, ".\n");
    }
}

// Runs in a fixed order: fill the table from the file or the generator, build the lookup tables
// from it, take the fingerprint, then publish. Callers that arrive meanwhile wait on the mutex and
// return at once when they find the set ready. After a failure gReady stays false, so a later call
// starts over.
int _HUSet::Init(const char* path, int flags) {
    std::lock_guard<std::mutex> lock(gInitMutex);
    if (gReady.load(std::memory_order_acquire)) return 0;

    bool generated = false;
    // Every load failure leads here, whether the file is missing, of the wrong size or unreadable.
    // Generation is a fallback that keeps the process running, hence the error in the log.
    if (LoadFromFile(path) != 0) {
        if (auto* logger = yq::Logging::GetLogger())
            logger->log(spdlog::source_loc{"kq_t/tSampleAttr", 910, "YQ_SAMPLE_ATTR::_HUSet::Init"},
                        spdlog::level::err,
                        "The HU normal set must be present - a newly generated one would not match "
                        "the one our VVs and server and/or client(s) require");
        _DirSetHelper helper;
        const int r = _Generate(helper, kPowMin, kPowMax, flags);
        if (r < 0) {
            TLogStream& log = LegacyLog();
            {
                auto line = log.LockLine();
                log.PutColor(TLogColor::LightRed)
                    .PutText("Error: _HUSet::Init: Failed to prepare hyperuniform normal set.\n")
                    .PutColor(TLogColor::Grey);
            }
            helper._Free();
            return r;
        }
        // Must come before the helper is freed, since the table is quantised from its samples.
        _StoreSamples(helper);
        helper._Free();
        generated = true;
        // Only a missing file is written. A file that exists but could not be used is
        // kept as it is: overwriting it would hide the mismatch from every later start
        // (and from the data made with it), so it is reported again at each start.
        if (!PathExists(path)) {
            // A failed save is logged inside and does not stop the start-up: the set in memory is
            // complete.
            SaveToFile(path);
        } else {
            const char* p = path ? path : "";
            TLogStream& log = LegacyLog();
            {
                auto line = log.LockLine();
                log.PutColor(TLogColor::LightYellow)
                    .PutText("Warning: _HUSet::Init: The HU set file \"")
                    .PutText(p)
                    .PutText("\" is unusable and is left unchanged; this run uses a generated set "
                             "that will not match data made with the shipped set.\n")
                    .PutColor(TLogColor::Grey);
            }
            YQ_LOG_WARN("HU set file '{}' is unusable and is left unchanged; using a generated set "
                        "for this run only (it will not match data made with the shipped set)",
                        p);
        }
    }

    // Needs the final table, so it follows both the load and the generation path. On failure the
    // function returns before anything is published.
    const int r = _PrepareSampleLookupHTs(flags);
    if (r < 0) return r;

    const std::uint32_t crc = TableCrc();
    // Compares loaded files alone; a generated set has already been reported above.
    if (!generated && crc != kShippedFingerprint) {
        const char* p = path ? path : "";
        TLogStream& log = LegacyLog();
        {
            auto line = log.LockLine();
            log.PutColor(TLogColor::LightYellow)
                .PutText("Warning: _HUSet::Init: The HU set file \"")
                .PutText(p)
                .PutText("\" has fingerprint ")
                .PutText(fmt::format("{:08X}", crc).c_str())
                .PutText(", not the shipped set's ")
                .PutText(fmt::format("{:08X}", kShippedFingerprint).c_str())
                .PutText("; it is used, but data made with it will not match peers using the shipped set.\n")
                .PutColor(TLogColor::Grey);
        }
        YQ_LOG_WARN("HU set file '{}' has fingerprint {:08X}, not the shipped set's {:08X}; it is used, but data "
                    "made with it will not match peers using the shipped set",
                    p, crc, kShippedFingerprint);
    }
    // Relaxed order is enough for these two because the release store to gReady follows them.
    // Moving that store up would let a reader see a ready set with fingerprint 0.
    gFingerprint.store(crc, std::memory_order_relaxed);
    gGenerated.store(generated, std::memory_order_relaxed);
    YQ_LOG_INFO("HU set ready ({}), fingerprint {:08X}", generated ? "generated" : "loaded", crc);
    gReady.store(true, std::memory_order_release);
    return 0;
}

bool _HUSet::IsReady() { return gReady.load(std::memory_order_acquire); }

// Meaningful once IsReady has returned true in the same thread or Init has returned 0.
std::uint32_t _HUSet::GetFingerprint() { return gFingerprint.load(std::memory_order_relaxed); }

bool _HUSet::WasGenerated() { return gGenerated.load(std::memory_order_relaxed); }

} // namespace YQ_SAMPLE_ATTR
