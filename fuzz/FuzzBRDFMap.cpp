// Fuzz target: a BRDF integration map from untrusted picture bytes, through the
// program's own picture loader and the light-probe texture's resampling. Any input
// either loads and resamples into a bitmap of the texture record's size or is refused
// with -1; no crash, no read past the picture, the probe lists untouched.
//
// What an input costs is the picture its header claims, not its own length: a BMP of
// 100 bytes can claim 131,076 x 132 pixels (52 MB decoded), an RLE TGA or a deflated
// PNG as many, up to the loader's limit of 2^26 pixels. Such a picture is decoded,
// copied into the image, freed and resampled like any other, each on fresh pages, at
// about 10 ns a decoded byte under the sanitizers (half a second for that BMP); a
// picture of a few thousand pixels takes under a millisecond. The few large claims the
// mutations keep making set the rate (90 to 130 inputs a second); they are the loader's
// path for a hostile file, so they are kept, not skipped. Writing the bytes to a file
// (the loader reads a path) costs three system calls.

#include "kq_t/Bitmap.h"
#include "kqRendScene/ChOGLTextureTable.h"
#include "kqRendScene/LProbeTexture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/yq_fuzz_brdf_" + std::to_string(::getpid()) + ".png";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    static OGLTextureTable table;
    LightProbeHolder holder;
    const std::int32_t volume[3] = {5 + int(size % 7), 2 + int(size % 5), 16};
    const std::int32_t status = SetUpLightProbeTexture(holder, &table, volume, 6408, nullptr);
    if (status != 0) std::abort();
    const std::int32_t lists = holder.texture.lists[0].count + holder.texture.lists[1].count;
    const std::int32_t r = holder.texture.LoadBRDFIntegrationMap(table, path.c_str());
    if (r != 0 && r != -1) std::abort();
    if (holder.texture.lists[0].count + holder.texture.lists[1].count != lists) std::abort();
    table.Release(holder.texture.textureId);
    return 0;
}
