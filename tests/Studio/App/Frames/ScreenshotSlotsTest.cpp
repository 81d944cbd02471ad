// Screenshot slots over a stand-in back end: start, collect, withdraw, replace,
// time-out, wrong format and a changed world; the JPEG and the screenshot file.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Image/Image.h"
#include "Studio/App/ScreenshotSlots.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yq::test {
namespace {

using studio::CaptureRequest;
using studio::ReadbackPicture;
using studio::ScreenshotSlot;

// An in-memory port whose readbacks move only when a test moves them: CreateFrameReadback adds an
// entry to live, Finish completes it, and ReleaseReadback removes it. Reading a picture does not
// remove its entry, so a collected readback still has to be released.
class FakeReadbacks final : public studio::ReadbackPort {
public:
    // The two flags give three states: pending when new, finished after Finish, and neither one
    // when a test clears pending by hand, which stands for a readback that will never arrive.
    struct Readback {
        bool pending = true;
        bool finished = false;
        ReadbackPicture picture;
    };
    // Handles start at 1 because 0 is the answer for a refusal. Each new port begins again at 1,
    // which is why the tests can name handle 1 directly.
    std::uint64_t next = 1;
    bool refuse = false;
    std::map<std::uint64_t, Readback> live;
    int released = 0;

    std::uint64_t CreateFrameReadback() override {
        if (refuse)
            return 0;
        live[next] = Readback{};
        return next++;
    }
    bool TryReadback(std::uint64_t h, ReadbackPicture& out) override {
        auto it = live.find(h);
        if (it == live.end() || !it->second.finished)
            return false;
        out = it->second.picture;
        return true;
    }
    // The contains check has to come first: live[h] on an unknown handle would insert a new entry,
    // and that entry would report itself as pending.
    bool IsReadbackPending(std::uint64_t h) override { return live.contains(h) && live[h].pending; }
    void ReleaseReadback(std::uint64_t h) override {
        // erase returns the number of entries removed, so released counts handles that left the
        // map; an unknown handle, or one already released, adds nothing.
        released += live.erase(h) ? 1 : 0;
    }
    // Completes readback h with a solid picture.
    void Finish(std::uint64_t h, std::uint32_t format, std::uint32_t w, std::uint32_t ht, std::size_t bytes) {
        Readback& r = live[h];
        r.pending = false;
        r.finished = true;
        r.picture.format = format;
        r.picture.width = w;
        r.picture.height = ht;
        r.picture.bytes.assign(bytes, 0);
        // The bound keeps all four writes inside the buffer when the size is no multiple of 4.
        // With 8191 bytes the last full pixel starts at 8184, and bytes 8188 to 8190 stay 0; with
        // no bytes the loop does not run.
        for (std::size_t i = 0; i + 3 < bytes; i += 4) {
            r.picture.bytes[i] = 40;
            r.picture.bytes[i + 1] = 120;
            r.picture.bytes[i + 2] = 200;
            r.picture.bytes[i + 3] = 255;
        }
    }
};

// The cases below vary the leading flag, where false withdraws the request, and the id, where 8 in
// place of 7 makes it another request.
const CaptureRequest kRequest{true, 7, 64, 32, 90};

TEST(ScreenshotSlotTest, StartsOnlyWithCaptureNowThenCollectsTheJPEG) {
    FakeReadbacks port;
    ScreenshotSlot slot;
    EXPECT_FALSE(studio::ServiceScreenshotSlot(slot, kRequest, 3, port, 0.0, false)) << "no capture frame yet";
    EXPECT_EQ(slot.readback, 0u);
    EXPECT_FALSE(studio::ServiceScreenshotSlot(slot, kRequest, 3, port, 1.0, true));
    ASSERT_EQ(slot.readback, 1u);
    EXPECT_EQ(slot.requestId, 7u);
    EXPECT_FALSE(studio::ServiceScreenshotSlot(slot, kRequest, 3, port, 2.0, false)) << "still in flight";
    // 64 * 32 * 4 is 8192 bytes, exactly what four bytes per pixel need, and 2 is the format that
    // the good pictures here carry.
    port.Finish(1, 2, 64, 32, 64 * 32 * 4);
    const auto delivery = studio::ServiceScreenshotSlot(slot, kRequest, 3, port, 3.0, false);
    ASSERT_TRUE(delivery);
    // Stops the test before the two index reads below if the delivery is too short for them.
    ASSERT_GT(delivery->size(), 2u);
    EXPECT_EQ((*delivery)[0], 0xFF);
    EXPECT_EQ((*delivery)[1], 0xD8) << "a JPEG";
    EXPECT_EQ(slot.readback, 0u);
    EXPECT_EQ(slot.quality, ScreenshotSlot::kDefaultQuality) << "the slot is back to its initial values";
}

TEST(ScreenshotSlotTest, EndingsOfAReadbackInFlight) {
    struct Case {
        const char* what;
        CaptureRequest requester;
        std::uint64_t generation;
        double now;
        bool stillPending;
        bool delivered; // something delivered
        bool empty;     // ... and it is empty
    };
    // When nobody waits for the old request any more, nothing is delivered; when the same request
    // still waits, it gets an empty delivery as its answer. The time-out is measured from the
    // start at 1.0, so 6.1 means 5.1 s in flight, against 1 s in the other cases.
    const Case cases[] = {
        {"withdrawn", CaptureRequest{false, 7, 64, 32, 90}, 3, 2.0, true, false, false},
        {"replaced by another request", CaptureRequest{true, 8, 64, 32, 90}, 3, 2.0, true, false, false},
        {"the world changed (new generation)", kRequest, 4, 2.0, true, true, true},
        {"timed out after 5.1 s", kRequest, 3, 6.1, true, true, true},
        {"dropped by the back end", kRequest, 3, 2.0, false, true, true},
    };
    for (const Case& c : cases) {
        FakeReadbacks port;
        ScreenshotSlot slot;
        studio::ServiceScreenshotSlot(slot, kRequest, 3, port, 1.0, true);
        ASSERT_EQ(slot.readback, 1u) << c.what;
        // finished stays false in every case, so no picture can be collected and the ending comes
        // from the request, the generation, the clock or this flag.
        port.live[1].pending = c.stillPending;
        // The capture flag is false, so the replacing request cannot start its own readback in
        // this call and the slot must end up with handle 0.
        const auto delivery = studio::ServiceScreenshotSlot(slot, c.requester, c.generation, port, c.now, false);
        EXPECT_EQ(delivery.has_value(), c.delivered) << c.what;
        if (delivery) {
            EXPECT_EQ(delivery->empty(), c.empty) << c.what;
        }
        EXPECT_EQ(slot.readback, 0u) << c.what;
        EXPECT_EQ(port.released, 1) << c.what << ": released once";
    }
}

TEST(ScreenshotSlotTest, RefusedReadbackAndBadPicturesGiveEmptyDeliveries) {
    FakeReadbacks port;
    port.refuse = true;
    ScreenshotSlot slot;
    // The refusal is answered in the very call that tried to start, so the requester is not left
    // waiting on a slot that holds no readback.
    const auto refused = studio::ServiceScreenshotSlot(slot, kRequest, 3, port, 1.0, true);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->empty());
    EXPECT_EQ(slot.readback, 0u);

    struct Case {
        const char* what;
        std::uint32_t format;
        std::size_t bytes;
    };
    // Each row breaks one thing: the format rows have the full 8192 bytes, and the short row has
    // the good format with 8191.
    const Case bad[] = {
        {"wrong format", 25, 64 * 32 * 4},
        {"failed readback", 0, 64 * 32 * 4},
        {"fewer bytes than the size needs", 2, 64 * 32 * 4 - 1},
        {"no bytes", 2, 0},
    };
    for (const Case& c : bad) {
        FakeReadbacks p;
        ScreenshotSlot s;
        studio::ServiceScreenshotSlot(s, kRequest, 3, p, 1.0, true);
        p.Finish(1, c.format, 64, 32, c.bytes);
        const auto delivery = studio::ServiceScreenshotSlot(s, kRequest, 3, p, 2.0, false);
        ASSERT_TRUE(delivery) << c.what;
        EXPECT_TRUE(delivery->empty()) << c.what;
    }
}

// A 16 x 16 picture whose top half is white and bottom half black, its rows in the
// order the readback gives them.
ReadbackPicture HalfBlackPicture(bool bottomUp) {
    ReadbackPicture picture;
    picture.format = 2;
    picture.width = 16;
    picture.height = 16;
    picture.bottomUp = bottomUp;
    picture.bytes.assign(16 * 16 * 4, 255);
    for (std::uint32_t y = 0; y < 16; ++y) {
        // In a bottom-up picture row 0 is the lowest, so the white top half lies in rows 8 to 15;
        // otherwise it is rows 0 to 7. Only three channels are cleared below, so alpha stays 255.
        const bool topRow = bottomUp ? y >= 8 : y < 8;
        if (!topRow)
            for (std::uint32_t x = 0; x < 16; ++x)
                for (std::uint32_t c = 0; c < 3; ++c)
                    picture.bytes[(y * 16 + x) * 4 + c] = 0;
    }
    return picture;
}

// The encoded picture decoded by stb_image, rows top first as the file holds them.
std::vector<std::uint8_t> DecodeTopDown(const std::vector<std::uint8_t>& file, int& w, int& h) {
    int channels = 0;
    // The final 3 asks for RGB whatever the file holds, so callers can step three bytes per pixel;
    // channels receives the file's own count and is not used.
    std::uint8_t* px = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 3);
    if (!px)
        return {};
    std::vector<std::uint8_t> rgb(px, px + std::size_t(w) * std::size_t(h) * 3);
    stbi_image_free(px);
    return rgb;
}

// Every picture made from a readback, the JPEG of screenshots and the MCP, and the PNG
// and JPEG of thumbnails, shows the readback's top rows at the top of the file, read
// by a decoder apart from the project's image.
TEST(ScreenshotSlotTest, PicturesFromReadbacksAreUpright) {
    for (const bool bottomUp : {true, false}) {
        const ReadbackPicture picture = HalfBlackPicture(bottomUp);
        const std::unique_ptr<Image> image = studio::ReadbackToImage(picture);
        ASSERT_TRUE(image);
        std::vector<std::uint8_t> png, jpg;
        ASSERT_TRUE(image->SaveAsPNG(16, 16, png));
        ASSERT_TRUE(image->SaveAsJPG(16, 16, jpg, 95));
        // The JPEG is encoded with 0, 0 as its size and must still come out 16 x 16, the size of
        // the picture itself.
        const struct {
            const char* what;
            std::vector<std::uint8_t> file;
        } files[] = {{"screenshot JPEG", studio::EncodeReadbackJPEG(picture, 0, 0, 95)},
                     {"thumbnail PNG", png},
                     {"thumbnail JPEG", jpg}};
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.what) + (bottomUp ? ", rows bottom up" : ", rows top down"));
            int w = 0, h = 0;
            const std::vector<std::uint8_t> rgb = DecodeTopDown(f.file, w, h);
            ASSERT_EQ(w, 16);
            ASSERT_EQ(h, 16);
            // Reads the red byte of column 5: for row 3 that is (3 * 16 + 5) * 3 = 159. Rows 7 and
            // 8 lie on either side of the edge, and the bounds 200 and 50 leave room for JPEG
            // loss.
            for (int y : {0, 3, 7})
                EXPECT_GT(rgb[std::size_t(y * 16 + 5) * 3], 200) << "row " << y << " is a white top row";
            for (int y : {8, 12, 15})
                EXPECT_LT(rgb[std::size_t(y * 16 + 5) * 3], 50) << "row " << y << " is a black bottom row";
        }
    }
}

TEST(ScreenshotSlotTest, TheScreenshotFileIsSaved) {
    const std::vector<std::uint8_t> jpeg = studio::EncodeReadbackJPEG(HalfBlackPicture(true), 0, 0, 95);
    ASSERT_FALSE(jpeg.empty());
    TempDir dir;
    const FilePath folder = FilePath::FromUtf8((dir.Path() / "Screenshots").string());
    const FilePath saved = studio::SaveScreenshotFile(folder, jpeg);
    ASSERT_FALSE(saved.IsEmpty());
    const std::string name = std::filesystem::path(saved.Native()).filename().string();
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(name.rfind("scr ", 0), 0u) << name;
    EXPECT_EQ(std::filesystem::path(saved.Native()).extension(), ".jpg");
    EXPECT_EQ(ReadFileBytes(std::filesystem::path(saved.Native())), std::string(jpeg.begin(), jpeg.end()));
    EXPECT_TRUE(studio::SaveScreenshotFile(folder, {}).IsEmpty()) << "nothing to save";
}

// A screenshot folder inside an asset source: the file written there (its folder made
// on the way) is an asset of that source at once, with the bytes written.
TEST(ScreenshotSlotTest, AScreenshotInsideAnAssetSourceIsRegistered) {
    RegisterTypesOnce();
    const std::vector<std::uint8_t> jpeg = studio::EncodeReadbackJPEG(HalfBlackPicture(true), 0, 0, 95);
    ASSERT_FALSE(jpeg.empty());
    TempDir dir;
    Assets::AddSource(dir.Path().string(), "Tessary-Server", false, false, true, false);
    // Clears the sources even when an ASSERT leaves the test early. Being declared after dir, it
    // is destroyed first, so the registry drops the source before the temporary folder object
    // goes.
    struct DropSources {
        ~DropSources() { Assets::ClearSources(); }
    } dropSources;
    const FilePath folder = FilePath::FromUtf8((dir.Path() / "Screenshots").string());
    const FilePath saved = studio::SaveScreenshotFile(folder, jpeg);
    ASSERT_FALSE(saved.IsEmpty());
    EXPECT_EQ(ReadFileBytes(std::filesystem::path(saved.Native())), std::string(jpeg.begin(), jpeg.end()));
    // Looked up straight after the save, with no rescan between, so saving itself must have
    // registered the file.
    const auto asset = Assets::FindAssetByFullPath(saved.ToUTF8());
    ASSERT_TRUE(asset) << saved.ToUTF8() << " is known to the registry";
    EXPECT_EQ(asset->relativePath, "Screenshots/" + std::filesystem::path(saved.Native()).filename().string());
}

} // namespace
} // namespace yq::test
