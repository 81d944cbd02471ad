// Fuzz target: a BRDF integration map from untrusted picture bytes, through the
// program's own picture loader and the light-probe texture's resampling. Any input
// either loads and resamples into a bitmap of the texture record's size or is refused
// with -1; no crash, no read past the picture, the probe lists untouched.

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
