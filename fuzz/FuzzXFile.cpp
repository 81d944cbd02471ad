// Fuzz target: every read of an XFile buffer built from untrusted bytes either
// yields a value or throws XFile's runtime error; decompression never allocates past
// its cap.

#include "Core/XFile.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the order of reads; the rest is the buffer.
    const uint8_t plan = data[0];
    yq::XFile f(data + 1, size - 1);
    try {
        if (plan & 1)
            f.CheckHeader();
        for (int step = 0; step < 64 && f.Remaining() > 0; ++step) {
            switch ((plan + step) % 7) {
            case 0: (void)f.LoadString(); break;
            case 1: { std::string s; f.ReadString(s); break; }
            case 2: (void)f.LoadU32(); break;
            case 3: (void)f.Load<bool>(); break;
            case 4: (void)f.LoadTypeVer(f.Load<uint16_t>(), 1); break;
            case 5: { uint8_t b[16]; f.ReadBytes16(b); break; }
            case 6: (void)f.Load<double>(); break;
            }
        }
    } catch (const std::runtime_error&) {
        // The expected outcome for truncated or mismatched input.
    }
    yq::XFile out;
    if (f.Decompress(out, 1u << 20) && out.Size() > (1u << 20))
        __builtin_trap();
    yq::XFile packed;
    if ((plan & 2) && out.Size() > 0 && out.Compress(packed, 1)) {
        yq::XFile again;
        if (!packed.Decompress(again, out.Size()) || again.Data() != out.Data())
            __builtin_trap();
    }
    return 0;
}
