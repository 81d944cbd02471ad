#pragma once
// AseList: the result of one list reader of the ASE reader: a status and an array
// of fixed-size records of 32-bit fields (integers or floats, by field).
//
// status: 1 a record could not be stored (or a numbered vertex out of order), 2 the
// list ended on a line that does not belong to it, a read error or the end of the
// file, 3 the closing brace (the normal end).

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct AseList {
    static constexpr std::int32_t kStatusNoRecord = 1;
    static constexpr std::int32_t kStatusEnded = 2;
    static constexpr std::int32_t kStatusClosed = 3;

    std::int32_t status = 0;
    std::int32_t kind = 0; // 1 to 13
    std::uint32_t capacity = 0; // records the array has room for
    std::uint32_t count = 0;
    std::vector<std::uint32_t> words; // count x FieldCount(kind) words

    // 32-bit fields per record of a list kind (0 for kind 13 and unknown kinds).
    static std::uint32_t FieldCount(std::int32_t kind);
    // Records added per growth of the array.
    static std::uint32_t GrowthStep(std::int32_t kind);

    // Appends one zeroed record, growing the array by the kind's step when it is
    // full; false when it cannot grow.
    bool AppendRecord();
    std::uint32_t* Record(std::uint32_t i) { return words.data() + std::size_t(i) * FieldCount(kind); }
    const std::uint32_t* Record(std::uint32_t i) const { return words.data() + std::size_t(i) * FieldCount(kind); }
    float Float(std::uint32_t i, std::uint32_t field) const { return std::bit_cast<float>(Record(i)[field]); }
    std::int32_t Int(std::uint32_t i, std::uint32_t field) const { return std::int32_t(Record(i)[field]); }
    // Releases the records; the status and kind stay.
    void Clear();
};

// The reader of list kind 13 (the MESH block's second "MESH_NUMCVERTEX" entry):
// skips one line and yields a list of kind 13 with status 2 and no records; null
// when memory is short.
std::unique_ptr<AseList> ReadAseSkipLine(std::FILE* file);
