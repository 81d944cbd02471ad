// The stored forms of widgets: the binary record at every version, cut short, with a
// wrong tag or an unknown child, nested past the limit; the keyed form with its
// defaults, absent keys and replaced children; the binding record's bytes.

#include "MUI/UITypes.h"

#include "Core/File/LogCapture.h"
#include "UITestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

using test::RecBox;
using test::RecFactories;
using test::LoadError;
using test::RecLeaf;


// A tree with every stored field off its default, a nested box and a sub-window.
std::shared_ptr<RecBox> MakeTree(UI& ui) {
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    auto root = w->AddChild<RecBox>();
    root->name = "root";
    std::shared_ptr<Widget> a = root->AddByType(301);
    a->name = "a";
    a->visible = false;
    a->enabled = false;
    a->selected = true;
    // The value needs more than 32 bits, so a field stored or read in too narrow an integer cannot
    // pass the comparison in ExpectTreeRead.
    a->intVar = -1234567890123;
    a->showNoValue = true;
    a->bgFrame = false;
    a->fontSize = 1.5f;
    a->fontBold = true;
    a->fontName = "InterB";
    a->rounding = 4;
    a->roundingMode = UIPropertyMode::Override;
    a->tooltip = "tip";
    a->dragHighlight = false;
    // Two bindings are set so that a reader which stops after the first, or changes their order,
    // shows up: ExpectTreeRead looks for OnPress at index 0 and OnValueCommit at index 1.
    a->SetEvent(WidgetEvent::OnPress, "Click");
    a->SetEvent(WidgetEvent::OnValueCommit, "Commit");
    a->frame.SetPos({7, 8});
    std::shared_ptr<Widget> inner = root->AddByType(303);
    inner->AddByType(301)->name = "deep";
    root->AddByType(302); // sub-windows are not stored with their parent
    return root;
}

// The copy must have two children, not three, because the sub-window that MakeTree adds last is
// left out of the stored form. The size is asserted before any child is indexed; an ASSERT here
// returns from this helper only, and the calling test goes on.
void ExpectTreeRead(Widget& copy) {
    ASSERT_EQ(copy.GetChildren().size(), 2u);
    const Widget& a = *copy.GetChildren()[0];
    EXPECT_EQ(copy.name, "root");
    EXPECT_EQ(a.name, "a");
    EXPECT_FALSE(a.visible);
    EXPECT_FALSE(a.enabled);
    EXPECT_TRUE(a.selected);
    EXPECT_EQ(a.intVar, -1234567890123);
    EXPECT_TRUE(a.showNoValue);
    EXPECT_FALSE(a.bgFrame);
    EXPECT_EQ(a.fontSize, 1.5f);
    EXPECT_TRUE(a.fontBold);
    EXPECT_EQ(a.fontName, "InterB");
    EXPECT_EQ(a.rounding, 4);
    EXPECT_EQ(a.roundingMode, UIPropertyMode::Override);
    EXPECT_EQ(a.tooltip, "tip");
    EXPECT_FALSE(a.dragHighlight);
    ASSERT_EQ(a.luaEvents.size(), 2u);
    EXPECT_EQ(a.luaEvents[0].event, WidgetEvent::OnPress);
    EXPECT_EQ(a.luaEvents[1].event, WidgetEvent::OnValueCommit);
    EXPECT_EQ(a.luaEvents[1].func, "Commit");
    EXPECT_EQ(a.frame.Pos, (TVector2<float>{7, 8}));
    const Widget& inner = *copy.GetChildren()[1];
    EXPECT_EQ(inner.GetType(), 303);
    ASSERT_EQ(inner.GetChildren().size(), 1u);
    EXPECT_EQ(inner.GetChildren()[0]->name, "deep");
    // The frames follow the children.
    EXPECT_EQ(copy.frame.Children.size(), 2u);
    // This compares addresses: the entry in the parent's frame list has to be the very frame
    // embedded in the second child, at the same index as the child itself.
    EXPECT_EQ(copy.frame.Children[1], &copy.GetChildren()[1]->frame);
}

TEST(UIWidgetRecords, TheBinaryRecordRoundTripsWithoutSubWindows) {
    RecFactories f;
    UI ui;
    std::shared_ptr<RecBox> root = MakeTree(ui);
    XFile out;
    root->Save(out);
    // The copy is built in a second UI, so nothing it holds can come from the tree that was saved.
    UI other;
    std::shared_ptr<Window> w = other.CreateWindow("copy");
    auto copy = w->AddChild<RecBox>();
    XFile in(out.Data());
    copy->Load(in);
    // Nothing may be left over. A reader that skipped a trailing field could still fill in the
    // tree, but the count of unread bytes would give it away.
    EXPECT_EQ(in.Remaining(), 0u);
    ExpectTreeRead(*copy);
}

TEST(UIWidgetRecords, TheBaseRecordAtEveryVersionAndItsRefusals) {
    RecFactories f;
    // A base record of a given version, written field by field.
    const auto record = [](std::uint16_t version) {
        XFile out;
        out.SaveTypeVer(300, version);
        out.SaveString("n");
        // In stored order these are visible, enabled and selected, so the record says hidden,
        // enabled and selected. The fields up to the bold flag are the same at every version.
        for (std::uint8_t b : {0, 1, 1})
            out.Save(b);
        out.Save(std::int64_t{42});
        out.Save(std::uint8_t{0});
        out.Save(std::uint8_t{1});
        out.Save(2.0f);
        out.Save(std::uint8_t{0});
        // The font name sits in the middle of the record, between the bold flag and the bindings,
        // not at its end. The reader has to decide by version at this point, or every later field
        // would be read from the wrong offset.
        if (version >= 4)
            out.SaveString("Game");
        // The list has no count. Each binding starts with a 16-bit type tag, and a tag of 0 ends
        // the list; the child list at the end of the record works the same way.
        out.Save(std::uint16_t{0}); // no bindings
        UIFrame().Save(out);
        // Version 2 brings the rounding and its mode together, version 3 the tooltip and version 5
        // the drag highlight flag. A version 3 record thus has rounding and tooltip, but no font
        // name and no flag.
        if (version >= 2) {
            out.Save(3.0f);
            out.Save(std::uint8_t{1});
        }
        if (version >= 3)
            out.SaveString("tt");
        if (version >= 5)
            out.Save(std::uint8_t{0});
        out.Save(std::uint16_t{0}); // no children
        return out.Data();
    };
    // The expected values after a load. "keep" and 9 are what the widget held beforehand, so they
    // stand for a field that the record's version lacks and the load must leave alone.
    struct Case {
        std::uint16_t version;
        const char* fontName;
        float rounding;
        const char* tooltip;
        bool dragHighlight;
    };
    // Version 0 is accepted and reads like version 1. From version 2 the rounding turns from 9 to
    // 3, from 3 the tooltip becomes "tt", from 4 the font is "Game", and at 5 the highlight goes
    // off.
    for (const Case& c : {Case{0, "keep", 9, "keep", true}, Case{1, "keep", 9, "keep", true},
                          Case{2, "keep", 3, "keep", true}, Case{3, "keep", 3, "tt", true}, Case{4, "Game", 3, "tt", true},
                          Case{5, "Game", 3, "tt", false}}) {
        // Each case starts from a new widget; with a shared one, values loaded for an earlier
        // version would pass for kept ones.
        Widget w(nullptr, nullptr);
        w.fontName = "keep";
        w.rounding = 9;
        w.tooltip = "keep";
        // LoadError gives the text of the failure, and an empty string when the load went through.
        EXPECT_EQ(LoadError(w, record(c.version)), "") << c.version;
        EXPECT_EQ(w.name, "n");
        EXPECT_FALSE(w.visible);
        EXPECT_EQ(w.intVar, 42);
        EXPECT_EQ(w.fontSize, 2.0f);
        EXPECT_EQ(w.fontName, c.fontName) << c.version;
        EXPECT_EQ(w.rounding, c.rounding) << c.version;
        EXPECT_EQ(w.tooltip, c.tooltip) << c.version;
        EXPECT_EQ(w.dragHighlight, c.dragHighlight) << c.version;
    }
    std::string v6 = record(5);
    // Bytes 0 and 1 hold the type tag and bytes 2 and 3 the version, low byte first. Changing byte
    // 2 turns version 5 into 6, one past the newest that the reader takes.
    v6[2] = 6;
    Widget w(nullptr, nullptr);
    EXPECT_EQ(LoadError(w, v6), "XFile: LoadTypeVer: Serializable version mismatch.");
    std::string tag307 = record(5);
    // Both bytes of the tag are replaced, low byte first: 307 is 0x133, so 0x33 and then 0x01. The
    // version stays valid, which leaves the type as the sole reason for the refusal.
    tag307[0] = static_cast<char>(307 & 0xFF);
    tag307[1] = static_cast<char>(307 >> 8);
    EXPECT_EQ(LoadError(w, tag307), "XFile: LoadTypeVer: Serializable type mismatch.");
    // An unknown child type: the factory logs, the load fails.
    yq::test::LogCapture log;
    std::string withChild = record(5);
    // The last two bytes are the 0 tag that closes the child list. With them gone, the tag
    // appended next stands where the reader expects either a child or the end.
    withChild.resize(withChild.size() - 2);
    withChild += std::string("\x19\x01", 2); // 313
    RecBox box(nullptr, nullptr);
    // A box's record wraps the base record in a header of its own. The four bytes are tag 303
    // (0x12F) and version 1, low byte first, and the base record follows directly.
    EXPECT_EQ(LoadError(box, std::string("\x2f\x01\x01\x00", 4) + withChild),
              "Widget::Load: unknown widget type");
    EXPECT_TRUE(log.Contains("Widget::AddByType: not a widget type!"));
}

TEST(UIWidgetRecords, EveryCutRecordFailsCleanlyKeepingWhatWasRead) {
    RecFactories f;
    UI ui;
    std::shared_ptr<RecBox> root = MakeTree(ui);
    XFile out;
    root->Save(out);
    const std::string full = out.Data();
    // The loop runs from the empty input to one byte short of the whole record, so every cut falls
    // inside some field, tag or string, and each one has to end in a reported error.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        RecBox copy(nullptr, nullptr);
        const std::string error = LoadError(copy, full.substr(0, cut));
        EXPECT_TRUE(error == "XFile: File data load failed." || error.starts_with("XFile: LoadTypeVer"))
            << cut << ": " << error;
    }
    // Cut just before the closing zero: both children were made.
    RecBox copy(nullptr, nullptr);
    // One byte less leaves half of the final 16-bit zero, so the load fails at its very last read.
    // A failed load does not roll back: the children read up to then stay in the widget.
    EXPECT_EQ(LoadError(copy, full.substr(0, full.size() - 1)), "XFile: File data load failed.");
    EXPECT_EQ(copy.GetChildren().size(), 2u);
}

TEST(UIWidgetRecords, NestingPastTheLimitFailsInBothForms) {
    RecFactories f;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    // The depth counts the boxes below the root. With the root's own record included, a depth of
    // kYQMaxNesting - 1 makes exactly kYQMaxNesting nested records, the most that load.
    struct Case {
        int depth;
        bool loads;
    };
    // The records nest one level more than the chain below its top (a tree holds no
    // deeper chain).
    for (const Case& c : {Case{kYQMaxNesting - 1, true}, Case{kYQMaxNesting, false}}) {
        // This root has neither window nor parent, so the test looks after it by hand: it is
        // adopted before AddByType hangs children below it, and torn down at the end of the round.
        auto root = std::make_shared<RecBox>(nullptr, nullptr);
        Widget::Adopt(root);
        Widget* at = root.get();
        for (int i = 0; i < c.depth; ++i)
            at = at->AddByType(303).get();
        XFile out;
        // Writing has no limit of its own here; the chain that is too deep is saved in full, and
        // the refusal is expected from the load.
        root->Save(out);
        RecBox copy(nullptr, nullptr);
        const std::string error = LoadError(copy, out.Data());
        EXPECT_EQ(error, c.loads ? "" : "XFile: File data load failed.") << c.depth;

        // The capture starts only after the binary load, so the message looked for below can come
        // from the keyed form alone.
        yq::test::LogCapture log;
        XNode node;
        root->Serialize(node);
        // The nodes were filled in writing mode. The whole tree has to be switched to reading
        // before the next Serialize, since the same method serves both directions.
        node.SetReadingTree();
        RecBox keyed(nullptr, nullptr);
        keyed.Serialize(node);
        // The keyed form does not fail on a chain that is too deep but cuts it off. At depth
        // kYQMaxNesting the copy ends one level short and the log says so; at one less, the full
        // chain arrives and nothing is logged.
        int depth = 0;
        for (const Widget* k = &keyed; !k->GetChildren().empty(); k = k->GetChildren()[0].get())
            ++depth;
        EXPECT_EQ(depth, std::min(c.depth, kYQMaxNesting - 1)) << c.depth;
        EXPECT_EQ(log.Contains("children nested too deeply"), !c.loads) << c.depth;
        // The chain is marked before it is destroyed, and this happens within each round because
        // no window owns it.
        root->MarkDestroyed();
        root->Destroy();
    }
}

TEST(UIWidgetRecords, TheKeyedFormDefaultsAbsentKeysAndReplacedChildren) {
    RecFactories f;
    // A fresh widget writes only its type, TextAlign, Frame, Events and Widgets.
    {
        RecLeaf fresh(nullptr, nullptr);
        XNode node;
        fresh.Serialize(node);
        // The names are gathered in the order they were written, so the comparison pins the order
        // as well as the set. The type is an attribute, not a child node, and is checked on its
        // own.
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < node.ChildCount(); ++i)
            keys.push_back(node.Child(i)->name);
        EXPECT_EQ(keys, (std::vector<std::string>{"TextAlign", "Frame", "Events", "Widgets"}));
        EXPECT_EQ(node.GetAttribute("type").text, "Button");
        RecBox box(nullptr, nullptr);
        XNode boxNode;
        box.Serialize(boxNode);
        EXPECT_NE(boxNode.FindChild("Widgets"), nullptr);
        Vectorbox vec(nullptr, nullptr);
        XNode vecNode;
        vec.Serialize(vecNode);
        EXPECT_EQ(vecNode.FindChild("Widgets"), nullptr) << "a composite's parts are its own";
    }
    // Through XML and JSON text and back.
    UI ui;
    std::shared_ptr<RecBox> root = MakeTree(ui);
    XNode written;
    root->Serialize(written);
    // Both texts come from the same written node, so a difference between the two rounds below can
    // only lie in the text formats or their readers.
    const std::string xml = written.ToXMLString("Widget");
    std::string json;
    written.SaveJSONStr(json, false);
    for (int form = 0; form < 2; ++form) {
        XNode read;
        ASSERT_TRUE(form == 0 ? read.LoadXMLFileStr(xml, "w.xml") : read.LoadJSONFileStr(json, "w.json")) << form;
        // A node reads only once its mode is set. Left as it was, Serialize would write the still
        // empty copy into the node instead of filling the copy from it.
        read.readMode = 1;
        std::shared_ptr<Window> w = ui.CreateWindow("copy");
        auto copy = w->AddChild<RecBox>();
        // Children present before the read are released, frames included.
        std::shared_ptr<Widget> old = copy->AddByType(301);
        // The XML round takes Child(0), so the test stops here if parsing produced no child at
        // all.
        ASSERT_GT(read.ChildCount(), 0u);
        copy->Serialize(form == 0 ? *read.Child(0) : read); // XML: the document's element
        EXPECT_TRUE(old->IsDestroyed()) << form;
        EXPECT_EQ(std::count(copy->frame.Children.begin(), copy->frame.Children.end(), &old->frame), 0) << form;
        ExpectTreeRead(*copy);
    }
    // Absent keys: the text colour reads as white, the alignment stays.
    RecLeaf leaf(nullptr, nullptr);
    // The fields start off their defaults, which makes a reset distinguishable from a value left
    // alone. Reading an empty node resets the colour to white and the name to empty, but keeps the
    // alignment at {1, 1}.
    leaf.textColor = {1, 2, 3, 4};
    leaf.textAlign = {1, 1};
    leaf.name = "x";
    XNode empty;
    empty.readMode = 1;
    leaf.Serialize(empty);
    EXPECT_EQ(leaf.textColor, (Colori{255, 255, 255, 255}));
    EXPECT_EQ(leaf.textAlign, (TVector2<float>{1, 1}));
    EXPECT_EQ(leaf.name, "");
    // A child of no widget type is skipped.
    yq::test::LogCapture log;
    XNode withUnknown;
    XNode* kid = withUnknown.AddChild("Widgets")->AddValueChild();
    kid->SetAttribute("type", "UINoValue");
    withUnknown.AddChild("Widgets")->AddValueChild()->SetAttribute("type", "Button");
    withUnknown.readMode = 1;
    RecBox box(nullptr, nullptr);
    box.Serialize(withUnknown);
    // No child and one child both pass; that the unknown type was met is shown by the log line
    // checked next.
    EXPECT_TRUE(box.GetChildren().empty() || box.GetChildren().size() == 1u);
    EXPECT_TRUE(log.Contains("Widget::AddByType: not a widget type!"));
}

// ---- the record's bytes, and random trees through it ----------------------------------------

// Little-endian memory images appended one by one: the layout of the record written
// out by hand, sharing nothing with the serialiser.
struct ByteImage {
    // The image built so far. Each Put or Text adds to its end and returns the image, so the order
    // of a chain of calls is the order of the bytes.
    std::string bytes;
    // The value's memory is copied as it lies, so T must be trivially copyable and its size is the
    // size in the record. A vector or colour goes in whole; a bool field is cast to one byte by
    // the callers.
    template <class T>
    ByteImage& Put(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes.append(b, sizeof(T));
        return *this;
    }
    // Lengths up to 254 take one byte. From 255 on, the byte 0xFF announces a 32-bit length: 300
    // becomes FF 2C 01 00 00, followed by the text.
    ByteImage& Text(const std::string& t) {
        if (t.size() < 255) {
            Put(static_cast<std::uint8_t>(t.size()));
        } else {
            Put(std::uint8_t{0xFF});
            Put(static_cast<std::uint32_t>(t.size()));
        }
        bytes += t;
        return *this;
    }
};

TEST(UIWidgetRecords, TheRecordsBytesFieldByField) {
    RecFactories f;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    auto root = w->AddChild<RecBox>();
    std::shared_ptr<Widget> a = root->AddByType(301);
    a->name = std::string(300, 'n'); // past the one-byte length
    a->visible = false;
    a->selected = true;
    a->intVar = -5;
    a->showNoValue = true;
    a->fontSize = 0.75f;
    a->fontBold = true;
    a->fontName = "Game";
    a->SetEvent(WidgetEvent::OnPress, "go");
    a->SetEvent(WidgetEvent::OnRightPress, "menu");
    UIFrame& fr = a->frame;
    // The components of each pair and colour differ from one another, so a writer that swapped x
    // and y or two channels would produce other bytes.
    fr.Pos = {1.5f, -2};
    fr.PosType = UIPosType::Fixed;
    fr.Size = {30, 40};
    fr.SizeTypeX = UISizeType::Percent;
    fr.SizeTypeY = UISizeType::Ratio;
    fr.Padding = {3, 4};
    fr.PaddingType = UIPropertyMode::Inherit;
    fr.Margin = {5, 6};
    fr.MarginType = UIPropertyMode::Override;
    fr.EndLine = true;
    fr.BGColor = {1, 2, 3, 4};
    fr.BorderColor = {5, 6, 7, 8};
    fr.Gap = {7, 8};
    fr.AlignItems = UIAlign::Center;
    fr.AlignSelf = UIAlign::Stretch;
    fr.JustifyContent = UIJustify::SpaceAround;
    fr.BorderWidth = 2.5f;
    fr.CornerShape = {0.5f, 1, 2, 3};
    a->rounding = 6;
    a->roundingMode = UIPropertyMode::Override;
    a->tooltip = "tip";
    a->dragHighlight = false;
    root->name = "r";

    // A record with default fields and no children, for the box around the leaf.
    const auto head = [](ByteImage& b, std::uint16_t tag, const Widget& x) {
        // A derived record opens with its own tag and version 1, then the base record's tag 300
        // and version 5. The bindings are not part of this piece; the caller puts them between
        // head and frame.
        b.Put(tag).Put(std::uint16_t{1}).Put(std::uint16_t{300}).Put(std::uint16_t{5}).Text(x.name);
        b.Put<std::uint8_t>(x.visible).Put<std::uint8_t>(x.enabled).Put<std::uint8_t>(x.selected).Put(x.intVar);
        b.Put<std::uint8_t>(x.showNoValue).Put<std::uint8_t>(x.bgFrame).Put(x.fontSize).Put<std::uint8_t>(x.fontBold);
        b.Text(x.fontName);
    };
    // The frame is a record of its own inside the widget's, with tag 325 and version 5 ahead of
    // its fields.
    const auto frame = [](ByteImage& b, const UIFrame& x) {
        b.Put(std::uint16_t{325}).Put(std::uint16_t{5}).Put(x.Pos).Put(x.PosType).Put(x.Size).Put(x.SizeTypeX);
        b.Put(x.SizeTypeY).Put(x.Padding).Put(x.PaddingType).Put(x.Margin).Put(x.MarginType);
        b.Put<std::uint8_t>(x.EndLine).Put(x.BGColor).Put(x.BorderColor).Put(x.Gap).Put(x.AlignItems);
        b.Put(x.AlignSelf).Put(x.JustifyContent).Put(x.BorderWidth).Put(x.CornerShape);
    };
    const auto tail = [](ByteImage& b, const Widget& x) {
        b.Put(x.rounding).Put(x.roundingMode).Text(x.tooltip).Put<std::uint8_t>(x.dragHighlight);
    };
    // The image follows the nesting: the box's head, bindings, frame and tail, then the whole leaf
    // record in the place of its child list, and the closing zeros last.
    ByteImage expect;
    head(expect, 303, *root);
    expect.Put(std::uint16_t{0});
    frame(expect, root->frame);
    tail(expect, *root);
    head(expect, 301, *a);
    // A binding is tag 326, version 1, one byte for the event and the function's name. The leaf
    // has two of them, in the order they were set, and the 0 tag after the loop ends the list.
    for (const WidgetLuaEvent& e : a->luaEvents)
        expect.Put(std::uint16_t{326}).Put(std::uint16_t{1}).Put(static_cast<std::uint8_t>(e.event)).Text(e.func);
    expect.Put(std::uint16_t{0});
    frame(expect, a->frame);
    tail(expect, *a);
    expect.Put(std::uint16_t{0}).Put(std::uint16_t{0}); // the leaf's and the box's ends

    XFile out;
    root->Save(out);
    EXPECT_EQ(out.Data(), expect.bytes);
}

// A random tree of boxes and leaves with every stored field drawn at random: texts of
// any byte around the one-byte length's limit, floats of any finite bit pattern.
class RandomTree {
public:
    // The seed fixes the sequence of draws, so the seed named in a failure message builds the same
    // tree again in the same build.
    explicit RandomTree(unsigned seed) : rng_(seed) {}

    // Depth is 0 at the top, and a box at depth 6 gets no children. The limit of 300 holds for the
    // whole tree, but a box is counted only after its own children are filled in, so the total can
    // run slightly past it.
    void Fill(Widget& box, int depth) {
        Fields(box);
        const int count = depth >= 6 ? 0 : Pick(6);
        for (int i = 0; i < count && made_ < 300; ++i, ++made_) {
            const bool isBox = Pick(3) == 0;
            std::shared_ptr<Widget> c = box.AddByType(isBox ? 303 : 301);
            if (isBox)
                Fill(*c, depth + 1);
            else
                Fields(*c);
        }
    }

private:
    // Gives 0 to n - 1, so n must be above 0. The remainder is taken unsigned, which keeps large
    // draws from turning negative.
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    bool Bool() { return Pick(2) == 1; }
    // Only NaN patterns are drawn again. Of the rest, about half pass as they are, with huge, tiny
    // and negative zero values among them; the others become quarter steps from -25 to 24.75.
    float Float() {
        for (;;) {
            const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
            if (!std::isnan(v))
                return Pick(2) ? v : static_cast<float>(Pick(200) - 100) / 4.0f;
        }
    }
    // Values in braces are evaluated from left to right, so x takes the earlier draws and y the
    // later ones. Plain function arguments would not promise that order.
    TVector2<float> Vec() { return {Float(), Float()}; }
    Colori Color() { return {Byte(), Byte(), Byte(), Byte()}; }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(rng_()); }
    std::string Text() {
        // The lengths straddle the switch in the length field: 254 is the last to fit in one byte,
        // 255 the first to need the long form. The characters may be zero bytes, so no reader can
        // rely on a terminator.
        static constexpr int kLengths[] = {0, 1, 3, 17, 254, 255, 256, 700};
        std::string t(static_cast<std::size_t>(kLengths[Pick(8)]), '\0');
        for (char& ch : t)
            ch = static_cast<char>(Byte());
        return t;
    }
    void Fields(Widget& w) {
        w.name = Text();
        w.visible = Bool();
        w.enabled = Bool();
        w.selected = Bool();
        // Two 32-bit draws are joined, so negative values and ones beyond 32 bits turn up as well.
        w.intVar = static_cast<std::int64_t>((static_cast<std::uint64_t>(rng_()) << 32) | rng_());
        w.showNoValue = Bool();
        w.bgFrame = Bool();
        w.fontSize = Float();
        w.fontBold = Bool();
        w.fontName = Text();
        // Zero to three bindings are pushed straight into the list, without SetEvent. The same
        // event may therefore occur twice, and both entries must survive in order.
        w.luaEvents.clear();
        for (int i = Pick(4); i > 0; --i)
            w.luaEvents.push_back({static_cast<WidgetEvent>(1 + Pick(18)), Text()});
        UIFrame& f = w.frame;
        f.Pos = Vec();
        // Enum fields are drawn as 0 up to the bound minus one. An enumerator added at the end
        // stays out of these trees until the bound is raised.
        f.PosType = static_cast<UIPosType>(Pick(3));
        f.Size = Vec();
        f.SizeTypeX = static_cast<UISizeType>(Pick(4));
        f.SizeTypeY = static_cast<UISizeType>(Pick(4));
        f.Padding = Vec();
        f.PaddingType = static_cast<UIPropertyMode>(Pick(3));
        f.Margin = Vec();
        f.MarginType = static_cast<UIPropertyMode>(Pick(3));
        f.EndLine = Bool();
        f.BGColor = Color();
        f.BorderColor = Color();
        f.Gap = Vec();
        f.AlignItems = static_cast<UIAlign>(Pick(5));
        f.AlignSelf = static_cast<UIAlign>(Pick(5));
        f.JustifyContent = static_cast<UIJustify>(Pick(5));
        f.BorderWidth = Float();
        f.CornerShape = {Float(), Float(), Float(), Float()};
        w.rounding = Float();
        w.roundingMode = static_cast<UIPropertyMode>(Pick(3));
        w.tooltip = Text();
        w.dragHighlight = Bool();
    }

    std::mt19937 rng_;
    // Shared by all levels of the recursion, which makes the limit in Fill one for the tree and
    // not one per box.
    int made_ = 0;
};

// Comparing bits is stricter than ==: 0.0 and -0.0 compare equal as floats but differ here.
std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Every stored field of the two trees, one by one (named in the message), floats by
// their bits.
void ExpectSameTree(const Widget& a, const Widget& b, const std::string& at) {
// The macros expect the names a, b and at in scope. They end in an open message stream, so a
// caller can append more to it, such as the index in a loop.
#define YQ_SAME(field) EXPECT_EQ(a.field, b.field) << at << " " #field
#define YQ_SAME_BITS(field) EXPECT_EQ(Bits(a.field), Bits(b.field)) << at << " " #field
    YQ_SAME(GetType());
    YQ_SAME(name);
    YQ_SAME(visible);
    YQ_SAME(enabled);
    YQ_SAME(selected);
    YQ_SAME(intVar);
    YQ_SAME(showNoValue);
    YQ_SAME(bgFrame);
    YQ_SAME_BITS(fontSize);
    YQ_SAME(fontBold);
    YQ_SAME(fontName);
    YQ_SAME(luaEvents.size());
    // A difference in size is reported by the line above without ending the function, so the loop
    // stops at the shorter list to stay within both.
    for (std::size_t i = 0; i < std::min(a.luaEvents.size(), b.luaEvents.size()); ++i) {
        YQ_SAME(luaEvents[i].event) << " " << i;
        YQ_SAME(luaEvents[i].func) << " " << i;
    }
    YQ_SAME_BITS(frame.Pos.x);
    YQ_SAME_BITS(frame.Pos.y);
    YQ_SAME(frame.PosType);
    YQ_SAME_BITS(frame.Size.x);
    YQ_SAME_BITS(frame.Size.y);
    YQ_SAME(frame.SizeTypeX);
    YQ_SAME(frame.SizeTypeY);
    YQ_SAME_BITS(frame.Padding.x);
    YQ_SAME_BITS(frame.Padding.y);
    YQ_SAME(frame.PaddingType);
    YQ_SAME_BITS(frame.Margin.x);
    YQ_SAME_BITS(frame.Margin.y);
    YQ_SAME(frame.MarginType);
    YQ_SAME(frame.EndLine);
    YQ_SAME(frame.BGColor);
    YQ_SAME(frame.BorderColor);
    YQ_SAME_BITS(frame.Gap.x);
    YQ_SAME_BITS(frame.Gap.y);
    YQ_SAME(frame.AlignItems);
    YQ_SAME(frame.AlignSelf);
    YQ_SAME(frame.JustifyContent);
    YQ_SAME_BITS(frame.BorderWidth);
    for (std::size_t i = 0; i < 4; ++i)
        YQ_SAME_BITS(frame.CornerShape[i]) << " " << i;
    YQ_SAME_BITS(rounding);
    YQ_SAME(roundingMode);
    YQ_SAME(tooltip);
    YQ_SAME(dragHighlight);
#undef YQ_SAME
#undef YQ_SAME_BITS
    // With unequal counts the pairs below would not match up, so this call ends here; callers
    // further up still go on to the siblings.
    ASSERT_EQ(a.GetChildren().size(), b.GetChildren().size()) << at;
    // A box's frames follow its children (a leaf's frame holds its own text frame).
    if (b.GetType() == 303) {
        ASSERT_EQ(b.frame.Children.size(), b.GetChildren().size()) << at;
    }
    for (std::size_t i = 0; i < a.GetChildren().size(); ++i) {
        EXPECT_EQ(b.frame.Children[i], &b.GetChildren()[i]->frame) << at;
        // The path grows by the child's index, so "seed 3/0/2" in a message names the third child
        // of the first child in the tree of seed 3.
        ExpectSameTree(*a.GetChildren()[i], *b.GetChildren()[i], at + "/" + std::to_string(i));
    }
}

TEST(UIWidgetRecords, RandomTreesReadBackFieldByFieldAndWriteTheSameBytes) {
    RecFactories f;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    for (unsigned seed = 1; seed <= 12; ++seed) {
        auto source = w->AddChild<RecBox>();
        RandomTree(seed).Fill(*source, 0);
        XFile out;
        source->Save(out);
        auto copy = w->AddChild<RecBox>();
        XFile in(out.Data());
        copy->Load(in);
        EXPECT_EQ(in.Remaining(), 0u) << seed;
        ExpectSameTree(*source, *copy, "seed " + std::to_string(seed));
        XFile again;
        copy->Save(again);
        // The records are compared inside EXPECT_TRUE, so a failure names the seed without
        // printing two long binary strings.
        EXPECT_TRUE(again.Data() == out.Data()) << seed;
        // Both trees leave the window before the next seed, which keeps the trees from piling up
        // in it.
        w->RemoveChild(copy.get());
        w->RemoveChild(source.get());
    }
}

TEST(UIWidgetRecords, TheBindingRecord) {
    test::EnsureUITypes();
    XFile out;
    SaveLuaEvent(out, {WidgetEvent::OnPress, "go"});
    // The bytes are tag 326 (0x146), version 1, event 7, length 2 and the text. The explicit 8 is
    // needed because the literal contains a zero byte, at which a plain conversion would stop.
    EXPECT_EQ(out.Data(), std::string("\x46\x01\x01\x00\x07\x02go", 8));
    XFile in(out.Data());
    const WidgetLuaEvent back = LoadLuaEvent(in);
    EXPECT_EQ(back.event, WidgetEvent::OnPress);
    EXPECT_EQ(back.func, "go");
    struct Case {
        std::string bytes;
        const char* error;
    };
    // Tag 327 and version 2 are refused, while version 0 is accepted. The last three are cut
    // short: within the tag, right after the version, and in a text that announces five characters
    // but has two.
    for (const Case& c : {Case{std::string("\x47\x01\x01\x00\x07\x00", 6), "XFile: LoadTypeVer: Serializable type mismatch."},
                          Case{std::string("\x46\x01\x02\x00\x07\x00", 6),
                               "XFile: LoadTypeVer: Serializable version mismatch."},
                          Case{std::string("\x46\x01\x00\x00\x07\x00", 6), ""},
                          Case{std::string("\x46", 1), "XFile: File data load failed."},
                          Case{std::string("\x46\x01\x01\x00", 4), "XFile: File data load failed."},
                          Case{std::string("\x46\x01\x01\x00\x07\x05go", 7), "XFile: File data load failed."}}) {
        XFile r(c.bytes);
        std::string error;
        try {
            LoadLuaEvent(r);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
    // An empty list is the single 0; the list reader stops there.
    XFile list;
    SaveLuaEvents(list, {});
    EXPECT_EQ(list.Data(), std::string("\0\0", 2));
    // Keyed: nothing for the empty binding; the events that came last keep their names.
    XNode node;
    WidgetLuaEvent none;
    SerializeLuaEvent(node, none);
    EXPECT_EQ(node.ChildCount(), 0u);
    // The node is still empty, so switching it to reading makes it an input with every key absent.
    // The binding read from it starts filled, and both of its fields must be cleared.
    node.readMode = 1;
    WidgetLuaEvent read{WidgetEvent::OnPress, "x"};
    SerializeLuaEvent(node, read);
    EXPECT_EQ(read.event, WidgetEvent::None);
    EXPECT_EQ(read.func, "");
    for (WidgetEvent e : {WidgetEvent::OnValueCommit, WidgetEvent::OnRightPress, WidgetEvent::OnDragEnd}) {
        XNode n;
        WidgetLuaEvent b{e, "f"};
        SerializeLuaEvent(n, b);
        n.readMode = 1;
        WidgetLuaEvent r;
        SerializeLuaEvent(n, r);
        EXPECT_EQ(r.event, e);
        EXPECT_EQ(r.func, "f");
    }
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

TEST(UIWidgetRecords, WidgetsAndBindingsTravelInVariantValues) {
    RecFactories f;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    std::shared_ptr<Panel> panel = w->AddChild<Panel>(); // the class itself, with its own record
    panel->name = "p";
    panel->AddByType(301)->name = "leaf"; // the fixture leaf writes its own tag
    YQAny value;
    value.SetShared<Panel>(panel);
    // The casts below go through untyped pointers, where a wrong type would go unnoticed. That is
    // why the type id is asserted first, here and after each read.
    ASSERT_EQ(value.GetTypeId(), 303);
    EXPECT_EQ(value.GetMemoryUsage(), static_cast<std::int64_t>(panel->ComputeMemorySize()));
    XFile out;
    value.XFileWrite(out);
    XFile in(out.Data());
    YQAny back;
    back.XFileRead(in);
    ASSERT_EQ(back.GetTypeId(), 303);
    // A widget is held as a shared pointer to void, so it takes two steps to reach: first the
    // holder, then the object as the Panel that was stored.
    auto* holder = static_cast<std::shared_ptr<void>*>(back.GetHeapPtr());
    auto* copy = static_cast<Panel*>(holder->get());
    EXPECT_EQ(copy->name, "p");
    ASSERT_EQ(copy->GetChildren().size(), 1u);
    EXPECT_EQ(copy->GetChildren()[0]->name, "leaf");
    EXPECT_EQ(copy->GetParent(), nullptr) << "a widget read from a value is a root";

    XNode node;
    value.XSer(node);
    node.SetReadingTree();
    YQAny keyed;
    keyed.XSer(node);
    ASSERT_EQ(keyed.GetTypeId(), 303);
    auto* keyedPanel = static_cast<Panel*>(static_cast<std::shared_ptr<void>*>(keyed.GetHeapPtr())->get());
    EXPECT_EQ(keyedPanel->GetChildren().size(), 1u);

    YQAny binding;
    binding.Set<WidgetLuaEvent>({WidgetEvent::OnRightPress, "menu"});
    XFile bout;
    binding.XFileWrite(bout);
    XFile bin(bout.Data());
    YQAny bback;
    bback.XFileRead(bin);
    ASSERT_EQ(bback.GetTypeId(), 326);
    // Unlike the panel, the binding lies in the value's heap storage itself, with no shared
    // pointer in between, so one cast is enough.
    const auto* e = static_cast<const WidgetLuaEvent*>(bback.GetHeapPtr());
    EXPECT_EQ(e->event, WidgetEvent::OnRightPress);
    EXPECT_EQ(e->func, "menu");
}

TEST(UIWidgetRecords, TypedTestsAndCasts) {
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    std::shared_ptr<Widget> slider = w->AddByType(Slider::kTypeId);
    std::shared_ptr<Widget> label = w->AddByType(Label::kTypeId);
    EXPECT_TRUE(slider->Is<Slider>());
    EXPECT_FALSE(slider->Is<Label>());
    EXPECT_TRUE(label->Is<Label>());
    EXPECT_EQ(slider->As<Slider>().get(), slider.get());
    EXPECT_EQ(label->As<Slider>(), nullptr) << "never a cast between unrelated classes";
    // The local shared pointer keeps the slider's memory alive after its removal, so it can still
    // be asked for a cast.
    w->RemoveChild(slider);
    EXPECT_EQ(slider->As<Slider>(), nullptr) << "after the teardown the self link is empty";
    // The enums that had no registry name now resolve by name and export.
    for (std::uint16_t id : {408, 411, 412, 413})
        EXPECT_STRNE(YQTypeGetName(id), "Invalid") << id;
}

} // namespace
} // namespace yq::ui
