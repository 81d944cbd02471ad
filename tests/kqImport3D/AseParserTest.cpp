// The ASE reader: block tables, keyword entries and every list reader, with their
// end states and the read-error line.

#include "kqImport3D/kqImportASEParser.h"

#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A temporary file holding the text, positioned at its start.
struct TextFile {
    std::FILE* f = std::tmpfile();
    explicit TextFile(const std::string& text) {
        std::fputs(text.c_str(), f);
        // A stream open for update must be repositioned between writing and reading; this also
        // puts the reader at the first line.
        std::rewind(f);
    }
    ~TextFile() { std::fclose(f); }
    // Returns what the reader left unread, and uses it up: a second call gives an empty string.
    std::string Rest() {
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += char(c);
        return s;
    }
};

// The temporary file closes on return, so the list must hold its records itself. The rest is taken
// before that, while the stream is still open.
std::unique_ptr<AseList> Read(int kind, const std::string& text, std::string* rest = nullptr) {
    TextFile file(text);
    auto list = ReadAseList(kind, file.f);
    if (rest)
        *rest = file.Rest();
    return list;
}

TEST(AseSchema, TablesAndKeywordEntries) {
    EXPECT_EQ(AseKeywordHash("*"), std::uint32_t('*'));
    // The second character is rotated right by one bit before the XOR: 0x2A ^ 0x80000020 =
    // 0x8000000A.
    EXPECT_EQ(AseKeywordHash("*A"), std::uint32_t('*') ^ std::rotr(std::uint32_t('A'), 1));

    // Three different values show which option reaches which entry. They land in reverse: the last
    // one, 7, goes to the face list at entry 4, and the first, 5, to the normals at entry 14.
    const std::uint8_t options[3] = {5, 6, 7};
    ASSERT_EQ(BuildAseBlockTable(18, options), 0);
    AseBlockTable* mesh = GetAseBlockTable(18);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->count, 15u);
    EXPECT_EQ(mesh->capacity, 32u);
    const AseKeyword* faces = mesh->entries[4];
    EXPECT_STREQ(faces->text.text, "*MESH_FACE_LIST");
    EXPECT_EQ(faces->hash, AseKeywordHash("*MESH_FACE_LIST"));
    EXPECT_EQ(faces->valueKind, std::uint16_t(AseValueKind::List));
    EXPECT_EQ(faces->flag, 7);
    EXPECT_EQ(faces->reader, GetAseListReader(7));
    EXPECT_EQ(mesh->entries[6]->flag, 6);  // MESH_TVERTLIST
    EXPECT_EQ(mesh->entries[14]->flag, 5); // MESH_NORMALS
    EXPECT_EQ(mesh->entries[13]->reader, GetAseListReader(13)); // the second MESH_NUMCVERTEX

    ASSERT_EQ(BuildAseBlockTable(1), 0);
    const AseBlockTable* root = GetAseBlockTable(1);
    ASSERT_EQ(root->count, 8u);
    EXPECT_EQ(root->entries[2]->nested, GetAseBlockTable(2));
    EXPECT_EQ(root->entries[4]->valueKind, std::uint16_t(AseValueKind::NamedBlock));

    // Building kind 0 or 15 succeeds without adding entries, but the two differ on lookup: kind 0
    // has an empty table, kind 15 has none and gives null.
    EXPECT_EQ(BuildAseBlockTable(0), 0);
    EXPECT_EQ(BuildAseBlockTable(15), 0);
    EXPECT_EQ(GetAseBlockTable(0)->count, 0u);
    EXPECT_EQ(GetAseBlockTable(15), nullptr);
    // The tables are shared by the whole process. Releasing empties them, yet a lookup still
    // returns a table, now with a count of 0.
    ReleaseAseBlockTables();
    EXPECT_EQ(GetAseBlockTable(18)->count, 0u);
}

TEST(AseLists, EachReaderAndItsEndStates) {
    struct Case {
        int kind;
        std::string text;
        std::int32_t status;
        std::uint32_t records;
    };
    // Status 3 means the closing brace was reached. Status 2 means the list stopped earlier, at a
    // line that does not fit or at the end of the file, and records read so far are kept. Status 1
    // appears for a shape list whose vertex line has no count line before it. A face normal and
    // its three vertex normals make one record, so the four lines of kind 12 count as 1.
    const Case cases[] = {
        {1, "*CONTROL_BEZIER_FLOAT_KEY 0 1.0 0.5 0.25 3\n}\n", 3, 1},
        {1, "*CONTROL_BEZIER_FLOAT_KEY 0 1.0 0.5\n}\n", 2, 0},
        {2, "*SHAPE_VERTEXCOUNT 2\n*SHAPE_VERTEX_KNOT 0 1 2 3\n*SHAPE_VERTEX_INTERP 1 4 5 6\n}\n", 3, 2},
        {2, "*SHAPE_VERTEX_KNOT 1 1 2 3\n}\n", 1, 0},
        {3, "*CONTROL_ROT_SAMPLE 0 1 0 0 0.5\n*CONTROL_ROT_SAMPLE 160 0 1 0 0.5\n}\n", 3, 2},
        {4, "*CONTROL_POS_SAMPLE 0 1 2 3\n*OTHER 1\n", 2, 1},
        {5, "*CONTROL_SCALE_SAMPLE 0 1 1 1\n", 2, 1},
        {5, "*CONTROL_SCALE_SAMPLE 0 1 1\n}\n", 2, 0},
        {5, "*CONTROL_SCALE_SAMPLE 0 2 2 2 0 0 1 0.5\n}\n", 3, 1},
        {6, "*MESH_VERTEX 0 1 2 3\n*MESH_VERTEX 1 4 5 6\n}\n", 3, 2},
        {7, "*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1,2 *MESH_MTLID 4\n}\n", 3, 1},
        {8, "*MESH_TVERT 0 0.5 0.25 0\n}\n", 3, 1},
        {9, "*MESH_TFACE 0 1 2 3\n}\n", 3, 1},
        {10, "*MESH_VERTCOL 0 1 0 0\n}\n", 3, 1},
        {11, "*MESH_CFACE 0 1 2 3\n*MESH_CFACE 1 3\n", 2, 1},
        {12, "*MESH_FACENORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 4 0 1 0\n*MESH_VERTEXNORMAL 5 1 0 0\n"
             "*MESH_VERTEXNORMAL 6 0 0 1\n}\n", 3, 1},
        {13, "*ANYTHING\n}\n", 2, 0},
        {6, "", 2, 0},
    };
    for (const Case& c : cases) {
        auto list = Read(c.kind, c.text);
        ASSERT_NE(list, nullptr) << c.text;
        EXPECT_EQ(list->kind, c.kind);
        EXPECT_EQ(list->status, c.status) << c.text;
        EXPECT_EQ(list->count, c.records) << c.text;
    }
    // A kind without a reader gives no list at all, rather than an empty one with an end state.
    EXPECT_EQ(ReadAseList(14, nullptr), nullptr);
}

TEST(AseLists, RecordFields) {
    auto face = Read(7, "*MESH_FACE 3: A: 7 B: 8 C: 9 AB: 1 BC: 0 CA: 1 *MESH_SMOOTHING 1,2 *MESH_MTLID 4\n}\n");
    ASSERT_EQ(face->count, 1u);
    // Integers 0 to 2 are the corners, 3 to 5 the edge flags, 6 to 14 nine smoothing groups padded
    // with -1, and 15 the material. The face's own number, 3, is not among them.
    const int want[16] = {7, 8, 9, 1, 0, 1, 1, 2, -1, -1, -1, -1, -1, -1, -1, 4};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(face->Int(0, i), want[i]) << i;
    // An empty smoothing list leaves the groups at -1 and still finds the material.
    face = Read(7, "*MESH_FACE 0: A: 1 B: 2 C: 3 *MESH_SMOOTHING *MESH_MTLID 2\n}\n");
    ASSERT_EQ(face->count, 1u);
    // This line has no AB, BC or CA fields, and the edge flag then reads 0.
    EXPECT_EQ(face->Int(0, 3), 0);
    EXPECT_EQ(face->Int(0, 6), -1);

    auto normals = Read(12, "*MESH_FACENORMAL 2 0 0 1\n*MESH_VERTEXNORMAL 4 0 1 0\n*MESH_VERTEXNORMAL 5 1 0 0\n"
                            "*MESH_VERTEXNORMAL 6 0 0 -1\n}\n");
    ASSERT_EQ(normals->count, 1u);
    // The face normal fills floats 0 to 2, the face number follows at 3 and the vertex numbers at
    // 4 to 6. The vertex normals start at 7, three floats each, so the last one's z is at 7 + 2 *
    // 3 + 2 = 15.
    EXPECT_EQ(normals->Int(0, 3), 2);
    EXPECT_EQ(normals->Int(0, 4), 4);
    EXPECT_EQ(normals->Int(0, 6), 6);
    EXPECT_FLOAT_EQ(normals->Float(0, 2), 1.0f);
    EXPECT_FLOAT_EQ(normals->Float(0, 8), 1.0f);
    EXPECT_FLOAT_EQ(normals->Float(0, 15), -1.0f);

    auto scale = Read(5, "*CONTROL_SCALE_SAMPLE 10 2 3 4\n}\n");
    ASSERT_EQ(scale->count, 1u);
    EXPECT_FLOAT_EQ(scale->Float(0, 1), 3.0f);
    EXPECT_FLOAT_EQ(scale->Float(0, 6), 0.0f);
    // The time comes first on the line but is stored last, after seven floats. Here the line gives
    // three of those, and the last of the omitted ones reads 0.
    EXPECT_EQ(scale->Int(0, 7), 10);
}

// What the reader's own log stream writes during a test.
struct AseLogCapture {
    // The callback is a plain function pointer and cannot carry an object, so the text lives in a
    // static. Only one capture can be active at a time, since a second would clear the first one's
    // text.
    static std::string& Text() {
        static std::string text;
        return text;
    }
    static void Sink(const char* t) { Text() += t; }
    // These two initialisers run before the constructor's body, so they save the stream's state
    // before it is changed.
    TLogStream::Callback old = AseImportLog().GetCallback();
    const bool oldOutput = (AseImportLog().GetFlags() & TLogStream::kCallbackOutput) != 0;
    AseLogCapture() {
        Text().clear();
        AseImportLog().SetCallback(&Sink);
        AseImportLog().SetCallbackOutput(true);
    }
    ~AseLogCapture() {
        AseImportLog().SetCallback(old);
        AseImportLog().SetCallbackOutput(oldOutput);
    }
};

TEST(AseLists, BadVertexLinesAreReportedAndListsEndWhereTheyShould) {
    AseLogCapture log;
    std::string rest;
    // The short first line still becomes a record: it keeps its number 3, while its coordinates
    // are zero and the lone 1 is dropped. The blank line is consumed and ends the list, so vertex
    // 5 stays unread in the file.
    auto list = Read(6, "*MESH_VERTEX 3 1\n*MESH_VERTEX 4 1 2 3\n\n*MESH_VERTEX 5 1 2 3\n", &rest);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->status, 2);
    ASSERT_EQ(list->count, 2u);
    EXPECT_FLOAT_EQ(list->Float(0, 0), 0.0f);
    EXPECT_EQ(list->Int(0, 3), 3);
    EXPECT_EQ(rest, "*MESH_VERTEX 5 1 2 3\n");
    const std::string text = log.Text();
    EXPECT_NE(text.find("ASE import file read error in "), std::string::npos) << text;
    EXPECT_NE(text.find("; bad vertex #3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("; bad vertex #0\n"), std::string::npos) << text; // the blank line

    // A line longer than 255 characters is read in pieces: the rest is a line of
    // its own, which ends the list here.
    const std::string longLine = "*MESH_TVERT 0 1 2 3" + std::string(300, ' ') + "x\n}\n";
    // The line has 320 characters. The first 255 hold all the values and give one record; the
    // other 65, spaces and the x, match nothing, so the brace is never reached and the status is
    // 2, not 3.
    auto tv = Read(8, longLine);
    EXPECT_EQ(tv->count, 1u);
    EXPECT_EQ(tv->status, 2);
}

TEST(AseLists, MemoryFollowsTheLinesRead) {
    // A stated count means nothing: a face list of three lines holds three records
    // and room for one growth step, whatever the file claims elsewhere.
    auto faces = Read(9, "*MESH_TFACE 0 1 2 3\n*MESH_TFACE 1 1 2 3\n*MESH_TFACE 2 1 2 3\n}\n");
    EXPECT_EQ(faces->count, 3u);
    EXPECT_EQ(faces->capacity, 8192u);
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += "*CONTROL_BEZIER_FLOAT_KEY " + std::to_string(i) + " 1 2 3 0\n";
    auto bez = Read(1, many + "}\n");
    EXPECT_EQ(bez->count, 70u);
    // The room depends on the kind of list: 70 keys get space for 128, where three faces above got
    // 8192.
    EXPECT_EQ(bez->capacity, 128u);
    // The time sits after the key's three floats. Reading 69 from the last record shows that
    // records keep their places as the list grows.
    EXPECT_EQ(bez->Int(69, 3), 69);
}

} // namespace
