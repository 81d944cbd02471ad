/*
 * Grows and empties the keyword tables, which own their pooled entries but not the nested tables
 * those entries point to.
 */
#include "kqImport3D/AseTags.h"

#include "kq_t/TCont.h"

#include <algorithm>
#include <new>

_KqImportAseTag::_KqImportAseTag() = default;

void AseBlockTable::Release() {
    for (std::uint32_t i = count; i-- > 0;) {
        AseKeyword*& entry = entries[i];
        if (!entry)
            continue;
        entry->text.Free();
        TCont::Free(entry);
        entry = nullptr;
    }
    entries.reset();
    capacity = 0;
    count = 0;
}

bool AseBlockTable::Add(AseKeyword* entry) {
    if (count == capacity) {
        const std::uint32_t grown = capacity + kGrowth;
        std::unique_ptr<AseKeyword*[]> more;
        try {
            // The new array is filled before it replaces the old one, so a failed allocation
            // leaves the table intact and the entry with the caller.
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
