// Fuzz target: the image readers on untrusted bytes. Every reader either loads an
// image whose levels lie inside its own bytes or refuses; none reads past the
// input or allocates beyond the picture limit.

#include "Core/Image/Image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void CheckLevels(const yq::Image& img) {
    for (const yq::Image::MipMap& m : img.mips) {
        if (m.data == nullptr)
            continue;
        const uint8_t* begin = img.data.data();
        const uint8_t* end = begin + img.data.size();
        if (m.data < begin || m.data + m.size > end)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto n = uint32_t(size);
    {
        yq::Image img;
        img.LoadFromMemory(data, n, 0);
        CheckLevels(img);
        yq::Image rgba(data, n, 4);
        CheckLevels(rgba);
    }
    {
        yq::ImageSize s;
        yq::PixelFormat f;
        yq::Image::GetInfoFromMemory(data, n, s, f);
    }
    for (int kind = 0; kind < 3; ++kind) {
        yq::Image img;
        img.data.assign(data, data + size);
        if (kind == 0)
            img.LoadDDSFromMemory();
        else
            img.LoadPVRFromMemory(kind == 2);
        CheckLevels(img);
        if (img.IsValid()) {
            const yq::Image copy(img);
            CheckLevels(copy);
        }
    }
    {
        yq::Image img;
        img.LoadTiffFromMemory(data, size, "fuzz");
        CheckLevels(img);
    }
    {
        yq::Image img;
        img.LoadWebPFromMemory(data, n, 1);
        CheckLevels(img);
    }
    return 0;
}
