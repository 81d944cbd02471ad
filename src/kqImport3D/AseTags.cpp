#include "kqImport3D/AseTags.h"

#include <algorithm>
#include <new>

bool AseBlockTable::Add(AseKeyword* entry) {
    if (count == capacity) {
        const std::uint32_t grown = capacity + kGrowth;
        std::unique_ptr<AseKeyword*[]> more;
        try {
            more = std::make_unique<AseKeyword*[]>(std::size_t(grown));
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::copy(entries.get(), entries.get() + count, more.get());
        entries = std::move(more);
        capacity = grown;
    }
    entries[count++] = entry;
    return true;
}
