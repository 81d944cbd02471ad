#include "kqImport3D/AseTags.h"

#include <algorithm>
#include <new>

bool AseTagList::Add(_KqImportAseTag* tag) {
    if (count == capacity) {
        const std::int32_t grown = std::max(8, capacity * 2);
        std::unique_ptr<_KqImportAseTag*[]> more;
        try {
            more = std::make_unique<_KqImportAseTag*[]>(std::size_t(grown));
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::copy(tags.get(), tags.get() + count, more.get());
        tags = std::move(more);
        capacity = grown;
    }
    tags[std::size_t(count++)] = tag;
    return true;
}
