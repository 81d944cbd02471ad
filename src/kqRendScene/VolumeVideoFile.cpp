// File records of a coder: opening files and links, the RAM copy, reading with I/O
// statistics, loading a volume-video file's blocks into the timelines, checking state
// headers, reading and decoding state data, and the coder's I/O buffer.
//
// Every count and size read from a file is checked against the bytes the file still
// holds before anything is sized from it.
#include "Core/Thread/Logging.h"
#include "Database/Private/ImportExport/LzmaCodec.h"
#include "kqRendScene/VolumeVideoLog.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kq_t/TFmt.h"

#include <zstd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

using Coder = _PrecompiledRAtomManag;

namespace {

// Process-wide, so the coders share them: on-demand loads can fail once per state, and these two
// messages are not repeated for each one.
std::atomic<bool> gSeekFailLogged{false};
std::atomic<bool> gAuxFailLogged{false};

constexpr std::int64_t kMaxDecodeRatio = 32768;

const char* Grouped(std::uint64_t v) { return TFmt::UInt64(v, 0, '0', ','); }

// Compares only the position and level, so an entityId set on a _RAtomPos plays no part in whether
// two entries share a timeline.
bool SamePosition(const YQVVPos& a, const YQVVPos& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.level == b.level;
}

} // namespace

// ---------------------------------------------------------------- file record I/O

std::size_t Coder::_FileRec::Read(void* dst, std::size_t itemSize, std::size_t n) {
    // Returns the number of whole items read, taken from the RAM copy when there is one and from
    // the stream otherwise. A record with neither, such as a link, yields 0. An empty request
    // returns before it touches the statistics or the position.
    if (itemSize == 0 || n == 0) return 0;
    std::size_t got = 0;
    if (mode == STREAMING_READ_FILE && ramSize > 0) {
        auto* out = static_cast<std::uint8_t*>(dst);
        // A negative position is treated as the end of the copy, so the loop below copies nothing.
        std::uint64_t pos = curPos < 0 ? ramSize : std::uint64_t(curPos);
        // An item that would cross the end of the copy is not started: with 100 bytes, position 90
        // and 20-byte items, nothing is copied and the position stays at 90. Callers that must
        // tell a cut-off tail from a clean end therefore read with an item size of 1.
        for (; got < n && pos + itemSize <= ramSize; ++got) {
            std::size_t left = itemSize;
            while (left > 0) {
                // An item may straddle two RAM blocks, so it is copied in pieces, each ending at
                // the block's edge or at the end of the item.
                const std::size_t block = std::size_t(pos / kRamBlock), at = std::size_t(pos % kRamBlock);
                const std::size_t take = std::min(left, kRamBlock - at);
                std::memcpy(out, ramBlocks[block].get() + at, take);
                out += take;
                pos += take;
                left -= take;
            }
        }
    } else if (file) {
        got = std::fread(dst, itemSize, n, file.get());
    }
    ++stats.readOps;
    stats.bytesRead += got * itemSize;
    stats.bytesFailedRead += (n - got) * itemSize;
    // The position is tracked here rather than asked from the stream, because the RAM copy has no
    // stream position and Remaining needs one in both cases.
    prevPos = curPos;
    curPos += std::int64_t(got * itemSize);
    // A partial item moved the file further than the whole items read.
    if (got < n && file && ramSize == 0) {
        const std::int64_t real = ftello(file.get());
        if (real >= 0) curPos = real;
    }
    return got;
}

// Writes at the stream's current position and returns the bytes accepted, which may be fewer than
// asked. The shortfall goes to the failed-bytes counter, and the position moves only by what was
// written.
std::size_t Coder::_FileRec::Write(const void* src, std::size_t bytes) {
    if (!file || bytes == 0) return 0;
    const std::size_t put = std::fwrite(src, 1, bytes, file.get());
    ++stats.writeOps;
    stats.bytesWritten += put;
    stats.bytesFailedWrite += bytes - put;
    prevPos = curPos;
    curPos += std::int64_t(put);
    return put;
}

// Moves the stream, when one is open, along with the tracked position, even if reads come from the
// RAM copy. The position changes only after the stream has moved, so a failed seek leaves it as it
// was. No upper bound is checked here; past the end, Remaining reports 0.
bool Coder::_FileRec::Seek(std::int64_t offset) {
    if (offset < 0) return false;
    if (file && fseeko(file.get(), off_t(offset), SEEK_SET) != 0) return false;
    // A record with neither a stream nor a RAM copy has nothing to position, so the seek is
    // refused.
    if (!file && ramSize == 0) return false;
    prevPos = curPos;
    curPos = offset;
    return true;
}

// Finds the size by seeking to the end and leaves the position there, so a caller that wants to go
// on reading must seek back, as MakeRAMCopy does. Returns -1 without an open stream. A failed
// flush is logged, but the size is still determined.
std::int64_t Coder::_FileRec::GetFileSize(bool flush) {
    if (!file) return -1;
    if (flush && std::fflush(file.get()) != 0)
        vvlog::Error("Error: _PrecompiledRAtomManag::_FileRec::GetFileSize: Failed to flush file being written.\n");
    if (fseeko(file.get(), 0, SEEK_END) != 0) return -1;
    const std::int64_t size = ftello(file.get());
    if (size < 0) return -1;
    prevPos = curPos;
    curPos = size;
    return size;
}

// Bytes between the position and the end of the file, used to check sizes found in the file before
// memory is sized from them. An unknown size gives 0, so such checks refuse instead of trusting
// the file.
std::int64_t Coder::_FileRec::Remaining() {
    std::int64_t size = -1;
    // The RAM copy comes first, since it is what Read serves from once ramSize is set.
    if (mode == STREAMING_READ_FILE && ramSize > 0) {
        size = std::int64_t(ramSize);
    } else if (mode == STREAMING_READ_FILE && knownSize >= 0) {
        size = knownSize; // a file being read does not change under its reader
    } else if (file) {
        struct stat st {};
        if (fstat(fileno(file.get()), &st) == 0) size = std::int64_t(st.st_size);
    }
    // Clamped at 0: a position of 120 in a 100-byte file gives 0 and not -20, which a caller
    // casting to unsigned would see as a huge number.
    return size < 0 || curPos >= size ? 0 : size - curPos;
}

// Setting ramSize to 0 is what switches Read and Remaining back to the file. shrink_to_fit asks
// for the block pointer array to be given back too, as clear alone keeps its capacity.
void Coder::_FileRec::FreeRAMCopy() {
    ramBlocks.clear();
    ramBlocks.shrink_to_fit();
    ramSize = 0;
}

// Reads the whole file into blocks of kRamBlock bytes. ramSize is set only after the last block is
// in, so a partly filled copy is not used by Read. Returns 0 on success and -1 otherwise, with the
// blocks freed.
std::int32_t Coder::_FileRec::MakeRAMCopy() {
    vvlog::Line(TLogColor::Grey, "Going to make a file RAM copy..\n");
    FreeRAMCopy();
    if (!file) {
        vvlog::Error("Error: _PrecompiledRAtomManag::_FileRec::MakeRAMCopy: Trying to load file to RAM but the file "
                     "isn't open.\n");
        return -1;
    }
    const std::int64_t size = GetFileSize(false);
    if (size <= 0) {
        vvlog::Error("Error: _PrecompiledRAtomManag::_FileRec::MakeRAMCopy: File seems to be empty or an error "
                     "occured before reading it's content.\n");
        return -1;
    }
    if (fseeko(file.get(), 0, SEEK_SET) != 0) return -1;
    // Rounded up so that the tail gets a block of its own: a file of kRamBlock + 1 bytes needs two
    // blocks, the second holding one byte.
    const std::int64_t blocks = (size + std::int64_t(kRamBlock) - 1) / std::int64_t(kRamBlock);
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::int64_t at = b * std::int64_t(kRamBlock);
        const std::size_t len = std::size_t(std::min<std::int64_t>(std::int64_t(kRamBlock), size - at));
        try {
            // The pointer array grows before the block is allocated, so the push_back at the end
            // of the loop needs no new memory and cannot throw with a filled block in hand.
            if (ramBlocks.size() == ramBlocks.capacity())
                ramBlocks.reserve(std::size_t(RoundUpCapacity(std::int64_t(ramBlocks.size()) + 1)));
        } catch (const std::bad_alloc&) {
            vvlog::Error("Error: _PrecompiledRAtomManag::_FileRec::MakeRAMCopy: Failed to resize file RAM copy array "
                         "before allocating block #",
                         b, " (at ", at, "B).\n");
            FreeRAMCopy();
            return -1;
        }
        // The allocation is rounded up to a multiple of 8, so a 13-byte tail gets 16 bytes; only
        // len bytes are filled, and ramSize keeps Read from going beyond them. The nothrow form
        // turns a lack of memory into the null checked next.
        std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[(len + 7) / 8 * 8]);
        if (!block) {
            vvlog::Error("Error: _PrecompiledRAtomManag::_FileRec::MakeRAMCopy: Failed to allocate block #", b, " (at ",
                         at, "B) for file RAM copy.\n");
            FreeRAMCopy();
            return -1;
        }
        if (std::fread(block.get(), 1, len, file.get()) != len) {
            vvlog::Error("Error: _PrecompiledRAtomManag::_FileRec::MakeRAMCopy: Failed to read file to file RAM copy "
                         "block #",
                         b, " (at ", at, "B).\n");
            FreeRAMCopy();
            fseeko(file.get(), 0, SEEK_SET);
            return -1;
        }
        ramBlocks.push_back(std::move(block)); // room reserved above
    }
    ramSize = std::uint64_t(size);
    vvlog::Line(TLogColor::Grey, "Successfully read ", size, " bytes to file RAM copy.\n");
    // The size query and the block reads left the stream at the end. The stream and the tracked
    // position go back to 0 together, so the next Read starts with the file header.
    fseeko(file.get(), 0, SEEK_SET);
    prevPos = curPos;
    curPos = 0;
    return 0;
}

// ---------------------------------------------------------------- opening

std::int32_t Coder::OpenFile(const char* path, std::uint32_t mode, std::uint32_t flags, std::uint8_t tag) {
    // Modes 1 to 3 count as writing, and the one other mode accepted is STREAMING_READ_FILE. On
    // success the result is the record's index in files, by which the other methods name it; on
    // failure it is -1.
    const bool writing = mode >= 1 && mode <= 3;
    vvlog::Line(TLogColor::LightGreen, "Going to open file \"", path ? path : "", "\" for streaming (",
                writing ? "writing" : "reading", ").\n");
    if (!writing && mode != STREAMING_READ_FILE) {
        vvlog::Error("_PrecompiledRAtomManag::OpenFile: Invalid streaming mode specified.\n");
        return -1;
    }
    if ((flags & 1u) && !writing) {
        vvlog::Error("_PrecompiledRAtomManag::OpenFile: Can't rewrite file if not writing to file.\n");
        return -1;
    }
    // A path that does not fit the record is refused rather than cut to another name.
    if (!path || std::strlen(path) >= _FileRec::kPathCapacity) {
        vvlog::Error("_PrecompiledRAtomManag::OpenFile: File path is missing or longer than 511 characters.\n");
        return -1;
    }
    try {
        // Growing the vector moves the records, so a _FileRec reference must not be held across an
        // open. Capacity is taken in steps: an empty vector asks RoundUpCapacity for at least 3
        // records.
        if (files.size() == files.capacity())
            files.reserve(std::size_t(RoundUpCapacity(std::max<std::int64_t>(std::int64_t(files.capacity()), 2) + 1)));
        files.emplace_back();
    } catch (const std::bad_alloc&) {
        vvlog::Error("_PrecompiledRAtomManag::OpenFile: Failed to create file record.\n");
        return -1;
    }
    const std::int32_t index = std::int32_t(files.size()) - 1;
    _FileRec& rec = files.back();
    // Bit 0 of flags chooses between creating or emptying the file (w+b) and updating it in place
    // (r+b). r+b does not create a file, so without that bit a missing path fails to open.
    const char* how = mode == STREAMING_READ_FILE ? "rb" : (flags & 1u) ? "w+b" : "r+b";
    rec.file.reset(std::fopen(path, how));
    if (!rec.file) {
        // The record was added before the open was tried; taking it off again keeps the indices
        // free of entries for files that did not open.
        files.pop_back();
        return -1;
    }
    rec.mode = mode;
    // Keeps bits 0 and 1 and moves bit 3 down to bit 2, dropping the rest: flags 11 (binary 1011)
    // become 7, and 256 becomes 0. Code that reads rec.flags must use this packed layout, not the
    // caller's.
    rec.flags = (flags & 3u) | ((flags >> 3) & 1u) << 2;
    rec.tag = tag;
    // The terminator fits because longer paths were refused above.
    std::memcpy(rec.path, path, std::strlen(path) + 1);
    vvlog::Line(TLogColor::Grey, "Successfully opened \"", path, "\" for streaming (", writing ? "writing" : "reading",
                ").\n");
    if (mode == STREAMING_READ_FILE) {
        struct stat st {};
        // Taken once at the open, so the many Remaining calls made during loading need no fstat
        // each.
        if (fstat(fileno(rec.file.get()), &st) == 0) rec.knownSize = std::int64_t(st.st_size);
        // Bit 256 asks for a RAM copy. It is looked at only in read mode, because Read ignores a
        // copy in other modes.
        if (flags & 256u) rec.MakeRAMCopy();
    }
    return index;
}

// Adds a record that has a name but no stream, so Read yields 0 and Seek refuses on it. Unlike
// OpenFile it neither checks the mode nor refuses a long name; the name is cut to fit.
std::int32_t Coder::OpenLink(const char* name, std::uint32_t mode, std::uint32_t flags, std::uint8_t tag) {
    try {
        if (files.size() == files.capacity())
            files.reserve(std::size_t(RoundUpCapacity(std::max<std::int64_t>(std::int64_t(files.capacity()), 2) + 1)));
        files.emplace_back();
    } catch (const std::bad_alloc&) {
        vvlog::Error("_PrecompiledRAtomManag::OpenLink: Failed to create file record.\n");
        return -1;
    }
    _FileRec& rec = files.back();
    rec.mode = mode;
    // The same packing as in OpenFile without the rewrite bit: flags 11 become 6.
    rec.flags = (flags & 2u) | ((flags >> 3) & 1u) << 2;
    rec.tag = tag;
    // A null name leaves an empty path, and one position is held back for the terminator written
    // below.
    const std::size_t len = name ? std::min(std::strlen(name), _FileRec::kPathCapacity - 1) : 0;
    if (len) std::memcpy(rec.path, name, len);
    rec.path[len] = 0;
    vvlog::Line(TLogColor::Grey, "_PrecompiledRAtomManag::OpenLink: Successfully prepared for streaming in.\n");
    return std::int32_t(files.size()) - 1;
}

// Stores the values as given and ignores an index out of range. For a file whose header is still
// to be loaded, _LoadFileHeader replaces both with what it derives from the header.
void Coder::SetTiming(std::int32_t record, std::uint32_t timingMode, std::int64_t framePeriod) {
    if (record < 0 || std::size_t(record) >= files.size()) return;
    files[std::size_t(record)].timingMode = timingMode;
    files[std::size_t(record)].framePeriod = framePeriod;
}

void Coder::PrintIOStats(std::int32_t record) const {
    if (record < 0 || std::size_t(record) >= files.size()) return;
    const IOStats& s = files[std::size_t(record)].stats;
    TLogStream& log = LegacyLog();
    // Held until the method returns, so that the block of statistics comes out in one piece.
    auto lock = log.LockLine();
    log.PutColor(TLogColor::Grey);
    log.PutText("Read ops:").PutText(Grouped(s.readOps)).PutText(" Bytes read:").PutText(Grouped(s.bytesRead));
    log.PutText(" (failed:").PutText(Grouped(s.bytesFailedRead)).PutText(") Blocks read:");
    log.PutText(Grouped(s.blocksRead)).PutText("\n");
    log.PutText("Read RAtom state: Header blocks:").PutText(Grouped(s.timelinesBlocksRead));
    log.PutText(" Headers:").PutText(Grouped(s.stateRecordsRead)).PutText(" Data blocks:");
    log.PutText(Grouped(s.statesBlocksRead)).PutText(" Data:").PutText(Grouped(s.statesLoaded)).PutText("\n");
    log.PutText("Write ops:").PutText(Grouped(s.writeOps)).PutText(" Bytes written:").PutText(Grouped(s.bytesWritten));
    log.PutText(" (failed:").PutText(Grouped(s.bytesFailedWrite)).PutText(") Blocks written:");
    log.PutText(Grouped(s.blocksWritten)).PutText("\n");
    log.PutText("Write RAtom state: Header blocks:").PutText(Grouped(s.timelinesBlocksWritten));
    log.PutText(" Headers:").PutText(Grouped(s.stateRecordsWritten)).PutText(" Data blocks:");
    log.PutText(Grouped(s.statesBlocksWritten)).PutText(" Data:").PutText(Grouped(s.statesWritten)).PutText("\n");
}

// Drops the stream and the RAM copy but keeps the record, so other indices stay valid and the
// statistics can still be printed. A second close, or closing a link, returns early and prints
// nothing.
void Coder::CloseFile(std::int32_t record) {
    if (record < 0 || std::size_t(record) >= files.size()) return;
    _FileRec& f = files[std::size_t(record)];
    if (!f.file && f.ramSize == 0) return;
    f.file.reset();
    f.FreeRAMCopy();
    PrintIOStats(record);
}

// ---------------------------------------------------------------- loading

std::int32_t Coder::_LoadFileHeader(bool loadAll, int siblingMode) {
    // Loads the header of each read-mode file not handled yet, then its blocks. The first error
    // ends the pass with a negative result; files after it keep headerLoaded false and are picked
    // up by the next call.
    for (std::size_t i = 0; i < files.size(); ++i) {
        _FileRec& f = files[i];
        if (f.mode != STREAMING_READ_FILE || f.headerLoaded) continue;
        if (!f.file) return -1;
        // Set before the read, so a file with a bad header is tried once and not again on later
        // calls.
        f.headerLoaded = true;
        YQVVFileHeader h;
        // Read as single bytes so that a file shorter than the header shows up as a short count.
        if (f.Read(&h, 1, sizeof h) != sizeof h) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadFileHeader: Failed to read file header of file \"", f.path,
                         "\"\n");
            return -1;
        }
        if (std::memcmp(h.magic, "YQVV", 4) != 0) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadFileHeader: Corrupted header in file ", f.path, "\n");
            return -1;
        }
        f.placement = h.placement;
        f.timelinesOffset = std::int64_t(h.timelinesOffset);
        // Bad timing does not fail the load. Whichever of the two fields is wrong, both are
        // replaced, so mode and period stay a matching pair.
        if (h.timingMode > TIMING_US) {
            vvlog::Warning("Warning: _PrecompiledRAtomManag::_LoadFileHeader: YQVV timing mode in file seems to be "
                           "corrupted, should be one of TimingMode, but the value is ",
                           h.timingMode, ".\n");
            f.timingMode = TIMING_FRAMES;
            f.framePeriod = kYQVVDefaultFramePeriod;
        } else if (h.framePeriod == 0) {
            // Playback divides by the period.
            vvlog::Warning("Warning: _PrecompiledRAtomManag::_LoadFileHeader: YQVV frame period in file seems to be "
                           "corrupted, the value is 0; using TIMING_FRAMES with 40000.\n");
            f.timingMode = TIMING_FRAMES;
            f.framePeriod = kYQVVDefaultFramePeriod;
        } else {
            f.timingMode = h.timingMode;
            f.framePeriod = h.framePeriod;
        }
        // The blocks follow the header directly, and Read has left the position at the first of
        // them.
        const std::int32_t r = _LoadFileDataBlocks(std::int32_t(i), loadAll, siblingMode);
        if (r < 0) return r;
    }
    return 0;
}

// Walks the blocks from the current position. Returns the number of blocks passed, including
// padding and unknown kinds, or -1 when a block header or padding is broken. A timelines or states
// block that loads only in part ends the walk with a warning and the count so far, because the
// position is then inside a block.
std::int32_t Coder::_LoadFileDataBlocks(std::int32_t record, bool loadAll, int siblingMode) {
    std::int32_t taken = 0;
    for (;;) {
        _FileRec& f = files[std::size_t(record)];
        // Kept so that a states block that is to be left alone can be handed back with its header
        // unread.
        const std::int64_t blockStart = f.curPos;
        YQVVBlockHeader h;
        const std::size_t got = f.Read(&h, 1, sizeof h);
        // No bytes at all means the file ended cleanly between two blocks; a partial header means
        // it was cut off.
        if (got == 0) return taken;
        if (got < sizeof h) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to read whole block header.\n");
            return -1;
        }
        if (std::memcmp(h.magic, "BLCK", 4) != 0) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to read block header, header seems to "
                         "be corrupted.\n");
            return -1;
        }
        switch (h.kind) {
        case BLOCK_PADDING: {
            const std::int64_t after = f.curPos;
            // The comparison is unsigned and comes first, so a 64-bit size above the signed range
            // is refused before the cast below could turn it negative and send the seek backwards.
            if (h.size > std::uint64_t(f.Remaining()) || !f.Seek(after + std::int64_t(h.size))) {
                vvlog::Error("_PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to skip ", h.size,
                             " bytes of padding block at ", after, ".\n");
                return -1;
            }
            ++f.stats.blocksRead;
            break;
        }
        case BLOCK_TIMELINES: {
            // _LoadFileTimelinesBlock reads into a fixed array of this many records, so a larger
            // count must be stopped here.
            if (h.count > kYQVVTimelinesPerBlock) {
                vvlog::Error("_PrecompiledRAtomManag::_LoadFileDataBlocks: Timelines block announces ", h.count,
                             " RAtom timelines, more than 512; the file is corrupted.\n");
                return -1;
            }
            const std::int32_t n = _LoadFileTimelinesBlock(record, h.count);
            if (n < std::int32_t(h.count)) {
                vvlog::Warning("Warning: _PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to load ",
                               std::int64_t(h.count) - std::max(n, 0), " of ", h.count, " RAtom timelines.\n");
                return taken;
            }
            ++files[std::size_t(record)].stats.blocksRead;
            ++files[std::size_t(record)].stats.timelinesBlocksRead;
            break;
        }
        case BLOCK_RATOM_STATES: {
            // Without loadAll the walk ends at the first states block. The position goes back to
            // the block's header, so a later call on this record starts with this block, which is
            // not counted in the result.
            if (!loadAll) return f.Seek(blockStart) ? taken : -1;
            const std::int64_t n = _LoadFileRAtomStatesData(record, h, siblingMode);
            // The count is widened to 64 bits for the comparison, as an unsigned 32-bit count may
            // not fit a signed 32-bit value.
            if (n < std::int64_t(h.count)) {
                vvlog::Warning("Warning: _PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to load ",
                               std::int64_t(h.count) - std::max<std::int64_t>(n, 0), " of ", h.count,
                               " RAtom states.\n");
                return taken;
            }
            ++files[std::size_t(record)].stats.blocksRead;
            ++files[std::size_t(record)].stats.statesBlocksRead;
            break;
        }
        default: break; // unknown kinds: the next 20 bytes are the next block header
        }
        ++taken;
    }
}

// Decides whether a state may be inserted, given how many states would have to shift to make room.
// Appending costs nothing; with 10 states and insert position 7 the cost is 3. Without a limit,
// 1000 states in reverse order would cost 499,500 moves, and the cost grows with the square of the
// count. Call it before the insertion, since it works from the timeline as it stands.
bool Coder::TakeReorder(std::int32_t record, std::int32_t timeline, std::int32_t start) {
    _FileRec& f = files[std::size_t(record)];
    const _RAtomTimeline* t = timelineMan.Get(timeline);
    if (!t) return false;
    // Counted before the budget is computed, so the record being placed adds its own share. The
    // budget belongs to the file and runs on across blocks and timelines.
    ++f.recordsTaken;
    const std::uint64_t moves = std::uint64_t(t->stateCount - t->InsertPosition(start));
    const std::uint64_t allowed = kReorderAllowance + kReorderPerRecord * f.recordsTaken;
    if (f.reorderMoves + moves > allowed) {
        // The flag limits the message to one per file record. It does not block later states,
        // which are judged by the budget again.
        if (!f.reorderRefused)
            vvlog::Error("_PrecompiledRAtomManag::_LoadFileDataBlocks: RAtom states of file \"", f.path,
                         "\" are too far out of time order (placing them would move more than ", allowed,
                         " states); the rest of the block is not loaded.\n");
        f.reorderRefused = true;
        return false;
    }
    // Moves are charged only when granted, so a refused state uses up none of the budget.
    f.reorderMoves += moves;
    return true;
}

// The block holds its timeline records first, then the state records of those timelines in the
// same order. Returns the number of timelines completed; what was added before a failure stays in
// place. The caller must have limited count to kYQVVTimelinesPerBlock.
std::int32_t Coder::_LoadFileTimelinesBlock(std::int32_t record, std::uint32_t count) {
    YQVVTimelineRecord records[kYQVVTimelinesPerBlock];
    const std::size_t got = files[std::size_t(record)].Read(records, sizeof(YQVVTimelineRecord), count);
    std::int32_t completed = 0;
    YQVVStateRecord run[256];
    for (std::size_t i = 0; i < got; ++i) {
        _FileRec& f = files[std::size_t(record)];
        _RAtomPos pos;
        // Copies only the part of the position that the file stores; the level and entityId are
        // set separately below.
        static_cast<YQVVPos&>(pos) = records[i].pos;
        // Added as int and passed on through SetLevel, so that the sum is not formed in the narrow
        // type of the stored level. The states loader shifts levels the same way, so both kinds of
        // block lead to the same timeline.
        const int level = int(pos.level) + f.levelOffset;
        pos.SetLevel(level);
        pos.entityId = 0xFFFF;
        // The count is only believed as far as the file can hold the records.
        const std::int64_t reserve =
            std::min<std::int64_t>(records[i].stateCount, f.Remaining() / std::int64_t(sizeof(YQVVStateRecord)));
        const std::int32_t t = timelineMan.GetOrAlloc(pos, level, reserve);
        if (t < 0) return completed;
        // The full announced count drives the reading; the limit above applies to the reserved
        // room only.
        std::uint64_t left = records[i].stateCount;
        while (left > 0) {
            // Records come through the fixed buffer in runs, so the announced count needs no
            // memory of its own: 600 states are read as 256, 256 and 88.
            const std::size_t k = std::size_t(std::min<std::uint64_t>(left, 256));
            const std::size_t r = files[std::size_t(record)].Read(run, sizeof(YQVVStateRecord), k);
            files[std::size_t(record)].stats.stateRecordsRead += r;
            for (std::size_t j = 0; j < r; ++j) {
                // A state its data block brought already is checked, not added twice.
                const std::int32_t present = SortedRangeIndex::Find(*timelineMan.Get(t), run[j].start);
                if (present >= 0) {
                    // A state known already must agree with this record; a mismatch ends the
                    // block, and this timeline is not counted.
                    if (_CheckRAtomStateHeaderConsistency(timelineMan.Get(t)->states[std::size_t(present)], record,
                                                          run[j]) != 0)
                        return completed;
                    // An offset of all ones means the record does not know where the data lies,
                    // and must not wipe out a known one. The check above accepts differing offsets
                    // only if one of them is unknown, so this store can fill a gap but not
                    // redirect a state.
                    if (run[j].dataOffset != ~std::uint64_t(0))
                        timelineMan.Get(t)->states[std::size_t(present)].dataOffset = run[j].dataOffset;
                } else if (!TakeReorder(record, t, run[j].start) || AddRAtomStateHeader(record, t, run[j]) < 0) {
                    return completed;
                }
            }
            if (r < k) break;
            left -= k;
        }
        ++completed;
    }
    return completed;
}

// Each entry is a header followed directly by its texture data and then its geometry. Returns the
// number of entries loaded, or -1 at the first failure; states placed before it remain in their
// timelines.
std::int32_t Coder::_LoadFileRAtomStatesData(std::int32_t record, const YQVVBlockHeader& header, int siblingMode) {
    std::int32_t loaded = 0;
    std::int32_t timeline = -1;
    YQVVPos previous{};
    // The timelines' state counts are hints: together they reserve no more room than
    // the entries this block can hold, however many timelines it names.
    std::int64_t hintRoom = std::min<std::int64_t>(
        header.count, files[std::size_t(record)].Remaining() / std::int64_t(sizeof(YQVVStateEntryHeader)));
    for (std::uint32_t i = 0; i < header.count; ++i) {
        _FileRec& f = files[std::size_t(record)];
        YQVVStateEntryHeader e;
        if (f.Read(&e, sizeof e, 1) != 1) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadFileRAtomStatesData: Failed to read ratom state aux info.\n");
            return -1;
        }
        _RAtomPos pos;
        static_cast<YQVVPos&>(pos) = e.timeline.pos;
        const int level = int(pos.level) + f.levelOffset;
        pos.SetLevel(level);
        pos.entityId = 0xFFFF;
        // Entries of one timeline that follow each other reuse its index, so the lookup runs only
        // when the position changes. The comparison uses the shifted level, as previous is stored
        // after the shift.
        if (timeline < 0 || !SamePosition(pos, previous)) {
            // Each new timeline takes its hint out of the shared room: with room for 100 entries
            // and two timelines that both claim 80, the first reserves 80 and the second 20.
            const std::int64_t reserve = std::min<std::int64_t>(e.timeline.stateCount, hintRoom);
            hintRoom -= reserve;
            timeline = timelineMan.GetOrAlloc(pos, level, reserve);
            if (timeline < 0) return -1;
            previous = pos;
        }
        // The state may be known already from a timelines block. In that case the entry only has
        // to match it, and its data is attached to the existing state.
        std::int32_t s = SortedRangeIndex::Find(*timelineMan.Get(timeline), e.state.start);
        if (s < 0) {
            // The budget is asked first because its cost is worked out from the timeline before
            // the new state is in it.
            if (!TakeReorder(record, timeline, e.state.start)) return -1;
            s = AddRAtomStateHeader(record, timeline, e.state);
            if (s < 0) {
                vvlog::Error("_PrecompiledRAtomManag::_LoadFileRAtomStatesData: Failed to insert new ratom state.\n");
                return -1;
            }
        } else if (_CheckRAtomStateHeaderConsistency(timelineMan.Get(timeline)->states[std::size_t(s)], record,
                                                     e.state) != 0) {
            return -1;
        }
        // Must run for each entry, since it also moves the position past the entry's data to the
        // next entry header.
        if (_LoadRAtomStateTSegmData(record, timeline, s, siblingMode) != 0) return -1;
        ++loaded;
    }
    return loaded;
}

// Compares a state held in memory with the same state as described by a file record. Returns 0 if
// they agree and -1 otherwise; neither is changed.
std::int32_t Coder::_CheckRAtomStateHeaderConsistency(const _RAtomStateRec& p, std::int32_t record,
                                                      const YQVVStateRecord& r) const {
    // The four header checks run to the end before returning, so the log names each damaged part
    // and not just the first.
    bool corrupted = false;
    if (!p.tsegm.IsConsistent()) {
        vvlog::Error("_PrecompiledRAtomManag::_CheckRAtomStateHeaderConsistency: Currently present RAtom state "
                     "tsegm_data header is corrupted.\n");
        corrupted = true;
    }
    if (!p.geom.IsConsistent()) {
        vvlog::Error("_PrecompiledRAtomManag::_CheckRAtomStateHeaderConsistency: Currently present RAtom state "
                     "geom_data header is corrupted.\n");
        corrupted = true;
    }
    if (!r.tsegm.IsConsistent()) {
        vvlog::Error("_PrecompiledRAtomManag::_CheckRAtomStateHeaderConsistency: RAtom state tsegm_data header read "
                     "from file is corrupted.\n");
        corrupted = true;
    }
    if (!r.geom.IsConsistent(r.geomDecodedSize)) {
        vvlog::Error("_PrecompiledRAtomManag::_CheckRAtomStateHeaderConsistency: RAtom state geom_data header read "
                     "from file is corrupted.\n");
        corrupted = true;
    }
    if (corrupted) return -1;
    // A time of -1 stands for unknown and matches whatever the other side says: -1 and 40 agree,
    // 40 and 41 do not.
    auto same = [](std::int64_t a, std::int64_t b) { return a == -1 || b == -1 || a == b; };
    const GeomHeader& pg = p.geom.h;
    const TSegmHeader& pt = p.tsegm.h;
    // The source must match as well, so a state brought by record 0 is not accepted again from
    // record 1. Offsets are compared only when both sides know theirs.
    const bool agree = same(p.start, r.start) && same(p.end, r.end) && p.sourceFile == std::uint8_t(record) &&
                       (p.dataOffset == ~std::uint64_t(0) || r.dataOffset == ~std::uint64_t(0) ||
                        p.dataOffset == r.dataOffset) &&
                       p.geom.decodedSize == r.geomDecodedSize && pg.gelmCount == r.geom.gelmCount &&
                       pg.bytesPerGElm == r.geom.bytesPerGElm && pg.a1 == r.geom.a1 && pg.a2 == r.geom.a2 &&
                       pg.b1 == r.geom.b1 && pg.b2 == r.geom.b2 && pt.decodedSize == r.tsegm.decodedSize &&
                       pt.count == r.tsegm.count && pt.width == r.tsegm.width && pt.height == r.tsegm.height &&
                       pt.bitsPerTexel == r.tsegm.bitsPerTexel && pt.sampleFormat == r.tsegm.sampleFormat;
    if (!agree) {
        vvlog::Error("_PrecompiledRAtomManag::_CheckRAtomStateHeaderConsistency: Inconsistent RAtom state properties in "
                     "file.\n");
        return -1;
    }
    return 0;
}

// Expects the position at the start of the state's texture data, with the geometry right behind
// it. Sizes and encodings come from the state's own headers, which must be filled in before the
// call.
std::int32_t Coder::_LoadRAtomStateTSegmData(std::int32_t record, std::int32_t timeline, std::int32_t state,
                                             int siblingMode) {
    _RAtomStateRec* st = GetState(timeline, state);
    if (!st) return -1;
    // Data met a second time replaces what the state holds instead of doubling it.
    if (st->tsegm.head || st->geom.head || st->tsegm.heapBlock || st->geom.heapBlock) {
        // The headers have to survive this release, because the sizes used below are read from
        // them. dataLoaded is cleared too, so a failure later on does not leave the state marked
        // as loaded.
        st->tsegm.ReleaseAll(*pool, false);
        st->geom.ReleaseAll(*pool, false);
        st->dataLoaded = 0;
    }
    // A size of 0 means the file holds no texture bytes for this state, so the position is already
    // at the geometry.
    if (st->tsegm.h.decodedSize > 0) {
        const std::int32_t decoded = st->tsegm.h.decodedSize;
        if (_LoadDecodeData(record, st->tsegm.h.encoding & 0x0F, st->tsegm.h.storedSize, decoded) != 0) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadRAtomStateTSegmData: Failed to load RAtom state tsegm data of "
                         "size ",
                         decoded, "B total.\n");
            return -1;
        }
        // The texture data has to leave ioBuffer before the geometry is loaded, as both go through
        // that one buffer.
        if (st->tsegm.InsertFromBuffer(*pool, ioBuffer.Bytes(), decoded, false) != 0) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadRAtomStateTSegmData: Failed to insert tsegms.\n");
            return -1;
        }
    }
    // If the geometry fails, the textures inserted above are released as well, so the state ends
    // up with both parts or neither.
    if (st->geom.decodedSize > 0 && _LoadRAtomStateGChunkData(record, timeline, state, siblingMode) != 0) {
        st->tsegm.ReleaseAll(*pool, false);
        return -1;
    }
    // Set also for a state with no data, so that it counts as done; the statistics below count
    // only states that hold some.
    st->dataLoaded = 1;
    if (st->HasData()) ++files[std::size_t(record)].stats.statesLoaded;
    return 0;
}

// Loads the geometry that follows the texture data and inserts it into the state. On failure it
// cleans up its own part only; the caller releases the textures.
std::int32_t Coder::_LoadRAtomStateGChunkData(std::int32_t record, std::int32_t timeline, std::int32_t state,
                                              int siblingMode) {
    _RAtomStateRec* st = GetState(timeline, state);
    if (!st) return -1;
    const std::int32_t decoded = st->geom.decodedSize;
    if (_LoadDecodeData(record, st->geom.h.encoding & 0x0F, st->geom.h.storedSize, decoded) != 0) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadRAtomStateGChunkData: Failed to load RAtom state gchunk data of "
                     "size ",
                     decoded, "B total.\n");
        return -1;
    }
    if (st->geom.InsertFromBuffer(*pool, ioBuffer.Bytes(), decoded, false) != 0) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadRAtomStateGChunkData: Failed to insert gchunks.\n");
        return -1;
    }
    // Sibling indices are encoded on request, except for geometry that came from the file grouped
    // that way already. If the encoding fails, the inserted geometry is dropped, so no state keeps
    // geometry lacking the encoding that was asked for.
    if (siblingMode != 0 && st->geom.h.GetBlockEncoding() != GELM_SIB_RA_GROUPING &&
        EncodeRAtomSiblingIdx(timeline, state, siblingMode, EncodingSibIdxMode::ENCODE_AND_ADD_NEW, nullptr) < 0) {
        st->geom.ReleaseAll(*pool, false);
        return -1;
    }
    return 0;
}

// Reads readBytes from the current position into ioBuffer, starting at offset. bufferBytes must
// cover offset plus readBytes, as nothing here checks it.
std::int32_t Coder::_LoadData(std::int32_t record, std::int64_t bufferBytes, std::int64_t readBytes,
                              std::int64_t offset) {
    if (ioBuffer.Upsize(bufferBytes, true, __FILE__, __LINE__, 20000000) != 0) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadData: Failed to upsize file I/O helper buffer to approx ",
                     bufferBytes, "B.\n");
        YQ_LOG_CRITICAL("_PrecompiledRAtomManag::_LoadData: Failed to upsize file I/O helper buffer to approx {}B",
                        bufferBytes);
        return -1;
    }
    // Bytes() is asked for after Upsize, since growing the buffer may move it.
    if (files[std::size_t(record)].Read(ioBuffer.Bytes() + offset, 1, std::size_t(readBytes)) !=
        std::size_t(readBytes)) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadData: Failed to read data of size ", readBytes, "B total.\n");
        YQ_LOG_CRITICAL("_PrecompiledRAtomManag::_LoadData: Failed to read data of size {}B", readBytes);
        return -1;
    }
    return 0;
}

// Leaves exactly decoded bytes at the start of ioBuffer, valid until the next load reuses the
// buffer, and returns 0; -1 means the content must not be used. It reads from the current
// position, so the caller has to seek first if needed.
std::int32_t Coder::_LoadDecodeData(std::int32_t record, std::uint32_t encoding, std::int64_t stored,
                                    std::int64_t decoded) {
    if (record < 0 || std::size_t(record) >= files.size() || decoded < 0) return -1;
    _FileRec& f = files[std::size_t(record)];
    // Raw data is stored as it is, so decoded is also the number of bytes to read, and stored is
    // not consulted.
    if (encoding == DATA_ENCODING_RAW) {
        // Nothing is allocated for bytes the file does not hold.
        if (decoded > f.Remaining()) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadData: Failed to read data of size ", decoded, "B total.\n");
            return -1;
        }
        return _LoadData(record, decoded, decoded, 0);
    }
    if (encoding != DATA_ENCODING_LZMA && encoding != DATA_ENCODING_ZSTD) return -1;
    // One buffer serves both sides: decoded output at the front, encoded input from offset e. The
    // gap is at least 128 bytes and e is a multiple of 8, so 1000 decoded bytes give e = 1128. The
    // two ranges cannot overlap while decoding.
    const std::int64_t e = (decoded + 128 + 7) / 8 * 8;
    // Comes before the ratio test: with stored limited to the bytes in the file, the product there
    // stays within 64 bits for files below 2^48 bytes.
    if (stored < 0 || stored > f.Remaining()) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: Failed to read encoded data of size ", stored,
                     "B total.\n");
        return -1;
    }
    // No LZMA or zstd stream decodes to more than 32768 times its own length (a zstd
    // RLE block: 4 bytes for 128 KiB; LZMA stays well below), so a larger decoded size
    // is a lie of the header and the buffer is never grown for it.
    if (decoded > stored * kMaxDecodeRatio) {
        if (encoding == DATA_ENCODING_LZMA)
            vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: Failed to decode LZMA encoded file data.\n");
        else
            vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: Failed to decode ZSTD encoded file data.\n");
        return -1;
    }
    if (ioBuffer.Upsize(e + stored, true, __FILE__, __LINE__, 20000000) != 0) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: Failed to upsize file I/O helper buffer for dec+enc data "
                     "to approx ",
                     e + stored, "B.\n");
        return -1;
    }
    // Fetched after the buffer has grown, because a pointer taken earlier could refer to the old
    // memory.
    std::uint8_t* buf = ioBuffer.Bytes();
    if (f.Read(buf + e, 1, std::size_t(stored)) != std::size_t(stored)) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: Failed to read encoded data of size ", stored,
                     "B total.\n");
        return -1;
    }
    if (encoding == DATA_ENCODING_LZMA) {
        // Properties alone are a stream that decodes to nothing.
        const std::int64_t out =
            stored == 5 ? 0 : yq::database::LzmaDecodeBlock(buf + e, std::size_t(stored), buf, std::size_t(decoded));
        if (out < 0) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: Failed to decode LZMA encoded file data.\n");
            return -1;
        }
        // A shorter result is an error too: the rest of the range would still hold bytes from an
        // earlier load.
        if (out != decoded) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: LZMA encoded data decoding fail - data block size "
                         "mismatch.\n");
            return -1;
        }
        return 0;
    }
    // Created at the first zstd block and kept with the coder, so later blocks reuse it instead of
    // allocating a context each time.
    if (!zstdDecompress) {
        zstdDecompress.reset(ZSTD_createDCtx());
        if (!zstdDecompress) {
            vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: Failed to create one-time-allocated ZSTD "
                         "decompression context.\n");
            return -1;
        }
    }
    // The output capacity is the checked header's size, never the frame's own claim.
    const std::size_t out =
        ZSTD_decompressDCtx(zstdDecompress.get(), buf, std::size_t(decoded), buf + e, std::size_t(stored));
    if (ZSTD_isError(out)) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: Failed to decode ZSTD encoded file data.\n");
        return -1;
    }
    // As with LZMA, the stream must fill the announced size exactly.
    if (std::int64_t(out) != decoded) {
        vvlog::Error("_PrecompiledRAtomManag::_LoadDecodeData: ZSTD encoded data decoding fail - data block size "
                     "mismatch.\n");
        return -1;
    }
    return 0;
}

// Fetches the data of a state whose header is already known, using the offset stored with it. With
// check set, the entry header in front of the data is read again and compared first, which catches
// an offset that leads to some other entry.
std::int32_t Coder::_SeekAndLoadRAtomStateData(std::int32_t record, std::int32_t timeline, std::int32_t state,
                                               bool check, int siblingMode) {
    _RAtomStateRec* st = GetState(timeline, state);
    if (!st) return -1;
    // Nothing to fetch: the state is marked as loaded before the record index is looked at, so
    // this works without a file.
    if (st->tsegm.h.decodedSize <= 0 && st->geom.decodedSize <= 0) {
        st->dataLoaded = 1;
        return 0;
    }
    if (record < 0 || std::size_t(record) >= files.size()) return -1;
    _FileRec& f = files[std::size_t(record)];
    // A lying offset near the bottom of the range must not wrap when the entry header is stepped back over.
    const std::int64_t stored = std::int64_t(st->dataOffset);
    const std::int64_t back = check ? std::int64_t(sizeof(YQVVStateEntryHeader)) : 0;
    // dataOffset points at the data behind the entry header, so checking starts one header
    // earlier. The unknown offset, all ones, becomes -1 as a signed value and is refused below, as
    // is an offset too small to have a header in front of it.
    const std::int64_t offset = stored < back ? -1 : stored - back;
    if (offset < 0 || !f.Seek(offset)) {
        if (vvlog::First(gSeekFailLogged))
            vvlog::Error("_PrecompiledRAtomManag::_SeekAndLoadRAtomStateData: Failed to seek to ", offset,
                         " in file before reading RAtom state data.\n");
        return -1;
    }
    if (check) {
        YQVVStateEntryHeader e;
        if (f.Read(&e, sizeof e, 1) != 1) {
            if (vvlog::First(gAuxFailLogged))
                vvlog::Error("_PrecompiledRAtomManag::_SeekAndLoadRAtomStateData: Failed to read ratom state aux "
                             "info.\n");
            return -1;
        }
        e.timeline.pos.level = std::int8_t(int(e.timeline.pos.level) + f.levelOffset);
        // Reading the header has brought the position back to the data, so both paths reach the
        // load below at the same place.
        if (_CheckRAtomStateHeaderConsistency(*st, record, e.state) != 0) return -1;
    }
    return _LoadRAtomStateTSegmData(record, timeline, state, siblingMode);
}
