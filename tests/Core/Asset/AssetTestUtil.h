#pragma once
// Shared set-up of the asset tests: type registration once per process, a fresh folder
// per test with helpers to write files, and the registry emptied around each test.

#include "../File/LogCapture.h"
#include "../File/TempDir.h"
#include "../ScriptVars/VarsTestUtil.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Asset/ZmaFile.h"
#include "Core/CoreTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/ScriptVars.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace assettest {

using namespace yq;
using namespace varstest;

inline void EnsureTypes() {
    varstest::EnsureTypes();
    static std::once_flag once;
    std::call_once(once, [] {
        if (!YQTypeGetInfo(YQNativeType<AnyVar>::id)->IsRegistered())
            RegisterAnyVarType();
    });
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class AssetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTypes();
        Assets::ClearSources();
    }
    void TearDown() override { Assets::ClearSources(); }

    // Root of the test folder with a trailing '/'.
    std::string Root() const { return dir_.Path().ToUTF8() + "/"; }
    std::string Full(const std::string& rel) const { return Root() + rel; }
    void Write(const std::string& rel, const std::string& bytes) const {
        const auto p = std::filesystem::u8path(Full(rel));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    bool Exists(const std::string& rel) const { return std::filesystem::exists(std::filesystem::u8path(Full(rel))); }
    // A sidecar in the text form for a file.
    static std::string Sidecar(const std::string& file, const Guid& id, uint16_t type) {
        return ZmaFile::Make(file, id, type).ToXMLText();
    }

    yq::test::TempDir dir_;
};

} // namespace assettest
