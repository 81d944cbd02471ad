#include "Database/Private/ImportExport/KqEncVSceneImporter.h"

#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/VoxelSceneFormat.h"
#include "Database/kqGfxStructs/yqVMatTable.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yq::database {
namespace {

void Error(const std::string& text) { LegacyLog().PutColor(12).PutText(text.c_str()).PutText("\n").PutColor(7); }

bool IsImportBlockTag(std::uint32_t t) {
    return t == KqEncImporter::kTagLzma || t == KqEncImporter::kTagZstd || t == KqEncImporter::kTagStored;
}

std::string TagText(std::uint32_t t) { return std::to_string(t); }

// A write's BT action when the level record stated none: no import action, so a
// write that needs one fails.
constexpr std::uint8_t kNoBtAction = 0xFF;

// ACTION_ADD: every non-zero element of the incoming data replaces the element at
// its place; zero elements keep the old one.
void MergeAdd(std::uint8_t* bt, const std::uint8_t* d, std::uint32_t bitsCode) {
    const std::uint32_t w = 1u << std::min<std::uint32_t>(bitsCode, 9);
    if (w >= 8) {
        const std::uint32_t n = w / 8;
        for (std::uint32_t e = 0; e < kBlockBytes; e += n) {
            bool any = false;
            for (std::uint32_t k = 0; k < n; ++k) any |= d[e + k] != 0;
            if (any) std::memcpy(bt + e, d + e, n);
        }
        return;
    }
    const std::uint32_t mask = (1u << w) - 1;
    for (std::uint32_t i = 0; i < kBlockBytes; ++i)
        for (std::uint32_t s = 0; s < 8; s += w) {
            const std::uint32_t v = (d[i] >> s) & mask;
            if (v) bt[i] = std::uint8_t((bt[i] & ~(mask << s)) | (v << s));
        }
}

// A BT made for the load gets its 64 bytes without its old line being read first,
// and without the line taking cache room the decoders use: nothing reads it during
// the load. (Ordered before any other thread's reads by the fence its writer ends
// with, StreamFence.)
void StreamBlock(std::uint8_t* to, const std::uint8_t* from) {
#if defined(__SSE2__)
    if ((reinterpret_cast<std::uintptr_t>(to) & 15) == 0) {
        for (int k = 0; k < int(kBlockBytes); k += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
        return;
    }
#endif
    std::memcpy(to, from, kBlockBytes);
}
void StreamFence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Asks for the lines a write reads from its decoded block. By the time a list is
// written they are cold (the block was decoded and parsed a while before, mostly on
// another thread), and a group record's headers are read one after another, each
// one's address known only from the one before, so each would wait for memory in
// turn; asked for while the write before is made, they arrive meanwhile. (A
// prefetch never faults, so the bound may run past the block's end.)
void PrefetchSource(const KqEncVSceneImporter::BtWrite& w) {
    if (!w.data) return;
    constexpr std::size_t kGroupBound = 14 + 8 * (kBlockBytes + 1); // a header and eight BTs with values
    const std::size_t bytes = w.kind == KqEncVSceneImporter::BtWrite::kGroup ? w.groups * kGroupBound : kBlockBytes;
    const auto start = reinterpret_cast<std::uintptr_t>(w.data) & ~std::uintptr_t(63);
    const auto end = reinterpret_cast<std::uintptr_t>(w.data) + bytes;
    for (std::uintptr_t a = start; a < end; a += 64) __builtin_prefetch(reinterpret_cast<const void*>(a));
}

} // namespace

// A level section's BT writes, handed to the pool in lists: one list per group of
// storage shards and batch, each group's lists written in file order by one thread
// at a time, so that writes to one BT keep their order and no two threads write a
// shard at once. The reading thread queues a batch every kBatchWrites writes and
// goes on reading; while the block it needs next is still decoding, when more than
// kMaxQueuedWrites wait (whatever the file states, that bounds the memory) and at
// Finish it writes lists itself, and waits only for lists other threads are writing. Helpers share the queue, not this object: one
// that starts after the section finds nothing to take, so a load never waits for a
// busy pool (nor for pool threads that all wait on it).
class KqEncVSceneImporter::WriteBatches {
public:
    // One group's writes of one batch, and what their bytes lie in.
    struct List {
        std::vector<BtWrite> writes;
        std::vector<std::shared_ptr<const std::uint8_t[]>> blocks;
        std::deque<BlockBytes> copies; // bytes that lay across blocks (stable addresses)
        void Clear() {
            writes.clear();
            blocks.clear();
            copies.clear();
        }
    };
    static constexpr std::size_t kBatchWrites = 4096;
    static constexpr std::size_t kMaxQueuedWrites = 16 * kBatchWrites;
    // Decoded blocks the queued writes may keep alive (their bytes are written from
    // where the block holds them), whatever sizes the file states.
    static constexpr std::uint64_t kMaxHeldBlockBytes = 256ull << 20;

    WriteBatches(const KqEncVSceneImporter& importer, TaskRunner& pool, IBtStorage& storage)
        : pool(pool), storage(storage), helpers(std::size_t(std::clamp<std::uint64_t>(pool.GetThreadCount(), 1, 16))),
          groups(4 * helpers), filling(groups), queue(std::make_shared<Queue>(importer, groups)) {}
    ~WriteBatches() { queue->WriteUntil(0); }

    // Writes go to this level from now on (after a Finish).
    void SetLevel(LayerLod* l, std::uint32_t bits) {
        level = l;
        parser = std::make_shared<GroupParser>(storage, std::int32_t(l->lodIndex), groups);
        std::lock_guard lock(queue->mutex);
        queue->level = l;
        queue->bitsCode = bits;
    }

    // A decoded block's packed groups (tags 10 and 12) from its start, parsed on the
    // decoding thread into this level's lists as if the block began at a tag of this
    // level's section. Whether it does is known only when the reading thread gets
    // there (TakeParsed); the first tag of another kind, a group with a code the
    // format lacks, or one that runs past the block's end ends the parse, and the
    // reading thread reads on from there itself.
    struct ParsedBlock {
        std::shared_ptr<const std::uint8_t[]> block;
        std::uint64_t bytes = 0; // parsed from the block's start
        std::uint32_t lastTag = 0;
        std::size_t templateWrites = 0;
        Box3i positions; // of the BTs written, maximum inclusive
        std::vector<List> lists;
    };
    class GroupParser final : public BlockParser {
    public:
        // Bounds the records one block makes, whatever its size.
        static constexpr std::size_t kMaxWrites = 32768;
        static constexpr std::uint64_t kParseAhead = 4096;
        GroupParser(IBtStorage& storage, std::int32_t level, std::size_t groups)
            : storage(storage), level(level), groups(groups) {}
        std::shared_ptr<void> Parse(const std::shared_ptr<const std::uint8_t[]>& bytes, std::uint64_t size) override {
            auto out = std::make_shared<ParsedBlock>();
            out->block = bytes;
            out->lists.resize(groups);
            const std::uint8_t* d = bytes.get();
            std::uint64_t off = 0;
            std::size_t writes = 0;
            // The last group record, while nothing has been parsed after its groups:
            // the exporter writes a node's groups one after another, and they join it.
            struct Open {
                List* list = nullptr;
                std::size_t index = 0;
                Vec3i node;
                std::uint64_t children = 0;
                std::uint64_t end = 0; // where its last group's bytes end
            } open;
            // The headers are read one after another, each one's place known only
            // from the one before, and the block's first part has left this core's
            // cache while its rest was decoded: the lines a few groups ahead are
            // asked for as the parse goes.
            std::uint64_t asked = 0;
            while (size - off >= 14 && writes + 8 <= kMaxWrites) {
                for (const std::uint64_t ahead = std::min(size, off + kParseAhead); asked < ahead; asked += 64)
                    __builtin_prefetch(d + asked);
                std::uint32_t tag = 0;
                std::uint64_t packed = 0;
                std::uint16_t mask = 0;
                std::memcpy(&tag, d + off, 4);
                if (tag != 10 && tag != 12) break;
                std::memcpy(&packed, d + off + 4, 8);
                std::memcpy(&mask, d + off + 12, 2);
                std::uint64_t need = 0;
                bool known = true;
                for (int c = 0; c < 8; ++c) {
                    const int code = (mask >> (2 * c)) & 3;
                    known &= code != 3;
                    if (code) need += (code == 2 ? kBlockBytes : 4) + (tag == 12 ? 1 : 0);
                }
                std::uint64_t at = off + 14;
                if (!known || size - at < need) break;
                const Vec3i base = UnpackBtPosition(packed);
                // A group of BT bytes alone (no template) at an even base lies in one
                // storage node, and so in one write shard: one record for it all.
                // (no code is 3 here, so a code's low bit is set only in code 1)
                if (mask != 0 && (mask & 0x5555) == 0 && !((base.x | base.y | base.z) & 1)) {
                    // The box of the children present: child c is at base + (c & 1,
                    // c >> 1 & 1, c >> 2 & 1).
                    std::uint32_t present = 0;
                    for (int c = 0; c < 8; ++c) present |= std::uint32_t((mask >> (2 * c)) & 2) << c >> 1;
                    const Vec3i node = ShiftRight(base, 2);
                    const std::uint8_t c0 = NodeChildIndex(base);
                    std::uint64_t children = 0;
                    for (int c = 0; c < 8; ++c)
                        if (present >> c & 1) children |= std::uint64_t(1) << (c0 | c);
                    // A group right after the open record's, in its node and on other
                    // children, joins it: the same writes in the same order, one node
                    // write for them all.
                    if (open.list && open.end == off && node.x == open.node.x && node.y == open.node.y &&
                        node.z == open.node.z && !(open.children & children)) {
                        ++open.list->writes[open.index].groups;
                        open.children |= children;
                    } else {
                        List& list = out->lists[storage.WriteShardOf(level, base) % groups];
                        if (list.blocks.empty()) list.blocks.push_back(bytes);
                        BtWrite& w = list.writes.emplace_back();
                        w.kind = BtWrite::kGroup;
                        w.position = base;
                        w.codes = mask;
                        w.setValue = tag == 12;
                        w.data = d + at;
                        open = {&list, list.writes.size() - 1, node, children, 0};
                    }
                    open.end = at + need;
                    auto lo = [&](std::uint32_t zeroSide) { return (present & zeroSide) ? 0 : 1; };
                    auto hi = [&](std::uint32_t oneSide) { return (present & oneSide) ? 1 : 0; };
                    out->positions.Extend({base.x + lo(0x55), base.y + lo(0x33), base.z + lo(0x0F)});
                    out->positions.Extend({base.x + hi(0xAA), base.y + hi(0xCC), base.z + hi(0xF0)});
                    writes += std::size_t(__builtin_popcount(present));
                    off = at + need;
                    out->lastTag = tag;
                    continue;
                }
                for (int c = 0; c < 8; ++c) {
                    const int code = (mask >> (2 * c)) & 3;
                    if (code == 0) continue;
                    const Vec3i p{base.x + (c & 1), base.y + ((c >> 1) & 1), base.z + ((c >> 2) & 1)};
                    List& list = out->lists[storage.WriteShardOf(level, p) % groups];
                    if (list.blocks.empty()) list.blocks.push_back(bytes);
                    BtWrite& w = list.writes.emplace_back();
                    w.position = p;
                    if (code == 2) {
                        w.kind = BtWrite::kData;
                        w.data = d + at;
                        at += kBlockBytes;
                    } else {
                        w.kind = BtWrite::kTemplateAction;
                        std::memcpy(&w.templateIndex, d + at, 4); // the file's index until taken
                        at += 4;
                        ++out->templateWrites;
                    }
                    if (tag == 12) w.value = d[at++];
                    w.setValue = tag == 12;
                    out->positions.Extend(p);
                    ++writes;
                }
                off = at;
                out->lastTag = tag;
            }
            out->bytes = off;
            if (off == 0) return nullptr;
            return out;
        }

    private:
        IBtStorage& storage;
        const std::int32_t level;
        const std::size_t groups;
    };
    const std::shared_ptr<GroupParser>& Parser() const { return parser; }
    // A block this level's parser parsed joins the queue after every write before it.
    void AddParsed(ParsedBlock& b, std::uint64_t blockBytes) {
        if (b.block.get() != lastBlock) {
            lastBlock = b.block.get();
            if (heldBytes + blockBytes > kMaxHeldBlockBytes) {
                Publish();
                queue->WriteUntil(0);
                heldBytes = 0;
            }
            heldBytes += blockBytes;
        }
        Publish();
        Enqueue(b.lists, false);
    }
    // The next write's record, in file order; its group comes from its position.
    // data (kData writes): in `block` (of `blockBytes`) when inPlace, else copied.
    BtWrite& Add(const Vec3i& p, const std::uint8_t* data, const std::shared_ptr<const std::uint8_t[]>& block,
                 std::uint64_t blockBytes, bool inPlace) {
        if (count >= kBatchWrites) Publish();
        if (data && inPlace && block.get() != lastBlock) {
            // A block not seen before: once the blocks the queue may keep pass the
            // bound, every queued write is made (and its blocks let go) first.
            lastBlock = block.get();
            if (heldBytes + blockBytes > kMaxHeldBlockBytes) {
                Publish();
                queue->WriteUntil(0);
                heldBytes = 0;
            }
            heldBytes += blockBytes;
        }
        ++count;
        List& list = filling[storage.WriteShardOf(std::int32_t(level->lodIndex), p) % groups];
        BtWrite& w = list.writes.emplace_back();
        w.position = p;
        if (data && inPlace) {
            if (list.blocks.empty() || list.blocks.back().get() != block.get()) list.blocks.push_back(block);
            w.data = data;
        } else if (data) {
            BlockBytes& c = list.copies.emplace_back();
            std::memcpy(c.data(), data, kBlockBytes);
            w.data = c.data();
        }
        return w;
    }
    // Writes one queued list no other thread is writing, if there is one (the
    // reading thread's work while the block it needs next decodes).
    bool WriteOneList() {
        std::unique_lock lock(queue->mutex);
        bool one = true;
        return queue->WriteWhile(lock, [&] { return std::exchange(one, false); }) > 0;
    }
    // 0 when every write so far was made, -1 when one failed.
    int Finish() {
        Publish();
        queue->WriteUntil(0);
        heldBytes = 0;
        return queue->failed.exchange(false) ? -1 : 0;
    }

private:

    struct Queue {
        Queue(const KqEncVSceneImporter& importer, std::size_t groups)
            : importer(importer), groups(groups), lists(groups), busy(groups, false) {}

        // Takes and writes lists while keepOn() holds (called with the lock held)
        // and a list is free to take; the number of lists written.
        template <class F>
        std::size_t WriteWhile(std::unique_lock<std::mutex>& lock, F keepOn) {
            std::size_t written = 0;
            while (keepOn()) {
                std::size_t g = groups;
                for (std::size_t k = 0; k < groups && g == groups; ++k) {
                    const std::size_t c = (start + k) % groups;
                    if (!busy[c] && !lists[c].empty()) g = c;
                }
                if (g == groups) return written;
                start = g + 1;
                busy[g] = true;
                List list = std::move(lists[g].front());
                lists[g].pop_front();
                LayerLod* l = level;
                const std::uint32_t bits = bitsCode;
                lock.unlock();
                Write(list, l, bits);
                lock.lock();
                busy[g] = false;
                queued -= list.writes.size();
                list.Clear();
                spare.push_back(std::move(list));
                changed.notify_all();
                ++written;
            }
            return written;
        }
        // A helper on the pool writes one list, then goes behind the tasks posted
        // meanwhile (the blocks read ahead wait there to be decoded) while lists are
        // left to take.
        // (A runner that runs a task at once, inside Post, finds this thread helping
        // already: that helper writes on instead of posting again, so the calls do not
        // nest one a list.)
        static void Help(const std::shared_ptr<Queue>& q, TaskRunner& pool) {
            static thread_local bool helping = false;
            std::unique_lock lock(q->mutex);
            if (helping) {
                q->WriteWhile(lock, [] { return true; });
                --q->running;
                return;
            }
            struct Helping {
                Helping() { helping = true; }
                ~Helping() { helping = false; }
            } mark;
            bool one = true;
            q->WriteWhile(lock, [&] { return std::exchange(one, false); });
            if (q->AnyFree()) {
                lock.unlock();
                try {
                    pool.Post([q, runner = &pool] { Help(q, *runner); });
                    return;
                } catch (...) {
                    lock.lock(); // it writes on here instead
                }
                q->WriteWhile(lock, [] { return true; });
            }
            --q->running;
        }
        // A list no thread is writing waits (lock held).
        bool AnyFree() const {
            for (std::size_t g = 0; g < groups; ++g)
                if (!busy[g] && !lists[g].empty()) return true;
            return false;
        }
        // Writes and waits until at most `left` writes are queued: the lists of
        // groups that other threads are busy with are taken here as soon as those
        // threads finish theirs.
        void WriteUntil(std::size_t left) {
            std::unique_lock lock(mutex);
            for (;;) {
                WriteWhile(lock, [&] { return queued > left; });
                if (queued <= left) return;
                changed.wait(lock);
            }
        }
        void Write(const List& list, LayerLod* l, std::uint32_t bits) {
            try {
                BtRef bt = l->GetBt({0, 0, 0});
                bt.BeginBulkWrites(); // this list's BTs are this thread's alone
                const std::size_t n = list.writes.size();
                if (n) PrefetchSource(list.writes[0]);
                for (std::size_t i = 0; i < n; ++i) {
                    if (i + 1 < n) PrefetchSource(list.writes[i + 1]);
                    if (importer.ApplyBtWrite(bt, list.writes[i], bits) != 0) {
                        failed = true;
                        break;
                    }
                }
            } catch (...) {
                failed = true;
            }
        }

        const KqEncVSceneImporter& importer; // used only while lists are queued
        const std::size_t groups;
        std::atomic<bool> failed{false};
        std::mutex mutex; // guards what follows
        std::condition_variable changed;
        LayerLod* level = nullptr;
        std::uint32_t bitsCode = 0;
        std::vector<std::deque<List>> lists;
        std::vector<bool> busy; // a thread writes one of the group's lists
        std::vector<List> spare;
        std::size_t queued = 0;  // writes in the lists or being written
        std::size_t running = 0; // helpers posted and not yet done
        std::size_t start = 0;   // where the next search for a list begins
    };

    // The filled lists join their groups' queues.
    void Publish() { Enqueue(filling, true); }
    // from's lists join their groups' queues; with refill, from takes spare lists.
    void Enqueue(std::vector<List>& from, bool refill) {
        std::size_t post = 0;
        bool full = false;
        {
            std::lock_guard lock(queue->mutex);
            for (std::size_t g = 0; g < groups; ++g) {
                if (from[g].writes.empty()) continue;
                queue->queued += from[g].writes.size();
                queue->lists[g].push_back(std::move(from[g]));
                if (!refill || queue->spare.empty()) {
                    from[g] = List();
                } else {
                    from[g] = std::move(queue->spare.back());
                    queue->spare.pop_back();
                }
            }
            if (refill) count = 0;
            post = helpers > queue->running ? helpers - queue->running : 0;
            queue->running += post;
            full = queue->queued > kMaxQueuedWrites;
        }
        for (std::size_t i = 0; i < post; ++i) {
            try {
                pool.Post([q = queue, runner = &pool] { Queue::Help(q, *runner); });
            } catch (...) {
                std::lock_guard lock(queue->mutex);
                --queue->running; // the reading thread writes what no helper takes
            }
        }
        if (full) queue->WriteUntil(kMaxQueuedWrites / 2);
    }

    TaskRunner& pool;
    IBtStorage& storage;
    const std::size_t helpers;
    const std::size_t groups;
    LayerLod* level = nullptr;
    std::vector<List> filling; // the reading thread's, no lock
    std::size_t count = 0;
    const std::uint8_t* lastBlock = nullptr; // the block of the last write in place
    std::shared_ptr<GroupParser> parser;     // the current level's
    std::uint64_t heldBytes = 0;             // blocks the queue may keep, since it was last empty
    std::shared_ptr<Queue> queue;
};

KqEncVSceneImporter::KqEncVSceneImporter(LayerManager& m, ImportSettings s, TaskRunner* pool)
    : manager(m), settings(s), pool(pool) {}

int KqEncVSceneImporter::ImportFile(const std::string& path, ImportResult* result) {
    // The mode comes from callers' options: a writing or appending mode would damage the
    // file being loaded, so only reading modes are honoured (always as binary reads).
    const std::string& mode = settings.openMode;
    if (mode.empty() || mode[0] != 'r' || mode.find_first_of("wa+") != std::string::npos) {
        LegacyLog().PutText("\nERR: failed opening .kq file '").PutText(path.c_str()).PutText("'\n");
        YQ_LOG_ERROR("Refused open mode '{}' for .kq file {}", mode, path);
        return -1;
    }
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        LegacyLog().PutText("\nERR: failed opening .kq file '").PutText(path.c_str()).PutText("'\n");
        YQ_LOG_ERROR("Failed to open .kq file {}", path);
        return -1;
    }
    const int r = ImportScene(f, result);
    std::fclose(f);
    return r;
}

int KqEncVSceneImporter::Tag(std::uint32_t& tag) { return Get(tag) ? 0 : -1; }

const std::uint8_t* KqEncVSceneImporter::ReadBtData(BlockBytes& copy, std::shared_ptr<const std::uint8_t[]>* block,
                                                   bool& inPlace) {
    if (const std::uint8_t* p = reader->ReadInPlace(kBlockBytes, block)) {
        inPlace = true;
        return p;
    }
    inPlace = false;
    return reader->Read(copy.data(), kBlockBytes) == 0 ? copy.data() : nullptr;
}

int KqEncVSceneImporter::ImportScene(FILE* file, ImportResult* result) {
    KqEncImporter r(file, settings.bufferBytes, pool);
    reader = &r;
    int scenes = 0;
    struct Reset {
        KqEncVSceneImporter* self;
        ~Reset() {
            self->readStats = self->reader->GetStats();
            self->reader = nullptr;
        }
    } reset{this};
    for (;;) {
        std::uint32_t first = 0, second = 0;
        if (!Get(first)) return scenes > 0 ? 0 : -1;
        if (first != kq::kSceneFirst || !Get(second) || second != kq::kSceneSecond) return -1;
        ++scenes;
        std::uint32_t prev = 0, tag = 0;
        for (bool inScene = true; inScene; prev = tag) {
            if (Tag(tag) != 0) return -1; // a file that ends inside a scene fails
            std::uint32_t u = 0;
            switch (tag) {
            case 1:
                if (!Get(version)) return -1;
                break;
            case 2: case 3: case 4: case 5: case 6:
                if (!Get(u)) return -1;
                break;
            case kq::kLayerManFirst:
                if (!Get(u) || u != kq::kLayerManSecond) return -1;
                if (const int s = ImportVLayMan(result); s < 0) return s;
                break;
            case kq::kVmanFirst:
                if (!Get(u) || u != kq::kVmanSecond) return -1;
                if (const int s = ImportVMan(); s < 0) return s;
                break;
            case kq::kEndScene: inScene = false; break;
            default:
                if (IsImportBlockTag(tag)) {
                    if (const int s = r.NextBlock(tag); s < 0) return s;
                    break;
                }
                Error("ERROR: Invalid tag in _KqIEKqImportFile, tag=" + TagText(tag) + " (prev tag was " +
                      TagText(prev) + ")");
                YQ_LOG_ERROR("ERROR: Invalid tag in _KqIEKqImportFile, tag={} (prev tag was {}", tag, prev);
                return -1;
            }
        }
    }
}

int KqEncVSceneImporter::ImportVMan() {
    std::uint32_t action = 1, prev = 0, tag = 0;
    std::int64_t index = -1;
    auto add = [&](std::int64_t at) -> bool {
        // Indices size the map: -1, negative ranges and huge indices are refused.
        if (at < 0 || at >= std::int64_t(kMaxTemplateIndex)) return false;
        BlockBytes b;
        if (reader->Read(b.data(), kBlockBytes) != 0) return false;
        if (std::size_t(at) >= templateMap.size()) templateMap.resize(std::size_t(at) + 1, -1);
        templateMap[std::size_t(at)] = std::int32_t(templates.size());
        templates.push_back(b);
        return true;
    };
    for (;; prev = tag) {
        if (Tag(tag) != 0) return -1;
        std::uint32_t u = 0;
        switch (tag) {
        case 1: case 3:
            if (!Get(u)) return -1;
            break;
        case 2:
            if (!Get(u)) return -1;
            if (u != 3) {
                Error("ERROR: BTs of invalid type (pow) being imported, valid type is 3; the imported type is " +
                      std::to_string(u) + "!");
                return -1;
            }
            break;
        case 4:
            if (!Get(action)) return -1;
            break;
        case 5:
            if (!Get(u)) return -1;
            index = u;
            break;
        case 6:
            if (action != 1 && action != 2) {
                Error(action == 3 ? "WARN: Untested code in tBT ACTION_MODIFY branch! Does this even have any sense?"
                                  : "ERROR: Invalid BT action (" + std::to_string(action) +
                                        ") specified when loading a BT.!");
                return -1;
            }
            if (!add(index)) return -1;
            index = -1;
            break;
        case 7: {
            std::uint32_t first = 0, n = 0;
            if (!Get(first) || !Get(n)) return -1;
            if (std::uint64_t(first) + n > kMaxTemplateIndex) return -1;
            for (std::uint32_t i = 0; i < n; ++i)
                if (!add(std::int64_t(first) + i)) return -1; // each read bounded by the stream
            break;
        }
        case kq::kEndVman:
            manager.SetConstantBlocks(templates);
            return 0;
        default:
            if (IsImportBlockTag(tag)) {
                if (const int s = reader->NextBlock(tag); s < 0) return s;
                break;
            }
            Error("ERROR: Invalid tag in _KqIEKqImportVMan, tag=" + TagText(tag) + " (prev tag was " + TagText(prev) +
                  ")");
            return -1;
        }
    }
}

int KqEncVSceneImporter::ImportLayerName(Layer*& layer, std::int32_t& index) {
    std::int32_t len = 0;
    if (!Get(len)) return -1;
    std::string name;
    if (len > 0) {
        if (std::uint32_t(len) > kMaxNameBytes) return -1;
        name.resize(std::size_t(len));
        if (reader->Read(name.data(), name.size()) != 0) return -1;
    }
    if (const char* replacement = YQ_VOLUME_MAT::gBaseMatTable.layerReplacements.Find(name.c_str())) {
        YQ_LOG_INFO("KqEncVSceneImporter::ImportVLayManLayerName: Replacing a depreciated layer name '{}' with a new "
                    "name '{}'",
                    name, replacement);
        name = replacement;
    }
    if (layer) {
        layer->name = name;
        return 0;
    }
    std::uint32_t found = manager.FindLayerIndex(name.c_str(), 0);
    if (found == 0xFFFFFFFFu) {
        found = manager.AddLayer();
        if (Layer* l = manager.GetLayer(std::int32_t(found))) l->name = name;
    }
    layer = manager.GetLayer(std::int32_t(found));
    if (!layer) {
        Error("ERROR: Failed to add layer '" + name + "'!");
        index = -1;
        return -1;
    }
    index = std::int32_t(found);
    return 0;
}

int KqEncVSceneImporter::ImportVLayMan(ImportResult* result) {
    Layer* layer = nullptr;
    std::int32_t index = -1;
    int sectionResult = 0;
    std::uint32_t prev = 0, tag = 0;
    for (;; prev = tag) {
        if (Tag(tag) != 0) return -1;
        std::uint32_t u = 0;
        switch (tag) {
        case 1: case 2: case 3:
            if (!Get(u)) return -1;
            break;
        case 4:
            if (!Get(u)) return -1;
            index = std::int32_t(std::min<std::uint32_t>(u, INT32_MAX));
            layer = manager.GetLayer(index);
            if (!layer) index = -1;
            break;
        case 5:
            if (ImportLayerName(layer, index) != 0) return -1;
            break;
        case 6: case 7: case 8: case 9:
            if (!Get(u)) return -1;
            if (!layer) {
                Error(tag == 9 ? "ERROR: no volume layer to set voxel attrib bit count!"
                               : "ERROR: no volume layer to set LOD gen method!");
                return -1;
            }
            if (tag == 6) layer->paramA = u;
            else if (tag == 7) layer->paramB = u;
            else if (tag == 8) layer->SetKind(u, false);
            else {
                if (u > 9) return -1; // widths of 1 to 512 bits
                layer->bitsCode = u;
            }
            break;
        case 10:
            if (!Get(u)) return -1;
            if (u != 3) {
                Error("ERROR: BTs of invalid type (pow) to be imported, valid type is 3; the imported type is " +
                      std::to_string(u) + "!");
                return -1;
            }
            break;
        case kq::kLodFirst: {
            if (!Get(u) || u != kq::kLodSecond) return -1;
            if (!layer) {
                Error("ERROR: no volume layer to load a volume LOD into!");
                return -1;
            }
            layer->SetStorageMode(0);
            const bool box = result && index == settings.contentBoxLayer;
            const int r = ImportVLod(*layer, box ? result : nullptr);
            layer->SetStorageMode(1);
            if (r < 0) return r;
            sectionResult |= r;
            break;
        }
        case kq::kLayerFirst:
            if (!Get(u) || u != kq::kLayerSecond) return -1;
            [[fallthrough]];
        case kq::kEndLayer:
            layer = nullptr;
            index = -1;
            break;
        case kq::kEndLayerMan:
            LegacyLog().PutText("VMAN load stats: tbt_reused_c=0, tbt_added_c=0, tbt_placeholder_c=0\nLOD data load "
                                "stats:, added tBTs=0\n                    placeholders removed=0, AABB constr skipped=");
            LegacyLog().PutUInt64(skippedByBox).PutText("\n");
            return sectionResult;
        default:
            if (IsImportBlockTag(tag)) {
                if (const int s = reader->NextBlock(tag); s < 0) return s;
                break;
            }
            Error("ERROR: Invalid tag in _KqIEKqImportVLayMan, tag=" + TagText(tag) + " (prev tag was " +
                  TagText(prev) + ")");
            return -1;
        }
    }
}

bool KqEncVSceneImporter::Skipped(const Vec3i& p) {
    if (!settings.filterBox.IsValid()) return false;
    const bool inside = p.x >= btFilter.min.x && p.x < btFilter.max.x && p.y >= btFilter.min.y &&
                        p.y < btFilter.max.y && p.z >= btFilter.min.z && p.z < btFilter.max.z;
    if (inside != settings.invert) return false;
    ++skippedByBox;
    return true;
}

void KqEncVSceneImporter::GrowContentBox(LayerLod& level, BtRef& bt, const Vec3i& p, ImportResult* result) {
    if (!result) return;
    Box3i& b = result->contentBox;
    const int s = int(level.btShift);
    const std::int64_t size = std::int64_t(1) << s;
    const Vec3i lo{int(std::int64_t(p.x) << s), int(std::int64_t(p.y) << s), int(std::int64_t(p.z) << s)};
    auto in = [&](int v, int mn, int mx) { return v >= mn && v < mx && std::int64_t(v) + size - 1 < mx; };
    if (in(lo.x, b.min.x, b.max.x) && in(lo.y, b.min.y, b.max.y) && in(lo.z, b.min.z, b.max.z)) return;
    if (level.lodIndex != 0 && bt.HasBlockOrChildren(true)) return;
    b.Extend(lo);
    b.Extend({int(lo.x + size), int(lo.y + size), int(lo.z + size)});
}

void KqEncVSceneImporter::NoteImportedBts() const {
    static std::atomic<bool> noted{false};
    // Read before the exchange: every writing thread passes here once per BT, and an
    // exchange each time would keep the flag's cache line moving between them.
    if (!(settings.options & 8) && !noted.load(std::memory_order_relaxed) && !noted.exchange(true)) {
        Error("NOTE: Imported BTs can be checked for having a tBT in the original scene's vman!");
    }
}

int KqEncVSceneImporter::ImportBt(BtRef& bt, const std::uint8_t* d, std::uint32_t action,
                                  std::uint32_t bitsCode) const {
    NoteImportedBts();
    bool created = false;
    std::uint8_t* data = bt.GetWriteData(&created);
    if (!data) {
        Error("ERROR: failed to allocate a new VMAN BT!");
        return -1;
    }
    return WriteBtBytes(data, created, d, action, bitsCode);
}

int KqEncVSceneImporter::WriteBtBytes(std::uint8_t* data, bool created, const std::uint8_t* d, std::uint32_t action,
                                      std::uint32_t bitsCode) {
    if (action == 0) action = created ? 2 : 1;
    switch (action) {
    case 2: std::memcpy(data, d, kBlockBytes); return 0;
    case 1:
        if (created) std::memcpy(data, d, kBlockBytes);
        else MergeAdd(data, d, bitsCode);
        return 0;
    case 3:
        if (created) {
            std::memcpy(data, d, kBlockBytes);
        } else {
            // Said twice on purpose, each once per process.
            static std::atomic<bool> first{false}, second{false};
            for (std::atomic<bool>* told : {&first, &second})
                if (!told->exchange(true))
                    Error("NOTE: BT loaded with ACTION_MODIFY - this action is not properly defined ATM and needs to "
                          "be fixed.");
        }
        return 0;
    default: Error("ERROR: invalid BT import action!"); return -1;
    }
}

int KqEncVSceneImporter::ApplyBtWrite(BtRef& bt, const BtWrite& w, std::uint32_t bitsCode) const {
    if (w.kind != BtWrite::kGroup) bt.MoveTo(w.position);
    switch (w.kind) {
    case BtWrite::kData:
        if (ImportBt(bt, w.data, w.action, bitsCode) != 0) return -1;
        break;
    case BtWrite::kTemplate: bt.SetBlockIndex(w.templateIndex, true, nullptr); break;
    case BtWrite::kTemplateAction: {
        bool created = false;
        bt.SetBlockIndex(w.templateIndex, w.action == 2, &created);
        if (w.action != 2 && !created &&
            ImportBt(bt, templates[std::size_t(w.templateIndex)].data(), w.action, bitsCode) != 0)
            return -1;
        break;
    }
    case BtWrite::kGroup: {
        // The group's BTs are children c0 | c of the node of its (even) base: one
        // node write, each BT's bytes written by the action where the node holds them.
        if (w.action > 3) {
            Error("ERROR: invalid BT import action!");
            return -1;
        }
        NoteImportedBts();
        struct Group {
            const std::uint8_t* from[64]; // of the groups' children only
            std::uint32_t action, bitsCode;
        } g;
        g.action = w.action;
        g.bitsCode = bitsCode;
        std::uint8_t values[64]; // of the children of groups with values only
        std::uint64_t children = 0, valueMask = 0;
        ForEachGroup(w, [&](const Vec3i& base, std::uint16_t codes, bool setValue, const std::uint8_t* d) {
            const std::uint8_t c0 = NodeChildIndex(base);
            for (int c = 0; c < 8; ++c) {
                if (!((codes >> (2 * c)) & 3)) continue;
                const int child = c0 | c;
                children |= std::uint64_t(1) << child;
                g.from[child] = d;
                d += kBlockBytes;
                if (setValue) {
                    values[child] = *d++;
                    valueMask |= std::uint64_t(1) << child;
                }
            }
        });
        auto write = [](void* context, std::uint8_t child, std::uint8_t* bytes, bool created) {
            const auto& group = *static_cast<const Group*>(context);
            // Every action (checked above) copies the bytes into a made BT.
            if (created) StreamBlock(bytes, group.from[child]);
            else WriteBtBytes(bytes, created, group.from[child], group.action, group.bitsCode);
        };
        const bool written = bt.WriteNodeBts(ShiftRight(w.position, 2), children, write, &g, valueMask, values);
        StreamFence();
        if (!written) {
            Error("ERROR: failed to allocate a new VMAN BT!");
            return -1;
        }
        return 0;
    }
    }
    if (w.setValue) bt.SetValue(w.value);
    return 0;
}

int KqEncVSceneImporter::ImportVLod(Layer& layer, ImportResult* result) {
    const bool autoActions = version == 1.0f;
    std::uint32_t lodAction = (autoActions && (settings.options & 1)) ? 0 : 2;
    std::int64_t lodIndex = -1;
    LayerLod* level = nullptr;
    std::uint32_t btAction = (autoActions && (settings.options & 2)) ? 0 : 0xFFFFFFFFu;
    Vec3i pos{0, 0, 0};
    std::uint8_t pending = 0;
    BtRef bt;
    std::uint32_t prev = 0, tag = 0;
    auto templateAt = [&](std::uint32_t i) -> std::int32_t {
        return i < templateMap.size() ? templateMap[i] : -1;
    };
    // Parallel writes: this thread reads the section and queues its writes; the
    // batches are finished before the level changes and at every way out, so that
    // the caller finds every write before the section's end (or its failure) made,
    // and none after it, as when each is made at once.
    std::unique_ptr<WriteBatches> batches;
    if (settings.parallelWrites && pool && pool->GetThreadCount() > 1 && layer.GetStorage())
        batches = std::make_unique<WriteBatches>(*this, *pool, *layer.GetStorage());
    auto finish = [&](int r) {
        if (batches && batches->Finish() != 0) {
            Error("ERROR: failed to allocate a new VMAN BT!");
            return r < 0 ? r : -1;
        }
        return r;
    };
    struct FinishAtExit {
        std::unique_ptr<WriteBatches>& batches;
        KqEncImporter* reader;
        ~FinishAtExit() {
            if (batches) batches->Finish();
            reader->SetBlockParser(nullptr);
            reader->SetWaitWork(nullptr);
        }
    } finishAtExit{batches, reader};
    // While the next block decodes, this thread writes what is queued: one thread
    // more for the writes, which would otherwise wait for the pool's.
    if (batches)
        reader->SetWaitWork([this, b = batches.get()] {
            if (!b->WriteOneList()) return false;
            ++listsWrittenWhileWaiting;
            return true;
        });
    // The write of one BT: queued, or made here at once. Its bytes: where the
    // decoded block holds them (kept by `block`: the rest of a group may be read from
    // the next block, which without a pool would take the same buffer), or read into
    // `copy`.
    BtWrite single;
    BlockBytes copy;
    std::shared_ptr<const std::uint8_t[]> block;
    bool inPlace = false;
    // With no BT action stated, a write that needs one fails, unless it places a
    // template into a BT that is not there yet, which only the storage knows: such
    // writes are made here, after every queued one, so that the load stops where the
    // file says and leaves the BTs a load without a pool leaves.
    auto here = [&](bool needsAction) { return !batches || (needsAction && btAction > 3); };
    auto write = [&](const Vec3i& p, const std::uint8_t* data, bool needsAction) -> BtWrite& {
        if (!here(needsAction)) return batches->Add(p, data, block, reader->GetCurrentBlockBytes(), inPlace);
        single.position = p;
        single.setValue = false;
        single.data = data;
        return single;
    };
    auto made = [&](const BtWrite& w, bool needsAction) {
        if (!here(needsAction)) return 0;
        if (finish(0) != 0) return -1;
        return ApplyBtWrite(bt, w, layer.bitsCode);
    };
    // Unstated, the action stays one no write knows.
    auto action = [&] { return btAction <= 3 ? std::uint8_t(btAction) : kNoBtAction; };
    auto grow = [&](const Vec3i& p) {
        if (!result) return;
        if (batches) bt.MoveTo(p); // the content test reads the finer level only
        GrowContentBox(*level, bt, p, result);
    };
    // Blocks the pool decoded for this level come parsed (without a filter box, which
    // counts what it skips in file order): when one starts at a tag, its groups are
    // taken whole if nothing in them needs this thread's state beyond what it checks
    // here (the level, the action, the template indices).
    const bool parseOnPool = batches && !settings.filterBox.IsValid();
    auto takeParsed = [&]() -> int {
        if (reader->StartNextBlockIfRead() != 0) return -1;
        auto [parser, parsed] = reader->TakeBlockParse();
        if (!parsed || parser != batches->Parser().get()) return 0;
        // Without a stated action this thread makes the block's writes (see `here`).
        if (btAction > 3) return 0;
        auto& b = *static_cast<WriteBatches::ParsedBlock*>(parsed.get());
        for (auto& list : b.lists)
            for (BtWrite& w : list.writes) {
                w.action = action();
                if (w.kind == BtWrite::kTemplateAction) {
                    const std::int32_t t = templateAt(w.templateIndex);
                    if (t < 0) return 0; // this thread reads it and reports it where it lies
                    w.templateIndex = std::uint32_t(t);
                }
            }
        if (result) {
            // Every BT's box grows the content box; a block inside it leaves it as it is.
            const int sh = int(level->btShift);
            const std::int64_t size = std::int64_t(1) << sh;
            const Box3i& c = result->contentBox;
            auto in = [&](int lo, int hi, int mn, int mx) {
                return (std::int64_t(lo) << sh) >= mn && ((std::int64_t(hi) << sh) + size - 1) < mx;
            };
            const bool inside = in(b.positions.min.x, b.positions.max.x, c.min.x, c.max.x) &&
                                in(b.positions.min.y, b.positions.max.y, c.min.y, c.max.y) &&
                                in(b.positions.min.z, b.positions.max.z, c.min.z, c.max.z);
            const Box3i& p = b.positions;
            auto fits = [&](int lo, int hi) {
                return (std::int64_t(lo) << sh) >= INT_MIN && (std::int64_t(hi) << sh) + size <= INT_MAX;
            };
            if (!inside && level->lodIndex == 0 && fits(p.min.x, p.max.x) && fits(p.min.y, p.max.y) &&
                fits(p.min.z, p.max.z)) {
                // Every BT of the finest level grows it: by the box of them all (which
                // the corners of each give while they are ints).
                result->contentBox.Extend({int(std::int64_t(p.min.x) << sh), int(std::int64_t(p.min.y) << sh),
                                           int(std::int64_t(p.min.z) << sh)});
                result->contentBox.Extend({int((std::int64_t(p.max.x) << sh) + size),
                                           int((std::int64_t(p.max.y) << sh) + size),
                                           int((std::int64_t(p.max.z) << sh) + size)});
            } else if (!inside) {
                for (auto& list : b.lists)
                    for (const BtWrite& w : list.writes) ForEachPosition(w, grow);
            }
        }
        reader->SkipInBlock(b.bytes);
        ++blocksParsedOnPool;
        batches->AddParsed(b, reader->GetCurrentBlockBytes());
        return int(b.lastTag);
    };
    for (;; prev = tag) {
        if (parseOnPool && level) {
            const int taken = takeParsed();
            if (taken < 0) return -1;
            if (taken > 0) {
                tag = std::uint32_t(taken);
                continue;
            }
        }
        if (Tag(tag) != 0) return -1;
        std::uint32_t u = 0;
        switch (tag) {
        case 1:
            if (!Get(u)) return -1;
            lodAction = (autoActions && (settings.options & 1)) ? 0 : u;
            break;
        case 2:
            if (!Get(u)) return -1;
            lodIndex = u;
            if (u != layer.GetLodCount() && u % 5 == 0)
                Error("ERROR: (printed ~1x in 5) LOD index " + std::to_string(u) +
                      " is not following a zero based sequence or LOD already exists (layer lodC=" +
                      std::to_string(layer.GetLodCount()) + ")");
            break;
        case 3: {
            std::int32_t e = 0;
            if (!Get(e)) return -1;
            const std::int64_t shift = std::int64_t(e) + 13;
            if (finish(0) != 0) return -1; // the writes queued for the level before
            level = nullptr;
            const std::string at = std::to_string(lodIndex), pow = std::to_string(e);
            if (lodAction == 1) {
                Error("ERROR: Cannot add volume LOD #" + at + " or LOD with voxel mSDP " + pow +
                      " respectively; operation not supported yet!");
            } else if (lodAction == 3) {
                // No index (none given, or -1 given): the level of the record's voxel size.
                if (lodIndex == -1 || lodIndex == 0xFFFFFFFF) {
                    for (std::uint32_t k = 0; k < layer.GetLodCount() && !level; ++k)
                        if (LayerLod* l = layer.GetLod(k); l && l->voxelShift == shift) level = l;
                    if (!level)
                        Error("ERROR: cannot access LOD #" + std::to_string(0xFFFFFFFFu) + "/LOD with mSDP=" + pow +
                              " to be modified!");
                } else if (LayerLod* l = layer.GetLod(std::uint32_t(lodIndex))) {
                    if (l->voxelShift == shift)
                        level = l;
                    else
                        Error("WARN: Cannot modify LOD #" + at + ", branch not coded, yet: pre-existing lod sdp=" +
                              std::to_string(l->voxelShift) + ", incoming lod spd=" + std::to_string(shift) + "!");
                } else {
                    Error("WARN: Cannot modify LOD #" + at + ", lod hasn't been set up properly!");
                }
            } else if (lodAction == 0 || lodAction == 2) {
                // The file's level must be one the layer can hold: BT shift 3 + shift below 31.
                if (shift < 0 || shift > 27 || lodIndex >= kLevelCount) {
                    Error("ERROR: cannot set volume LOD #" + at + " or LOD with voxel metre POW " + pow +
                          " respectively; OOM or bad parameter!");
                    return -1;
                }
                const std::uint32_t i = std::uint32_t(lodIndex);
                if (LayerLod* l = layer.GetLod(i)) {
                    if (lodAction == 0 && i % 5 == 0) {
                        const std::int64_t own = std::int64_t(l->voxelShift) - 13;
                        LegacyLog().PutColor(own == e ? 7 : 14).PutText("Warning: (printed ~1x in 5) Lod ").PutUInt(i)
                            .PutText(" with mSDP=").PutText(std::to_string(own).c_str())
                            .PutText(" already exists, it will be cleared and overwritten with mSDP=")
                            .PutText(pow.c_str()).PutText(" (layer=\"").PutText(layer.name.c_str())
                            .PutText("\")\n").PutColor(7);
                    }
                    if (l->GetBtCount() > 0)
                        LegacyLog().PutColor(14).PutText("Warning: Going to free LOD data from lod[").PutUInt(i)
                            .PutText("] of layer \"").PutText(layer.name.c_str()).PutText("\"!\n").PutColor(7);
                    l->Clear();
                    level = l;
                } else if (i == layer.GetLodCount() && layer.AddLod(3, std::uint32_t(shift)) == 0) {
                    level = layer.GetLod(i);
                } else {
                    Error("ERROR: cannot set volume LOD #" + at + " or LOD with voxel metre POW " + pow +
                          (i == layer.GetLodCount() ? " respectively; OOM or bad parameter!"
                                                    : " respectively; previous LOD not set!"));
                }
            } else {
                Error("ERROR: unsupported action " + std::to_string(lodAction) + " on LOD #" + at + "!");
            }
            if (!level) return -1;
            if (settings.filterBox.IsValid())
                btFilter = VoxelBoxToBtBox(settings.filterBox, layer.bitsCode, level->btShift);
            bt = level->GetBt({0, 0, 0});
            if (batches) batches->SetLevel(level, layer.bitsCode);
            if (parseOnPool) reader->SetBlockParser(batches->Parser());
            break;
        }
        case 4: case 5: {
            static std::atomic<bool> toldHash{false}, toldHashGen{false};
            if (!(tag == 4 ? toldHash : toldHashGen).exchange(true))
                YQ_LOG_INFO("File contains a deprecated tag {}, ignoring it",
                            tag == 4 ? "VLOD_HASH_C" : "VLOD_HASHGEN_CF");
            if (!level) return -1;
            std::uint8_t skip[12];
            if (reader->Read(skip, tag == 4 ? 4 : 12) != 0) return -1;
            break;
        }
        case 6:
            if (!Get(u)) return -1;
            // 0 (the automatic choice) is the reader's own, never a file's.
            if (autoActions && (settings.options & 2)) u = 0;
            else if (u < 1 || u > 3) {
                Error("ERROR: LOD BT action " + std::to_string(u) +
                      " not supported yet; BTs must be imported via ACTION_SET or ACTION_ADD!");
                return -1;
            }
            btAction = u;
            break;
        case 7: {
            std::uint64_t packed = 0;
            if (!Get(packed)) return -1;
            pos = UnpackBtPosition(packed);
            break;
        }
        case 11:
            if (!Get(pending)) return -1;
            break;
        case 8: case 9: {
            if (!level) return -1;
            const std::uint8_t* d = nullptr;
            std::uint32_t ti = 0;
            if (tag == 8 ? !(d = ReadBtData(copy, &block, inPlace)) : !Get(ti)) return -1;
            if (Skipped(pos)) {
                pending = 0;
                break;
            }
            std::int32_t t = 0;
            if (tag == 9 && (t = templateAt(ti)) < 0) {
                YQ_LOG_ERROR("BT template #{} not present in VMAN; there are {} src templates!", ti,
                             templateMap.size());
                return -1;
            }
            BtWrite& w = write(pos, d, tag == 8);
            if (tag == 8) {
                w.kind = BtWrite::kData;
                w.action = action();
            } else {
                w.kind = BtWrite::kTemplate;
                w.templateIndex = std::uint32_t(t);
            }
            w.setValue = pending != 0;
            w.value = pending;
            if (made(w, tag == 8) != 0) return -1;
            pending = 0;
            grow(pos);
            break;
        }
        case 10: case 12: {
            if (!level) return -1;
            std::uint64_t packed = 0;
            std::uint16_t mask = 0;
            if (!Get(packed) || !Get(mask)) return -1;
            const Vec3i base = UnpackBtPosition(packed);
            for (int c = 0; c < 8; ++c) {
                const int code = (mask >> (2 * c)) & 3;
                if (code == 0) continue;
                if (code == 3) return -1; // not a code of the format
                const Vec3i p{base.x + (c & 1), base.y + ((c >> 1) & 1), base.z + ((c >> 2) & 1)};
                const std::uint8_t* d = nullptr;
                std::uint32_t ti = 0;
                std::uint8_t value = 0;
                if (code == 2 && !(d = ReadBtData(copy, &block, inPlace))) {
                    Error("ERROR: failed reading BT data from file!");
                    return -1;
                }
                if ((code == 1 && !Get(ti)) || (tag == 12 && !Get(value))) return -1;
                if (Skipped(p)) continue;
                std::int32_t t = 0;
                if (code == 1 && (t = templateAt(ti)) < 0) {
                    YQ_LOG_ERROR("Src tBT #{} invalid; there are {} src templates!", ti, templateMap.size());
                    return -1;
                }
                BtWrite& w = write(p, d, true);
                w.action = action();
                if (code == 2) {
                    w.kind = BtWrite::kData;
                } else {
                    w.kind = BtWrite::kTemplateAction;
                    w.templateIndex = std::uint32_t(t);
                }
                w.setValue = tag == 12;
                w.value = value;
                if (made(w, true) != 0) return -1;
                grow(p);
            }
            break;
        }
        case kq::kEndLod: return finish(0);
        default:
            if (IsImportBlockTag(tag)) {
                if (const int s = reader->NextBlock(tag); s < 0) return s;
                break;
            }
            Error("ERROR: Invalid tag in _KqIEKqImportVLod, tag=" + TagText(tag) + " (prev tag was " + TagText(prev) +
                  ")");
            return -1;
        }
    }
}

} // namespace yq::database
