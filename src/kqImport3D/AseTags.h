#pragma once
// The ASE importer's keyword tags: pooled tag records and the lists that hold them.

#include "kq_t/TStr2.h"

#include <cstdint>
#include <memory>

struct AseValue;
struct AseTagList;

// One keyword of the importer's tables (pooled with TCont).
struct _KqImportAseTag {
    using Reader = AseValue* (*)(std::FILE* file);

    TStr2 name;                      // empty in a new element
    std::uint32_t nameHash = 0;
    std::int16_t kind = 0;
    std::int16_t subKind = 0;        // the 16-bit field a new element clears
    Reader reader = nullptr;
    AseTagList* subList = nullptr;

    _KqImportAseTag();
};

// A list of tag pointers; the importer keeps 21 of them process-wide.
struct AseTagList {
    std::int32_t capacity = 0;
    std::int32_t count = 0;
    std::unique_ptr<_KqImportAseTag*[]> tags;

    // Every tag back to its pool (its name freed first), then the list emptied.
    void Release();
    // Appends a tag; false when the list cannot grow.
    bool Add(_KqImportAseTag* tag);
};
