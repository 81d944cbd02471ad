#include "Database/Private/ImportExport/LzmaCodec.h"

#include <cstdlib>

extern "C" {
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
}

namespace yq::database {
namespace {

void* SdkAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void SdkFree(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {SdkAlloc, SdkFree};

} // namespace

bool LzmaEncodeBlock(const std::uint8_t* src, std::size_t size, std::vector<std::uint8_t>& out,
                     const LzmaParams& p) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = p.level;
    props.dictSize = p.dictSize;
    props.lc = p.lc;
    props.lp = p.lp;
    props.pb = p.pb;
    props.fb = p.fb;
    props.numThreads = 1;
    LzmaEncProps_Normalize(&props);
    SizeT destLen = size + size / 3 + 256;
    out.resize(LZMA_PROPS_SIZE + destLen);
    SizeT propsSize = LZMA_PROPS_SIZE;
    const SRes r = LzmaEncode(out.data() + LZMA_PROPS_SIZE, &destLen, src, size, &props, out.data(), &propsSize, 0,
                              nullptr, &g_alloc, &g_alloc);
    if (r != SZ_OK || propsSize != LZMA_PROPS_SIZE) {
        out.clear();
        return false;
    }
    out.resize(LZMA_PROPS_SIZE + destLen);
    return true;
}

std::int64_t LzmaDecodeBlock(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity) {
    if (inSize < LZMA_PROPS_SIZE) return -1;
    SizeT destLen = capacity;
    SizeT srcLen = inSize - LZMA_PROPS_SIZE;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    // The decoder writes into the caller's buffer and stops at its end whatever the
    // stream claims; only the probability tables are allocated (bounded by lc + lp).
    const SRes r = LzmaDecode(out, &destLen, in + LZMA_PROPS_SIZE, &srcLen, in, LZMA_PROPS_SIZE, LZMA_FINISH_ANY,
                              &status, &g_alloc);
    if (r != SZ_OK) return -1;
    // Input left over means the output did not have room for the whole block.
    if (srcLen != inSize - LZMA_PROPS_SIZE && status != LZMA_STATUS_FINISHED_WITH_MARK) return -1;
    return static_cast<std::int64_t>(destLen);
}

} // namespace yq::database
