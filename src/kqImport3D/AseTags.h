#pragma once
// The ASE reader's block schema: keyword entries (pooled) and the block tables that
// list them, one static table per block kind.

#include "kq_t/TStr2.h"

#include <cstdint>
#include <cstdio>
#include <memory>

struct AseList;
struct AseBlockTable;

// Reads one list section from an open text file (see kqImportASEParser.h).
using AseListReader = std::unique_ptr<AseList> (*)(std::FILE* file);

// Value kinds of a keyword.
enum class AseValueKind : std::uint16_t {
    None = 0, Integer = 1, Float = 2, Text = 3, Block = 4, NamedBlock = 5, NumberedBlock = 6, List = 7,
    NumberedList = 8
};

// One keyword of a block. The pool's element type keeps the name it has in the pool
// reports of the object pools; AseKeyword is its name in the reader.
struct _KqImportAseTag {
    TStr2 text;                     // "*" followed by the keyword name
    std::uint32_t hash = 0;         // AseKeywordHash of the text
    std::uint16_t valueKind = 0;    // AseValueKind
    std::uint16_t flag = 0;         // one option byte
    std::uint32_t valueCount = 0;
    AseBlockTable* nested = nullptr; // kinds 4, 5 and 6
    AseListReader reader = nullptr;  // kinds 7 and 8

    _KqImportAseTag();
};
using AseKeyword = _KqImportAseTag;

// The keywords of one block kind, in insertion order; grows by 32 references.
struct AseBlockTable {
    static constexpr std::uint32_t kGrowth = 32;

    std::uint32_t capacity = 0;
    std::uint32_t count = 0;
    std::unique_ptr<AseKeyword*[]> entries;

    // Every entry back to its pool (its text freed first), then the table emptied.
    void Release();
    // Appends an entry; false when the table cannot grow.
    bool Add(AseKeyword* entry);
};
