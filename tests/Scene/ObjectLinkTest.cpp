// Object links: the id they carry, their record and tree forms, and resolution.

#include "SceneTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/ObjectLink.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

// Gives back the message so a case can compare the exact text. Only std::runtime_error is caught;
// another exception type escapes to the test, and a call that throws nothing yields a marker that
// matches no expected text.
std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(ObjectLinks, MadeFromAnObjectCarryItsIdGivingOneWhenMissing) {
    auto loose = std::make_shared<Object>();
    ASSERT_TRUE(loose->PeekId().IsNil());
    // Building the link changes the object itself: the nil id checked above is replaced, and
    // object and link then share the new one.
    ObjectLink link(loose);
    EXPECT_FALSE(loose->PeekId().IsNil());
    EXPECT_EQ(link.GetId(), loose->PeekId());
    EXPECT_EQ(link.GetObject(), loose);

    ObjectLink none(nullptr);
    EXPECT_TRUE(none.GetId().IsNil());
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    EXPECT_EQ(none.Resolve(&scene).GetObject(), nullptr);
}

TEST(ObjectLinks, RecordBytesVersionsAndTags) {
    const Guid id(0x1122334455667788ull, 0x99aabbccddeeff00ull);
    auto o = std::make_shared<Object>();
    o->SetId(id);
    XFile out;
    ObjectLink(o).XFileWrite(out);
    ASSERT_EQ(out.Size(), 20u);
    // Tag 615 is 0x0267, stored low byte first as 67 02, then version 1 as 01 00. The explicit
    // length keeps the zero byte that would otherwise end the literal.
    EXPECT_EQ(out.Data().substr(0, 4), std::string("\x67\x02\x01\x00", 4));
    XFile idBytes;
    yq::XFileWrite(idBytes, id);
    EXPECT_EQ(out.Data().substr(4), idBytes.Data());

    struct Case {
        std::uint16_t tag, version;
        std::size_t cut;
        // Null means the record must read; otherwise this is the exact error expected.
        const char* text;
    } cases[] = {
        {615, 1, 20, nullptr},
        {615, 0, 20, nullptr},
        {615, 2, 20, "XFile: LoadTypeVer: Serializable version mismatch."},
        {616, 1, 20, "XFile: LoadTypeVer: Serializable type mismatch."},
        {615, 1, 19, "XFile: File data load failed."},
        {615, 1, 3, "XFile: File data load failed."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.tag << "/" << k.version << "/" << k.cut);
        XFile rec;
        rec.SaveTypeVer(k.tag, k.version);
        rec.Data() += idBytes.Data();
        // Of the 20 bytes, 19 lose the last byte of the id, while 3 end inside the four-byte
        // header.
        rec.Data().resize(k.cut);
        ObjectLink read;
        if (k.text == nullptr) {
            read.XFileRead(rec);
            EXPECT_EQ(read.GetId(), id);
            // A record restores the id alone; the object stays null until Resolve finds it in a
            // scene.
            EXPECT_EQ(read.GetObject(), nullptr);
        } else {
            EXPECT_EQ(ThrownText([&] { read.XFileRead(rec); }), k.text);
        }
    }
}

TEST(ObjectLinks, TreeFormAndResolution) {
    Scene first{"A", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Scene second{"B", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    const Object::Ptr target = first.CreateObject(nullptr, "target");
    XNode node;
    node.Clear(false);
    ObjectLink(target).XSer(node);
    EXPECT_EQ(node.FindChild("id")->AsString(), target->PeekId().ToString());

    // Switches XSer from writing the node to reading it.
    node.readMode = 1;
    ObjectLink read;
    read.XSer(node);
    EXPECT_EQ(read.GetId(), target->PeekId());
    // A failed lookup must leave the id intact, since the next line resolves the same link.
    EXPECT_EQ(read.Resolve(&second).GetObject(), nullptr); // unknown there
    EXPECT_EQ(read.Resolve(&first).GetObject(), target);
    // Once set, the object is kept, whatever scene is asked afterwards.
    const Object::Ptr other = second.CreateObject(nullptr, "other");
    // Both scenes now hold an object with this id, so getting target back shows the held object
    // wins over a new lookup.
    other->SetId(target->PeekId());
    EXPECT_EQ(read.Resolve(&second).GetObject(), target);

    XNode empty;
    empty.readMode = 1;
    read.XSer(empty);
    EXPECT_EQ(read.GetId(), target->PeekId()); // a missing "id" keeps the id
}

} // namespace
