// Start-up of the HU set from an unusable file, in a process of its own (the set
// becomes ready once per process). Generation runs here, so this binary takes a while.
#include "kq_t/Crc32.h"
#include "kq_t/TLogStream.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using YQ_SAMPLE_ATTR::_HUSet;
using YQ_SAMPLE_ATTR::_N16Sample;

namespace {

std::string gLog;
void CaptureLog(const char* t) { gLog += t; }

std::vector<char> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(HUSetStartup, UnusableFileIsKeptAndReportedWhileAGeneratedSetIsUsed) {
    LegacyLog().SetCallback(&CaptureLog);
    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(12), -1);
    EXPECT_EQ(gLog, "Error: _N16Sample::_NLUT::_InitHUSubsetMap: Can't init _N16Sample to hyperuniform "
                    "subset map while hyperuniform set not ready.\n");

    const auto dir = std::filesystem::temp_directory_path() /
                     ("yq_hu_startup_test-" + std::to_string(::getpid())); // parallel runs share /tmp
    std::filesystem::create_directories(dir);
    const auto path = dir / "hu_set64k.dat";
    std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
    const std::vector<char> before = ReadAll(path);

    gLog.clear();
    ASSERT_EQ(_HUSet::Init(path.c_str(), 0), 0);
    EXPECT_TRUE(_HUSet::IsReady());
    EXPECT_TRUE(_HUSet::WasGenerated());
    // The unusable file is left exactly as it was, and the mismatch is reported.
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    EXPECT_NE(gLog.find("The file data is of a different size (1,000B) than the target set (262,144B)"),
              std::string::npos);
    EXPECT_NE(gLog.find("Warning: _HUSet::Init: The HU set file \"" + path.string() + "\" is unusable"),
              std::string::npos);
    EXPECT_EQ(LegacyLog().GetColor(), TLogColor::Grey);

    // The generated set is the one the build ships: same generator, same random table.
    const std::string staged = std::string(YQ_TEST_BINARY_DIR) + "/bin/Data/Materials/Data/hu_set64k.dat";
    if (std::filesystem::exists(staged)) {
        const std::vector<char> shipped = ReadAll(staged);
        ASSERT_EQ(shipped.size(), 262144u);
        std::uint32_t crc;
        Crc32::Reset(crc);
        Crc32::Update(crc, shipped.data(), shipped.size());
        EXPECT_EQ(_HUSet::GetFingerprint(), crc);
    }

    // Generated samples: interleaved by the sign of z, unit length after quantising.
    for (int i = 1; i < _HUSet::kTableSize; ++i) {
        const auto s = _HUSet::GetSample(i);
        ASSERT_NEAR(s.x * s.x + s.y * s.y + s.z * s.z, 1.0f, 2e-4f);
    }
    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(10), 0);
    std::filesystem::remove_all(dir);
}

} // namespace
