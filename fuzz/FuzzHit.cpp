// Fuzz target: the query hit record (602) as files and peers hand it over, in its
// binary form (directly and through the program's type registration, as an RPC
// argument travels) and its tree form. Each either reads or is refused with its
// error; what reads writes and reads back to the same bytes.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Scene/VoxelApi.h"
#include "Studio/App/RegisterTypes.h"
#include "FuzzRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

using namespace yq;
using namespace yq::scene;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0: fuzz::BinaryRoundTrip<Hit>(data + 1, size - 1); break;
    case 1: fuzz::RegistryRead(data + 1, size - 1, kHitTypeId); break;
    case 2: fuzz::TreeRead<Hit>(data + 1, size - 1); break;
    }
    return 0;
}
