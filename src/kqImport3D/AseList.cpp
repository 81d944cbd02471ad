/*
 * Keeps records of equal length back to back in one array of words, with the record length and the
 * growth step looked up by list kind. The kind must therefore be set before the first append and
 * stay the same while records exist.
 */
#include "kqImport3D/AseList.h"

#include <new>
#include <stdexcept>

std::uint32_t AseList::FieldCount(std::int32_t k) {
    static constexpr std::uint32_t kFields[14] = {0, 5, 4, 5, 4, 8, 4, 16, 4, 3, 4, 3, 16, 0};
    return k >= 0 && k <= 13 ? kFields[k] : 0;
}

std::uint32_t AseList::GrowthStep(std::int32_t k) {
    static constexpr std::uint32_t kSteps[14] = {0, 64, 64, 4096, 4096, 64, 16384, 32768, 8192, 8192, 4096, 4096,
                                                 16384, 0};
    return k >= 0 && k <= 13 ? kSteps[k] : 0;
}

bool AseList::AppendRecord() {
    const std::uint32_t fields = FieldCount(kind);
    if (fields == 0)
        return false;
    try {
        // For kind 6 the first growth reserves 16384 * 4 = 65536 words. The capacity is raised
        // only after the reserve succeeds, so a failed growth leaves the counters as they were.
        if (count == capacity) {
            // Grown only when a line needs the room: memory follows the lines read.
            words.reserve(std::size_t(capacity + GrowthStep(kind)) * fields);
            capacity += GrowthStep(kind);
        }
        words.resize(words.size() + fields, 0u);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    ++count;
    return true;
}

void AseList::Clear() {
    words.clear();
    words.shrink_to_fit();
    capacity = 0;
    count = 0;
}

std::unique_ptr<AseList> ReadAseSkipLine(std::FILE* file) {
    std::unique_ptr<AseList> v;
    try {
        v = std::make_unique<AseList>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    v->kind = 13;
    if (file && !std::feof(file)) {
        char line[256];
        // At most 255 characters are consumed; the rest of a longer line stays in the file for the
        // next read.
        const char* skipped = std::fgets(line, sizeof line, file);
        (void)skipped; // the line is discarded, read or not
    }
    v->status = AseList::kStatusEnded;
    return v;
}
