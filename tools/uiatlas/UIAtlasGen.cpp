// Writes the UI's glyph atlas: one RGBA image holding every character of the three
// UI fonts as a signed distance field, and the icons the UI names, drawn here; the
// texture descriptor of that image; and the atlas record with its glyphs and icon
// names. Each file gets its sidecar with a fixed id, the atlas the UI's built-in one.
//
//   yq_uiatlas_gen <output folder> <Inter Regular> <Inter Bold> <DejaVu Sans Bold>
//
// Faces: "Inter" and "InterB" are Inter Regular and Bold, "Game" is DejaVu Sans Bold.
// Every face is rendered at 40 pixels for printable ASCII, Latin-1 and U+FFFD (Inter
// has no U+FFFD: its faces take DejaVu's).

#include "Core/Asset/Assets.h"
#include "Core/XFile.h"
#include "MUI/UIAtlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using yq::ui::Atlas;
using yq::ui::UIGlyph;

constexpr int kFontSize = 40;
constexpr int kSpread = 4; // distance-field range in texels (the glyphs' pxRange)
constexpr int kAtlasWidth = 1024;
constexpr int kIconSize = 32;
constexpr const char* kImageId = "7d1c3e5a9b2f4c6e8a0b1d3f5e7c9a2b";
constexpr const char* kTextureId = "4e6a8c0b2d4f6e8a1c3e5b7d9f0a2c4e";
// Data/Samplers/UI.yqSampler: clamped and linear, one level, as the batched UI window
// programs sample (the default sampler repeats and filters across mip levels).
constexpr const char* kSamplerId = "a027c809be57483c9a11987806332bb8";

struct Bitmap {
    int w = 0, h = 0;
    std::vector<std::uint8_t> a; // one coverage or distance byte a texel
};

struct Packed {
    Bitmap bmp;
    UIGlyph glyph;
    int x = 0, y = 0;
    int pad = 0; // texels around the glyph box inside the bitmap
};

bool WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return bool(f);
}

bool WriteSidecar(const std::filesystem::path& file, const char* id, const char* type) {
    const std::string name = file.filename().string();
    const std::string stem = name.substr(0, name.find('.'));
    return WriteText(file.string() + ".zma", "<korvane><file>" + name + "</file><name>" + stem + "</name><id>" + id +
                                                 "</id><type>" + type + "</type></korvane>");
}

// The characters of one face as distance fields, named `name`. A face without U+FFFD
// takes it from the fallback face, with its own descender.
bool RenderFace(FT_Library lib, const std::string& path, const std::string& name, std::vector<Packed>& out,
                const std::string& fallback, float descender = 0.0f, bool onlyReplacement = false) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "yq_uiatlas_gen: cannot open font %s\n", path.c_str());
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, kFontSize);
    if (!onlyReplacement)
        descender = static_cast<float>(face->size->metrics.descender) / 64.0f;
    std::vector<std::uint32_t> codes;
    if (!onlyReplacement) {
        for (std::uint32_t c = 32; c < 127; ++c)
            codes.push_back(c);
        for (std::uint32_t c = 160; c < 256; ++c)
            codes.push_back(c);
    }
    codes.push_back(0xFFFD);
    if (!onlyReplacement && FT_Get_Char_Index(face, 0xFFFD) == 0) {
        codes.pop_back();
        if (!RenderFace(lib, fallback, name, out, fallback, descender, true)) {
            FT_Done_Face(face);
            return false;
        }
    }
    for (std::uint32_t c : codes) {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (index == 0 && c != 32)
            continue; // the face lacks it: U+FFFD stands in
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0)
            continue;
        Packed p;
        p.glyph.name = name;
        p.glyph.codePoint = c;
        p.glyph.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
        p.glyph.descendY = descender;
        p.glyph.mode = 1;
        p.glyph.pxRange = kSpread;
        const bool blank = face->glyph->outline.n_points == 0;
        if (!blank && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0 && face->glyph->bitmap.width > 0) {
            const FT_Bitmap& b = face->glyph->bitmap;
            p.bmp.w = static_cast<int>(b.width);
            p.bmp.h = static_cast<int>(b.rows);
            p.bmp.a.resize(std::size_t(p.bmp.w) * p.bmp.h);
            for (int y = 0; y < p.bmp.h; ++y)
                for (int x = 0; x < p.bmp.w; ++x)
                    p.bmp.a[std::size_t(y) * p.bmp.w + x] = b.buffer[y * b.pitch + x];
            p.pad = kSpread;
            p.glyph.size = {std::max(0, p.bmp.w - 2 * kSpread), std::max(0, p.bmp.h - 2 * kSpread)};
            p.glyph.bearing = {static_cast<float>(face->glyph->bitmap_left + kSpread),
                               static_cast<float>(-(face->glyph->bitmap_top - kSpread))};
        }
        out.push_back(std::move(p));
    }
    FT_Done_Face(face);
    return true;
}

// An icon drawn from a coverage function over the unit square (y down).
Packed Icon(const std::string& name, const std::function<float(float, float)>& cover) {
    Packed p;
    p.glyph.name = name;
    p.pad = 1;
    p.bmp.w = p.bmp.h = kIconSize + 2;
    p.bmp.a.assign(std::size_t(p.bmp.w) * p.bmp.h, 0);
    constexpr int kSamples = 4;
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x) {
            float sum = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    sum += std::clamp(
                        cover((x + (sx + 0.5f) / kSamples) / kIconSize, (y + (sy + 0.5f) / kSamples) / kIconSize), 0.0f,
                        1.0f);
            p.bmp.a[std::size_t(y + 1) * p.bmp.w + x + 1] =
                static_cast<std::uint8_t>(std::lround(255.0f * sum / (kSamples * kSamples)));
        }
    p.glyph.size = {kIconSize, kIconSize};
    return p;
}

float Segment(float px, float py, float ax, float ay, float bx, float by, float width) {
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey) <= width / 2 ? 1.0f : 0.0f;
}

float Triangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy) {
    auto side = [&](float x0, float y0, float x1, float y1) { return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0); };
    const float d0 = side(ax, ay, bx, by), d1 = side(bx, by, cx, cy), d2 = side(cx, cy, ax, ay);
    return ((d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0)) ? 1.0f : 0.0f;
}

std::vector<Packed> Icons() {
    std::vector<Packed> icons;
    icons.push_back(Icon("solid", [](float, float) { return 1.0f; }));
    icons.push_back(Icon("framehl", [](float x, float y) {
        const float r = 0.3f, w = 0.08f;
        const float cx = std::clamp(x, r, 1 - r), cy = std::clamp(y, r, 1 - r);
        const float d = std::hypot(x - cx, y - cy);
        return (d <= r && d >= r - w) ? 1.0f : 0.0f;
    }));
    icons.push_back(Icon("check", [](float x, float y) {
        return std::max(Segment(x, y, 0.2f, 0.5f, 0.42f, 0.72f, 0.12f),
                        Segment(x, y, 0.42f, 0.72f, 0.82f, 0.28f, 0.12f));
    }));
    icons.push_back(Icon("cross", [](float x, float y) {
        return std::max(Segment(x, y, 0.22f, 0.22f, 0.78f, 0.78f, 0.12f),
                        Segment(x, y, 0.78f, 0.22f, 0.22f, 0.78f, 0.12f));
    }));
    icons.push_back(
        Icon("arrow down", [](float x, float y) { return Triangle(x, y, 0.2f, 0.35f, 0.8f, 0.35f, 0.5f, 0.7f); }));
    icons.push_back(
        Icon("arrow right", [](float x, float y) { return Triangle(x, y, 0.35f, 0.2f, 0.35f, 0.8f, 0.7f, 0.5f); }));
    icons.push_back(Icon("file", [](float x, float y) {
        const bool body = x >= 0.22f && x <= 0.78f && y >= 0.12f && y <= 0.88f && !(x > 0.6f && y < 0.12f + (x - 0.6f));
        const bool inner = x >= 0.3f && x <= 0.7f && y >= 0.2f && y <= 0.8f;
        return (body && !inner) || (body && y > 0.4f && y < 0.46f && x > 0.34f && x < 0.66f) ? 1.0f : 0.0f;
    }));
    icons.push_back(Icon("cursor_ew", [](float x, float y) {
        return std::max({Segment(x, y, 0.2f, 0.5f, 0.8f, 0.5f, 0.08f),
                         Triangle(x, y, 0.05f, 0.5f, 0.25f, 0.32f, 0.25f, 0.68f),
                         Triangle(x, y, 0.95f, 0.5f, 0.75f, 0.32f, 0.75f, 0.68f)});
    }));
    return icons;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: yq_uiatlas_gen <output folder> <Inter Regular> <Inter Bold> <DejaVu Sans Bold>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        std::fprintf(stderr, "yq_uiatlas_gen: FreeType does not start\n");
        return 1;
    }
    FT_Int spread = kSpread;
    FT_Property_Set(lib, "sdf", "spread", &spread);
    std::vector<Packed> items;
    const bool ok = RenderFace(lib, argv[2], "Inter", items, argv[4]) &&
                    RenderFace(lib, argv[3], "InterB", items, argv[4]) &&
                    RenderFace(lib, argv[4], "Game", items, argv[4]);
    FT_Done_FreeType(lib);
    if (!ok)
        return 1;
    std::vector<Packed> icons = Icons();
    for (Packed& icon : icons)
        items.push_back(std::move(icon));

    // Shelf packing in a fixed width, one texel between neighbours.
    int x = 1, y = 1, shelf = 0;
    for (Packed& p : items) {
        if (p.bmp.w == 0)
            continue;
        if (x + p.bmp.w + 1 > kAtlasWidth) {
            x = 1;
            y += shelf + 1;
            shelf = 0;
        }
        p.x = x;
        p.y = y;
        x += p.bmp.w + 1;
        shelf = std::max(shelf, p.bmp.h);
    }
    int height = 1;
    while (height < y + shelf + 1)
        height *= 2;

    std::vector<std::uint8_t> rgba(std::size_t(kAtlasWidth) * height * 4, 0);
    Atlas atlas;
    atlas.size = {kAtlasWidth, height};
    atlas.texture.id = yq::Guid::FromString(kTextureId);
    for (const Packed& p : items) {
        const bool field = p.glyph.mode == 1;
        for (int r = 0; r < p.bmp.h; ++r)
            for (int c = 0; c < p.bmp.w; ++c) {
                const std::uint8_t v = p.bmp.a[std::size_t(r) * p.bmp.w + c];
                std::uint8_t* px = &rgba[(std::size_t(p.y + r) * kAtlasWidth + p.x + c) * 4];
                // A distance field in every channel (a plain one reads the same through the
                // median of three); icons are white with coverage in alpha.
                px[0] = px[1] = px[2] = field ? v : 255;
                px[3] = v;
            }
        UIGlyph* g = atlas.AddGlyph();
        *g = p.glyph;
        const float W = kAtlasWidth, H = static_cast<float>(height);
        g->texCoords = {(p.x + p.pad) / W, (p.y + p.pad) / H, (p.x + p.pad + p.glyph.size.x) / W,
                        (p.y + p.pad + p.glyph.size.y) / H};
        if (!field)
            atlas.GlyphNames.insert(g->name);
    }

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path image = folder / "UIAtlas.png";
    const std::filesystem::path texture = folder / "UIAtlas.png.yqTexture";
    const std::filesystem::path record = folder / "UIAtlas.yqAtlas";
    // Kept RGBA: left to itself the encoder stores the grey atlas as grey with alpha,
    // a form the program's image reader does not take (the atlas would load as nothing).
    lodepng::State state;
    state.encoder.auto_convert = 0;
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    std::vector<unsigned char> png;
    if (lodepng::encode(png, rgba, kAtlasWidth, static_cast<unsigned>(height), state) != 0 ||
        lodepng::save_file(png, image.string()) != 0) {
        std::fprintf(stderr, "yq_uiatlas_gen: cannot write %s\n", image.string().c_str());
        return 1;
    }
    const std::string descriptor = std::string("<korvane type=\"Texture\">\n  <sampler>\n    <id>") +
                                   kSamplerId +
                                   "</id>\n    <type>Sampler</type>\n  </sampler>\n  <image>\n    <id>" + kImageId +
                                   "</id>\n    <type>Image</type>\n  </image>\n  <usage>Static</usage>\n</korvane>\n";
    yq::XFile out;
    atlas.Save(out);
    if (!WriteText(texture, descriptor) || !out.SaveToFile(record.string()) ||
        !WriteSidecar(image, kImageId, "Image") || !WriteSidecar(texture, kTextureId, "Texture") ||
        !WriteSidecar(record, Atlas::kAssetId, "Atlas")) {
        std::fprintf(stderr, "yq_uiatlas_gen: cannot write into %s\n", folder.string().c_str());
        return 1;
    }
    std::printf("yq_uiatlas_gen: %zu glyphs in %d x %d\n", atlas.Glyphs.size(), kAtlasWidth, height);
    return 0;
}
