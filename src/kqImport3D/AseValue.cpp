/*
 * Gives a value its kind only after clearing it, because clearing sets the kind back to 0.
 */
#include "kqImport3D/AseValue.h"

#include <new>

int AseValue::SetKind(std::int32_t k) {
    Clear();
    kind = k;
    if (!KindHasPayload(k)) return -1;
    try {
        payload = std::make_unique<AsePayload>();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}
