/*
 * Recycles Elm records, resetting them in Make, not Free.
 */
#include "Database/Private/BtStorage/BtStorage.h"

namespace yq::database {

// May return null.
Elm* Elm::Make() {
    Elm* e = TCont::AllocCached<Elm>();
    if (e) e->Reset();
    return e;
}

void Elm::Free(Elm* e) { TCont::FreeCached(e); }

} // namespace yq::database
