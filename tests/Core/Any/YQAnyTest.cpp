#include "Core/YQAny.h"

#include "Core/Asset/AssetList.h"
#include "Core/CommandLine.h"
#include "Core/CommandLine/LogCapture.h"
#include "Core/Guid.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using yq::XFile;
using yq::YQAny;

namespace {
// A type with a compiled-in id whose record nobody registers.
struct NeverRegistered {
    std::string text;
};
} // namespace

namespace yq {
YQ_NATIVE_TYPE(NeverRegistered, 1297);
} // namespace yq

namespace {

class YQAnyTest : public ::testing::Test {
protected:
    void SetUp() override { yqtest::EnsureCoreTypes(); }

    static std::string Bytes(const YQAny& a) {
        XFile f;
        a.XFileWrite(f);
        return f.Data();
    }
    static std::string Raw(std::initializer_list<int> bytes) {
        std::string s;
        for (int b : bytes) s.push_back(static_cast<char>(b));
        return s;
    }
    template <class F>
    static std::string ErrorOf(F&& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(YQAnyTest, RegistrationStorageAndSlots) {
    const yq::YQTypeInfo* map = yq::YQTypeGetInfo(127);
    EXPECT_EQ(map->storage, 1);
    EXPECT_NE(map->getMemoryUsage, nullptr);
    const yq::YQTypeInfo* v2 = yq::YQTypeGetInfo(105);
    EXPECT_EQ(v2->storage, 0);
    EXPECT_NE(v2->inlineConstruct, nullptr);
    EXPECT_EQ(v2->name, "Vec2f");
    EXPECT_EQ(yq::YQTypeGetInfo(109)->inlineConstruct, nullptr); // Vec3f lives on the heap
    EXPECT_EQ(yq::YQTypeGetInfo(130)->construct, nullptr);
    // AssetLink and BufAssetLink belong to the core types, Lua slots included.
    EXPECT_EQ(yq::YQTypeGetInfo(136)->name, "AssetLink");
    EXPECT_NE(yq::YQTypeGetInfo(136)->pushToLua, nullptr);
    EXPECT_NE(yq::YQTypeGetInfo(136)->fromLua, nullptr);
    EXPECT_EQ(yq::YQTypeGetInfo(137)->name, "BufAssetLink");
    EXPECT_NE(yq::YQTypeGetInfo(137)->construct, nullptr);
    EXPECT_THROW(yq::RegisterCoreTypes(), std::runtime_error); // once only
}

TEST_F(YQAnyTest, InitBuildsDefaultsOrNothing) {
    YQAny a;
    EXPECT_TRUE(a.Init(121));
    const auto cl = a.AsRef<yq::CommandLine>();
    EXPECT_TRUE(cl->GetOptions().empty());
    EXPECT_FALSE(a.Init(130));
    EXPECT_FALSE(a.HasValue());
    EXPECT_FALSE(a.Init(131));
    EXPECT_FALSE(a.Init(1300));
    EXPECT_TRUE(a.Init(124));
    const auto q = a.As<yq::TQuaternion<float>>();
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_TRUE(a.Init(105));
    EXPECT_TRUE(a.IsInline());
    EXPECT_EQ(a.As<yq::Vec2f>().x, 0.0f);
}

// Nothing could free a heap value of a type without a destroy slot, so setting one
// leaves the value empty rather than leaking it.
TEST_F(YQAnyTest, SettingAnUnregisteredTypeHoldsNothing) {
    YQAny a;
    a.SetInt32(7);
    a.Set(NeverRegistered{"lost"});
    EXPECT_FALSE(a.HasValue());
    EXPECT_EQ(a.GetTypeId(), 0);
    a.SetShared(std::make_shared<NeverRegistered>());
    EXPECT_FALSE(a.HasValue());
    a.SetBool(true); // registered types still store
    EXPECT_TRUE(a.GetBool());
}

TEST_F(YQAnyTest, EmptyValuesCopyAndWriteAsZeroId) {
    YQAny empty;
    YQAny copy(empty);
    EXPECT_FALSE(copy.HasValue());
    EXPECT_EQ(Bytes(empty), Raw({0, 0}));

    XFile in(Raw({0, 0, 0x55}));
    YQAny r;
    r.SetInt32(5);
    r.XFileRead(in);
    EXPECT_FALSE(r.HasValue());
    EXPECT_EQ(in.GetReadPos(), 2u);
}

TEST_F(YQAnyTest, UnreadableTypeIdIsAReadErrorNotAMisalignment) {
    for (const std::string& data : {Raw({0x14, 0x05, 1, 2, 3}) /* 1300 */, Raw({131, 0, 1, 2}) /* no ops */}) {
        yqtest::LogCapture log;
        XFile in(data);
        YQAny a;
        a.SetInt32(7);
        EXPECT_EQ(ErrorOf([&] { a.XFileRead(in); }), "XFile: File data load failed.");
        EXPECT_FALSE(a.HasValue());
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

TEST_F(YQAnyTest, TypedAccessErrors) {
    YQAny map;
    map.Init(127);
    EXPECT_EQ(ErrorOf([&] { (void)map.As<int32_t>(); }), "Type mismatch - no copy op, use AsRef() instead.");
    YQAny v3;
    v3.Set(yq::Vec3f(1, 2, 3));
    EXPECT_EQ(ErrorOf([&] { (void)v3.AsRef<yq::ConfigMapBasic>(); }),
              "Type mismatch - no shared ref op, use As() instead.");
    EXPECT_EQ(ErrorOf([&] { (void)v3.As<float>(); }), "Type mismatch");
    EXPECT_EQ(ErrorOf([&] { (void)map.AsRef<yq::CommandLine>(); }), "Type mismatch");
    YQAny none;
    EXPECT_EQ(ErrorOf([&] { (void)none.As<float>(); }), "Type mismatch - no value");
    EXPECT_EQ(ErrorOf([&] { (void)none.AsRef<yq::ConfigMapBasic>(); }), "Type mismatch - no value");
    EXPECT_EQ(ErrorOf([&] { (void)none.GetAsInt(); }), "Type mismatch - no value");
    EXPECT_EQ(ErrorOf([&] { (void)none.GetBool(); }), "Type mismatch");
    EXPECT_EQ(v3.As<yq::Vec3f>().z, 3.0f);
}

TEST_F(YQAnyTest, GetAsIntWidensBySign) {
    YQAny a;
    a.Set<uint8_t>(200);
    EXPECT_EQ(a.GetAsInt(), 200);
    a.Set<int8_t>(static_cast<int8_t>(0xC8));
    EXPECT_EQ(a.GetAsInt(), -56);
    a.Set<uint32_t>(0xFFFFFFFFu);
    EXPECT_EQ(a.GetAsInt(), 4294967295LL);
    a.Set<float>(1.0f);
    EXPECT_THROW((void)a.GetAsInt(), std::runtime_error);
}

TEST_F(YQAnyTest, ScalarBinaryForms) {
    YQAny a;
    a.Set<int16_t>(-2);
    EXPECT_EQ(Bytes(a), Raw({4, 0, 0xFE, 0xFF}));
    XFile in(Raw({0xFE, 0xFF}));
    YQAny b;
    EXPECT_TRUE(b.XFileReadAs(in, 8)); // as uint16
    EXPECT_EQ(b.As<uint16_t>(), 65534);

    a.SetBool(true);
    EXPECT_EQ(Bytes(a), Raw({11, 0, 1}));
    a.Set<std::string>("hi");
    EXPECT_EQ(Bytes(a), Raw({12, 0, 2, 'h', 'i'}));
    a.Set(yq::Vec2f(1.0f, 2.0f));
    XFile round;
    a.XFileWrite(round);
    YQAny c;
    c.XFileRead(round);
    EXPECT_TRUE(c.IsInline());
    EXPECT_EQ(c.As<yq::Vec2f>().y, 2.0f);
    EXPECT_EQ(round.Remaining(), 0u);
}

TEST_F(YQAnyTest, ShortReadsDropTheValue) {
    XFile quat(Raw({124, 0}) + std::string(15, '\0'));
    YQAny q;
    EXPECT_EQ(ErrorOf([&] { q.XFileRead(quat); }), "XFile: File data load failed.");
    EXPECT_FALSE(q.HasValue());

    XFile v2(Raw({105, 0, 1, 2, 3}));
    YQAny v;
    EXPECT_THROW(v.XFileRead(v2), std::runtime_error);
    EXPECT_THROW(v.XFileRead(v2), std::runtime_error); // 1 byte left
}

TEST_F(YQAnyTest, GuidBinaryFormSecondWordFirst) {
    YQAny g;
    g.Set(yq::Guid{1, 2});
    EXPECT_EQ(Bytes(g), Raw({120, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    XFile in(Bytes(g));
    YQAny r;
    r.XFileRead(in);
    EXPECT_EQ(r.As<yq::Guid>(), (yq::Guid{1, 2}));
    XFile shortBuf(Raw({120, 0}) + std::string(12, '\1'));
    EXPECT_THROW(r.XFileRead(shortBuf), std::runtime_error);
}

TEST_F(YQAnyTest, BoolVectorsReadAnyNonZeroAsTrue) {
    XFile in(Raw({148, 0, 0, 7, 1}));
    YQAny a;
    a.XFileRead(in);
    const auto v = a.As<yq::TVector3<bool>>();
    EXPECT_FALSE(v.x);
    EXPECT_TRUE(v.y);
    EXPECT_TRUE(v.z);
    EXPECT_EQ(Bytes(a), Raw({148, 0, 0, 1, 1}));
}

TEST_F(YQAnyTest, CommandLineKeepsOnlyItsTypeId) {
    YQAny a;
    a.SetShared(std::make_shared<yq::CommandLine>("-x=1", "/p"));
    EXPECT_EQ(Bytes(a), Raw({121, 0}));
    XFile in(Bytes(a));
    YQAny r;
    r.XFileRead(in);
    EXPECT_TRUE(r.HasValue());
    EXPECT_FALSE(r.AsRef<yq::CommandLine>()->HasOption("x"));
}

// The asset list (150) is a shared object: a default one is empty, the binary form
// keeps only the type id, and the node form is the list's own.
TEST_F(YQAnyTest, AssetListIsASharedObjectWithTheListsNodeForm) {
    const yq::YQTypeInfo* t = yq::YQTypeGetInfo(150);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "AssetList");
    EXPECT_EQ(t->storage, 1);
    ASSERT_NE(t->xnodeSer, nullptr);
    auto listOf = [](YQAny& v) {
        return static_cast<yq::AssetList*>(static_cast<std::shared_ptr<void>*>(v.ValueLocation())->get());
    };
    YQAny a;
    ASSERT_TRUE(a.Init(150));
    ASSERT_NE(listOf(a), nullptr);
    EXPECT_TRUE(listOf(a)->entries.empty());
    listOf(a)->entries.push_back({"Textures/rock.png", false, ""});
    listOf(a)->entries.push_back({"../outside.png", false, ""});
    YQAny shared = a;
    EXPECT_EQ(listOf(shared), listOf(a));
    EXPECT_EQ(Bytes(a), Raw({150, 0}));
    XFile in(Bytes(a));
    YQAny r;
    r.XFileRead(in);
    ASSERT_TRUE(r.HasValue());
    EXPECT_TRUE(listOf(r)->entries.empty());
    yq::XNode node;
    node.Clear(false);
    t->xnodeSer(node, a.ValueLocation());
    std::vector<yq::XNode*> todo{&node};
    while (!todo.empty()) {
        yq::XNode* n = todo.back();
        todo.pop_back();
        n->readMode = 1;
        for (size_t i = 0; i < n->ChildCount(); ++i)
            todo.push_back(n->Child(i));
    }
    YQAny back;
    ASSERT_TRUE(back.Init(150));
    t->xnodeSer(node, back.ValueLocation());
    ASSERT_EQ(listOf(back)->entries.size(), 1u) << "a path leaving the folder is dropped";
    EXPECT_EQ(listOf(back)->entries[0].path, "Textures/rock.png");
}

TEST_F(YQAnyTest, CopiesShareSharedObjectsAndDeepCopyValues) {
    YQAny a;
    a.Init(127);
    YQAny b = a;
    b.AsRef<yq::ConfigMapBasic>()->SetInt("k", 3);
    EXPECT_EQ(a.AsRef<yq::ConfigMapBasic>()->GetInt("k", 0), 3);

    YQAny s;
    s.Set<std::string>("one");
    YQAny t = s;
    t.Set<std::string>("two");
    EXPECT_EQ(s.As<std::string>(), "one");
}

TEST_F(YQAnyTest, MoveLeavesSourceEmptyAndSelfMoveIsHarmless) {
    YQAny a;
    a.Set<std::string>("text");
    YQAny& alias = a;
    a = std::move(alias);
    EXPECT_EQ(a.As<std::string>(), "text");
    YQAny b = std::move(a);
    EXPECT_FALSE(a.HasValue());
    EXPECT_EQ(b.As<std::string>(), "text");
}

TEST_F(YQAnyTest, TextForms) {
    YQAny a;
    EXPECT_EQ(yq::ToString(a), "Unknown");
    a.Set(yq::Vec2f(1.0f, 2.5f));
    EXPECT_EQ(yq::ToString(a), "Vec2(1.000000, 2.500000)");
    a.Set(yq::Vec3i(1, -2, 3));
    EXPECT_EQ(yq::ToString(a), "Vec3(1, -2, 3)");
    a.SetInt32(4);
    EXPECT_EQ(yq::ToString(a), "Unknown");
    a.SetInt64(-4);
    EXPECT_EQ(yq::ToString(a), "-4");
    a.Set<float>(1.5f);
    EXPECT_EQ(yq::ToString(a), "1.500000");
    a.SetBool(false);
    EXPECT_EQ(yq::ToString(a), "false");
    a.Init(123);
    EXPECT_EQ(yq::ToString(a), "Mat4f");
    EXPECT_TRUE(a.IsTypeName("Mat4"));
    EXPECT_TRUE(YQAny().IsTypeName("Invalid"));
}

} // namespace
