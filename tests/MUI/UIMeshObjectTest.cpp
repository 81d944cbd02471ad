// The window mesh without a renderer: how a draw list's streams become interleaved
// vertices and when (the generation numbers), what the mesh takes over from the list,
// the geometry shared with recorded frames, the clip array, the per-command path's
// clip parameter and the process-wide list of meshes.

#include "MUI/UIMeshObject.h"
#include "Render/Backend/Common/UIVertexLayout.h"
#include "Render/PreRender/Resources/Material.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace yq::ui {
namespace {

// Turns a small number into a distinct fake address, so Tex(1) is 0x1000 and Tex(2) is 0x2000. The
// tests only store and compare these pointers; nothing here may dereference one.
const Texture* Tex(int i) { return reinterpret_cast<const Texture*>(static_cast<std::uintptr_t>(0x1000 * i)); }

// A list with its command block, as a window's rebuild leaves it.
std::unique_ptr<UIDrawList> NewList() {
    auto l = std::make_unique<UIDrawList>();
    l->EnsureCommands();
    return l;
}

std::unique_ptr<UIMeshObject> NewMesh() { return std::make_unique<UIMeshObject>(nullptr, nullptr); }

// Compares the C++ struct with the layout attribute by attribute, in the order the layout lists
// them, so moving a member or reordering the layout shows up as a wrong offset.
TEST(UIMeshObject, TheVertexIsTheLayoutsFortyFourBytes) {
    const auto layout = render::GetUIVertexLayout();
    // Fatal on a mismatch, because the loop below indexes the nine-entry offsets array by the
    // layout's size.
    ASSERT_EQ(layout.size(), 9u);
    const std::size_t offsets[] = {offsetof(UIVertex, x),      offsetof(UIVertex, u),      offsetof(UIVertex, color),
                                   offsetof(UIVertex, field),  offsetof(UIVertex, look),   offsetof(UIVertex, reveal),
                                   offsetof(UIVertex, warp),   offsetof(UIVertex, corner), offsetof(UIVertex, pattern)};
    for (std::size_t i = 0; i < layout.size(); ++i)
        EXPECT_EQ(layout[i].offset, offsets[i]) << i;
    EXPECT_EQ(sizeof(UIVertex), render::kUIVertexStride);
}

// Checks the vertices of a two-quad list in which only the second quad may carry extra words, so
// the word streams can start later than the position stream and have to be lined up with it.
TEST(UIMeshObject, StreamsInterleaveAndShortStreamsReadAsZero) {
    struct Case {
        const char* name;
        std::uint32_t glyph, e1, e2, e3, e4; // the words of the second of two quads
        // Eleven four-byte values make up the 44 bytes. The last two show that the corner code
        // sits before the fourth effect word: the effects case ends in 0, 0x05.
        UIVertex want;                       // its first vertex
    };
    const Case cases[] = {
        {"no words", 0, 0, 0, 0, 0, {20, 30, 0.5f, 0.25f, 0x11223344, 0, 0, 0, 0, 0, 0}},
        {"a glyph", 0x7f0004ffu, 0, 0, 0, 0, {20, 30, 0.5f, 0.25f, 0x11223344, 0x7f0004ffu, 0, 0, 0, 0, 0}},
        // Words 2 to 5 bring the corner stream along (top left is 0, 0).
        {"effects", 0x01, 0x02, 0x03, 0x04, 0x05, {20, 30, 0.5f, 0.25f, 0x11223344, 0x01, 0x02, 0x03, 0x04, 0, 0x05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = NewList();
        list->AddQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 0xffffffffu, Tex(1));
        // Each quad adds four vertices, so this one starts at v[4]. Its corner (20, 30) and its
        // texture coordinates (0.5, 0.25) are exactly representable as floats, which the byte
        // comparison below relies on.
        list->AddQuad({20, 30, 40, 50}, {0.5f, 0.25f, 0.75f, 1.0f}, 0x11223344u, Tex(1), c.glyph, c.e1, c.e2, c.e3,
                      c.e4);
        auto mesh = NewMesh();
        mesh->UpdateFromDrawList(*list);
        const auto v = mesh->Vertices();
        ASSERT_EQ(v.size(), 8u);
        // Comparing bytes covers each member at once. It works because the members fill the struct
        // without padding.
        EXPECT_EQ(std::memcmp(&v[4], &c.want, sizeof(UIVertex)), 0);
        // The first quad was written before any word: its words read as zero.
        EXPECT_EQ(v[0].field, 0u);
        EXPECT_EQ(v[0].corner, 0u);
        EXPECT_EQ(v[2].x, 10.0f) << "bottom right";
        // Six indices for each quad, two triangles, give 12 for the two.
        EXPECT_EQ(mesh->Indices().size(), 12u);
        EXPECT_TRUE(mesh->verticesDirty && mesh->indicesDirty);
    }
    // The corner codes of a quad with effect words: top left, bottom left, bottom
    // right, top right.
    auto list = NewList();
    // The glyph word is 0 and only the first effect word is set, which is enough to make the
    // corner codes appear.
    list->AddQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 0xffffffffu, Tex(1), 0, 1);
    auto mesh = NewMesh();
    mesh->UpdateFromDrawList(*list);
    const auto v = mesh->Vertices();
    // The low byte of a code runs along x and the high byte along y, with 0xFF for the far side:
    // bottom left is x 0, y 255, hence 0xFF00, and top right is 0x00FF.
    EXPECT_EQ(v[0].corner, 0x0000u);
    EXPECT_EQ(v[1].corner, 0xFF00u);
    EXPECT_EQ(v[2].corner, 0xFFFFu);
    EXPECT_EQ(v[3].corner, 0x00FFu);
}

// The mesh decides what to rebuild by comparing the list's generation numbers with those it last
// took, not by looking at the contents. The steps share one list and one mesh, so each builds on
// the state left by the one before.
TEST(UIMeshObject, OnlyChangedGenerationsAreTakenOver) {
    auto list = NewList();
    list->AddQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 0xff0000ffu, Tex(1));
    auto mesh = NewMesh();
    mesh->UpdateFromDrawList(*list);
    const std::uint64_t first = mesh->geometryVersion;
    ASSERT_TRUE(mesh->GetWindowGeometry());
    // The key pairs the mesh's id with its geometry version, so two meshes at the same version
    // still have different keys.
    EXPECT_EQ(mesh->GetWindowGeometry()->key[0], mesh->id);
    EXPECT_EQ(mesh->GetWindowGeometry()->key[1], first);
    EXPECT_EQ(mesh->commands.size(), 2u) << "bind and draw taken over";
    EXPECT_EQ(list->CommandCount(), 0u) << "the list's commands moved to the mesh";

    // The same list again: nothing changed, nothing rebuilt, the commands stay.
    mesh->verticesChanged = mesh->indicesChanged = false;
    // The list's command block is empty by now, so taking it over again would wipe the mesh's two
    // commands. The unchanged generations have to prevent that.
    mesh->UpdateFromDrawList(*list);
    EXPECT_EQ(mesh->geometryVersion, first);
    EXPECT_FALSE(mesh->verticesChanged || mesh->indicesChanged);
    EXPECT_EQ(mesh->commands.size(), 2u);

    struct Case {
        const char* name;
        void (*change)(UIDrawList&);
        // Which of the two changed flags the update is expected to raise; colours, positions and
        // texture coordinates all feed the one interleaved vertex stream.
        bool vertices, indices;
    };
    // The first four cases raise a counter and leave the data alone, which is enough to trigger a
    // rebuild. The full rebuild has to stay last, since the texture check after the loop looks at
    // its commands.
    const Case cases[] = {
        {"colours", [](UIDrawList& l) { ++l.colorsVersion; }, true, false},
        {"positions", [](UIDrawList& l) { ++l.positionsVersion; }, true, false},
        {"texture coordinates", [](UIDrawList& l) { ++l.uvsVersion; }, true, false},
        {"indices", [](UIDrawList& l) { ++l.indicesVersion; }, false, true},
        {"a rebuild", [](UIDrawList& l) { l.Clear(); l.AddQuad({1, 1, 2, 2}, {0, 0, 1, 1}, 1u, Tex(2)); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = mesh->geometryVersion;
        mesh->verticesChanged = mesh->indicesChanged = false;
        c.change(*list);
        mesh->UpdateFromDrawList(*list);
        EXPECT_EQ(mesh->verticesChanged, c.vertices);
        EXPECT_EQ(mesh->indicesChanged, c.indices);
        // One step per update, even for the rebuild, which changes vertices and indices together.
        EXPECT_EQ(mesh->geometryVersion, before + 1) << "a new geometry key for the back end";
    }
    EXPECT_EQ(mesh->commands.size(), 2u);
    EXPECT_EQ(mesh->commands[0].texture, Tex(2)) << "the rebuilt list's commands";

    // An emptied list leaves nothing dirty to upload.
    list->Clear();
    // The dirty flags can still be set from the earlier updates, since nothing uploads in this
    // test; the empty update has to clear them.
    mesh->UpdateFromDrawList(*list);
    EXPECT_TRUE(mesh->Vertices().empty());
    EXPECT_FALSE(mesh->verticesDirty || mesh->indicesDirty);
}

// A geometry record that someone else holds must be left alone and replaced by a new one, while a
// record held by the mesh alone may give its buffers to its successor.
TEST(UIMeshObject, AGeometryAFrameHoldsKeepsItsBytes) {
    auto list = NewList();
    list->AddQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 0xff0000ffu, Tex(1));
    auto mesh = NewMesh();
    mesh->UpdateFromDrawList(*list);
    // A recorded frame keeps the geometry until it was replayed.
    const std::shared_ptr<const render::UiWindowGeometry> held = mesh->GetWindowGeometry();
    // A deep copy of the bytes, to compare with after the mesh has moved on.
    const std::vector<std::uint8_t> bytes = held->vertices;
    const std::uint64_t heldVersion = held->key[1];
    ++list->colorsVersion;
    // One colour for each of the quad's four vertices. The counter raised above is what makes the
    // mesh read them.
    list->colors.assign(4, 0x00ff00ffu);
    mesh->UpdateFromDrawList(*list);
    EXPECT_NE(mesh->GetWindowGeometry(), held);
    EXPECT_EQ(held->vertices, bytes) << "the frame's copy did not change under it";
    EXPECT_EQ(held->key[1], heldVersion);
    EXPECT_EQ(mesh->GetWindowGeometry()->indices, held->indices) << "the unchanged indices came along";
    EXPECT_EQ(mesh->Vertices()[0].color, 0x00ff00ffu);

    // Once nothing else holds it, the next version's record takes its lists over
    // without a copy.
    const std::uint8_t* ownVertices = mesh->GetWindowGeometry()->vertices.data();
    // Only raw addresses are kept here. Keeping the shared pointer would count as another holder
    // and stop the next update from reusing the buffers. The older record in held does not matter,
    // as it is a different object.
    const std::uint32_t* ownIndices = mesh->GetWindowGeometry()->indices.data();
    const std::uint64_t ownVersion = mesh->GetWindowGeometry()->key[1];
    ++list->colorsVersion;
    mesh->UpdateFromDrawList(*list);
    ASSERT_TRUE(mesh->GetWindowGeometry());
    EXPECT_EQ(mesh->GetWindowGeometry()->key[1], ownVersion + 1);
    // The same address as before shows that the storage was moved on and refilled instead of being
    // allocated again.
    EXPECT_EQ(mesh->GetWindowGeometry()->vertices.data(), ownVertices);
    EXPECT_EQ(mesh->GetWindowGeometry()->indices.data(), ownIndices);
}

// Each case starts from a good quad, spoils one stream, expects the mesh to drop its geometry,
// then mends that stream and expects everything back.
TEST(UIMeshObject, AGeometryTheRecordRuleRefusesDrawsNothing) {
    struct Case {
        const char* name;
        void (*spoil)(UIDrawList&);
        bool indices; // the spoiled stream: indices, or else positions
    };
    // The quad has vertices 0 to 3 and six indices: index 4 is the first one out of range, and
    // removing one index leaves five, which is not a multiple of three.
    const Case cases[] = {
        {"an index past the vertices", [](UIDrawList& l) { l.indices[5] = 4; }, true},
        {"a partial triangle", [](UIDrawList& l) { l.indices.pop_back(); }, true},
        {"no indices", [](UIDrawList& l) { l.indices.clear(); }, true},
        {"no vertices", [](UIDrawList& l) { l.positions.clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = NewList();
        list->AddQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 0xff0000ffu, Tex(1));
        const std::vector<float> positions = list->positions;
        const std::vector<std::uint32_t> indices = list->indices;
        auto mesh = NewMesh();
        mesh->UpdateFromDrawList(*list);
        ASSERT_TRUE(mesh->GetWindowGeometry());
        EXPECT_FALSE(mesh->geometryRefused);

        c.spoil(*list);
        // The cases edit the vectors directly, which does not touch the counters, so the matching
        // one is raised by hand or the mesh would not look at the list again.
        ++(c.indices ? list->indicesVersion : list->positionsVersion);
        mesh->UpdateFromDrawList(*list);
        EXPECT_TRUE(mesh->geometryRefused);
        EXPECT_FALSE(mesh->GetWindowGeometry()) << "no record for the back end";
        EXPECT_TRUE(mesh->Vertices().empty() && mesh->Indices().empty()) << "both lists released";
        EXPECT_FALSE(mesh->verticesDirty || mesh->indicesDirty) << "nothing left to upload";
        EXPECT_FALSE(mesh->GetVertexBuffer());
        EXPECT_FALSE(mesh->Render());
        // An unchanged list is not tried again.
        const std::uint64_t refusedVersion = mesh->geometryVersion;
        mesh->UpdateFromDrawList(*list);
        EXPECT_EQ(mesh->geometryVersion, refusedVersion);

        // The spoiled stream mended alone: the other one comes back from the list too.
        list->positions = positions;
        list->indices = indices;
        // Only the mended stream's counter goes up. The other stream's counter is unchanged, yet
        // the mesh released that data when it refused, so it has to read both again.
        ++(c.indices ? list->indicesVersion : list->positionsVersion);
        const std::uint64_t before = mesh->geometryVersion;
        mesh->UpdateFromDrawList(*list);
        ASSERT_TRUE(mesh->GetWindowGeometry());
        EXPECT_FALSE(mesh->geometryRefused);
        EXPECT_EQ(mesh->GetWindowGeometry()->key[0], mesh->id);
        EXPECT_EQ(mesh->GetWindowGeometry()->key[1], before + 1);
        ASSERT_EQ(mesh->Vertices().size(), 4u);
        EXPECT_EQ(mesh->Vertices()[2].x, 10.0f);
        // The colour and the index count below cover the stream that was not mended: the vertices
        // in the index cases, the indices in the position case.
        EXPECT_EQ(mesh->Vertices()[0].color, 0xff0000ffu);
        EXPECT_EQ(mesh->Indices().size(), 6u);
        EXPECT_TRUE(mesh->verticesDirty && mesh->indicesDirty);
    }
}

// Element 0 holds the count in x, then each shape takes four elements: shape 0 is 1 to 4, shape 1
// is 5 to 8, the unused ones 9 to 16, and the outer shape 17 to 20.
TEST(UIMeshObject, ClipDataFollowsTheRecord) {
    UIClipShapeSet record;
    record.count = 2;
    // Each value names its place: shape 0 holds 100 to 115 and shape 1 holds 200 to 215, so d[8],
    // the last element of shape 1, must read 212 to 215.
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 16; ++i)
            record.shapes[std::size_t(s)].v[std::size_t(i)] = float(100 * (s + 1) + i);
    struct Case {
        const char* name;
        bool hole;
    };
    for (const Case c : {Case{"without a hole", false}, Case{"with a hole", true}}) {
        SCOPED_TRACE(c.name);
        UIClipShapeSet r = record;
        r.hasOuter = c.hole;
        // Filled in both cases, so the case without a hole shows that the flag decides and the
        // leftover values are ignored.
        for (int i = 0; i < 16; ++i)
            r.outer.v[std::size_t(i)] = float(900 + i);
        const UIClipData d = MakeUIClipData(r);
        EXPECT_EQ(d[0], TVector4<float>(2, 0, 0, 0));
        EXPECT_EQ(d[1], TVector4<float>(100, 101, 102, 103));
        EXPECT_EQ(d[8], TVector4<float>(212, 213, 214, 215));
        // An unused shape gets zeros in its first element and ones in its last, whatever the
        // record contains.
        for (std::size_t e : {9u, 13u})
            EXPECT_EQ(d[e], TVector4<float>(0, 0, 0, 0)) << "unused shape " << e;
        for (std::size_t e : {12u, 16u})
            EXPECT_EQ(d[e], TVector4<float>(1, 1, 1, 1)) << "unused shape " << e;
        if (c.hole) {
            EXPECT_EQ(d[17], TVector4<float>(900, 901, 902, 903));
            EXPECT_EQ(d[20], TVector4<float>(912, 913, 914, 915));
        } else {
            EXPECT_EQ(d[17], TVector4<float>(0, 0, 0, 0));
            EXPECT_EQ(d[20], TVector4<float>(1, 1, 1, 1));
        }
        // 21 elements of 16 bytes each.
        std::uint8_t bytes[336];
        WriteUIClipData(d, bytes);
        float count = 0;
        std::memcpy(&count, bytes, 4);
        EXPECT_EQ(count, 2.0f);
    }
    // A count past the four shapes is held to four.
    UIClipShapeSet many = record;
    many.count = 40;
    EXPECT_EQ(MakeUIClipData(many)[0].x, 4.0f);
}

// SetClipData reports whether it wrote the parameter, given the material and record of the
// previous command. The mesh is not updated after the record pointers are taken, so they stay
// valid throughout.
TEST(UIMeshObject, ClipParameterIsSetOnlyWhenMaterialOrRecordChanges) {
    auto list = NewList();
    UIClipShape rounded;
    rounded.v = {5, 5, 5, 5, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1};
    ASSERT_TRUE(list->PushClipShape({0, 0, 10, 10}, rounded));
    list->AddQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 1u, Tex(1));
    auto mesh = NewMesh();
    mesh->UpdateFromDrawList(*list);
    // Record 0 is the neutral one and record 1 the pushed shape.
    ASSERT_EQ(mesh->clipRecords.size(), 2u);
    render::Material a, b;
    const UIClipShapeSet& one = mesh->clipRecords[1];
    struct Case {
        const char* name;
        render::Material* material;
        std::uint16_t index;
        const render::Material* last;
        const UIClipShapeSet* lastRecord;
        bool set;
    };
    const Case cases[] = {
        {"no material", nullptr, 1, nullptr, nullptr, false},
        {"first use", &a, 1, nullptr, nullptr, true},
        {"same material and record", &a, 1, &a, &one, false},
        {"other material", &b, 1, &a, &one, true},
        {"other record", &a, 0, &a, &one, true},
        {"an index past the table is the neutral record", &a, 9, &a, &mesh->clipRecords[0], false},
    };
    // The order matters for the checks below: material a is written with record 1 and later with
    // record 0, while b is written once with record 1.
    for (const Case& c : cases)
        EXPECT_EQ(mesh->SetClipData(c.material, c.index, c.last, c.lastRecord), c.set) << c.name;
    const auto* values = std::get_if<std::vector<TVector4<float>>>(&a.Properties().at("uiClipData"));
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->size(), kUIClipDataSize);
    EXPECT_EQ((*values)[0].x, 0.0f) << "the last set was record 0";
    const auto* other = std::get_if<std::vector<TVector4<float>>>(&b.Properties().at("uiClipData"));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ((*other)[0].x, 1.0f);
    // Element 2 is the second group of four in shape 0, which is v[4] to v[7].
    EXPECT_EQ((*other)[2], TVector4<float>(2, 2, 2, 2)) << "the shape's radii along x";
}

// Fills the clip table to its limit, then pushes one more rounded shape and follows the result
// through the list into the mesh.
TEST(UIMeshObject, AFullClipTableClipsByRectanglesOnly) {
    auto list = NewList();
    UIDrawCommands& c = *list->Commands();
    // The table holds its 65,535 records (the neutral one first).
    UIClipShapeSet set;
    set.count = 1;
    while (c.Sets().size() < UIDrawCommands::kMaxSets) {
        // The first value makes each record unique, otherwise the list would find an equal one and
        // the table would not grow. Whole numbers of this size are exact in a float.
        set.shapes[0].v[0] = float(c.Sets().size());
        set.shapes[0].v[4] = 1.0f;
        const std::size_t next = c.Sets().size();
        // Besides checking the index, the fatal check ends the test if a record is not appended,
        // as the loop could otherwise run forever.
        ASSERT_EQ(list->FindOrAddClipRecord(set), next);
    }
    UIClipShape rounded;
    rounded.v = {5, 5, 5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1};
    // The push still succeeds with a full table; only the rounded shape is lost, while the
    // rectangle stays in force.
    ASSERT_TRUE(list->PushClipShape({0, 0, 10, 10}, rounded));
    EXPECT_EQ(c.currentSet, 0u) << "no room: the neutral record";
    list->AddClippedRect({-5, -5, 20, 20}, {0, 0, 1, 1}, 1u, Tex(1));
    ASSERT_FALSE(c.commands.empty());
    EXPECT_EQ(c.commands.back().clipIndex, 0u);
    auto mesh = NewMesh();
    mesh->UpdateFromDrawList(*list);
    EXPECT_EQ(mesh->clipRecords.size(), UIDrawCommands::kMaxSets);
    EXPECT_EQ(MakeUIClipData(mesh->clipRecords[mesh->commands.back().clipIndex])[0].x, 0.0f)
        << "drawn without a rounded clip";
    // The rectangle is still cut to the clip.
    const auto v = mesh->Vertices();
    // The rectangle from -5 to 20 is cut to the clip from 0 to 10, so the left edge lands on 0 and
    // the right edge on 10.
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[2].x, 10.0f);
}

// Follows both directions of the link between a list and its mesh: first the list is destroyed,
// then the meshes are.
TEST(UIMeshObject, TheProcessWideListOwnsMeshesAndForgetsTheirLists) {
    // The list of meshes is shared by the whole process, so it is emptied first to make the exact
    // counts below independent of other tests.
    ReleaseAllUIMeshObjects();
    auto list = NewList();
    list->AddQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 1u, Tex(1));
    // Ownership passes to the process-wide list; the pointer returned here is only borrowed.
    UIMeshObject* mesh = AdoptUIMeshObject(NewMesh());
    list->meshObject = mesh;
    list->releaseMesh = &ReleaseUIMeshObject;
    // The link goes both ways: the list knows its mesh and how to release it, and the mesh knows
    // the list, so whichever goes first can be undone on the other side.
    mesh->AttachDrawList(list.get());
    mesh->UpdateFromDrawList(*list);
    UIMeshObject* other = AdoptUIMeshObject(NewMesh());
    UIMeshObjectTotals t = GetUIMeshObjectTotals();
    EXPECT_EQ(t.count, 2u);
    // A lower bound: two mesh objects plus the four vertices of the one quad. Other storage may
    // add to it.
    EXPECT_GE(t.bytes, 2 * sizeof(UIMeshObject) + 4 * sizeof(UIVertex));
    EXPECT_TRUE(IsLiveUIMeshObject(mesh));

    // A list that goes takes its mesh with it.
    const std::uint64_t epoch = UIMeshObjectReleaseEpoch();
    list.reset();
    // The mesh is gone, so from here on the pointer serves only as a value to look up and must not
    // be dereferenced.
    EXPECT_FALSE(IsLiveUIMeshObject(mesh));
    EXPECT_GT(UIMeshObjectReleaseEpoch(), epoch);
    EXPECT_EQ(GetUIMeshObjectTotals().count, 1u);
    ReleaseUIMeshObject(mesh); // no longer held: nothing happens

    // At shutdown every mesh goes; the lists that still live forget theirs.
    auto kept = NewList();
    kept->meshObject = other;
    kept->releaseMesh = &ReleaseUIMeshObject;
    other->AttachDrawList(kept.get());
    // Has to clear the surviving list's pointer as well, or kept would go on pointing at a
    // destroyed mesh.
    ReleaseAllUIMeshObjects();
    EXPECT_EQ(kept->meshObject, nullptr);
    EXPECT_EQ(GetUIMeshObjectTotals().count, 0u);
}

} // namespace
} // namespace yq::ui
