/*
 * Saves the block store's constants and the layers of a LayerManager as a voxel scene, optionally
 * compressed in blocks, and swaps the result in for the target. KqIEKqExportVScene sets the order:
 * temporary file, headers, constants, layers, footer, close, rename, folder sync. WritePart
 * gathers pieces in atom, Write moves whole records into source, and FlushBlock packs source into
 * dest and writes a block; unencoded bytes skip source and dest. Each record has to end with a
 * Write, because Close flushes source but not atom. Failures come back as non-zero ints, and the
 * driver answers them by dropping the temporary file.
 */
#include "Database/Private/ImportExport/KqEncExporter.h"

#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/KqEncImporter.h"
#include "Database/Private/ImportExport/LzmaCodec.h"
#include "Database/Private/ImportExport/VoxelSceneFormat.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace yq::database {
namespace {

void LegacyError(const std::string& text) { LegacyLog().PutColor(12).PutText(text.c_str()).PutText("\n").PutColor(7); }

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // "dir/a" gives "dir" and "/a" gives "/"; without the root case "/a" would give an empty
    // folder name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The permissions a new file of this process gets (the umask applied to 0666).
mode_t NewFileMode() {
    // Reading the mask from /proc leaves it alone: umask() can report it only by setting it, for
    // all threads at once. A mask of 0022 gives 0644.
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return mode_t(0666 & ~mask);
    }
    // Without a Umask line only the owner gets access.
    return 0600;
}

// A temporary file of this save alone, beside the target ("<target>~" and letters),
// created exclusively (never through a link) and opened for writing; null when none
// could be made. It takes the target's permissions, or a new file's.
FILE* CreateSaveFile(const std::string& target, std::unique_ptr<FileSystem::FileReplacement>& file,
                     std::string& temp) {
    const auto slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st {};
    // Applied with fchmod below, which the umask does not filter: a target with 0664 hands on 0664
    // even under a mask of 022.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
    file = std::make_unique<FileSystem::FileReplacement>(FolderOf(target), target, 0600, name + "~");
    if (!file->IsOpen()) return nullptr;
    temp = file->TemporaryPath();
    // The stream gets a descriptor of its own, because fclose in KqEncExporter::Close closes it
    // while file goes on holding the original.
    const int fd = ::dup(file->Descriptor());
    FILE* f = fd >= 0 ? ::fdopen(fd, "r+b") : nullptr;
    if (!f) {
        // fdopen takes the descriptor over only when it succeeds.
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    (void)::fchmod(::fileno(f), mode);
    return f;
}

// A rename is on the disk once the folder that holds the names is.
bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

KqEncExporter::KqEncExporter(FILE* f, const ExportSettings& s) : file(f), settings(s) { atom.reserve(kAtomBytes); }

// Frees the compression context only. The stream is closed by Close, which the caller has to reach
// on every path.
KqEncExporter::~KqEncExporter() {
    if (zstd) ZSTD_freeCCtx(zstd);
}

// Gives 0 or 1, never -1. A null stream, as after Close, counts as a failure, but zero bytes
// succeed even then.
int KqEncExporter::WriteFile(const void* bytes, std::size_t n) {
    if (n == 0) return 0;
    const bool ok = file && std::fwrite(bytes, 1, n, file) == n;
    writtenBytes += n;
    return ok ? 0 : 1;
}

// Gathers one piece of a record without writing anything; the next Write sends the whole record. A
// piece that would take atom past kAtomBytes gives -1 and leaves the earlier pieces in place.
int KqEncExporter::WritePart(const void* bytes, std::size_t n) {
    if (atom.size() + n > kAtomBytes) {
        // Static, so the message appears once per process and not once per save.
        static bool once = false;
        if (!once) {
            once = true;
            YQ_LOG_ERROR("_KqEncExporter::WritePart: atom_buf full! This atomic data is going to be too big and must be "
                         "skipped.");
        }
        return -1;
    }
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    atom.insert(atom.end(), b, b + n);
    return 0;
}

// Ends a record: pending pieces and these bytes go on as one run, so a record is never split
// between two blocks. Write(nullptr, 0) sends just the pending pieces and does nothing when there
// are none.
int KqEncExporter::Write(const void* bytes, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    if (!atom.empty() && n > 0) {
        if (atom.size() + n > kAtomBytes) {
            LegacyError("Error: _KqEncExporter::Write: Failed to append new data to atom_buf.");
            return -1;
        }
        atom.insert(atom.end(), b, b + n);
    }
    const std::uint8_t* data = atom.empty() ? b : atom.data();
    const std::size_t len = atom.empty() ? n : atom.size();
    if (len == 0) return 0;
    if (encoding == 0) {
        sourceBytes += len;
        ++plainWrites;
        const int r = WriteFile(data, len);
        atom.clear();
        return r;
    }
    if (encoding != 2 && encoding != 3) return -1;
    if (source.capacity() < settings.blockSize) source.reserve(settings.blockSize);
    // The block is closed early rather than cutting a record: with a blockSize of 1000 and 900
    // bytes waiting, a record of 200 flushes the 900 and starts the next block.
    if (source.size() + len > settings.blockSize && !source.empty()) {
        if (const int r = FlushBlock(); r != 0) return r;
    }
    // source is empty by now, since such a length also met the condition above, so these bytes
    // cannot overtake buffered ones.
    if (len > settings.blockSize) {
        // Larger than a whole block: plain bytes between blocks.
        sourceBytes += len;
        ++plainWrites;
        const int r = WriteFile(data, len);
        atom.clear();
        return r;
    }
    source.insert(source.end(), data, data + len);
    atom.clear();
    return 0;
}

namespace {

void PutSizes(TLogStream& log, std::uint64_t used, std::uint64_t cap, std::uint64_t dUsed, std::uint64_t dCap) {
    log.PutText(std::to_string(used).c_str()).PutText("/").PutText(std::to_string(cap).c_str()).PutText(", ");
    log.PutText(std::to_string(dUsed).c_str()).PutText("/").PutText(std::to_string(dCap).c_str());
}

void PutRatio(TLogStream& log, std::uint64_t d, std::uint64_t s) {
    log.PutText(" (").PutText(TFmt::Float(float(double(d) * 100.0 / double(s)), 1, false)).PutText("%)");
}

} // namespace

int KqEncExporter::FlushBlock() {
    // With encoding 0 Write leaves source empty, and StartEncoding flushes it before switching, so
    // the choice below is only between 2 and 3.
    if (source.empty()) return 0;
    return encoding == 2 ? FlushLzmaBlock() : FlushZstdBlock();
}

int KqEncExporter::FlushLzmaBlock() {
    const std::size_t s = source.size();
    sourceBytes += s;
    auto& log = LegacyLog();
    log.PutText("LZMA Block: src,dst used/size -> src,dst used/size: ");
    PutSizes(log, s, source.capacity(), dest.size(), dest.capacity());
    LzmaParams p;
    p.level = 1;
    p.dictSize = 65536;
    // A failure leaves source filled, as only WriteEncodedBlock clears it; the -1 travels up
    // through Write or Close and ends the save.
    if (!LzmaEncodeBlock(source.data(), s, dest, p)) {
        log.PutText("\n");
        LegacyError("Error LZMA encoding buf of size " + std::to_string(s) + " with error code -1");
        ++encFailBlocks;
        return -1;
    }
    log.PutText(" -> ");
    PutSizes(log, s, source.capacity(), dest.size(), dest.capacity());
    PutRatio(log, dest.size(), s);
    log.PutText("\n");
    return WriteEncodedBlock(KqEncImporter::kTagLzma);
}

int KqEncExporter::FlushZstdBlock() {
    const std::size_t s = source.size();
    sourceBytes += s;
    auto& log = LegacyLog();
    // Created at the first zstd block and reused for the later ones of this exporter.
    if (!zstd && !(zstd = ZSTD_createCCtx())) {
        LegacyError("_KqEncExporter::_FlushZSTDEncBuffer: Failed to create one-time-allocated ZSTD compression "
                    "context.");
        return -1;
    }
    // Progress lines at most once a second: zstd blocks come fast.
    static std::atomic<std::int64_t> lastProgress{-1000000000};
    static std::atomic<std::uint64_t> loggedBlocks{0}, zstdFailures{0};
    const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    std::int64_t last = lastProgress.load();
    // The statics are shared by all exporters in the process. When two threads pass the time test
    // together, the exchange lets only one of them print.
    const bool progress = nowMs - last >= 1000 && lastProgress.compare_exchange_strong(last, nowMs);
    if (progress) {
        log.PutText("ZSTD Block: src,dst used/size -> src,dst used/size: ");
        PutSizes(log, s, source.capacity(), dest.size(), dest.capacity());
    }
    // With ZSTD_compressBound(s) bytes of room even data that does not shrink fits. The sum rounds
    // up to a multiple of 8: 1001 becomes 1008, and 1008 stays.
    const std::size_t cap = (ZSTD_compressBound(s) + 7) & ~std::size_t(7);
    if (dest.size() < cap) dest.resize(cap);
    const std::size_t capacity = dest.size();
    // Maps quality to a zstd level, cutting the fraction: 100 gives 9, 50 gives 4, and 11 or less
    // gives 0, which zstd takes as its default level and not as "no compression".
    const std::size_t d =
        ZSTD_compressCCtx(zstd, dest.data(), dest.size(), source.data(), s, int(settings.quality * 9 / 100));
    if (ZSTD_isError(d) || d < 1 || d > dest.size()) {
        if (progress) log.PutText("\n");
        ++encFailBlocks;
        // Warns at the first failure and then at every thousandth, counted over the whole process;
        // each one still returns -1.
        if (zstdFailures.fetch_add(1) % 1000 == 0)
            log.PutColor(14).PutText("Warning: _KqEncExporter::_FlushZSTDEncBuffer: ZSTD compression failed with "
                                     "source data size=")
                .PutText(std::to_string(s).c_str()).PutText(" and max compressed data size=")
                .PutText(std::to_string(capacity).c_str()).PutText(".\n").PutColor(7);
        return -1;
    }
    // WriteEncodedBlock takes dest.size() as the compressed length, so the spare room has to go
    // first.
    dest.resize(d);
    if (progress) {
        log.PutText(" -> ");
        PutSizes(log, s, source.capacity(), d, capacity);
        PutRatio(log, d, s);
        // Adds the totals to every tenth progress line, beginning with the first. sourceBytes
        // already includes this block, while writtenBytes does not yet.
        if (loggedBlocks.fetch_add(1) % 10 == 0) {
            log.PutText("\nProcessed so far: ").PutText(std::to_string(sourceBytes).c_str());
            log.PutText("B;  Written so far: ").PutText(std::to_string(writtenBytes).c_str());
            log.PutText("B; Ratio: ")
                .PutText(TFmt::Float(
                    float(double(writtenBytes) * 100.0 / double(std::max<std::uint64_t>(sourceBytes, 1))), 1,
                    false));
        }
        log.PutText("\n");
    }
    return WriteEncodedBlock(KqEncImporter::kTagZstd);
}

// Writes source either packed, from dest, or as it is, and empties it in both cases, even when the
// write failed. encBlocks counts both forms, so the skipped blocks are part of that number.
int KqEncExporter::WriteEncodedBlock(std::uint32_t tag) {
    ++encBlocks;
    const std::uint64_t s = source.size();
    const std::uint64_t d = dest.size();
    int r = 0;
    // Compares whole blocks with their headers: 4 + 8 + 8 = 20 bytes for a packed one and 4 + 8 =
    // 12 for a stored one. For s = 1000 and d = 900 that is 920 against 1012 * kSkipRatio.
    if (float(d + 20) >= float(s + 12) * kSkipRatio) {
        // Compression gains too little: store the block.
        const std::uint32_t stored = KqEncImporter::kTagStored;
        r |= WriteFile(&stored, 4) | WriteFile(&s, 8) | WriteFile(source.data(), s);
        ++encSkippedBlocks;
    } else {
        r |= WriteFile(&tag, 4) | WriteFile(&s, 8) | WriteFile(&d, 8) | WriteFile(dest.data(), d);
    }
    source.clear();
    return r ? 1 : 0;
}

int KqEncExporter::FlushPending() { return FlushBlock(); }

// Switches the encoding for the bytes that follow. Only 0, 2 and 3 are accepted; asking for the
// current one changes nothing and flushes nothing.
int KqEncExporter::StartEncoding(std::uint32_t e) {
    if (e > 3 || e == 1) return -1;
    if (e == encoding) return 0;
    // Not an error: the encoding stays as it was and the save goes on.
    if (settings.blockSize == 0) {
        YQ_LOG_WARN("_KqEncExporter::StartEncoding: Encoding was set to one of the encoding formats but "
                    "enc_block_max_size is <= 0, therefore compression won't be used.");
        return 0;
    }
    // Pending pieces and the open block still belong to the old encoding, and FlushBlock picks its
    // codec by that field, so both go out before it changes.
    if (const int r = Write(nullptr, 0); r != 0) return r;
    if (const int r = FlushBlock(); r != 0) return r;
    encoding = e;
    return 0;
}

int KqEncExporter::Close() {
    // Makes a second call harmless, which the driver relies on: its failure path calls Close again
    // after a failed close or rename.
    if (!file) return 0;
    // The result is kept and not returned at once, so the stream is closed even when the last
    // block fails.
    const int r = FlushBlock();
    // On the disk before the caller renames it over the target: a crash after the
    // rename never finds a name that points at bytes still in memory.
    const bool synced = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    // fclose stands first in the condition, so it also runs when the sync failed; the other way
    // round the stream would leak.
    const bool closed = std::fclose(file) == 0 && synced;
    file = nullptr;
    auto& log = LegacyLog();
    log.PutText("_KqEncExporter wrote ").PutText(TFmt::UInt64(writtenBytes, 0, '0', ',')).PutText(" bytes in ");
    log.PutText(TFmt::UInt64(encBlocks, 0, '0', ',')).PutText(" enc blocks, ");
    if (encSkippedBlocks) log.PutColor(14);
    log.PutText(TFmt::UInt64(encSkippedBlocks, 0, '0', ',')).PutColor(7).PutText(" enc-skipped blocks, ");
    log.PutText(TFmt::UInt64(plainWrites, 0, '0', ',')).PutText(" no-enc blocks, ");
    if (encFailBlocks) log.PutColor(12);
    log.PutText(TFmt::UInt64(encFailBlocks, 0, '0', ',')).PutColor(7).PutText(" enc-fail blocks\n");
    log.PutText("source was ").PutText(TFmt::UInt64(sourceBytes, 0, '0', ',')).PutText(" (");
    // Multiplies before dividing to keep the integer percentage: 250 bytes written from 1000 gives
    // 25. The max avoids a division by zero when nothing was written.
    log.PutText(std::to_string(writtenBytes * 100 / std::max<std::uint64_t>(sourceBytes, 1)).c_str()).PutText("%).\n");
    return r != 0 ? r : (closed ? 0 : 1);
}

// ---- scene writer ----------------------------------------------------------------

namespace {

// The scene writer: the sections and records of a voxel scene file over the block writer.
struct KqEncVSceneExporter {
    LayerManager& m;
    KqEncExporter& x;
    const ExportSettings& s;

    // Both words go out in one Write, so a section name lies within a single block.
    int Name(std::uint32_t first, std::uint32_t second) {
        std::uint32_t n[2] = {first, second};
        return x.Write(n, 8);
    }

    // The scene header, the switch to the settings' encoding, then the voxel-manager header.
    int WriteSectionHeaders() {
        int r = Name(kq::kSceneFirst, kq::kSceneSecond) | x.Pair<float>(1, 1.0f);
        // A statement of its own, so that the scene header is complete before the encoding
        // changes.
        r |= x.StartEncoding(s.encoding);
        return r | Name(kq::kVmanFirst, kq::kVmanSecond) | x.Pair<float>(1, 1.0f) | x.Pair<std::uint32_t>(2, 3);
    }

    int WriteVMan() {
        BlockStore* store = m.GetBlockStore();
        const std::uint32_t n = std::uint32_t(store->GetConstantCount());
        YQ_LOG_INFO("writing {} tbts", n);
        int r = x.Pair<std::uint32_t>(3, n);
        for (std::uint32_t i = 0; i < n && r == 0; ++i) {
            r |= x.Pair<std::uint32_t>(4, 2);
            const std::uint8_t* data = store->GetData(i);
            // An entry without data consists of the pair above alone, so the file still holds as
            // many entries as the count n announced.
            if (!data) continue;
            r |= x.Pair<std::uint32_t>(5, i);
            const std::uint32_t six = 6;
            // The tag waits in atom and leaves together with the block's bytes as one record.
            r |= x.WritePart(&six, 4);
            r |= x.Write(data, kBlockBytes);
        }
        const std::uint32_t end = kq::kEndVman;
        r |= x.Write(&end, 4);
        if (r) LegacyError("Error: Failed to write vman data to file!");
        return r;
    }

    // Up to eight bts that share one PairOf key, collected by WriteLod and written as one record.
    // The arrays are indexed by ChildIndexOf, and an entry means something only if its bits in
    // mask are set.
    struct Group {
        Vec3i key;
        // Two bits per child c, at bit 2 * c: 0 is absent, 1 an index, 2 the block's own bytes.
        // Child 0 by index and child 3 by bytes give 1 + (2 << 6) = 129.
        std::uint16_t mask = 0;
        // Set once some child has a non-zero value; the record then carries a value byte for every
        // child present, zeros included.
        bool values = false;
        std::uint32_t index[8] = {};
        std::uint8_t value[8] = {};
        BlockBytes data[8];
    };

    // The record's length follows from tag and mask. A mask of 129 takes 4 + 8 + 2 bytes, then 4
    // for the index and kBlockBytes for the data; with tag 12 two value bytes are added. A full
    // group has to fit into kAtomBytes, or WritePart gives -1.
    int WritePackedRecord(const Group& g) {
        const std::uint32_t tag = g.values ? 12 : 10;
        const std::uint64_t pos = PackBtPosition(g.key);
        int r = x.WritePart(&tag, 4) | x.WritePart(&pos, 8) | x.WritePart(&g.mask, 2);
        for (int c = 0; c < 8; ++c) {
            const int code = (g.mask >> (2 * c)) & 3;
            if (code == 1) r |= x.WritePart(&g.index[c], 4);
            else if (code == 2) r |= x.WritePart(g.data[c].data(), kBlockBytes);
            if (code && g.values) r |= x.WritePart(&g.value[c], 1);
        }
        // Nothing is left to add; this sends the pieces gathered above.
        return r | x.Write(nullptr, 0);
    }

    // Writes one LOD section, or nothing for a missing LOD. Without withBts, or when paramB is not
    // 4, the section still has its header and end mark but no bt records.
    int WriteLod(Layer& layer, std::uint32_t j, bool withBts) {
        LayerLod* v = layer.GetLod(j);
        if (!v) return 0;
        int r = Name(kq::kLodFirst, kq::kLodSecond);
        r |= x.Pair<std::uint32_t>(1, 2) | x.Pair<std::uint32_t>(2, j) |
             x.Pair<std::int32_t>(3, std::int32_t(v->voxelShift) - 13) | x.Pair<std::uint32_t>(6, 2);
        if (layer.paramB == 4 && withBts) {
            auto it = [&] {
                if (!s.box.IsValid()) return layer.ReadBtIterator(j, false);
                const std::int64_t size = v->btSize;
                // Widens the box to whole bts, which needs a btSize that is a power of two. With
                // size 8, down takes 13 to 8 and -3 to -8, and up takes 13 to 16 and leaves 16
                // alone.
                auto down = [&](int c) { return int(std::int64_t(c) & ~(size - 1)); };
                auto up = [&](int c) {
                    // Rounding up near INT32_MAX can pass the int range, hence the 64-bit sum and
                    // the cap.
                    return int(std::min<std::int64_t>((std::int64_t(c) + size - 1) & ~(size - 1), INT32_MAX));
                };
                Box3i b;
                b.min = {down(s.box.min.x), down(s.box.min.y), down(s.box.min.z)};
                b.max = {up(s.box.max.x), up(s.box.max.y), up(s.box.max.z)};
                const std::uint32_t width = 1u << layer.bitsCode;
                auto conv = [&](Vec3i p) {
                    // These widths belong to bitsCode 1, 4 and 7. Both corners get the same swap,
                    // so min and max still match axis by axis.
                    if (width == 2 || width == 16 || width == 128) std::swap(p.y, p.z);
                    return ScaleVoxelPosForWidth(p, width);
                };
                b.min = conv(b.min);
                b.max = conv(b.max);
                return layer.ReadBtIteratorAabb(j, b, false);
            }();
            Group g;
            bool have = false;
            for (; it.IsValid(); it.Next()) {
                const Vec3i p = it.GetBtPos();
                const Vec3i key = PairOf(p);
                // A change of key closes the record. This counts on the iterator giving the bts of
                // one key in a row; a key that came back later would start a second record. have
                // keeps the first pass from writing an empty group.
                if (have && !SameVec(key, g.key)) {
                    r |= WritePackedRecord(g);
                    // A fresh Group also clears mask and values, which would otherwise carry
                    // children over into the next record.
                    g = Group();
                }
                have = true;
                g.key = key;
                const int c = ChildIndexOf(p);
                g.value[c] = it.GetValue();
                if (g.value[c]) g.values = true;
                // A shared block costs four bytes for its index instead of kBlockBytes for a copy.
                if (layer.paramA != 0 && it.InSharedStore()) {
                    g.mask |= std::uint16_t(1u << (2 * c));
                    g.index[c] = it.GetBlockIndex();
                } else {
                    g.mask |= std::uint16_t(2u << (2 * c));
                    // Copied, because the record is written only after the iterator has moved on.
                    std::memcpy(g.data[c].data(), it.GetReadData(), kBlockBytes);
                }
            }
            // The last group has no following key to push it out.
            if (have) r |= WritePackedRecord(g);
        }
        const std::uint32_t end = kq::kEndLod;
        return r | x.Write(&end, 4);
    }

    int WriteLayer(std::uint32_t i) {
        Layer* layer = m.GetLayer(std::int32_t(i));
        // Empty slots and layers with paramB 0 leave no trace in the file, and that is not an
        // error.
        if (!layer || layer->paramB == 0) return 0;
        // Ends the open block, so with an encoding on each layer starts a new one.
        int r = x.FlushPending();
        LegacyLog().PutText("Writing layer '").PutText(layer->name.empty() ? "?" : layer->name.c_str()).PutText("'\n");
        r |= Name(kq::kLayerFirst, kq::kLayerSecond);
        r |= x.Pair<float>(2, 1.0f) | x.Pair<std::uint32_t>(3, 1);
        // The name is stored by length, without a terminator, in one record with its tag; an
        // unnamed layer has no such record.
        if (!layer->name.empty()) {
            const std::uint32_t five = 5, len = std::uint32_t(layer->name.size());
            r |= x.WritePart(&five, 4) | x.WritePart(&len, 4);
            r |= x.Write(layer->name.data(), layer->name.size());
        }
        r |= x.Pair<std::uint32_t>(6, layer->paramA) | x.Pair<std::uint32_t>(7, layer->paramB) |
             x.Pair<std::uint32_t>(8, layer->GetKind()) | x.Pair<std::uint32_t>(9, layer->bitsCode) |
             x.Pair<std::uint32_t>(10, 3);
        if (layer->paramB != 1 && layer->paramB != 2) {
            // LODs outside this range keep their section but lose their bts. With firstLodWithData
            // 1, lastLodWithData -1 and 4 LODs the range is 1 to 3, so LOD 0 is written without
            // data.
            const std::int64_t first = std::max(s.firstLodWithData, 0);
            const std::int64_t last = s.lastLodWithData < 0 ? std::int64_t(layer->GetLodCount()) - 1 : s.lastLodWithData;
            for (std::uint32_t j = 0; j < layer->GetLodCount(); ++j)
                r |= WriteLod(*layer, j, std::int64_t(j) >= first && std::int64_t(j) <= last);
        }
        const std::uint32_t end = kq::kEndLayer;
        return r | x.Write(&end, 4);
    }
};

} // namespace

// Returns 0 once the new file has taken the target's name, and non-zero otherwise. A null given
// means default settings.
int KqIEKqExportVScene(LayerManager& m, const std::string& target, const ExportSettings* given) {
    const ExportSettings settings = given ? *given : ExportSettings();
    if (target.empty() || target.size() > 1022) {
        LegacyError("ERROR: invalid target path for the voxel scene file");
        return -1;
    }
    // Each save writes a file of its own: two saves of one target never share one.
    std::string temp = target + "~";
    auto& log = LegacyLog();
    std::unique_ptr<FileSystem::FileReplacement> file;
    // Replaces temp with the name really used; if no file could be made, the messages below may
    // still show the "~" name.
    FILE* f = CreateSaveFile(target, file, temp);
    YQ_LOG_INFO("Saving to \"{}\", will rename to \"{}\" when done", temp, target);
    log.PutColor(6).PutText("Saving to \"").PutText(temp.c_str()).PutText("\", will rename to \"");
    log.PutText(target.c_str()).PutText("\" when done.\n").PutColor(7);
    if (!f) {
        LegacyError("ERROR: failed to open file '" + temp + "' for writing vman header!");
        return -1;
    }
    KqEncExporter x(f, settings);
    KqEncVSceneExporter w{m, x, settings};
    const std::string layman = "ERROR: failed to write layman to '" + temp + "'!";
    // A failed step removes its own file and never touches the target.
    const auto fail = [&](int r) {
        // The stream is closed before file is reset, so nothing writes to the temporary file once
        // it is gone.
        x.Close();
        file.reset(); // the temporary goes
        LegacyError("ERROR: saving '" + target + "' failed; the previous file is unchanged.");
        YQ_LOG_ERROR("Saving \"{}\" failed; the previous file is unchanged", target);
        return r;
    };
    int r = w.WriteSectionHeaders();
    if (r != 0) {
        LegacyError("ERROR: Failed to write vman header to '" + temp + "'!");
        return fail(r);
    }
    if ((r = w.WriteVMan()) != 0) {
        LegacyError("ERROR: Failed to write vman to '" + temp + "'!");
        return fail(r);
    }
    if ((r = w.Name(kq::kLayerManFirst, kq::kLayerManSecond) | x.Pair<float>(1, 1.0f)) != 0) {
        LegacyError("Error: Failed to write layman header to file!");
        LegacyError(layman);
        return fail(r);
    }
    // Stops at the first layer that fails, and the end mark below is then left out.
    for (std::uint32_t i = 0; r == 0 && i < m.GetLayerSlotCount(); ++i) r = w.WriteLayer(i);
    if (r == 0) {
        const std::uint32_t end = kq::kEndLayerMan;
        r = x.Write(&end, 4);
    }
    if (r != 0) {
        LegacyError("Error: Failed to write layman data to file!");
        LegacyError(layman);
        return fail(r);
    }
    // Flushes the last block, so the footer follows as plain bytes at the very end.
    r = x.StartEncoding(0);
    if (r == 0) {
        const std::uint32_t fil = kq::kEndScene;
        if ((r = x.Write(&fil, 4)) != 0) LegacyError("Error: Failed to write file footer to file!");
    }
    // Has to come before Commit, and its result counts as much as r: a full disk may show up only
    // in the flush or sync done here.
    const int closed = x.Close();
    if (r != 0 || closed != 0) {
        LegacyError(layman);
        return fail(r != 0 ? r : closed);
    }
    // Opened only to learn whether the message applies; nothing is removed here.
    if (FILE* previous = std::fopen(target.c_str(), "rb")) {
        std::fclose(previous);
        // The rename below replaces it in one step.
        log.PutColor(6).PutText("Removing previous \"").PutText(target.c_str()).PutText("\".\n").PutColor(7);
    }
    YQ_LOG_INFO("Renaming \"{}\" to \"{}\"", temp, target);
    log.PutColor(6).PutText("Renaming \"").PutText(temp.c_str()).PutText("\" to \"").PutText(target.c_str());
    log.PutText("\".\n").PutColor(7);
    // rename() replaces the target atomically: a failed save never loses the old file.
    if (!file->Commit()) {
        LegacyError("ERROR: failed to rename '" + temp + "' to '" + target + "'!");
        return fail(1);
    }
    // Comes after the rename, since it is the changed name that has to reach the disk. A failure
    // only warns, and the save still returns 0.
    if (!SyncFolder(FolderOf(target))) {
        // The new file is in place; only its name may not survive a power cut.
        YQ_LOG_WARN("Saved \"{}\", but its folder could not be flushed to the disk", target);
    }
    return 0;
}

} // namespace yq::database
