#pragma once
// AseValue: the result of one line reader of the ASE importer.
//
// status: 1 a line inconsistent with the data read so far, 2 the input ended or a
// line failed to parse before a closing brace, 3 the section was closed by '}'.
// kind: 0 none, 1 to 13 a kind with a 16-byte payload record.

#include <cstdint>
#include <memory>

struct AsePayload {
    std::uint8_t bytes[16];
};
static_assert(sizeof(AsePayload) == 16);

struct AseValue {
    std::int32_t status = 0;
    std::int32_t kind = 0;
    std::unique_ptr<AsePayload> payload; // null for kind 0

    static constexpr std::int32_t kStatusInconsistent = 1;
    static constexpr std::int32_t kStatusEnded = 2;
    static constexpr std::int32_t kStatusClosed = 3;

    static bool KindHasPayload(std::int32_t kind) { return kind >= 1 && kind <= 13; }

    // Clears the value, stores the kind and, for kinds 1 to 13, gives it a zeroed
    // payload. 0; -1 when that allocation fails (the kind then stays without payload)
    // or the kind has no payload.
    int SetKind(std::int32_t kind);
    // Frees the payload and sets the kind to 0.
    void Clear();
};
