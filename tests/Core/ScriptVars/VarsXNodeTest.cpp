// XNode forms of the script variable types: node layout, element names and "Entry"
// keys, duplicate children, missing lists, and a trip through XML text.

#include "VarsTestUtil.h"

#include "Core/XNode.h"

#include <gtest/gtest.h>

using namespace varstest;

namespace {

class VarsXNode : public ::testing::Test {
protected:
    void SetUp() override { EnsureTypes(); }
};

void SetReadMode(XNode& n) {
    n.readMode = 1;
    for (size_t i = 0; i < n.ChildCount(); ++i) SetReadMode(*n.Child(i));
}

// Prints a written node as XML and parses it back into a read-mode tree; the node's
// content sits under the returned document's root.
struct XmlTrip {
    XNode doc;
    XNode* root = nullptr;
};
std::unique_ptr<XmlTrip> ThroughXml(XNode& written) {
    const std::string xml = written.ToXMLString("Test");
    auto trip = std::make_unique<XmlTrip>();
    EXPECT_TRUE(trip->doc.LoadXMLFileStr(xml, "test.xml")) << xml;
    SetReadMode(trip->doc);
    trip->root = trip->doc.GetRootOfType("Test");
    EXPECT_NE(trip->root, nullptr) << xml;
    return trip;
}

TEST_F(VarsXNode, EnumNodeForm) {
    VarEnum e;
    e.values = {"a", "b"};
    e.value = "b";
    XNode n;
    e.XSer(n);
    ASSERT_NE(n.FindChild("Value"), nullptr);
    EXPECT_EQ(n.FindChild("Value")->AsString(), "b");
    XNode* values = n.FindChild("Values");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->GetKind(), XNode::Array);
    ASSERT_EQ(values->ChildCount(), 2u);
    EXPECT_EQ(values->Child(0)->name, "v");

    n.readMode = 1;
    VarEnum back;
    back.XSer(n);
    EXPECT_EQ(back.value, "b");
    EXPECT_EQ(back.values, e.values);

    // Missing children: the selection stays, the options become empty.
    XNode empty;
    empty.readMode = 1;
    back.XSer(empty);
    EXPECT_EQ(back.value, "b");
    EXPECT_TRUE(back.values.empty());
}

TEST_F(VarsXNode, ElementNamesAndEntryKeys) {
    const std::vector<std::string> named = {"speed", "_x", "a-b.c9", "Z"};
    const std::vector<std::string> entries = {"9lives", "two words", "a/b", "EditOrder", "", "ü", "-x", ".x", "a$"};
    for (const auto& k : named) EXPECT_TRUE(IsElementNameKey(k)) << k;
    for (const auto& k : entries) EXPECT_FALSE(IsElementNameKey(k)) << k;

    VarTable t;
    int i = 0;
    for (const auto& k : named) t.SetValue(k, Int(i++));
    for (const auto& k : entries) {
        t.values[k] = Int(i++);
        t.editOrder.push_back(k);
    }
    XNode n;
    t.XSer(n);
    XNode* vars = n.FindChild("Vars");
    ASSERT_NE(vars, nullptr);
    EXPECT_EQ(vars->GetKind(), XNode::Object);
    size_t entryCount = 0;
    for (size_t c = 0; c < vars->ChildCount(); ++c)
        if (vars->Child(c)->name == "Entry") ++entryCount;
    EXPECT_EQ(entryCount, entries.size());
    ASSERT_NE(vars->FindChild("speed"), nullptr);
    EXPECT_EQ(vars->FindChild("speed")->GetTypeAttribute(), "int64");
    ASSERT_NE(vars->FindChild("speed")->FindChild("_Value"), nullptr);

    auto back = ThroughXml(n);
    ASSERT_NE(back->root, nullptr);
    VarTable read;
    read.XSer(*back->root);
    for (const auto& k : named) ASSERT_NE(read.Find(k), nullptr) << k;
    for (const auto& k : entries) {
        if (k.empty()) continue;
        ASSERT_NE(read.Find(k), nullptr) << k;
    }
    // The empty key reads back as "Entry" (an empty attribute does not count).
    ASSERT_NE(read.Find("Entry"), nullptr);
    EXPECT_EQ(IntOf(*read.Find("Entry")), IntOf(*t.Find("")));
    EXPECT_EQ(IntOf(*read.Find("two words")), IntOf(*t.Find("two words")));
}

TEST_F(VarsXNode, WritesInEditOrderOnlyTypedValues) {
    VarTable t;
    t.values["a"] = Int(1);
    t.values["x"] = Empty();
    t.values["hidden"] = Int(2); // not in the edit order: not written
    t.editOrder = {"x", "a", "ghost", "a"};
    XNode n;
    t.XSer(n);
    XNode* vars = n.FindChild("Vars");
    ASSERT_EQ(vars->ChildCount(), 3u); // a, a, EditOrder
    EXPECT_EQ(vars->Child(0)->name, "a");
    EXPECT_EQ(vars->Child(1)->name, "a");
    EXPECT_EQ(vars->Child(2)->name, "EditOrder");
    EXPECT_EQ(vars->Child(2)->ChildCount(), 4u);
}

TEST_F(VarsXNode, ReadRules) {
    const char* xml = R"(<korvane type="Test"><Vars>
        <b type="int64"><_Value>1</_Value></b>
        <b type="int64"><_Value>2</_Value></b>
        <Entry type="int64"><_Value>3</_Value></Entry>
        <c type="int64"><_Value>4</_Value><key>named</key></c>
        <bad type="NoSuchType"><_Value>5</_Value></bad>
        <a type="string"><_Value>t</_Value></a>
      </Vars></korvane>)";
    XNode doc;
    ASSERT_TRUE(doc.LoadXMLFileStr(xml, "t.xml"));
    SetReadMode(doc);
    XNode* root = doc.GetRootOfType("Test");
    ASSERT_NE(root, nullptr);
    VarTable t;
    t.orphanedValues["o"] = Int(1);
    t.tooltips["b"] = "kept";
    t.XSer(*root);
    EXPECT_EQ(IntOf(*t.Find("b")), 2);     // the later child wins
    EXPECT_EQ(IntOf(*t.Find("Entry")), 3); // no key at all: the child's name
    EXPECT_EQ(IntOf(*t.Find("named")), 4); // the child "key"
    EXPECT_EQ(t.Find("bad"), nullptr);     // values that do not read are dropped
    EXPECT_EQ(t.Find("a")->As<std::string>(), "t");
    // No "EditOrder": the keys in key order.
    EXPECT_EQ(t.editOrder, (std::vector<std::string>{"Entry", "a", "b", "named"}));
    EXPECT_TRUE(t.orphanedValues.count("o"));
    EXPECT_EQ(t.tooltips.at("b"), "kept");

    // Without "Vars" nothing changes.
    XNode bare;
    bare.readMode = 1;
    t.XSer(bare);
    EXPECT_EQ(t.values.size(), 4u);
}

TEST_F(VarsXNode, NestedContainersRoundTrip) {
    auto list = MakeList(Tab(MakeTable({{"x", Float(0.5f)}})), {Tab(MakeTable({{"x", Float(1.5f)}})), Empty()});
    auto outer = MakeTable({{"list", Lst(list)}, {"choice", Enm(MakeEnum({"p", "q"}, "q"))}, {"name", Text("n")}});
    XNode n;
    outer->XSer(n);
    auto back = ThroughXml(n);
    ASSERT_NE(back->root, nullptr);
    VarTable read;
    read.XSer(*back->root);
    EXPECT_EQ(read.editOrder, outer->editOrder);
    auto l = ListOf(*read.Find("list"));
    ASSERT_TRUE(l);
    ASSERT_EQ(l->values.size(), 1u); // the empty element is not written
    EXPECT_FLOAT_EQ(TableOf(*l->values[0])->Find("x")->As<float>(), 1.5f);
    EXPECT_FLOAT_EQ(TableOf(l->byVar)->Find("x")->As<float>(), 0.5f);
    auto e = EnumOf(*read.Find("choice"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value, "q");
    EXPECT_EQ(e->values, (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(read.Find("name")->As<std::string>(), "n");
}

} // namespace
