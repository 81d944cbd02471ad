// XNode forms of the core types through YQAny::XSer, and typed values saved to and
// loaded from XML files.

#include "Core/CommandLine/LogCapture.h"
#include "Core/CoreTypes.h"
#include "Core/File/TempDir.h"
#include "Core/Guid.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using yq::XNode;
using yq::YQAny;

namespace {

class YQAnyXNodeTest : public ::testing::Test {
protected:
    void SetUp() override { yqtest::EnsureCoreTypes(); }

    // Writes the value into a fresh write-mode node named "value".
    static void Write(YQAny& a, XNode& node) {
        node.Clear(false);
        node.name = "value";
        a.XSer(node);
    }

    // Writes the value, prints the tree as XML, parses it back and reads a new YQAny
    // from the parsed element: the path a value takes through a file.
    static YQAny ThroughXml(YQAny a, std::string* xmlOut = nullptr) {
        XNode node;
        Write(a, node);
        const std::string xml = node.ToXMLString({});
        if (xmlOut) *xmlOut = xml;
        XNode doc;
        EXPECT_TRUE(doc.LoadXMLFileStr(xml, "memory.xml"));
        XNode* e = doc.GetRoot()->FindChild("value");
        YQAny back;
        if (e) back.XSer(*e);
        return back;
    }

    // The same through JSON text.
    static YQAny ThroughJson(YQAny a) {
        XNode top;
        top.Clear(false);
        XNode* child = top.AddChild("value");
        a.XSer(*child);
        std::string json;
        top.SaveJSONStr(json, false);
        XNode doc;
        EXPECT_TRUE(doc.LoadJSONFileStr(json, "memory.json")) << json;
        YQAny back;
        if (XNode* e = doc.FindChild("value")) back.XSer(*e);
        return back;
    }

    static YQAny ReadXml(const std::string& xml) {
        XNode doc;
        EXPECT_TRUE(doc.LoadXMLFileStr(xml, "memory.xml")) << xml;
        YQAny a;
        if (!doc.children.empty()) a.XSer(*doc.children.front());
        return a;
    }

    template <class T>
    static YQAny Of(const T& v) {
        YQAny a;
        a.Set<T>(v);
        return a;
    }
};

template <class T>
void ExpectScalarRoundTrip(const T& v, const char* typeName) {
    YQAny a;
    a.Set<T>(v);
    XNode node;
    node.Clear(false);
    a.XSer(node);
    EXPECT_EQ(node.GetAttribute("type").text, typeName);
    EXPECT_TRUE(node.children.empty()) << typeName;

    const std::string xml = [&] {
        node.name = "value";
        return node.ToXMLString({});
    }();
    XNode doc;
    ASSERT_TRUE(doc.LoadXMLFileStr(xml, "memory.xml"));
    YQAny back;
    back.XSer(*doc.GetRoot()->FindChild("value"));
    ASSERT_EQ(back.GetTypeId(), a.GetTypeId()) << typeName;
    EXPECT_EQ(back.As<T>(), v) << typeName << " from " << xml;
}

TEST_F(YQAnyXNodeTest, ScalarsAndTextRoundTripThroughXml) {
    ExpectScalarRoundTrip<float>(0.1f, "float");
    ExpectScalarRoundTrip<float>(-3.5e20f, "float");
    ExpectScalarRoundTrip<double>(0.1, "double");
    ExpectScalarRoundTrip<int8_t>(-128, "int8");
    ExpectScalarRoundTrip<uint8_t>(200, "uint8");
    ExpectScalarRoundTrip<int16_t>(-2, "int16");
    ExpectScalarRoundTrip<uint16_t>(65535, "uint16");
    ExpectScalarRoundTrip<int32_t>(std::numeric_limits<int32_t>::min(), "int32");
    ExpectScalarRoundTrip<uint32_t>(4294967295u, "uint32");
    ExpectScalarRoundTrip<int64_t>(std::numeric_limits<int64_t>::min(), "int64");
    ExpectScalarRoundTrip<uint64_t>(std::numeric_limits<uint64_t>::max(), "uint64");
    ExpectScalarRoundTrip<bool>(true, "bool");
    ExpectScalarRoundTrip<bool>(false, "bool");
    ExpectScalarRoundTrip<std::string>("a <b> & \"c\"", "string");
    ExpectScalarRoundTrip<std::string>("", "string");
}

TEST_F(YQAnyXNodeTest, IntegersAreWidenedBySignOnWriting) {
    struct Case {
        YQAny value;
        int64_t written;
    };
    Case cases[] = {
        {Of<int8_t>(-1), -1},
        {Of<uint8_t>(255), 255},
        {Of<int16_t>(-2), -2},
        {Of<uint16_t>(65534), 65534},
        {Of<int32_t>(-5), -5},
        {Of<uint32_t>(4294967295u), 4294967295ll},
        {Of<uint64_t>(std::numeric_limits<uint64_t>::max()), -1}, // bits copied
    };
    for (auto& c : cases) {
        XNode node;
        Write(c.value, node);
        EXPECT_EQ(node.AsInt(), c.written) << c.value.GetType()->name;
    }
    XNode node;
    YQAny f = Of<float>(0.1f);
    Write(f, node);
    EXPECT_EQ(node.GetKind(), XNode::Double);
    EXPECT_EQ(node.AsDouble(), static_cast<double>(0.1f)); // widened exactly
}

TEST_F(YQAnyXNodeTest, IntegersReadFromTextKeepTheLowBitsOfTheirWidth) {
    EXPECT_EQ(ReadXml(R"(<v type="uint8">300</v>)").As<uint8_t>(), 44);
    EXPECT_EQ(ReadXml(R"(<v type="int8">200</v>)").As<int8_t>(), -56);
    EXPECT_EQ(ReadXml(R"(<v type="uint16">-1</v>)").As<uint16_t>(), 65535);
    EXPECT_EQ(ReadXml(R"(<v type="int32">1099511627776</v>)").As<int32_t>(), 0); // 2^40
    EXPECT_EQ(ReadXml(R"(<v type="float">2.5</v>)").As<float>(), 2.5f);
    EXPECT_EQ(ReadXml(R"(<v type="bool">true</v>)").As<bool>(), true);
    // A text that is no number reads as 0 instead of failing.
    EXPECT_EQ(ReadXml(R"(<v type="int32">abc</v>)").As<int32_t>(), 0);
}

TEST_F(YQAnyXNodeTest, RecordsWriteOneChildPerComponent) {
    XNode node;
    YQAny m = Of(yq::TMatrix3<float>());
    Write(m, node);
    EXPECT_EQ(node.GetAttribute("type").text, "Mat3");
    ASSERT_EQ(node.ChildCount(), 3u);
    const char* rows[] = {"row1", "row2", "row3"};
    for (size_t i = 0; i < 3; ++i) {
        XNode* row = node.Child(i);
        EXPECT_EQ(row->name, rows[i]);
        ASSERT_EQ(row->ChildCount(), 3u);
        EXPECT_EQ(row->Child(0)->name, "x");
        EXPECT_EQ(row->Child(1)->name, "y");
        EXPECT_EQ(row->Child(2)->name, "z");
        EXPECT_EQ(row->Child(i)->AsDouble(), 1.0); // identity by default
    }

    XNode c;
    YQAny colour = Of(yq::Colori{1, 2, 3, 255});
    Write(colour, c);
    ASSERT_EQ(c.ChildCount(), 4u);
    EXPECT_EQ(c.Child(0)->name, "r");
    EXPECT_EQ(c.Child(3)->AsInt(), 255);
}

TEST_F(YQAnyXNodeTest, ValueTypesRoundTripThroughXmlAndJson) {
    const yq::TVector3<float> v3{1.5f, -2.0f, 0.1f};
    const yq::TVector2<int32_t> v2i{-7, 9};
    const yq::TVector4<double> v4d{0.1, 0.2, 0.3, 1e300};
    const yq::TVector2<bool> v2b{true, false};
    const yq::Colorf col{0.25f, 0.5f, 0.75f, 1.0f};
    const yq::TQuaternion<float> q{0.1f, 0.2f, 0.3f, 0.9f};
    yq::TMatrix3<float> m3;
    m3.x.y = 4.0f;
    m3.z.x = -1.0f;
    const yq::Guid g{0x0123456789abcdefull, 0xfedcba9876543210ull};

    for (int viaJson = 0; viaJson < 2; ++viaJson) {
        auto through = [&](YQAny a) { return viaJson ? ThroughJson(a) : ThroughXml(a); };
        EXPECT_EQ(through(Of(v3)).As<yq::TVector3<float>>(), v3);
        EXPECT_EQ(through(Of(v2i)).As<yq::TVector2<int32_t>>(), v2i);
        EXPECT_EQ(through(Of(v4d)).As<yq::TVector4<double>>(), v4d);
        EXPECT_EQ(through(Of(v2b)).As<yq::TVector2<bool>>(), v2b);
        EXPECT_EQ(static_cast<yq::TVector4<float>>(through(Of(col)).As<yq::Colorf>()),
                  static_cast<yq::TVector4<float>>(col));
        const auto qb = through(Of(q)).As<yq::TQuaternion<float>>();
        EXPECT_EQ(qb.AsVector4(), q.AsVector4());
        EXPECT_EQ(through(Of(m3)).As<yq::TMatrix3<float>>(), m3);
    }
    // Values kept in the node's own value carry their type only in XML: JSON writes no
    // attributes for a plain value.
    EXPECT_EQ(ThroughXml(Of(g)).As<yq::Guid>(), g);
    EXPECT_EQ(ThroughXml(Of<int32_t>(-42)).As<int32_t>(), -42);
}

TEST_F(YQAnyXNodeTest, MissingChildrenLeaveTheDefaults) {
    const YQAny v = ReadXml(R"(<v type="Vec3f"><y>2</y></v>)");
    EXPECT_EQ(v.As<yq::TVector3<float>>(), (yq::TVector3<float>{0.0f, 2.0f, 0.0f}));
    const YQAny q = ReadXml(R"(<v type="Quat"><x>0.5</x></v>)");
    EXPECT_EQ(q.As<yq::TQuaternion<float>>().AsVector4(), (yq::TVector4<float>{0.5f, 0.0f, 0.0f, 1.0f}));
    const YQAny m = ReadXml(R"(<v type="Mat3"><row2><x>3</x></row2></v>)");
    yq::TMatrix3<float> expect;
    expect.y.x = 3.0f;
    EXPECT_EQ(m.As<yq::TMatrix3<float>>(), expect);
}

TEST_F(YQAnyXNodeTest, GuidIsTheNodesTextAndMalformedTextGivesNil) {
    XNode node;
    YQAny g = Of(yq::Guid{1, 2});
    Write(g, node);
    EXPECT_EQ(node.AsString(), "00000000000000010000000000000002");

    EXPECT_EQ(ReadXml(R"(<v type="Guid">{00000000-00000001-00000000-00000002}</v>)").As<yq::Guid>(),
              (yq::Guid{1, 2}));
    EXPECT_EQ(ReadXml(R"(<v type="Guid">000000000000000100000000000000020000 tail</v>)").As<yq::Guid>(),
              (yq::Guid{1, 2}));
    for (const char* bad : {"<v type=\"Guid\">0000000000000001000000000000000</v>",   // 31 digits
                            "<v type=\"Guid\">00000000 000000010000000000000002</v>", // blank
                            "<v type=\"Guid\">{0000000000000001}</v>",
                            "<v type=\"Guid\"></v>"}) {
        const YQAny a = ReadXml(bad);
        ASSERT_EQ(a.GetTypeId(), 120) << bad;
        EXPECT_TRUE(a.As<yq::Guid>().IsNil()) << bad;
    }
}

TEST_F(YQAnyXNodeTest, GuidFreeFunctionsReadAndWriteTheNode) {
    XNode node;
    node.Clear(false);
    yq::Guid g{0xabcdef0123456789ull, 42};
    yq::XSer(node, g);
    EXPECT_EQ(node.AsString(), "abcdef0123456789000000000000002a");
    node.readMode = 1;
    yq::Guid back;
    yq::XSer(node, back);
    EXPECT_EQ(back, g);
}

TEST_F(YQAnyXNodeTest, ContainersWriteChildrenVAndReadEveryChild) {
    YQAny a = Of(std::vector<uint32_t>{1, 4294967295u, 7});
    XNode node;
    Write(a, node);
    EXPECT_EQ(node.GetAttribute("type").text, "Vector_uint32");
    ASSERT_EQ(node.ChildCount(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(node.Child(i)->name, "v");
    EXPECT_EQ(node.Child(1)->AsInt(), 4294967295ll);

    // Reading takes every child in order whatever its name, and replaces the content.
    const YQAny r = ReadXml(R"(<x type="Vector_uint32"><a>5</a><v>6</v><zz>7</zz></x>)");
    EXPECT_EQ(r.As<std::vector<uint32_t>>(), (std::vector<uint32_t>{5, 6, 7}));

    const std::vector<yq::TVector4<float>> v4{{1, 2, 3, 4}, {5, 6, 7, 8}};
    EXPECT_EQ(ThroughXml(Of(v4)).As<std::vector<yq::TVector4<float>>>(), v4);
    const std::vector<yq::TVector4<int32_t>> v4i{{-1, 0, 1, 2}};
    EXPECT_EQ(ThroughJson(Of(v4i)).As<std::vector<yq::TVector4<int32_t>>>(), v4i);

    const YQAny empty = ReadXml(R"(<x type="Vector_Vec4f"/>)");
    ASSERT_EQ(empty.GetTypeId(), 138);
    EXPECT_TRUE(empty.As<std::vector<yq::TVector4<float>>>().empty());
}

TEST_F(YQAnyXNodeTest, ContainersHaveNoBinaryForm) {
    for (uint16_t id : {138, 139, 140}) {
        YQAny a;
        ASSERT_TRUE(a.Init(id)) << id;
        yq::XFile f;
        a.XFileWrite(f);
        EXPECT_EQ(f.Data(), std::string(2, '\0')) << id;
    }
}

TEST_F(YQAnyXNodeTest, UnknownOrMissingTypesGiveEmptyValuesAndLeaveSiblingsReadable) {
    XNode doc;
    ASSERT_TRUE(doc.LoadXMLFileStr(R"(<korvane>
        <a type="NoSuchType"><x>1</x><v type="int32">9</v></a>
        <b type="int32">5</b>
        <c><x>1</x></c>
        <d type="Frustum"/>
        <e type="ResResource"><id>00000000000000010000000000000002</id></e>
        <f type="Vec2f"><x>3</x><y>4</y></f>
      </korvane>)",
                                  "memory.xml"));
    XNode* root = doc.GetRoot();
    for (const char* name : {"a", "c", "d"}) {
        YQAny v = Of<int32_t>(1); // a value held before is released
        v.XSer(*root->FindChild(name));
        EXPECT_FALSE(v.HasValue()) << name;
        EXPECT_EQ(v.GetType(), nullptr) << name;
    }
    YQAny b;
    b.XSer(*root->FindChild("b"));
    EXPECT_EQ(b.As<int32_t>(), 5);
    YQAny f;
    f.XSer(*root->FindChild("f"));
    EXPECT_EQ(f.As<yq::TVector2<float>>(), (yq::TVector2<float>{3.0f, 4.0f}));
    // The old link name reads as an AssetLink, one of the core types.
    YQAny e;
    e.XSer(*root->FindChild("e"));
    EXPECT_EQ(e.GetTypeId(), 136);
}

TEST_F(YQAnyXNodeTest, WritingWithoutAValueLeavesTheNodeUntouched) {
    XNode node;
    YQAny empty;
    Write(empty, node);
    EXPECT_FALSE(node.attributes);
    EXPECT_TRUE(node.children.empty());

    // A type whose records have no construct gives a typed-but-empty or empty value.
    YQAny image;
    image.Init(130);
    Write(image, node);
    EXPECT_FALSE(node.attributes);
}

TEST_F(YQAnyXNodeTest, SharedObjectsWriteOnlyTheirType) {
    for (uint16_t id : {119, 121, 125, 126}) {
        YQAny a;
        ASSERT_TRUE(a.Init(id)) << id;
        XNode node;
        Write(a, node);
        EXPECT_EQ(node.GetAttribute("type").text, a.GetType()->name);
        EXPECT_TRUE(node.children.empty()) << id;
        // Read back: a fresh default object of the same type.
        node.readMode = 1;
        YQAny back;
        back.XSer(node);
        EXPECT_EQ(back.GetTypeId(), id);
        EXPECT_TRUE(back.HasValue());
    }
}

TEST_F(YQAnyXNodeTest, ConfigMapHasNoXNodeFormAndSaysSoEveryTime) {
    yqtest::LogCapture log;
    YQAny a;
    ASSERT_TRUE(a.Init(127));
    a.AsRef<yq::ConfigMapBasic>()->SetInt("k", 3);
    for (int i = 0; i < 2; ++i) {
        XNode node;
        Write(a, node);
        EXPECT_TRUE(node.children.empty());
    }
    const auto lines = log.Lines();
    const auto n = std::count(lines.begin(), lines.end(), "error|ConfigMapBasic::XSer: Not implemented yet.");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(a.AsRef<yq::ConfigMapBasic>()->GetInt("k", 0), 3);
}

// ---- files ---------------------------------------------------------------------------

class YQAnyXmlFileTest : public YQAnyXNodeTest {
protected:
    yq::test::TempDir dir;
    std::string PathOf(const char* name) { return dir.Str(name); }
};

TEST_F(YQAnyXmlFileTest, SavedValueLoadsBackByItsExtension) {
    const yq::TVector3<float> v{1.0f, 2.5f, -3.0f};
    YQAny a = Of(v);
    const std::string path = PathOf("pos.yqVec3f");
    ASSERT_TRUE(a.SaveXMLFile(path));

    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<korvane>"), std::string::npos);
    EXPECT_NE(text.str().find("<Vec3f type=\"Vec3f\">"), std::string::npos) << text.str();

    YQAny back;
    ASSERT_TRUE(back.LoadXMLFile({}, path)); // empty text: read the file
    EXPECT_EQ(back.As<yq::TVector3<float>>(), v);

    YQAny fromText;
    ASSERT_TRUE(fromText.LoadXMLFile(text.str(), "any/where/else.Vec3f"));
    EXPECT_EQ(fromText.As<yq::TVector3<float>>(), v);
}

TEST_F(YQAnyXmlFileTest, DocumentsWithoutTheRootElementAreReadFromTheTop) {
    YQAny a;
    ASSERT_TRUE(a.LoadXMLFile(R"(<Color type="Color"><r>0.5</r><a>1</a></Color>)", "tint.yqColor"));
    EXPECT_EQ(static_cast<yq::TVector4<float>>(a.As<yq::Colorf>()), (yq::TVector4<float>{0.5f, 0, 0, 1}));
}

TEST_F(YQAnyXmlFileTest, RefusalsLeaveTheValueAsItWas) {
    yqtest::LogCapture log;
    struct Case {
        const char* text;
        const char* path;
    };
    const Case cases[] = {
        {"<korvane/>", "a.unknownext"},      // no type for the extension
        {"<korvane/>", "a.png"},             // Image: no XNode form
        {"<korvane/>", "noextension"},       //
        {"<korvane><Vec3f", "a.yqVec3f"},    // malformed XML
        {"", "/nonexistent/dir/a.yqVec3f"}, // unreadable file
        {"<korvane/>", "bad\xff\xfe.yqVec3f"}, // path is not UTF-8
    };
    for (const auto& c : cases) {
        YQAny a = Of<int32_t>(7);
        EXPECT_FALSE(a.LoadXMLFile(c.text, c.path)) << c.path << " " << c.text;
        EXPECT_EQ(a.As<int32_t>(), 7) << c.path;
    }
}

TEST_F(YQAnyXmlFileTest, SaveRefusesEmptyValuesPathsAndTypesWithoutXNodeForm) {
    YQAny empty;
    EXPECT_FALSE(empty.SaveXMLFile(PathOf("e.yqVec3f")));
    YQAny v = Of(yq::TVector3<float>{});
    EXPECT_FALSE(v.SaveXMLFile(""));
    YQAny marker; // a typed value without a constructor stays empty
    marker.Init(130);
    EXPECT_FALSE(marker.SaveXMLFile(PathOf("i.png")));
    EXPECT_FALSE(v.SaveXMLFile(PathOf("v.yqVec3f/")));  // names a folder
}

TEST_F(YQAnyXmlFileTest, AnotherTypeInTheFileGivesTheDefaultOfTheExtensionsType) {
    // The file holds a Color but is named as a Vec3f: the Vec3f is read from the
    // document root and finds none of its components.
    YQAny a;
    ASSERT_TRUE(a.LoadXMLFile(R"(<korvane><Color type="Color"><r>1</r></Color></korvane>)", "x.yqVec3f"));
    EXPECT_EQ(a.As<yq::TVector3<float>>(), (yq::TVector3<float>{}));
}

} // namespace
