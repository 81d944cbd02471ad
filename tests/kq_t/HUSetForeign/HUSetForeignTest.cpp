// Start-up of the HU set from a file of the right size but another content, in a
// process of its own (the set becomes ready once per process): the file is used, and
// the mismatch is reported with both fingerprints.
#include "kq_t/Crc32.h"
#include "kq_t/TLogStream.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using YQ_SAMPLE_ATTR::_HUSet;

namespace {

std::string gLog;
void CaptureLog(const char* t) { gLog += t; }

TEST(HUSetForeign, RightSizedFileWithOtherContentIsUsedWithAWarning) {
    const std::string staged = std::string(YQ_TEST_BINARY_DIR) + "/bin/Data/Materials/Data/hu_set64k.dat";
    std::vector<char> data;
    {
        std::ifstream in(staged, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (data.size() != _HUSet::kFileSize) GTEST_SKIP() << "no staged set at " << staged;
    // The last sample moved by one step of u: a different, still valid set.
    std::uint32_t last;
    std::memcpy(&last, data.data() + data.size() - 4, 4);
    last ^= 1u;
    std::memcpy(data.data() + data.size() - 4, &last, 4);
    std::uint32_t crc;
    Crc32::Reset(crc);
    Crc32::Update(crc, data.data(), data.size());
    ASSERT_NE(crc, _HUSet::kShippedFingerprint);

    const auto dir = std::filesystem::temp_directory_path() / "yq_hu_foreign_test";
    std::filesystem::create_directories(dir);
    const auto path = dir / "hu_set64k.dat";
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));

    LegacyLog().SetCallback(&CaptureLog);
    ASSERT_EQ(_HUSet::Init(path.c_str(), 0), 0);
    EXPECT_FALSE(_HUSet::WasGenerated()) << "the file is used";
    EXPECT_EQ(_HUSet::GetFingerprint(), crc);
    EXPECT_EQ(_HUSet::s_Samples[_HUSet::kTableSize - 1], last);
    char expected[160];
    std::snprintf(expected, sizeof expected, "has fingerprint %08X, not the shipped set's %08X", crc,
                  _HUSet::kShippedFingerprint);
    EXPECT_NE(gLog.find("Warning: _HUSet::Init: The HU set file \"" + path.string() + "\" " + expected), std::string::npos)
        << gLog;
    LegacyLog().SetCallback(nullptr);
    std::filesystem::remove_all(dir);
}

} // namespace
