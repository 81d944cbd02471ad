// Screenshot slots over a stand-in back end: start, collect, withdraw, replace,
// time-out, wrong format and a changed world; the JPEG and the screenshot file.

#include "Core/File/FilePath.h"
#include "Core/Image/Image.h"
#include "Studio/App/ScreenshotSlots.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace yq::test {
namespace {

using studio::CaptureRequest;
using studio::ReadbackPicture;
using studio::ScreenshotSlot;

class FakeReadbacks final : public studio::ReadbackPort {
public:
    struct Readback {
        bool pending = true;
        bool finished = false;
        ReadbackPicture picture;
    };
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
    bool IsReadbackPending(std::uint64_t h) override { return live.contains(h) && live[h].pending; }
    void ReleaseReadback(std::uint64_t h) override {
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
        for (std::size_t i = 0; i + 3 < bytes; i += 4) {
            r.picture.bytes[i] = 40;
            r.picture.bytes[i + 1] = 120;
            r.picture.bytes[i + 2] = 200;
            r.picture.bytes[i + 3] = 255;
        }
    }
};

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
    port.Finish(1, 2, 64, 32, 64 * 32 * 4);
    const auto delivery = studio::ServiceScreenshotSlot(slot, kRequest, 3, port, 3.0, false);
    ASSERT_TRUE(delivery);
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
        port.live[1].pending = c.stillPending;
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
    const auto refused = studio::ServiceScreenshotSlot(slot, kRequest, 3, port, 1.0, true);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->empty());
    EXPECT_EQ(slot.readback, 0u);

    struct Case {
        const char* what;
        std::uint32_t format;
        std::size_t bytes;
    };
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

TEST(ScreenshotSlotTest, BottomUpRowsAreTurnedAndTheFileIsSaved) {
    ReadbackPicture picture;
    picture.format = 2;
    picture.width = 16;
    picture.height = 16;
    picture.bottomUp = true;
    picture.bytes.assign(16 * 16 * 4, 255);
    for (std::size_t i = 0; i < 16 * 8 * 4; i += 4) { // the first rows read are the bottom ones
        picture.bytes[i] = 0;
        picture.bytes[i + 1] = 0;
        picture.bytes[i + 2] = 0;
    }
    const std::vector<std::uint8_t> jpeg = studio::EncodeReadbackJPEG(picture, 0, 0, 95);
    ASSERT_FALSE(jpeg.empty());
    TempDir dir;
    const FilePath folder = FilePath::FromUtf8((dir.Path() / "Screenshots").string());
    const FilePath saved = studio::SaveScreenshotFile(folder, jpeg);
    ASSERT_FALSE(saved.IsEmpty());
    const std::string name = std::filesystem::path(saved.Native()).filename().string();
    EXPECT_EQ(name.rfind("scr ", 0), 0u) << name;
    EXPECT_EQ(std::filesystem::path(saved.Native()).extension(), ".jpg");
    const Image decoded(saved);
    ASSERT_TRUE(decoded.IsValid());
    ASSERT_FALSE(decoded.mips.empty());
    const std::uint32_t w = decoded.mips[0].width, h = decoded.mips[0].height;
    ASSERT_EQ(w, 16u);
    ASSERT_EQ(h, 16u);
    const std::size_t pixelBytes = decoded.data.size() / (w * h);
    ASSERT_GE(pixelBytes, 3u);
    EXPECT_GT(decoded.data[0], 200) << "the top rows are the white ones";
    EXPECT_LT(decoded.data[(h - 1) * w * pixelBytes], 50) << "the bottom rows are the black ones";
    EXPECT_TRUE(studio::SaveScreenshotFile(folder, {}).IsEmpty()) << "nothing to save";
}

} // namespace
} // namespace yq::test
