/*
 * Checks XNode, a tree of named nodes with attributes and loosely typed values, together with its
 * XML and JSON readers and writers. XML values arrive as text and get their kind from the first
 * typed access, while JSON values get theirs from the document. Many tests send a tree through
 * text and back, and compare the printed form, the kinds or the children. Parsing that fails logs
 * a message and leaves the node empty in read mode, so the error tests capture the log and look at
 * both. Nesting is limited in both formats, and several tests probe that limit from either side.
 */
#include "Core/File/FileStream.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

using yq::XNode;

namespace {
// A value that holds text and has not been given a kind from its content yet.
XNode::Value Text(const char* t) {
    XNode::Value v;
    XNode::SetString(v, t);
    return v;
}
// A failed load is reported with its text but does not stop the test; the caller then gets the
// empty node.
XNode LoadXml(const char* text) {
    XNode n;
    EXPECT_TRUE(n.LoadXMLFileStr(text, "test.xml")) << text;
    return n;
}
XNode LoadJson(const char* text) {
    XNode n;
    EXPECT_TRUE(n.LoadJSONFileStr(text, "test.json")) << text;
    return n;
}
// The compact form, without line breaks or indentation.
std::string Json(XNode& n) {
    std::string out;
    return n.SaveJSONStr(out, false);
}
} // namespace

TEST(XNodeValue, TypingOfTexts) {
    struct Case { const char* text; uint8_t kind; };
    // Only lower-case true and false are booleans, and "1" is an integer. A leading space is
    // tolerated, a trailing one makes the value text, and an empty text counts as an integer.
    // 9223372036854775808 is one above the largest int64, so it becomes a double, as do
    // hexadecimal, exponent and infinity forms.
    const Case cases[] = {
        {"true", XNode::Bool}, {"false", XNode::Bool}, {"True", XNode::Text}, {"1", XNode::Int},
        {"", XNode::Int},      {" 42", XNode::Int},    {"42 ", XNode::Text},  {"1e3", XNode::Double},
        {"0x1A", XNode::Double}, {"9223372036854775808", XNode::Double}, {"-5", XNode::Int},
        {"inf", XNode::Double}, {"1.5.2", XNode::Text}, {"abc", XNode::Text},
    };
    for (const Case& c : cases) {
        XNode::Value v = Text(c.text);
        // Decides the kind from the text and marks the value as examined.
        XNode::SyncValue(v);
        EXPECT_EQ(v.kind, c.kind) << c.text;
        EXPECT_EQ(v.text, c.text) << "typing never changes the text";
        EXPECT_EQ(v.synced, 1);
    }
    XNode::Value t = Text("true");
    EXPECT_TRUE(XNode::GetBool(t));
    XNode::Value one = Text("1");
    // GetBool does not convert numbers: an integer 1 is still false.
    EXPECT_FALSE(XNode::GetBool(one));
    EXPECT_EQ(XNode::GetInt(one), 1);
    XNode::Value sp = Text(" 42");
    EXPECT_EQ(XNode::GetInt(sp), 42);
    // The spelling survives typing, so the space read past by GetInt is still there.
    EXPECT_EQ(XNode::GetString(sp).text, " 42");
    XNode::Value hex = Text("0x1A");
    EXPECT_EQ(XNode::GetDouble(hex), 26.0);
    XNode::Value word = Text("abc");
    EXPECT_EQ(XNode::GetInt(word), 0);
    EXPECT_EQ(XNode::GetInt(word), 0); // examined once, stays text
    EXPECT_EQ(word.kind, XNode::Text);
}

TEST(XNodeValue, NumbersAndTheirTexts) {
    XNode::Value v;
    XNode::SetDouble(v, 2.9);
    // Conversion cuts towards zero, so 2.9 gives 2 and -2.9 gives -2, not -3.
    EXPECT_EQ(XNode::GetInt(v), 2);
    XNode::SetDouble(v, -2.9);
    EXPECT_EQ(XNode::GetInt(v), -2);
    XNode::SetDouble(v, 1e300);
    EXPECT_EQ(XNode::GetInt(v), INT64_MAX); // saturates instead of overflowing
    XNode::SetDouble(v, std::nan(""));
    EXPECT_EQ(XNode::GetInt(v), 0);
    XNode::SetInt(v, 7);
    EXPECT_EQ(XNode::GetDouble(v), 7.0);
    XNode::SetInt(v, -5);
    // Setting a number stores no text; GetString makes it when it is first asked for.
    EXPECT_EQ(v.text, "");
    EXPECT_EQ(XNode::GetString(v).text, "-5");

    struct Case { double d; const char* text; };
    // Doubles print with up to 15 significant digits and no trailing zeros. The float 0.1 widened
    // to double is 0.10000000149011612, which gives 0.100000001490116; a number of 18 digits loses
    // its last three and turns to exponent form.
    const Case cases[] = {{0.1, "0.1"}, {3.0, "3"}, {1e21, "1e+21"}, {static_cast<double>(0.1f), "0.100000001490116"},
                          {-0.5, "-0.5"}, {123456789012345678.0, "1.23456789012346e+17"}};
    for (const Case& c : cases) {
        XNode::SetDouble(v, c.d);
        EXPECT_EQ(XNode::GetString(v).text, c.text);
    }
    XNode::SetBool(v, false);
    EXPECT_EQ(XNode::GetString(v).text, "false");
    XNode::SetArray(v);
    EXPECT_EQ(v.kind, XNode::Array);
    EXPECT_EQ(XNode::GetString(v).text, "");
    // A null value reads as false and zero and raises no error.
    XNode::SetNull(v);
    EXPECT_FALSE(XNode::GetBool(v));
    EXPECT_EQ(XNode::GetDouble(v), 0.0);
}

TEST(XNodeTree, DefaultsAndChildren) {
    XNode n;
    EXPECT_EQ(n.value.kind, XNode::Object);
    EXPECT_EQ(n.value.synced, 0);
    EXPECT_EQ(n.attributes, nullptr);
    EXPECT_EQ(n.FindChild("x"), nullptr);

    XNode* a = n.AddChild("a");
    XNode* b = n.AddChild("b");
    XNode* c = n.AddChild("c");
    EXPECT_EQ(n.FindChild("c"), c);
    // A hit leaves the cursor on the slot after it: "c" is in slot 2, so 3. The next search starts
    // there, which makes lookups in document order cheap.
    EXPECT_EQ(n.cursor, 3u);
    EXPECT_EQ(n.FindChild("a"), a); // wraps to slot 0
    EXPECT_EQ(n.FindChild("b"), b);
    EXPECT_EQ(n.FindChild("zz"), nullptr);
    // The miss for "zz" went round all children and left the cursor where the hit on "b" had put
    // it.
    EXPECT_EQ(n.cursor, 2u);
    // The name is compared up to its first zero byte, so these three characters find "a".
    EXPECT_EQ(n.FindChild(std::string_view("a\0x", 3)), a);

    XNode list;
    XNode* v1 = list.AddValueChild();
    XNode* v2 = list.AddValueChild();
    XNode* v3 = list.AddValueChild();
    // Value children share the name "v". As each search starts behind the last hit, repeating it
    // walks through the duplicates and wraps to the first, so the same call can return a different
    // node each time.
    EXPECT_EQ(list.FindChild("v"), v1);
    EXPECT_EQ(list.FindChild("v"), v2);
    EXPECT_EQ(list.FindChild("v"), v3);
    EXPECT_EQ(list.FindChild("v"), v1);

    XNode r;
    r.readMode = 1;
    // A new child takes over the read mode of its parent.
    EXPECT_EQ(r.AddChild("x")->readMode, 1);
    // Clearing also sets the read mode from its argument and marks the value as examined, unlike
    // in a newly built node, where synced is 0.
    r.Clear(false);
    EXPECT_EQ(r.ChildCount(), 0u);
    EXPECT_EQ(r.readMode, 0);
    EXPECT_EQ(r.value.synced, 1);
}

TEST(XNodeTree, DeepTreesAreFreedWithoutRecursion) {
    auto root = std::make_unique<XNode>();
    XNode* at = root.get();
    // Each node is added below the last one, giving a single chain 200000 levels deep.
    for (int i = 0; i < 200000; ++i)
        at = at->AddChild("d");
    root.reset(); // would exhaust the stack if freed recursively
    SUCCEED();
}

TEST(XNodeTree, AttributesAndRoot) {
    XNode n;
    EXPECT_EQ(n.GetAttribute("x").text, "");
    // GetInt types the value in place, which alters the empty value returned for the missing "x".
    // The lookups of "y" must still see untyped text.
    XNode::Value& e = n.GetAttribute("x");
    EXPECT_EQ(XNode::GetInt(e), 0);
    EXPECT_EQ(n.GetAttribute("y").kind, XNode::Text); // handed out pristine again
    EXPECT_EQ(n.GetAttribute("y").synced, 0);
    n.SetAttribute("x", "12");
    EXPECT_EQ(XNode::GetInt(n.GetAttribute("x")), 12);
    n.SetAttribute("x", "13");
    EXPECT_EQ(n.GetAttribute("x").text, "13");
    // GetInt had turned the old value into an integer; setting the attribute again starts over
    // with untyped text.
    EXPECT_EQ(n.GetAttribute("x").kind, XNode::Text);
    // Neither the lookups of missing names nor the second write added an entry.
    EXPECT_EQ(n.GetAttributeMap().size(), 1u);

    XNode t;
    // The attribute "type" comes first, a child named "type" is the fallback, and with neither the
    // result is empty.
    EXPECT_EQ(t.GetTypeAttribute(), "");
    t.AddChild("type")->SetString("Box");
    EXPECT_EQ(t.GetTypeAttribute(), "Box");
    t.SetAttribute("type", "Sphere");
    EXPECT_EQ(t.GetTypeAttribute(), "Sphere");

    XNode w;
    // Outside read mode a missing root is created, and the second call finds the same one. In read
    // mode, below, the tree is not changed and the node itself is returned.
    XNode* r1 = w.GetRoot();
    EXPECT_EQ(r1->name, "korvane");
    EXPECT_EQ(w.GetRoot(), r1);
    EXPECT_EQ(w.ChildCount(), 1u);
    XNode rd;
    rd.Clear(true);
    EXPECT_EQ(rd.GetRoot(), &rd);
    EXPECT_EQ(rd.ChildCount(), 0u);
}

TEST(XNodeTree, RootOfType) {
    XNode a = LoadXml("<korvane type=\"Scene\"><x/></korvane>");
    EXPECT_NE(a.GetRootOfType("Scene"), nullptr);
    EXPECT_EQ(a.GetRootOfType("Prefab"), nullptr);
    // The root has no type of its own here, so its child with the wanted type is returned in its
    // place.
    XNode b = LoadXml("<korvane><Tex type=\"Texture\"/></korvane>");
    XNode* first = b.GetRootOfType("Texture");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "Tex");
    XNode c = LoadXml("<korvane/>");
    EXPECT_EQ(c.GetRootOfType("Texture"), nullptr);
}

TEST(XNodeXml, LoadsElementsAttributesAndValues) {
    XNode n = LoadXml("\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><korvane type=\"Scene\"><a x=\"1\">5</a></korvane>");
    // The byte order mark, the declaration and the comment leave no nodes behind.
    ASSERT_EQ(n.ChildCount(), 1u);
    XNode* k = n.Child(0);
    EXPECT_EQ(k->name, "korvane");
    EXPECT_EQ(k->GetAttribute("type").text, "Scene");
    ASSERT_EQ(k->ChildCount(), 1u);
    XNode* a = k->Child(0);
    EXPECT_EQ(a->name, "a");
    EXPECT_EQ(a->value.kind, XNode::Text);
    EXPECT_EQ(a->value.synced, 0);
    // The first typed access turns the text "5" into an integer; until then it is kept as read.
    EXPECT_EQ(a->AsInt(), 5);
    EXPECT_EQ(a->GetAttribute("x").text, "1");
    EXPECT_EQ(a->readMode, 1);
    EXPECT_EQ(n.GetRoot(), k);

    struct Case { const char* xml; const char* value; };
    // The value is the first run of plain text: text after a child is dropped, and CDATA does not
    // count. Spaces around text are kept, but text of nothing but spaces is dropped unless
    // xml:space asks for it.
    const Case cases[] = {
        {"<e> x </e>", " x "},
        {"<e>  </e>", ""},
        {"<e xml:space=\"preserve\">  </e>", "  "},
        {"<e>1 &amp; 2</e>", "1 & 2"},
        {"<e>&#65;&#x42;&lt;&gt;&quot;&apos;</e>", "AB<>\"'"},
        {"<e>first<c/>second</e>", "first"},
        {"<e><![CDATA[raw]]></e>", ""},
    };
    for (const Case& c : cases) {
        XNode m = LoadXml(c.xml);
        ASSERT_EQ(m.ChildCount(), 1u) << c.xml;
        EXPECT_EQ(m.Child(0)->value.text, c.value) << c.xml;
    }
    // A reference to U+0000 ends the text there, so it prints back as valid XML.
    XNode zero = LoadXml("<e a=\"x&#0;y\">p&#0;q</e>");
    EXPECT_EQ(zero.Child(0)->value.text, "p");
    EXPECT_EQ(zero.Child(0)->GetAttribute("a").text, "x");
    XNode back;
    EXPECT_TRUE(back.LoadXMLFileStr(zero.ToXMLString(""), "again.xml"));
    XNode rep = LoadXml("<e a=\"1\" a=\"2\"/>");
    // When an attribute is repeated, the last one wins.
    EXPECT_EQ(rep.Child(0)->GetAttribute("a").text, "2");
}

TEST(XNodeXml, ParseErrorsLeaveTheNodeEmptyInReadMode) {
    yq::test::LogCapture log;
    struct Case { const char* xml; const char* message; };
    const Case cases[] = {
        {"hello", "expected <"},
        {"<a><b></a", "expected >"},
        {"<a><b>", "unexpected end of data"},
        {"<a x=1></a>", "expected ' or \""},
        {"<a></b", "expected >"},
    };
    for (const Case& c : cases) {
        log.Clear();
        XNode n;
        // An earlier child, to show that a failed parse does not keep the old tree.
        n.AddChild("old");
        EXPECT_FALSE(n.LoadXMLFileStr(c.xml, "bad.xml")) << c.xml;
        EXPECT_EQ(n.ChildCount(), 0u);
        EXPECT_EQ(n.readMode, 1);
        // Two lines are logged for each failure: one with the parser's reason and one with the
        // document's name.
        EXPECT_TRUE(log.Contains(std::string("error|Failed to parse XML file: ") + c.message)) << log.Text();
        EXPECT_TRUE(log.Contains("error|Failed to parse XML file: bad.xml"));
    }
}

TEST(XNodeXml, NestingIsLimited) {
    yq::test::LogCapture log;
    // Repeats the opening part depth times, then the closing part. With an empty closing part the
    // elements stay open.
    auto nested = [](int depth, const char* open, const char* close) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open;
        for (int i = 0; i < depth; ++i)
            s += close;
        return s;
    };
    XNode ok;
    // Exactly the limit is accepted, and one level more is refused.
    EXPECT_TRUE(ok.LoadXMLFileStr(nested(XNode::kMaxNesting, "<a>", "</a>"), "ok.xml"));
    XNode deep;
    EXPECT_FALSE(deep.LoadXMLFileStr(nested(XNode::kMaxNesting + 1, "<a>", "</a>"), "deep.xml"));
    EXPECT_TRUE(log.Contains("Failed to parse XML file: nesting deeper than " + std::to_string(XNode::kMaxNesting) +
                             " levels"));
    // A million unclosed elements: refused before the parser recurses.
    XNode huge;
    // The '>' inside the quotes does not end the tag, so the depth count has to follow quoted
    // attribute values.
    EXPECT_FALSE(huge.LoadXMLFileStr(nested(1000000, "<a x='>'>", ""), "huge.xml"));
    // Self-closing elements and comments do not nest.
    XNode flat;
    // The <b> inside the comment must not be counted, or 10000 repeats would exceed the limit.
    EXPECT_TRUE(flat.LoadXMLFileStr("<r>" + nested(10000, "<a/><!-- <b> -->", "") + "</r>", "flat.xml"));
    EXPECT_EQ(flat.Child(0)->ChildCount(), 10000u);
}

// What the reader takes prints to a document it takes again, at the nesting limit too:
// the printer puts a root "korvane" around what it prints, and that root, as a
// document's only element, is not a level of the limit.
TEST(XNodeXml, WhatReadsPrintsToWhatReadsAgainAtTheLimit) {
    const int k = XNode::kMaxNesting;
    // Elements nested depth deep with a text in the innermost one.
    auto chain = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<a>";
        s += "x";
        for (int i = 0; i < depth; ++i)
            s += "</a>";
        return s;
    };
    const std::string rooted = "<korvane type='T' v='1'>";
    // A "korvane" that is the only top element is free, so it may hold a full chain of k. Anywhere
    // else it counts: "other", "korvane" and k - 2 more make k, and next to a second top element
    // it leaves room for k - 1.
    const struct {
        const char* what;
        std::string xml;
        bool reads;
    } cases[] = {
        {"a chain at the limit", chain(k), true},
        {"a chain past the limit", chain(k + 1), false},
        {"at the limit under the root", rooted + chain(k) + "</korvane>", true},
        {"past the limit under the root", rooted + chain(k + 1) + "</korvane>", false},
        {"a root name below the top counts", "<other><korvane>" + chain(k - 2) + "</korvane></other>", true},
        {"a root name below the top, past", "<other><korvane>" + chain(k - 1) + "</korvane></other>", false},
        {"two elements, one at the limit", "<korvane>" + chain(k - 1) + "</korvane><b/>", true},
        {"two elements, one past the limit", "<korvane>" + chain(k) + "</korvane><b/>", false},
        {"another root at the limit", "<other>" + chain(k - 1) + "</other>", true},
        {"another root past the limit", "<other>" + chain(k) + "</other>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        yq::test::LogCapture log;
        XNode read;
        ASSERT_EQ(read.LoadXMLFileStr(c.xml, "limit.xml"), c.reads);
        if (!c.reads) {
            EXPECT_TRUE(log.Contains("Failed to parse XML file: nesting deeper than " + std::to_string(k) + " levels"));
            continue;
        }
        // Printed, read, printed again: the same text, and the deepest value kept.
        const std::string printed = read.ToXMLString("Doc");
        XNode again;
        ASSERT_TRUE(again.LoadXMLFileStr(printed, "printed.xml")) << log.Text();
        // Printing is stable: had the second read lost or moved anything, the texts would differ.
        // It also shows that no second root is wrapped around the one already there.
        EXPECT_EQ(again.ToXMLString("Doc"), printed);
        XNode* root = again.FindChild("korvane");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(again.ChildCount(), 1u);
        // The type given to the printer replaces the root's own, so even the documents typed "T"
        // come back as "Doc".
        EXPECT_EQ(root->GetTypeAttribute(), "Doc");
        // The new root counts as level 1, and the loop follows first children down from it.
        int depth = 1;
        XNode* n = root;
        while (n->ChildCount() > 0)
            n = n->Child(0), ++depth;
        // One more than the limit, since the root is not a level of it.
        EXPECT_LE(depth, k + 1);
        // True for the cases that start with the bare chain, where the printed depth is known
        // exactly: k elements and the root.
        if (c.xml.rfind("<a>", 0) == 0) {
            EXPECT_EQ(depth, k + 1) << "the chain under the new root";
        }
    }
    // A read document keeps its root's attributes and takes the type it is printed as.
    XNode read;
    ASSERT_TRUE(read.LoadXMLFileStr(rooted + "<b>2</b></korvane>", "attributes.xml"));
    XNode again;
    // An empty type leaves the root's own type in place.
    ASSERT_TRUE(again.LoadXMLFileStr(read.ToXMLString(""), "kept.xml"));
    EXPECT_EQ(again.FindChild("korvane")->GetTypeAttribute(), "T");
    EXPECT_EQ(again.FindChild("korvane")->GetAttribute("v").text, "1");
    EXPECT_EQ(again.FindChild("korvane")->FindChild("b")->AsInt(), 2);
}

TEST(XNodeXml, MarkupCannotHideNestingFromTheLimit) {
    // Each form ends where the parser ends it, so the elements after it count: a '['
    // in an unknown "<!" node, a "<!DOCTYPE" glued to its bracket, an unbalanced ']'
    // in a DOCTYPE. Each document is refused before the parser recurses.
    const std::string opens = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i)
            s += "<a>";
        return s;
    }();
    const char* hiders[] = {"<!x [>", "<!DOCTYPE[ >", "<!DOCTYPE r ]>", "<!- [>", "<![CDAT [>"};
    for (const char* hider : hiders) {
        yq::test::LogCapture log;
        XNode n;
        EXPECT_FALSE(n.LoadXMLFileStr(std::string("<r>") + hider + opens, "hidden.xml")) << hider;
        EXPECT_TRUE(log.Contains("Failed to parse XML file: nesting deeper than " + std::to_string(XNode::kMaxNesting) + " levels")) << hider;
    }
    // A DOCTYPE's bracketed part may hold '>' and nested brackets: what follows it
    // still parses.
    XNode doc;
    EXPECT_TRUE(doc.LoadXMLFileStr("<!DOCTYPE r [<!ENTITY e '[x>]'>]><r><a/></r>", "doctype.xml"));
    // The DOCTYPE itself makes no node.
    ASSERT_EQ(doc.ChildCount(), 1u);
    EXPECT_EQ(doc.Child(0)->ChildCount(), 1u);
}

TEST(XNodeXml, WritesDocuments) {
    XNode scene;
    // A named node becomes an element of its own inside the printed root.
    scene.name = "Scene";
    scene.AddChild("count")->SetInt(5);
    scene.AddChild("f")->SetDouble(static_cast<double>(0.1f));
    XNode* obj = scene.AddChild("Object");
    // The value holds double quotes, so the writer delimits it with single ones and escapes only
    // the ampersand. Other attributes get double quotes.
    obj->SetAttribute("name", "A & \"B\"");
    obj->AddChild("empty");
    scene.AddChild("text")->SetString("1 < 2");
    EXPECT_EQ(scene.ToXMLString("Scene"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<korvane type=\"Scene\">\n"
              "\t<Scene>\n"
              "\t\t<count>5</count>\n"
              "\t\t<f>0.100000001490116</f>\n"
              "\t\t<Object name='A &amp; \"B\"'>\n"
              "\t\t\t<empty/>\n"
              "\t\t</Object>\n"
              "\t\t<text>1 &lt; 2</text>\n"
              "\t</Scene>\n"
              "</korvane>\n\n");

    // A node without a name adds no element: its children go directly under the root, and an empty
    // type writes no type attribute.
    XNode unnamed;
    unnamed.AddChild("a")->SetBool(true);
    unnamed.AddChild("b");
    EXPECT_EQ(unnamed.ToXMLString(""),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<korvane>\n\t<a>true</a>\n\t<b/>\n</korvane>\n\n");
}

TEST(XNodeXml, SavesAndLoadsFiles) {
    yq::test::TempDir dir;
    XNode n;
    n.name = "Data";
    n.AddChild("i")->SetInt(5);
    n.AddChild("amp")->SetString("1 & 2");
    // The test never makes the "sub" directory; saving has to create it.
    const std::string path = dir.Str("sub/d.xml");
    ASSERT_TRUE(n.SaveXMLFile(path, "Data"));
    XNode back;
    ASSERT_TRUE(back.LoadXMLFile(path));
    ASSERT_NE(back.GetRootOfType("Data"), nullptr); // the root carries the type
    // The saved node is one level below the root, because it has a name.
    XNode* data = back.GetRoot()->FindChild("Data");
    ASSERT_NE(data, nullptr);
    XNode* i = data->FindChild("i");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->value.kind, XNode::Text); // typed on first access
    EXPECT_EQ(i->AsInt(), 5);
    EXPECT_EQ(data->FindChild("amp")->AsString(), "1 & 2");

    // False here means there was nothing to write. The next call returns true because the value
    // went from 5 to 6.
    EXPECT_FALSE(n.SaveXMLFileIfChanged(path, "Data"));
    n.FindChild("i")->SetInt(6);
    EXPECT_TRUE(n.SaveXMLFileIfChanged(path, "Data"));

    yq::test::LogCapture log;
    XNode missing;
    // A file that cannot be read leaves the tree alone, whereas a text that fails to parse empties
    // it.
    missing.AddChild("keep");
    EXPECT_FALSE(missing.LoadXMLFile(dir.Str("nope.xml")));
    EXPECT_EQ(missing.ChildCount(), 1u); // left as it was
    ASSERT_TRUE(yq::FileStream::WriteTextFile(dir / "empty.xml", ""));
    EXPECT_FALSE(missing.LoadXMLFile(dir.Str("empty.xml")));
    EXPECT_FALSE(missing.LoadXMLFileStr("", dir.Str("nope.xml")));
}

TEST(XNodeJson, LoadsValuesByKind) {
    // 18446744073709551615 is 2^64 - 1 and does not fit a signed 64-bit integer. Its node stays an
    // object without children and is written back as {}.
    XNode n = LoadJson(R"({"a": 1, "b": [true, null], "c": "x", "d": 1.5, "e": {"f": -2}, "big": 18446744073709551615})");
    ASSERT_EQ(n.ChildCount(), 6u);
    EXPECT_EQ(n.value.kind, XNode::Object);
    EXPECT_EQ(n.FindChild("a")->value.kind, XNode::Int);
    EXPECT_EQ(n.FindChild("a")->AsInt(), 1);
    XNode* b = n.FindChild("b");
    EXPECT_EQ(b->value.kind, XNode::Array);
    ASSERT_EQ(b->ChildCount(), 2u);
    // JSON array elements have no names, so they are stored under "v".
    EXPECT_EQ(b->Child(0)->name, "v");
    EXPECT_TRUE(b->Child(0)->AsBool());
    EXPECT_EQ(b->Child(1)->value.kind, XNode::Null);
    EXPECT_EQ(n.FindChild("c")->value.kind, XNode::Text);
    EXPECT_EQ(n.FindChild("c")->AsString(), "x");
    EXPECT_EQ(n.FindChild("d")->AsDouble(), 1.5);
    EXPECT_EQ(n.FindChild("e")->FindChild("f")->AsInt(), -2);
    XNode* big = n.FindChild("big");
    EXPECT_EQ(big->value.kind, XNode::Object);
    EXPECT_EQ(big->ChildCount(), 0u);
    EXPECT_EQ(Json(n), R"({"a":1,"b":[true,null],"c":"x","d":1.5,"e":{"f":-2},"big":{}})");

    XNode arr = LoadJson("[1, 2]");
    EXPECT_EQ(arr.ChildCount(), 2u);
    EXPECT_EQ(arr.Child(1)->name, "v");
    // Loading a top-level array does not mark the root as one: it prints as an object with
    // repeated names until its kind is set to Array.
    EXPECT_EQ(Json(arr), R"({"v":1,"v":2})");
    XNode::SetArray(arr.value);
    EXPECT_EQ(Json(arr), "[1,2]");

    // A lone scalar is accepted, but no child is made for it.
    XNode scalar = LoadJson("5");
    EXPECT_EQ(scalar.ChildCount(), 0u);

    XNode nul = LoadJson(R"({"k\u0000x": "a\u0000b"})");
    // Names and texts both end at an escaped zero character.
    EXPECT_EQ(nul.Child(0)->name, "k");
    EXPECT_EQ(nul.Child(0)->AsString(), "a");
}

TEST(XNodeJson, WritesAttributesFirstAndKindsAsTheyAre) {
    XNode n;
    XNode* box = n.AddChild("box");
    box->SetAttribute("type", "Box");
    box->AddChild("size")->SetInt(2);
    n.AddChild("d")->SetDouble(3.0);
    n.AddChild("s")->SetString("q\"uote");
    // A node that holds text prints only the text, and its children are left out of the output.
    XNode* textWithKids = n.AddChild("t");
    textWithKids->SetString("shown");
    textWithKids->AddChild("hidden")->SetInt(1);
    n.AddChild("z");
    // Attributes are written as members ahead of the children. A whole double keeps its ".0" so
    // that it reads back as a double, and a node with nothing in it becomes {}.
    EXPECT_EQ(Json(n), R"({"box":{"type":"Box","size":2},"d":3.0,"s":"q\"uote","t":"shown","z":{}})");
    std::string pretty;
    XNode small;
    small.AddChild("a")->SetInt(1);
    EXPECT_EQ(small.SaveJSONStr(pretty, true), "{\n    \"a\": 1\n}");

    // JSON has no infinities: such values are written as null, and the document stays whole.
    XNode inf;
    inf.AddChild("a")->SetInt(1);
    inf.AddChild("b")->SetDouble(INFINITY);
    inf.AddChild("c")->SetDouble(NAN);
    inf.AddChild("d")->SetInt(2);
    std::string whole;
    EXPECT_EQ(inf.SaveJSONStr(whole, false), R"({"a":1,"b":null,"c":null,"d":2})");

    // Numbers past the double range read as infinite; what is written reads back.
    XNode big;
    // 230116034e302 is about 2.3e310, above the largest double of about 1.8e308.
    ASSERT_TRUE(big.LoadJSONFileStr("[1167986034e3,230116034e302,311679864e1,23]", "big.json"));
    std::string written;
    big.SaveJSONStr(written, false);
    XNode again;
    EXPECT_TRUE(again.LoadJSONFileStr(written, "written.json")) << written;
}

TEST(XNodeJson, Errors) {
    yq::test::LogCapture log;
    // Each is invalid in strict JSON: an unclosed object, a trailing comma, text after the end, a
    // comment, nothing at all and a misspelt literal.
    for (const char* bad : {"{", "{\"a\":1,}", "[1] x", "// c\n{}", "", "{\"a\":tru}"}) {
        log.Clear();
        XNode n;
        n.AddChild("old");
        // An empty text makes the loader open the named file, so the name is one that cannot
        // exist.
        EXPECT_FALSE(n.LoadJSONFileStr(bad, "/no/such/file.json")) << bad;
        EXPECT_EQ(n.ChildCount(), 0u);
        EXPECT_EQ(n.readMode, 1);
        // Only the common start is compared, because the empty text fails at loading and the
        // others at parsing.
        EXPECT_TRUE(log.Contains("error|Failed to")) << bad;
    }
    log.Clear();
    XNode n;
    // For a text passed in directly, the second argument only names the source in the message.
    EXPECT_FALSE(n.LoadJSONFileStr("{", "web reply"));
    EXPECT_TRUE(log.Contains("error|Failed to parse JSON file: web reply"));
    log.Clear();
    EXPECT_FALSE(n.LoadJSONFileStr("", "/no/such/file.json"));
    EXPECT_TRUE(log.Contains("error|Failed to load JSON file: /no/such/file.json"));

    // Nesting: the limit holds, deeper input is refused with a clear message.
    std::string ok(XNode::kMaxNesting - 1, '['), okEnd(XNode::kMaxNesting - 1, ']');
    EXPECT_TRUE(n.LoadJSONFileStr(ok + okEnd, "ok"));
    // Balanced brackets, so nothing but the depth can be the reason for refusing it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    log.Clear();
    EXPECT_FALSE(n.LoadJSONFileStr(deep, "deep"));
    EXPECT_EQ(n.ChildCount(), 0u);
    EXPECT_TRUE(log.Contains("error|Failed to load JSON file: deep - nesting deeper than " +
                             std::to_string(XNode::kMaxNesting) + " levels"));
}

TEST(XNodeJson, FileRoundTrip) {
    yq::test::TempDir dir;
    ASSERT_TRUE(yq::FileStream::WriteTextFile(dir / "a.json", R"({"token": "abc", "exp": 123})"));
    XNode n;
    // With an empty text the content comes from the file.
    ASSERT_TRUE(n.LoadJSONFileStr("", dir.Str("a.json")));
    EXPECT_EQ(n.FindChild("exp")->AsInt(), 123);
    // The members keep the order they had in the file.
    EXPECT_EQ(Json(n), R"({"token":"abc","exp":123})");
}
