// Fuzz target: the EXR reader on untrusted bytes. It either fills the bitmap with a
// buffer that holds its rows or refuses with a negative code; no crash, no read past
// the input, no allocation beyond the picture limit.

#include "kq_t/Bitmap.h"
#include "kqImport2D/KqImport2D.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool halfAsFloat : {false, true}) {
        Bitmap bmp;
        const int r = kqimport2d::ImportEXRFromMemory(bmp, data, size, halfAsFloat);
        if (r == 0) {
            if (bmp.pixels == nullptr || bmp.capacity < uint64_t(bmp.stride) * uint64_t(bmp.height))
                std::abort();
            volatile uint8_t sink = bmp.Bytes()[bmp.capacity - 1];
            (void)sink;
        }
        bmp.InitBytes(0, 0, true, nullptr);
    }
    return 0;
}
