// Writing volume-video files: RAtom states blocks with the states' data, and the
// close step that writes the file header and the timelines blocks, at the start or at
// the end of the file.
//
// Timelines at the start need room in front of the data already written. Moving the
// data up in place would leave a broken file behind any failure, so the close step
// writes header and timelines to a temporary file beside the original, copies the
// data behind them and renames the result over the original.
#include "Database/Private/ImportExport/LzmaCodec.h"
#include "kqRendScene/VolumeVideoLog.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TFmt.h"

#include <zstd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Coder = _PrecompiledRAtomManag;

namespace {

// Data are copied through a 4 MiB buffer, so memory use stays fixed however large the file is.
constexpr std::int64_t kMovePiece = 4194304;
// The loop reports once more than 128 MiB have been copied since the last report. With 4 MiB
// pieces, 32 pieces are exactly 128 MiB and do not pass the test, so a line appears after every
// 33rd piece, at 132 MiB.
constexpr std::int64_t kMoveReportBytes = 134217728;

// An empty total counts as finished and gives 100, which also avoids a division by zero.
const char* Percent(std::int64_t done, std::int64_t total) {
    return TFmt::Double(total > 0 ? 100.0 * double(done) / double(total) : 100.0, 1, false);
}

// The copy buffer comes from malloc, so unique_ptr must release it with free and not with its
// default delete.
struct FreeBuffer {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

} // namespace

// ---------------------------------------------------------------- states blocks

std::int32_t Coder::EncodeInto(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::int64_t size,
                               DataEncoding encoding) {
    // Replaces the content of out with the encoded form of data, so one vector can be reused for
    // many calls. The result is 0 or -1, and after -1 the content of out must not be used.
    switch (encoding) {
    case DATA_ENCODING_RAW: out.assign(data, data + size); return 0;
    case DATA_ENCODING_LZMA: return yq::database::LzmaEncodeBlock(data, std::size_t(size), out) ? 0 : -1;
    case DATA_ENCODING_ZSTD: {
        // The compression context is created on first use and then kept in the member, so later
        // states do not pay for setting it up again.
        if (!zstdCompress) {
            zstdCompress.reset(ZSTD_createCCtx());
            if (!zstdCompress) return -1;
        }
        // Zstd needs the worst-case size up front to be sure the result fits. The vector is cut
        // back to the real size afterwards, because callers take out.size() as the stored size.
        out.resize(ZSTD_compressBound(std::size_t(size)));
        const std::size_t r = ZSTD_compressCCtx(zstdCompress.get(), out.data(), out.size(), data, std::size_t(size), 3);
        if (ZSTD_isError(r)) return -1;
        out.resize(r);
        return 0;
    }
    }
    // An encoding without a case above ends here as a failure.
    return -1;
}

// Builds one block in memory from n pairs of timeline index and state index, then writes it behind
// the existing data. Each entry is a fixed header followed by the state's encoded tsegm bytes and
// then its geom bytes, either of which may be absent. The states in memory also learn where their
// data lie, which the timelines blocks need later. Returns 0, or -1 for a bad argument, an unknown
// state, a failed encoding, lack of memory or a failed write.
std::int32_t Coder::WriteRAtomStatesBlock(std::int32_t record, const std::int32_t (*states)[2], std::int32_t n,
                                          DataEncoding encoding) {
    // Blocks are accepted only while writingState is 0. Once _WriteFileRAtomTimelines has set it
    // to 2, a further block is refused.
    if (record < 0 || std::size_t(record) >= files.size() || n < 0) return -1;
    _FileRec& f = files[std::size_t(record)];
    if (!f.file || !f.IsWriting() || f.writingState != 0) return -1;
    std::int64_t end = f.GetFileSize(true);
    if (end < 0) return -1;
    // Files whose timelines go to the end (or nowhere) start with the header; the
    // close step rewrites it.
    if (end == 0 && f.mode != STREAMING_WRITE_AT_START) {
        YQVVFileHeader h;
        h.timingMode = f.timingMode;
        h.framePeriod = std::uint32_t(f.framePeriod);
        h.placement = f.mode;
        if (f.Write(&h, sizeof h) != sizeof h) return -1;
        end = sizeof h;
    }
    // The plain and encoded vectors live outside the loop so that their memory is reused from
    // state to state.
    std::vector<std::uint8_t> payload, plain, encoded;
    try {
        for (std::int32_t i = 0; i < n; ++i) {
            _RAtomTimeline* t = timelineMan.Get(states[i][0]);
            _RAtomStateRec* st = GetState(states[i][0], states[i][1]);
            if (!t || !st) return -1;
            YQVVStateEntryHeader e;
            e.timeline.pos = t->pos;
            e.timeline.pos.spare = 0; // a reserved byte read from another file is not passed on
            e.timeline.pos.entityId = 0;
            e.timeline.stateCount = std::uint32_t(t->stateCount);
            // The entry's place is kept as an offset and not as a pointer, because the inserts
            // below can reallocate payload. The header is copied in last, when the stored sizes
            // and encodings are known.
            const std::size_t entryAt = payload.size();
            payload.resize(entryAt + sizeof e);
            // The state's data follow its entry header.
            const std::uint64_t dataOffset = std::uint64_t(end) + sizeof(YQVVBlockHeader) + payload.size();
            // A part with decodedSize 0 adds no bytes, and its header goes out as it is. A part
            // that claims a size but has no chain behind it fails the whole call.
            if (st->tsegm.h.decodedSize > 0) {
                plain.assign(std::size_t(st->tsegm.h.decodedSize), 0);
                if (st->tsegm.SerializeTo(*pool, plain.data(), nullptr) != 0 || !st->tsegm.head) return -1;
                if (EncodeInto(encoded, plain.data(), std::int64_t(plain.size()), encoding) != 0) return -1;
                // Only the low four bits name the encoding; the high four are kept. For example,
                // 0x21 with an encoding value of 2 becomes 0x22. The geom part below follows the
                // same rule.
                st->tsegm.h.encoding = std::uint8_t((st->tsegm.h.encoding & 0xF0) | encoding);
                st->tsegm.h.storedSize = std::int32_t(encoded.size());
                payload.insert(payload.end(), encoded.begin(), encoded.end());
            }
            if (st->geom.decodedSize > 0) {
                plain.assign(std::size_t(st->geom.decodedSize), 0);
                if (st->geom.CopyTo(*pool, plain.data()) != 0 || !st->geom.head) return -1;
                if (EncodeInto(encoded, plain.data(), std::int64_t(plain.size()), encoding) != 0) return -1;
                st->geom.h.encoding = std::uint8_t((st->geom.h.encoding & 0xF0) | encoding);
                st->geom.h.storedSize = std::int32_t(encoded.size());
                payload.insert(payload.end(), encoded.begin(), encoded.end());
            }
            // The state remembers its position in this file and which record holds it. In the
            // at-start mode this position still counts from the start of the data, and
            // WriteTimelinesAtStart adds the shift once the file has been replaced.
            st->dataOffset = dataOffset;
            st->sourceFile = std::uint8_t(record);
            e.state.start = st->start;
            e.state.end = st->end;
            // With the timelines at the start the data move up when the file closes:
            // the entry says "unknown" and the timelines carry the final offset.
            e.state.dataOffset = f.mode == STREAMING_WRITE_AT_START ? ~std::uint64_t(0) : dataOffset;
            e.state.tsegm = st->tsegm.h;
            e.state.geom = st->geom.h;
            e.state.geomDecodedSize = st->geom.decodedSize;
            std::memcpy(payload.data() + entryAt, &e, sizeof e);
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    YQVVBlockHeader h;
    h.kind = BLOCK_RATOM_STATES;
    h.size = payload.size();
    h.count = std::uint32_t(n);
    if (f.Write(&h, sizeof h) != sizeof h || f.Write(payload.data(), payload.size()) != payload.size()) {
        vvlog::Error("_PrecompiledRAtomManag::WriteRAtomStatesBlock: Failed to write RAtom states block to file \"",
                     f.path, "\".\n");
        return -1;
    }
    // The counters move only after both header and payload are written, so a failed block is not
    // counted.
    ++f.stats.blocksWritten;
    ++f.stats.statesBlocksWritten;
    f.stats.statesWritten += std::uint64_t(n);
    return 0;
}

// ---------------------------------------------------------------- timelines

std::int32_t Coder::_WriteFileRAtomTimelinesBlockRAtomStates(std::int32_t record, std::int32_t blockNumber,
                                                             const std::int32_t* slots, std::int32_t n,
                                                             std::int64_t shift) {
    // Writes the state records of the given timelines one after another, in the order of slots. No
    // separator stands between timelines, so this order must match the timeline records written
    // just before, whose stateCount tells where each run ends.
    _FileRec& f = files[std::size_t(record)];
    const bool isStatic = (f.flags & 2u) != 0;
    // Records are collected on the stack and written up to 256 at a time. A timeline with 600
    // states takes three writes, of 256, 256 and 88 records, and one without states takes none.
    YQVVStateRecord run[256];
    for (std::int32_t i = 0; i < n; ++i) {
        const _RAtomTimeline& t = timelineMan.slots[std::size_t(slots[i])];
        for (std::int32_t first = 0; first < t.stateCount; first += 256) {
            const std::int32_t k = std::min(256, t.stateCount - first);
            for (std::int32_t j = 0; j < k; ++j) {
                const _RAtomStateRec& s = t.states[std::size_t(first + j)];
                YQVVStateRecord& r = run[j];
                // In a static file the states' own times are replaced by one fixed range, 0 to
                // kYQVVStaticEnd.
                r.start = isStatic ? 0 : s.start;
                r.end = isStatic ? kYQVVStaticEnd : s.end;
                // The shift is the distance the data will move when the file closes: the room in
                // front for timelines at the start, and 0 for timelines at the end.
                r.dataOffset = s.dataOffset + std::uint64_t(shift);
                r.tsegm = s.tsegm.h;
                r.geom = s.geom.h;
                r.geomDecodedSize = s.geom.decodedSize;
            }
            const std::size_t bytes = sizeof(YQVVStateRecord) * std::size_t(k);
            if (f.Write(run, bytes) != bytes) {
                vvlog::Error("_PrecompiledRAtomManag::_WriteFileRAtomTimelinesBlockRAtomStates: Failed to write ", k,
                             " timeline #", slots[i], "'s RAtom state records #", first, "..", first + k - 1,
                             " in file block #", blockNumber, ".\n");
                return -1;
            }
            f.stats.stateRecordsWritten += std::uint64_t(k);
        }
    }
    return 0;
}

// Writes one timelines block: block header, timeline records, then the state records. The cursor
// is advanced past the slots looked at, so repeated calls walk the whole table. Returns the number
// of timelines written, 0 when no used slot is left, or -1 on failure, which lets callers loop
// until the result is no longer positive.
std::int32_t Coder::_WriteFileRAtomTimelinesBlock(std::int32_t record, std::int32_t blockNumber, std::int32_t& cursor,
                                                  std::int64_t shift) {
    std::int32_t slots[kYQVVTimelinesPerBlock];
    std::int32_t n = 0;
    while (cursor < timelineMan.end && n < std::int32_t(kYQVVTimelinesPerBlock)) {
        // Unused slots are passed over without taking a place in the block, so a table with gaps
        // still gives full blocks.
        if (timelineMan.IsUsed(cursor)) slots[n++] = cursor;
        ++cursor;
    }
    // No block is written when nothing is left, so an empty table produces no timelines block.
    if (n == 0) return 0;
    // Header and timeline records are put into one buffer and go out in a single write.
    std::vector<std::uint8_t> bytes(sizeof(YQVVBlockHeader) + sizeof(YQVVTimelineRecord) * std::size_t(n));
    YQVVBlockHeader h;
    h.kind = BLOCK_TIMELINES;
    // The size is stored as all ones and not as a byte count; h.count and the stateCount fields
    // describe the extent of the block.
    h.size = ~std::uint64_t(0);
    h.count = std::uint32_t(n);
    std::memcpy(bytes.data(), &h, sizeof h);
    for (std::int32_t i = 0; i < n; ++i) {
        const _RAtomTimeline& t = timelineMan.slots[std::size_t(slots[i])];
        YQVVTimelineRecord r;
        r.pos = t.pos;
        r.pos.spare = 0;
        r.pos.entityId = 0;
        r.stateCount = std::uint32_t(t.stateCount);
        std::memcpy(bytes.data() + sizeof h + sizeof r * std::size_t(i), &r, sizeof r);
    }
    _FileRec& f = files[std::size_t(record)];
    if (f.Write(bytes.data(), bytes.size()) != bytes.size()) {
        vvlog::Error("_PrecompiledRAtomManag::_WriteFileRAtomTimelinesBlock: Failed to write timeline records in file "
                     "block #",
                     blockNumber, ".\n");
        return -1;
    }
    if (_WriteFileRAtomTimelinesBlockRAtomStates(record, blockNumber, slots, n, shift) != 0) return -1;
    ++f.stats.timelinesBlocksWritten;
    ++f.stats.blocksWritten;
    return n;
}

// Builds the complete new file beside the old one and swaps it in by rename. The order is header,
// timelines, old data, flush, rename, and only then the offsets in memory. Until the rename every
// failure goes through the fail lambda, which gives the record its original handle back.
std::int32_t Coder::WriteTimelinesAtStart(_FileRec& f, const YQVVFileHeader& header, bool close) {
    // The index is the distance from the start of files, so f must be an element of that vector.
    const std::int32_t record = std::int32_t(&f - files.data());
    std::int64_t used = 0, states = 0;
    for (std::int32_t i = 0; i < timelineMan.end; ++i)
        if (const _RAtomTimeline* t = timelineMan.Get(i)) {
            ++used;
            states += t->stateCount;
        }
    // The exact size of header and timelines must be known before writing, since it is the shift
    // added to every data offset. It counts 20 bytes per timeline, 20 per block header with 512
    // timelines to a block, and 52 per state. For 600 timelines with 1000 states that is 12000 +
    // 40 + 52000 = 64040 bytes plus the file header.
    const std::int64_t room = std::int64_t(sizeof(YQVVFileHeader)) + 20 * used + 20 * ((used + 511) / 512) + 52 * states;
    const std::int64_t size = f.GetFileSize(true);
    // A name of its own beside the file: an existing file (or link) of any name there
    // is never opened or overwritten.
    std::string tempPath = std::string(f.path) + ".tmp.XXXXXX";
    std::unique_ptr<std::FILE, _FileRec::FileCloser> temp;
    // The temporary file has to be in the same directory as the original, because rename cannot
    // move a file between file systems.
    if (const int fd = ::mkstemp(tempPath.data()); fd >= 0) {
        temp.reset(::fdopen(fd, "w+b"));
        if (!temp) {
            ::close(fd);
            std::remove(tempPath.c_str());
        }
    }
    std::unique_ptr<std::uint8_t, FreeBuffer> buffer(static_cast<std::uint8_t*>(std::malloc(std::size_t(kMovePiece))));
    // Common exit for failures: closes the temporary file, hands the original back to the record
    // if it was taken, deletes the temporary file and closes the record when the caller asked for
    // that. Passing nullptr means that f.file was never moved and stays as it is.
    auto fail = [&](std::unique_ptr<std::FILE, _FileRec::FileCloser> original) {
        temp.reset();
        if (original) f.file = std::move(original);
        std::remove(tempPath.c_str());
        if (close) CloseFile(record);
        return -1;
    };
    if (size < 0 || !temp || !buffer) {
        vvlog::Error("_PrecompiledRAtomManag::_WriteFileRAtomTimelines: Failed to write file header of file \"", f.path,
                     "\"\n");
        return fail(nullptr);
    }
    // The replacement keeps the original's permissions.
    struct stat originalStat {};
    // mkstemp creates the file readable and writable by its owner only, so without this step the
    // swap would narrow the access of other users.
    if (fstat(fileno(f.file.get()), &originalStat) == 0) fchmod(fileno(temp.get()), originalStat.st_mode & 07777);
    // Header and timelines go to the temporary file through the record (its
    // statistics count them); the original stays untouched until the rename.
    std::unique_ptr<std::FILE, _FileRec::FileCloser> original = std::move(f.file);
    f.file = std::move(temp);
    f.curPos = 0;
    YQVVFileHeader h = header;
    h.placement = PLACEMENT_AT_START;
    h.timelinesOffset = 0;
    if (f.Write(&h, sizeof h) != sizeof h) {
        vvlog::Error("_PrecompiledRAtomManag::_WriteFileRAtomTimelines: Failed to write file header of file \"", f.path,
                     "\"\n");
        temp = std::move(f.file);
        return fail(std::move(original));
    }
    // The cursor carries the position in the timeline table from block to block, and r ends as 0
    // when all are written or as -1 on failure.
    std::int32_t cursor = 0, block = 0, r = 0;
    while ((r = _WriteFileRAtomTimelinesBlock(record, block, cursor, room)) > 0) ++block;
    // The state records already contain offsets shifted by room. If the bytes written differ from
    // it, for example after a change to a record's size or to the block limit, each of those
    // offsets would be wrong, so the new file is given up.
    if (r < 0 || f.curPos != room) {
        temp = std::move(f.file);
        return fail(std::move(original));
    }
    // The data behind the timelines, in pieces.
    std::int64_t moved = 0, sinceReport = 0;
    // The seek does more than rewind: a stream that was last written must be flushed or
    // repositioned before it may be read, and pending output has to reach the file first.
    if (fseeko(original.get(), 0, SEEK_SET) != 0) {
        temp = std::move(f.file);
        return fail(std::move(original));
    }
    while (moved < size) {
        const std::size_t len = std::size_t(std::min(kMovePiece, size - moved));
        if (std::fread(buffer.get(), 1, len, original.get()) != len) {
            vvlog::Error("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to read ", std::int64_t(len),
                         "B from position ", moved, " in file \"", f.path, "\"!\n");
            temp = std::move(f.file);
            return fail(std::move(original));
        }
        // This read goes straight to the original stream and not through the record, so it is
        // counted by hand.
        ++f.stats.readOps;
        f.stats.bytesRead += len;
        if (f.Write(buffer.get(), len) != len) {
            vvlog::Error("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to write ", std::int64_t(len),
                         "B at position ", room + moved, " in file \"", f.path, "\", disk full?\n");
            temp = std::move(f.file);
            return fail(std::move(original));
        }
        moved += std::int64_t(len);
        sinceReport += std::int64_t(len);
        if (sinceReport > kMoveReportBytes) {
            vvlog::Line(TLogColor::Grey, "Moved ", moved, " of ", size, " bytes (", Percent(moved, size), "%).  ");
            sinceReport = 0;
        }
    }
    // The flush comes before the rename, so that a write error still held in the stream's buffer
    // shows up while the original is in place.
    if (std::fflush(f.file.get()) != 0 || std::rename(tempPath.c_str(), f.path) != 0) {
        vvlog::Error("_PrecompiledRAtomManag::_WriteFileRAtomTimelines: Failed to replace file \"", f.path,
                     "\" with the file written beside it.\n");
        temp = std::move(f.file);
        return fail(std::move(original));
    }
    vvlog::Line(TLogColor::Grey, "Moved ", moved, " of ", size, " bytes (", Percent(moved, size), "%).  ");
    original.reset(); // the record's handle now names the renamed file
    // The states in memory follow the data to their new place. This has to wait until the
    // timelines are written, since those writes add the shift themselves and would otherwise count
    // it twice, and until the rename has succeeded.
    for (std::int32_t i = 0; i < timelineMan.end; ++i)
        if (_RAtomTimeline* t = timelineMan.Get(i))
            for (_RAtomStateRec& s : t->states)
                if (s.sourceFile == std::uint8_t(record)) s.dataOffset += std::uint64_t(room);
    return 0;
}

// The close step: writes the timelines where f.mode wants them and completes the header. Returns
// the number of timelines written, 0 when there is nothing to do, or -1 on failure. With close
// set, the paths past the first two checks also close the record.
std::int32_t Coder::_WriteFileRAtomTimelines(std::int32_t record, bool close) {
    if (record < 0 || std::size_t(record) >= files.size()) return -1;
    _FileRec& f = files[std::size_t(record)];
    if (!f.file) return -1;
    // State 2 means that the timelines are already in the file, so a second call adds nothing.
    if (f.writingState == 2) {
        if (close) CloseFile(record);
        return 0;
    }
    if (f.mode == STREAMING_WRITE_INTERLEAVED) {
        vvlog::Warning("Warning: _PrecompiledRAtomManag::_WriteFileRAtomTimelines: RAtom timelines not written after "
                       "all work has been done in the PLACEMENT_INTERLEAVED mode.\n");
        if (close) CloseFile(record);
        return 0;
    }
    YQVVFileHeader header;
    header.timingMode = f.timingMode;
    header.framePeriod = std::uint32_t(f.framePeriod);
    std::int32_t written = 0;
    if (f.mode == STREAMING_WRITE_AT_START) {
        if (WriteTimelinesAtStart(f, header, close) < 0) return -1;
        // WriteTimelinesAtStart returns 0 on success and no count, so the number is taken from the
        // timeline table.
        written = timelineMan.usedCount;
    } else {
        std::int64_t end = f.GetFileSize(true);
        if (end == 0) {
            // Nothing written yet: room for the header comes first.
            if (f.Write(&header, sizeof header) != sizeof header) end = -1;
            else end = sizeof header;
        }
        if (end < 0) {
            vvlog::Error("_PrecompiledRAtomManag::_WriteFileRAtomTimelines: Failed to write file header of file \"",
                         f.path, "\"\n");
            if (close) CloseFile(record);
            return -1;
        }
        // The first timelines block starts at the present end of the data, and the header will
        // point there. With 1000 bytes in the file, timelinesOffset becomes 1000.
        const std::int64_t first = end;
        std::int32_t cursor = 0, block = 0, r = 0;
        bool failed = false;
        // The shift is 0 because data in front of the timelines stay where they are.
        while ((r = _WriteFileRAtomTimelinesBlock(record, block, cursor, 0)) != 0) {
            if (r < 0) {
                failed = true;
                break;
            }
            written += r;
            ++block;
        }
        header.placement = PLACEMENT_AT_END;
        header.timelinesOffset = std::uint64_t(first);
        _FileRec& g = files[std::size_t(record)];
        // Overwrites the provisional header at the start of the file. Both have the same size, so
        // the first block behind it is not touched.
        if (!g.Seek(0) || g.Write(&header, sizeof header) != sizeof header) {
            vvlog::Error("_PrecompiledRAtomManag::_WriteFileRAtomTimelines: Failed to write file header of file \"",
                         g.path, "\"\n");
            if (close) CloseFile(record);
            return -1;
        }
        if (failed) {
            if (close) CloseFile(record);
            return -1;
        }
    }
    _FileRec& g = files[std::size_t(record)];
    // Set only after success; it turns a repeated call into a no-op and stops
    // WriteRAtomStatesBlock from adding data behind the finished file.
    g.writingState = 2;
    if (close)
        CloseFile(record);
    else if (g.file)
        std::fflush(g.file.get());
    return written;
}
