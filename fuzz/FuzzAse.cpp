// Fuzz target: the ASE list readers on untrusted text. The first byte picks the
// list kind (1 to 13); the rest is the list section. Every reader ends with a
// status, holds no more records than lines it read and never reads past the text.

#include "kqImport3D/AseList.h"
#include "kqImport3D/AseTags.h"
#include "kqImport3D/kqImportASEParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int kind = 1 + data[0] % 13;
    std::FILE* f = size > 1 ? fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "r") : std::tmpfile();
    if (f == nullptr)
        return 0;
    auto list = ReadAseList(kind, f);
    std::fclose(f);
    if (list) {
        if (list->status < 1 || list->status > 3 || list->count > size || list->count > list->capacity ||
            list->words.size() != size_t(list->count) * AseList::FieldCount(kind))
            std::abort();
    }
    return 0;
}
