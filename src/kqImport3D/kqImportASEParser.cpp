/*
 * Holds the ASE block schema as constant data, turns it into tables of pooled keyword entries, and
 * reads list sections of a text file into AseList records. BuildAseBlockTable fills the table of
 * one block kind and links its entries to nested tables and to list readers. The tables are shared
 * by the whole process and building appends to them, so a kind built again without
 * ReleaseAseBlockTables in between holds its entries twice. The list readers take one line at a
 * time and report how they stopped through the list's status. The line that stops a reader has
 * already been consumed and is not put back.
 */
#include "kqImport3D/kqImportASEParser.h"

#include "kq_t/TCont.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <bit>
#include <cstring>
#include <new>
#include <string>

namespace {

// The 21 tables: index 0 is the unreferenced one, then the kinds in schema order.
constexpr int kBlockKinds[21] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18, 26, 27, 28, 29, 30};
// Static storage gives each table a fixed address, so an entry can point to a table that is still
// empty or to the very table it sits in.
AseBlockTable gTables[21];

// Maps the sparse block kinds to table positions: kind 18 is at index 15 and kind 26 at 16, while
// kind 15 has no table and gives -1.
int TableIndex(int kind) {
    for (int i = 0; i < 21; ++i)
        if (kBlockKinds[i] == kind)
            return i;
    return -1;
}

constexpr int kLineChars = 256; // 255 characters and the terminator
constexpr std::uint32_t kProgressEvery = 131072;

// The rows are positional, so a list entry has to write 0 for nested first. In {"MESH_FACE_LIST",
// K::List, 1, 0, 7, 2} the block kind is 0 (none), the list kind 7 and the option byte 2.
struct Entry {
    const char* name;
    AseValueKind kind;
    std::uint32_t count;
    int nested = 0;   // block kind
    int list = 0;     // list kind
    int option = -1;  // option byte for the flag
};

using K = AseValueKind;

// Shared by block kinds 3, 7, 8 and 9, so a change here reaches all four tables.
const Entry kMapEntries[] = {
    {"MAP_NAME", K::Text, 1}, {"MAP_CLASS", K::Text, 1}, {"MAP_SUBNO", K::Integer, 1},
    {"MAP_AMOUNT", K::Float, 1}, {"BITMAP", K::Text, 1}, {"MAP_TYPE", K::Text, 1},
    {"UVW_U_OFFSET", K::Float, 1}, {"UVW_V_OFFSET", K::Float, 1}, {"UVW_U_TILING", K::Float, 1},
    {"UVW_V_TILING", K::Float, 1}, {"UVW_ANGLE", K::Float, 1}, {"UVW_BLUR", K::Float, 1},
    {"UVW_BLUR_OFFSET", K::Float, 1}, {"UVW_NOUSE_AMT", K::Float, 1}, {"UVW_NOISE_SIZE", K::Float, 1},
    {"UVW_NOISE_LEVEL", K::Integer, 1}, {"UVW_NOISE_PHASE", K::Float, 1}, {"BITMAP_FILTER", K::Text, 1},
};
// Serves kinds 5 and 6 alike. SUBMATERIAL points to kind 6, whose table has the same entry again,
// so materials can nest to any depth without further tables.
const Entry kMaterialEntries[] = {
    {"MATERIAL_NAME", K::Text, 1}, {"MATERIAL_CLASS", K::Text, 1}, {"MATERIAL_AMBIENT", K::Float, 3},
    {"MATERIAL_DIFFUSE", K::Float, 3}, {"MATERIAL_SPECULAR", K::Float, 3}, {"MATERIAL_SHINE", K::Float, 1},
    {"MATERIAL_SHINESTRENGTH", K::Float, 1}, {"MATERIAL_TRANSPARENCY", K::Float, 1},
    {"MATERIAL_WIRESIZE", K::Float, 1}, {"MATERIAL_SHADING", K::Text, 1}, {"MATERIAL_XP_FALLOFF", K::Float, 1},
    {"MATERIAL_SELFILLUM", K::Float, 1}, {"MATERIAL_TWOSIDED", K::None, 0}, {"MATERIAL_FALLOFF", K::Text, 1},
    {"MATERIAL_XP_TYPE", K::Text, 1}, {"MAP_DIFFUSE", K::Block, 1, 7}, {"MAP_GENERIC", K::Block, 1, 8},
    {"MAP_OPACITY", K::Block, 1, 9}, {"NUMSUBMTLS", K::Integer, 1}, {"SUBMATERIAL", K::NumberedBlock, 1, 6},
};

struct Block {
    int kind;
    const Entry* entries;
    std::size_t count;
};

// Takes the length from the array type, so adding a row to a block needs no count to be updated.
template <std::size_t N>
constexpr Block B(int kind, const Entry (&e)[N]) {
    return {kind, e, N};
}

const Entry kRoot[] = {
    {"3DSMAX_ASCIIEXPORT", K::Integer, 1}, {"COMMENT", K::Text, 1}, {"SCENE", K::Block, 1, 2},
    {"MATERIAL_LIST", K::Block, 1, 4}, {"GROUP", K::NamedBlock, 1, 10}, {"GEOMOBJECT", K::Block, 1, 13},
    {"SHAPEOBJECT", K::Block, 1, 30}, {"CAMERAOBJECT", K::Block, 1, 27},
};
const Entry kScene[] = {
    {"SCENE_FILENAME", K::Text, 1}, {"SCENE_FIRSTFRAME", K::Integer, 1}, {"SCENE_LASTFRAME", K::Integer, 1},
    {"SCENE_FRAMESPEED", K::Integer, 1}, {"SCENE_TICKSPERFRAME", K::Integer, 1}, {"SCENE_ENVMAP", K::Block, 1, 3},
    {"SCENE_BACKGROUND_STATIC", K::Float, 3}, {"SCENE_AMBIENT_STATIC", K::Float, 3},
};
const Entry kMaterialList[] = {{"MATERIAL_COUNT", K::Integer, 1}, {"MATERIAL", K::NumberedBlock, 2, 5}};
// GROUP leads back to kind 10, this same block, which is how groups contain groups.
const Entry kGroup[] = {
    {"HELPEROBJECT", K::Block, 1, 11}, {"GEOMOBJECT", K::Block, 1, 13}, {"GROUP", K::NamedBlock, 1, 10}};
const Entry kHelper[] = {
    {"NODE_NAME", K::Text, 1}, {"NODE_PARENT", K::Text, 1}, {"HELPER_CLASS", K::Text, 1},
    {"NODE_TM", K::Block, 1, 12}, {"BOUNDINGBOX_MIN", K::Float, 3}, {"BOUNDINGBOX_MAX", K::Float, 3}};
const Entry kNodeTm[] = {
    {"NODE_NAME", K::Text, 1}, {"INHERIT_POS", K::Float, 3}, {"INHERIT_ROT", K::Float, 3},
    {"INHERIT_SCL", K::Float, 3}, {"TM_ROW0", K::Float, 3}, {"TM_ROW1", K::Float, 3}, {"TM_ROW2", K::Float, 3},
    {"TM_ROW3", K::Float, 3}, {"TM_POS", K::Float, 3}, {"TM_ROTAXIS", K::Float, 3}, {"TM_ROTANGLE", K::Float, 1},
    {"TM_SCALE", K::Float, 3}, {"TM_SCALEAXIS", K::Float, 3}, {"TM_SCALEAXISANG", K::Float, 1}};
const Entry kGeom[] = {
    {"NODE_NAME", K::Text, 1}, {"NODE_PARENT", K::Text, 1}, {"NODE_TM", K::Block, 1, 12},
    {"MESH", K::Block, 1, 18}, {"PROP_MOTIONBLUR", K::Integer, 1}, {"PROP_CASTSHADOW", K::Integer, 1},
    {"PROP_RECVSHADOW", K::Integer, 1}, {"MATERIAL_REF", K::Integer, 1}, {"WIREFRAME_COLOR", K::Float, 3},
    {"TM_ANIMATION", K::Block, 1, 14}, {"NODE_VISIBILITY_TRACK", K::Block, 1, 26}};
const Entry kTmAnimation[] = {
    {"NODE_NAME", K::Text, 1}, {"CONTROL_ROT_TRACK", K::List, 1, 0, 3}, {"CONTROL_POS_TRACK", K::List, 1, 0, 4},
    {"CONTROL_SCALE_TRACK", K::List, 1, 0, 5}};
// MESH_NUMCVERTEX appears twice with the same text and therefore the same hash. Only the second
// has a reader (list 13), so the two differ by position and reader alone and their order matters.
// The last number of a row picks the option byte: 0 for normals, 1 for the texture lists, 2 for
// the faces and colour faces.
const Entry kMesh[] = {
    {"TIMEVALUE", K::Integer, 1}, {"MESH_NUMVERTEX", K::Integer, 1}, {"MESH_NUMFACES", K::Integer, 1},
    {"MESH_VERTEX_LIST", K::List, 1, 0, 6}, {"MESH_FACE_LIST", K::List, 1, 0, 7, 2},
    {"MESH_NUMTVERTEX", K::Integer, 1}, {"MESH_TVERTLIST", K::List, 1, 0, 8, 1},
    {"MESH_NUMTVFACES", K::Integer, 1}, {"MESH_TFACELIST", K::List, 1, 0, 9, 1},
    {"MESH_NUMCVERTEX", K::Integer, 1}, {"MESH_CVERTLIST", K::List, 1, 0, 10},
    {"MESH_NUMCVFACES", K::Integer, 1}, {"MESH_CFACELIST", K::List, 1, 0, 11, 2},
    {"MESH_NUMCVERTEX", K::Integer, 1, 0, 13}, {"MESH_NORMALS", K::List, 1, 0, 12, 0}};
const Entry kVisibility[] = {{"CONTROL_FLOAT_BEZIER", K::List, 1, 0, 1}};
const Entry kCamera[] = {
    {"NODE_NAME", K::Text, 1}, {"CAMERA_TYPE", K::Text, 1}, {"NODE_TM", K::Block, 1, 12},
    {"CAMERA_SETTINGS", K::Block, 1, 28}, {"CAMERA_ANIMATION", K::Block, 1, 29}, {"TM_ANIMATION", K::Block, 1, 14}};
const Entry kCameraSettings[] = {
    {"TIMEVALUE", K::Integer, 1}, {"CAMERA_NEAR", K::Float, 1}, {"CAMERA_FAR", K::Float, 1},
    {"CAMERA_FOV", K::Float, 1}, {"CAMERA_TDIST", K::Float, 1}};
const Entry kCameraAnimation[] = {{"CAMERA_SETTINGS", K::Block, 1, 28}};
const Entry kShape[] = {
    {"NODE_NAME", K::Text, 1}, {"NODE_TM", K::Block, 1, 12}, {"SHAPE_LINECOUNT", K::Integer, 1},
    {"SHAPE_LINE", K::NumberedList, 1, 0, 2}};

// A block kind needs a row here and a place in kBlockKinds; without the latter, GetAseBlockTable
// has no table to return for it. Kind 0 has a table but no row, so nothing is ever added to it.
const Block kBlocks[] = {
    B(1, kRoot), B(2, kScene), B(3, kMapEntries), B(4, kMaterialList), B(5, kMaterialEntries),
    B(6, kMaterialEntries), B(7, kMapEntries), B(8, kMapEntries), B(9, kMapEntries), B(10, kGroup),
    B(11, kHelper), B(12, kNodeTm), B(13, kGeom), B(14, kTmAnimation), B(18, kMesh), B(26, kVisibility),
    B(27, kCamera), B(28, kCameraSettings), B(29, kCameraAnimation), B(30, kShape),
};

// ---------------------------------------------------------------- list readers

std::uint32_t F2W(float f) { return std::bit_cast<std::uint32_t>(f); }

// One line of at most 255 characters; false at the end or on a read error.
bool ReadLine(std::FILE* file, char (&line)[kLineChars]) {
    if (file == nullptr || std::feof(file))
        return false;
    // A line longer than 255 characters arrives in pieces, and each further piece is handed out as
    // if it were a line of its own.
    return std::fgets(line, kLineChars, file) != nullptr;
}

// Looks at the first character only, so a brace with more text directly behind it closes the list
// as well. An empty keyword does not.
bool IsClosing(const char* keyword) { return keyword[0] == '}'; }

// Takes the count before the append and reports when the new count reaches a multiple of 131072.
// The first report therefore comes with storedBefore = 131071, which is also the number printed. A
// null label turns reports off.
void Progress(const char* label, std::uint32_t storedBefore) {
    if (label == nullptr || (storedBefore + 1) % kProgressEvery != 0)
        return;
    const std::string text = std::string(label) + TFmt::Int(std::int32_t(storedBefore), 0, '0', ',') + "  ";
    // The lock object has to live until the text is put, so it is a named local and not a
    // temporary.
    auto lock = LegacyLog().LockLine();
    LegacyLog().PutText(TFmt::Transient(text.c_str()));
}

std::unique_ptr<AseList> NewList(int kind) {
    try {
        auto list = std::make_unique<AseList>();
        list->kind = kind;
        return list;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The loop every simple reader shares: `parse` reads a line into a fresh record and
// says whether it belongs to the list.
template <class Parse>
std::unique_ptr<AseList> ReadRecords(std::FILE* file, int kind, const char* label, Parse parse) {
    // Null means only that memory was short. Every other outcome is a list, whose status tells how
    // reading stopped and which keeps the records stored up to then.
    auto list = NewList(kind);
    if (!list)
        return nullptr;
    char line[kLineChars];
    char keyword[kLineChars];
    while (ReadLine(file, line)) {
        // sscanf writes nothing for a blank line. Without this reset the keyword of the line
        // before would still be there and could be taken for this line's.
        keyword[0] = '\0';
        // Sixteen words cover the longest record, that of kinds 7 and 12. Parsing into scratch
        // first means that a rejected line never leaves a record behind.
        std::uint32_t scratch[16] = {};
        const int result = parse(line, keyword, scratch);
        // Tested before the parse result, because a line with just a brace also fails to parse and
        // would otherwise end the list with status 2 instead of 3.
        if (keyword[0] != '\0' && IsClosing(keyword)) {
            list->status = AseList::kStatusClosed;
            return list;
        }
        if (result == 0) { // not this list's line
            list->status = AseList::kStatusEnded;
            return list;
        }
        if (result < 0) // accepted, nothing stored
            continue;
        const std::uint32_t before = list->count;
        if (!list->AppendRecord()) {
            list->status = AseList::kStatusNoRecord;
            return list;
        }
        // The record's address is taken after the append, since growing the array can move it. A
        // pointer obtained earlier would dangle.
        std::memcpy(list->Record(before), scratch, AseList::FieldCount(kind) * 4);
        Progress(label, before);
    }
    list->status = AseList::kStatusEnded;
    return list;
}

std::unique_ptr<AseList> ReadBezierFloat(std::FILE* file) {
    // The keyword counts as a conversion, so a full line gives n = 6. The file has the time before
    // the three floats; the record puts it behind them, in word 3.
    return ReadRecords(file, 1, nullptr, [](const char* line, char* kw, std::uint32_t* r) {
        int time = 0, flags = 0;
        float v = 0, in = 0, out = 0;
        const int n = std::sscanf(line, "%255s%d%f%f%f%d", kw, &time, &v, &in, &out, &flags);
        if (n < 6 || std::strcmp(kw, "*CONTROL_BEZIER_FLOAT_KEY") != 0)
            return 0;
        r[0] = F2W(v), r[1] = F2W(in), r[2] = F2W(out), r[3] = std::uint32_t(time), r[4] = std::uint32_t(flags);
        return 1;
    });
}

std::unique_ptr<AseList> ReadShapeLine(std::FILE* file) {
    // Has its own loop because each vertex number is checked against the count of records already
    // stored, which the parse functions of ReadRecords do not see.
    auto list = NewList(2);
    if (!list)
        return nullptr;
    char line[kLineChars];
    char kw[kLineChars];
    while (ReadLine(file, line)) {
        kw[0] = '\0';
        int number = 0;
        float x = 0, y = 0, z = 0;
        const int n = std::sscanf(line, "%255s%d%f%f%f", kw, &number, &x, &y, &z);
        if (n >= 1 && IsClosing(kw)) {
            list->status = AseList::kStatusClosed;
            return list;
        }
        // The announced count is neither stored nor compared with the vertices that follow.
        if (n >= 2 && std::strcmp(kw, "*SHAPE_VERTEXCOUNT") == 0)
            continue;
        const bool vertex = std::strcmp(kw, "*SHAPE_VERTEX_KNOT") == 0 || std::strcmp(kw, "*SHAPE_VERTEX_INTERP") == 0;
        if (n < 5 || !vertex) {
            list->status = AseList::kStatusEnded;
            return list;
        }
        // Vertices must come numbered 0, 1, 2 ... in order.
        if (number < 0 || std::uint32_t(number) != list->count || !list->AppendRecord()) {
            // Reached for a wrong number as well as for a failed append. With two records stored
            // the next vertex must be number 2; a 3 stops here before AppendRecord is called, so
            // the count stays 2.
            list->status = AseList::kStatusNoRecord;
            return list;
        }
        std::uint32_t* r = list->Record(list->count - 1);
        r[0] = F2W(x), r[1] = F2W(y), r[2] = F2W(z), r[3] = std::uint32_t(number);
    }
    list->status = AseList::kStatusEnded;
    return list;
}

std::unique_ptr<AseList> ReadRotTrack(std::FILE* file) {
    // The four floats fill words 0 to 3 and the time goes last, into word 4, which makes up the
    // five fields of kind 3.
    return ReadRecords(file, 3, nullptr, [](const char* line, char* kw, std::uint32_t* r) {
        int time = 0;
        float x = 0, y = 0, z = 0, a = 0;
        const int n = std::sscanf(line, "%255s%d%f%f%f%f", kw, &time, &x, &y, &z, &a);
        if (n < 6 || std::strcmp(kw, "*CONTROL_ROT_SAMPLE") != 0)
            return 0;
        r[0] = F2W(x), r[1] = F2W(y), r[2] = F2W(z), r[3] = F2W(a), r[4] = std::uint32_t(time);
        return 1;
    });
}

std::unique_ptr<AseList> ReadPosTrack(std::FILE* file) {
    // Same arrangement as the rotation track with one float fewer, so the time is in word 3.
    return ReadRecords(file, 4, nullptr, [](const char* line, char* kw, std::uint32_t* r) {
        int time = 0;
        float x = 0, y = 0, z = 0;
        const int n = std::sscanf(line, "%255s%d%f%f%f", kw, &time, &x, &y, &z);
        if (n < 5 || std::strcmp(kw, "*CONTROL_POS_SAMPLE") != 0)
            return 0;
        r[0] = F2W(x), r[1] = F2W(y), r[2] = F2W(z), r[3] = std::uint32_t(time);
        return 1;
    });
}

std::unique_ptr<AseList> ReadScaleTrack(std::FILE* file) {
    return ReadRecords(file, 5, nullptr, [](const char* line, char* kw, std::uint32_t* r) {
        int time = 0;
        float v[7] = {};
        const int n = std::sscanf(line, "%255s%d%f%f%f%f%f%f%f", kw, &time, &v[0], &v[1], &v[2], &v[3], &v[4],
                                  &v[5], &v[6]);
        // Three floats are enough (n = 5). The other four are optional and stay 0 when the line
        // ends early, while the time always goes to word 7.
        if (n < 5 || std::strcmp(kw, "*CONTROL_SCALE_SAMPLE") != 0)
            return 0;
        for (int i = 0; i < 7; ++i)
            r[i] = F2W(v[i]);
        r[7] = std::uint32_t(time);
        return 1;
    });
}

std::unique_ptr<AseList> ReadVertexList(std::FILE* file) {
    // Unlike ReadShapeLine, this reader stores the vertex number without checking it, and it
    // accepts a *MESH_VERTEX line whose coordinates are incomplete.
    auto list = NewList(6);
    if (!list)
        return nullptr;
    char line[kLineChars];
    char kw[kLineChars];
    while (ReadLine(file, line)) {
        kw[0] = '\0';
        int number = 0;
        float x = 0, y = 0, z = 0;
        const int n = std::sscanf(line, "%255s%d%f%f%f", kw, &number, &x, &y, &z);
        if (n >= 1 && IsClosing(kw)) {
            list->status = AseList::kStatusClosed;
            return list;
        }
        const bool ours = std::strcmp(kw, "*MESH_VERTEX") == 0;
        if (n < 5) {
            if (n < 2)
                number = 0;
            const int sourceLine = __LINE__;
            // Held to the end of this block, so all pieces of the message are put under one lock.
            auto lock = AseImportLog().LockLine();
            AseImportLog()
                .PutText("ASE import file read error in ")
                .PutText(__FILE__)
                .PutText(" : ")
                .PutText(TFmt::Int(sourceLine))
                .PutText("; bad vertex #")
                .PutText(TFmt::Int(number))
                .PutText("\n");
            // The message comes before this test, so a short line with another keyword, or a blank
            // one, is logged too and then ends the list.
            if (!ours) {
                list->status = AseList::kStatusEnded;
                return list;
            }
            // Coordinates that were read are dropped as well: "*MESH_VERTEX 12 1.5" is stored as
            // 0, 0, 0 with number 12. Keeping a record for the bad line leaves the later vertices
            // at their positions in the list.
            x = y = z = 0;
        } else if (!ours) {
            list->status = AseList::kStatusEnded;
            return list;
        }
        const std::uint32_t before = list->count;
        if (!list->AppendRecord()) {
            list->status = AseList::kStatusNoRecord;
            return list;
        }
        std::uint32_t* r = list->Record(before);
        r[0] = F2W(x), r[1] = F2W(y), r[2] = F2W(z), r[3] = std::uint32_t(number);
        Progress("Vertex ", before);
    }
    list->status = AseList::kStatusEnded;
    return list;
}

std::unique_ptr<AseList> ReadFaceList(std::FILE* file) {
    return ReadRecords(file, 7, "Face ", [](const char* line, char* kw, std::uint32_t* r) {
        // Each token buffer holds the 255 characters that %255s may write plus the terminator, so
        // the widths in the formats and kLineChars must change together.
        char t[14][kLineChars] = {};
        int v[6] = {};
        int n;
        int trailing; // tokens after the numbers
        // The edge values are optional. A line such as "*MESH_FACE 0: A: 0 B: 1 C: 2" gives 8
        // conversions; AB:, BC: and CA: with their numbers bring it to 14. Both formats put the
        // remaining tokens into t[7] onwards, so the code below need not know which one was used.
        if (std::strstr(line, "AB:") != nullptr) {
            n = std::sscanf(line, "%255s%255s%255s%d%255s%d%255s%d%255s%d%255s%d%255s%d%255s%255s%255s%255s%255s%255s",
                            kw, t[0], t[1], &v[0], t[2], &v[1], t[3], &v[2], t[4], &v[3], t[5], &v[4], t[6], &v[5],
                            t[7], t[8], t[9], t[10], t[11], t[12]);
            trailing = n - 14;
        } else {
            n = std::sscanf(line, "%255s%255s%255s%d%255s%d%255s%d%255s%255s%255s%255s%255s%255s", kw, t[0], t[1],
                            &v[0], t[2], &v[1], t[3], &v[2], t[7], t[8], t[9], t[10], t[11], t[12]);
            trailing = n - 8;
        }
        // Eight conversions take in the third vertex index, the least a face needs. The face
        // number in t[0] is not stored, so a face is known by its position in the list.
        if (n < 8 || std::strcmp(kw, "*MESH_FACE") != 0)
            return 0;
        // Words 0 to 2 are the vertex indices and 3 to 5 the edge values, which stay 0 when the
        // line has none.
        for (int i = 0; i < 6; ++i)
            r[i] = std::uint32_t(v[i]);
        // -1 marks a value the line did not give. Words 12 to 14 keep it in every record.
        for (int i = 6; i < 16; ++i)
            r[i] = std::uint32_t(-1);
        // Of the trailing tokens, each but the last may name the one after it.
        const int examine = std::min(trailing - 1, 3);
        // With "*MESH_SMOOTHING 1 *MESH_MTLID 0" there are 4 trailing tokens and 3 steps, the last
        // one pairing t[9] with t[10]. If the line breaks off among the edge values, trailing is
        // negative and the loop does not run.
        for (int i = 0; i < examine; ++i) {
            const char* token = t[7 + i];
            const char* next = t[8 + i];
            if (std::strcmp(token, "*MESH_SMOOTHING") == 0) {
                int g[6] = {-1, -1, -1, -1, -1, -1};
                // Stops at the first part that is not a number, so "1,3" fills two groups and
                // leaves four at -1. In "*MESH_SMOOTHING *MESH_MTLID 0" the next token is a
                // keyword: no group is set, and the following step still finds the material id.
                std::sscanf(next, "%d,%d,%d,%d,%d,%d", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5]);
                for (int k = 0; k < 6; ++k)
                    r[6 + k] = std::uint32_t(g[k]);
            } else if (std::strcmp(token, "*MESH_MTLID") == 0) {
                int id = -1;
                std::sscanf(next, "%d", &id);
                r[15] = std::uint32_t(id);
            }
        }
        return 1;
    });
}

// Readers of a numbered triple of floats (lists 8 and 10).
template <int Kind>
std::unique_ptr<AseList> ReadNumberedTriple(std::FILE* file) {
    // Kind selects the keyword, the progress label and the record layout together. Any value other
    // than 8 gets the colour keyword, so the template fits 8 and 10 only.
    constexpr const char* kKeyword = Kind == 8 ? "*MESH_TVERT" : "*MESH_VERTCOL";
    constexpr const char* kLabel = Kind == 8 ? "TVertex " : "CVertex ";
    return ReadRecords(file, Kind, kLabel, [](const char* line, char* kw, std::uint32_t* r) {
        int number = 0;
        float a = 0, b = 0, c = 0;
        const int n = std::sscanf(line, "%255s%d%f%f%f", kw, &number, &a, &b, &c);
        if (n < 5 || std::strcmp(kw, kKeyword) != 0)
            return 0;
        // The number from the file is kept in word 3 but not checked against the record's
        // position.
        r[0] = F2W(a), r[1] = F2W(b), r[2] = F2W(c), r[3] = std::uint32_t(number);
        return 1;
    });
}

// Readers of three indices (lists 9 and 11).
template <int Kind>
std::unique_ptr<AseList> ReadIndexTriple(std::FILE* file) {
    constexpr const char* kKeyword = Kind == 9 ? "*MESH_TFACE" : "*MESH_CFACE";
    constexpr const char* kLabel = Kind == 9 ? "TFace " : "CFace ";
    return ReadRecords(file, Kind, kLabel, [](const char* line, char* kw, std::uint32_t* r) {
        // The face number is read as text and dropped, so "0:" is accepted as well as "0". Records
        // are therefore in file order, whatever numbers the lines have.
        char face[kLineChars];
        int a = 0, b = 0, c = 0;
        const int n = std::sscanf(line, "%255s%255s%d%d%d", kw, face, &a, &b, &c);
        if (n < 5 || std::strcmp(kw, kKeyword) != 0)
            return 0;
        r[0] = std::uint32_t(a), r[1] = std::uint32_t(b), r[2] = std::uint32_t(c);
        return 1;
    });
}

std::unique_ptr<AseList> ReadNormals(std::FILE* file) {
    // Four lines make one record of 16 words, so this reader needs a line counter of its own
    // beside the record count.
    auto list = NewList(12);
    if (!list)
        return nullptr;
    char line[kLineChars];
    char kw[kLineChars];
    std::uint32_t lineIndex = 0;
    while (ReadLine(file, line)) {
        kw[0] = '\0';
        int number = 0;
        float x = 0, y = 0, z = 0;
        const int n = std::sscanf(line, "%255s%d%f%f%f", kw, &number, &x, &y, &z);
        if (n >= 1 && IsClosing(kw)) {
            list->status = AseList::kStatusClosed;
            return list;
        }
        if (n < 5 ||
            (std::strcmp(kw, "*MESH_FACENORMAL") != 0 && std::strcmp(kw, "*MESH_VERTEXNORMAL") != 0)) {
            list->status = AseList::kStatusEnded;
            return list;
        }
        const std::uint32_t corner = lineIndex % 4;
        if (corner == 0) {
            const std::uint32_t before = list->count;
            if (!list->AppendRecord()) {
                list->status = AseList::kStatusNoRecord;
                return list;
            }
            std::uint32_t* r = list->Record(before);
            r[0] = F2W(x), r[1] = F2W(y), r[2] = F2W(z), r[3] = std::uint32_t(number);
            Progress("Normal ", before);
        } else {
            // A record exists here because the first line of the group has appended it. Corner 1
            // writes its number to word 4 and its floats to 7 to 9, corner 2 to 5 and 10 to 12,
            // corner 3 to 6 and 13 to 15. If the list ends within a group, the words not reached
            // stay 0.
            std::uint32_t* r = list->Record(list->count - 1);
            r[3 + corner] = std::uint32_t(number);
            r[7 + (corner - 1) * 3] = F2W(x);
            r[8 + (corner - 1) * 3] = F2W(y);
            r[9 + (corner - 1) * 3] = F2W(z);
        }
        ++lineIndex;
    }
    list->status = AseList::kStatusEnded;
    return list;
}

// The index is the list kind, so the order must match the kind each reader gives its list,
// including the template arguments.
constexpr AseListReader kReaders[14] = {
    nullptr,        &ReadBezierFloat,          &ReadShapeLine,      &ReadRotTrack,
    &ReadPosTrack,  &ReadScaleTrack,           &ReadVertexList,     &ReadFaceList,
    &ReadNumberedTriple<8>, &ReadIndexTriple<9>, &ReadNumberedTriple<10>, &ReadIndexTriple<11>,
    &ReadNormals,   &ReadAseSkipLine,
};

} // namespace

// Each character is rotated right by its position and mixed in with XOR, which makes the order of
// characters count. For "*A", 0x2A and 0x41 rotated by one (0x80000020) give 0x8000000A; an empty
// text gives 0. The unsigned char cast keeps bytes from 0x80 up from being sign-extended.
std::uint32_t AseKeywordHash(const char* text) {
    std::uint32_t h = 0;
    for (std::uint32_t i = 0; text[i] != '\0'; ++i)
        h ^= std::rotr(std::uint32_t(static_cast<unsigned char>(text[i])), int(i % 32));
    return h;
}

AseKeyword* CreateAseKeyword(const char* name, AseValueKind kind, std::uint32_t valueCount, std::uint16_t flag) {
    AseKeyword* e = TCont::Alloc<AseKeyword>();
    if (e == nullptr)
        return nullptr;
    ::new (static_cast<void*>(&e->text)) TStr2();
    // The asterisk belongs to the stored text and so to the hash, so a word from a file must be
    // hashed with its asterisk to match. On failure the text is freed before its pool element.
    if (e->text.Set("*") != 0 || e->text.Append(name) != 0) {
        e->text.Free();
        TCont::Free(e);
        return nullptr;
    }
    e->hash = AseKeywordHash(e->text.text ? e->text.text : "");
    e->valueKind = std::uint16_t(kind);
    e->flag = flag;
    e->valueCount = valueCount;
    // With these two, every field has been assigned, so nothing depends on what the pool element
    // held before.
    e->nested = nullptr;
    e->reader = nullptr;
    return e;
}

// The table belongs to this module and may be empty if its kind has not been built. Null comes
// back only for a kind without a table, such as 15.
AseBlockTable* GetAseBlockTable(int blockKind) {
    const int i = TableIndex(blockKind);
    return i < 0 ? nullptr : &gTables[i];
}

// When given, options must have at least three bytes, since the schema uses indices 0 to 2; null
// counts as three zeros.
int BuildAseBlockTable(int blockKind, const std::uint8_t* options) {
    static constexpr std::uint8_t kNoOptions[3] = {0, 0, 0};
    if (options == nullptr)
        options = kNoOptions;
    for (const Block& b : kBlocks) {
        if (b.kind != blockKind)
            continue;
        AseBlockTable* table = GetAseBlockTable(blockKind);
        for (std::size_t i = 0; i < b.count; ++i) {
            const Entry& d = b.entries[i];
            // Option bytes apply to the mesh block (kind 18) alone; entries of other blocks get
            // flag 0.
            const std::uint16_t flag = blockKind == 18 && d.option >= 0 ? options[d.option] : 0;
            AseKeyword* e = CreateAseKeyword(d.name, d.kind, d.count, flag);
            if (e == nullptr)
                return -1;
            // Only the address is taken, so the blocks can be built in any order. The nested block
            // still needs its own call to be filled.
            if (d.nested != 0)
                e->nested = GetAseBlockTable(d.nested);
            // Depends on the list number and not on the value kind, which is how the second
            // MESH_NUMCVERTEX, an Integer entry, gets its reader.
            if (d.list != 0)
                e->reader = kReaders[d.list];
            // The table owns the entry only once Add succeeds, so a refused one is freed here.
            // Entries added before stay in the table after a -1, until ReleaseAseBlockTables
            // returns them.
            if (!table->Add(e)) {
                e->text.Free();
                TCont::Free(e);
                return -1;
            }
        }
        return 0;
    }
    // A kind without a row in kBlocks is not an error: nothing is built and the result is 0.
    return 0;
}

// Each table frees its own entries and never follows their nested pointers, so blocks that refer
// to each other or to themselves are not released twice. The tables can be built again afterwards.
void ReleaseAseBlockTables() {
    for (AseBlockTable& t : gTables)
        t.Release();
}

AseListReader GetAseListReader(int listKind) { return listKind >= 1 && listKind <= 13 ? kReaders[listKind] : nullptr; }

// Null stands for an unknown list kind as well as for memory shortage. A null file is accepted by
// the readers and gives a list with status 2 and no records.
std::unique_ptr<AseList> ReadAseList(int listKind, std::FILE* file) {
    const AseListReader reader = GetAseListReader(listKind);
    return reader ? reader(file) : nullptr;
}
