// Fuzz target: a crafted voxel scene stream goes through the block reader the way
// the parser takes it: tags of four bytes, block tags handed to NextBlock, the
// logical bytes read on. Sizes that lie must be refused, never allocated or read past.

#include "Database/Private/ImportExport/KqEncImporter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the raw buffer size: small buffers split blocks across reads.
    const std::size_t buffer = std::size_t(16) << (data[0] % 16);
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (!f) return 0;
    {
        yq::database::KqEncImporter r(f, buffer, nullptr);
        char b[4];
        for (int step = 0; step < 100000; ++step) {
            if (r.Read(b, 4) != 0) break;
            std::uint32_t tag;
            std::memcpy(&tag, b, 4);
            if (tag == yq::database::KqEncImporter::kTagZstd || tag == yq::database::KqEncImporter::kTagLzma ||
                tag == yq::database::KqEncImporter::kTagStored) {
                if (r.NextBlock(tag) < 0) break;
            }
        }
    }
    std::fclose(f);
    return 0;
}
