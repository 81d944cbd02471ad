// XNode forms of the script variable types. Every value inside them is written and
// read in the element form of an AnyVar: the "type" attribute on the value's node and
// a scalar under the child "_Value".

#include "Core/Script/ScriptVars.h"
#include "Core/Script/ScriptVarsDetail.h"
#include "Core/XNode.h"

namespace yq::scene {

namespace detail {

// Writing a number 5 first puts the type attribute and the 5 on the node itself; the 5 then moves
// into a "_Value" child and the node becomes an object. Reading accepts both the wrapped and the
// direct form.
void ElementXSer(YQAny& value, XNode& node) {
    if (node.readMode) {
        if (XNode* scalar = node.FindChild("_Value")) {
            // The type stands on the outer node, but value.XSer looks at the node it is given, so
            // the attribute is copied down first. This changes the tree being read.
            scalar->SetAttribute("type", node.GetTypeAttribute());
            value.XSer(*scalar);
        } else {
            value.XSer(node);
        }
        return;
    }
    value.XSer(node);
    const auto kind = node.GetKind();
    // The kind is known only after the value has written itself. Tables and lists have filled the
    // node with their own children and stay as they are.
    if (kind == XNode::Array || kind == XNode::Object) return;
    XNode* scalar = node.AddChild("_Value");
    // The scalar has to be moved out before node.value is reset below, or it would be lost.
    scalar->value = std::move(node.value);
    node.value = XNode::Value{};
    XNode::SetObject(node.value);
}

} // namespace detail

namespace {

std::string TextOf(XNode& node) { return node.AsString(); }

void WriteTextArray(XNode& node, const std::vector<std::string>& list) {
    // Set before the loop so that an empty list is still written as an array.
    XNode::SetArray(node.value);
    for (const std::string& s : list) node.AddValueChild()->SetString(s);
}

void ReadTextArray(XNode& node, std::vector<std::string>& list) {
    list.clear();
    for (size_t i = 0; i < node.ChildCount(); ++i) list.push_back(TextOf(*node.Child(i)));
}

// A child's attribute "key" when present and not empty.
std::string KeyAttribute(XNode& child) {
    if (!child.attributes) return {};
    auto it = child.attributes->find("key");
    if (it == child.attributes->end()) return {};
    return XNode::GetString(it->second).text;
}

} // namespace

void VarEnum::XSer(XNode& node) {
    if (node.readMode) {
        // A missing "Value" leaves the current selection, while missing "Values" empty the
        // options. The selection is not checked against the options here.
        if (XNode* v = node.FindChild("Value")) value = TextOf(*v);
        values.clear();
        if (XNode* vs = node.FindChild("Values")) ReadTextArray(*vs, values);
        return;
    }
    node.AddChild("Value")->SetString(value);
    WriteTextArray(*node.AddChild("Values"), values);
}

void VarList::XSer(XNode& node) {
    if (node.readMode) {
        detail::NestingGuard guard;
        // Nested lists and tables come back here through ElementXSer, one guard per level. Level
        // 257 is past the limit of 256 and returns with the object untouched.
        if (!guard) return;
        if (XNode* b = node.FindChild("ByVar")) {
            YQAny v;
            detail::ElementXSer(v, *b);
            byVar = std::move(v);
        }
        values.clear();
        if (XNode* items = node.FindChild("Items")) {
            for (size_t i = 0; i < items->ChildCount(); ++i) {
                auto v = std::make_shared<YQAny>();
                detail::ElementXSer(*v, *items->Child(i));
                // Elements without a value are dropped and later ones move up: if the second of
                // three items has none, the list ends with two elements.
                if (v->HasValue()) values.push_back(std::move(v));
            }
        }
        return;
    }
    // A list that holds itself is written without content where it recurs.
    detail::VisitGuard visit(detail::Walk::XSer, this);
    // Also taken when the walk is too deep or has used up its visits. The node then has neither
    // "ByVar" nor "Items", which reads back as a list without elements.
    if (!visit) return;
    detail::ElementXSer(byVar, *node.AddChild("ByVar"));
    XNode* items = node.AddChild("Items");
    XNode::SetArray(items->value);
    for (const SharedValue& v : values)
        if (detail::IsTyped(v)) detail::ElementXSer(*v, *items->AddValueChild());
}

void VarTable::XSer(XNode& node) {
    if (node.readMode) {
        detail::NestingGuard guard;
        if (!guard) return;
        XNode* vars = node.FindChild("Vars");
        // Without "Vars" the table keeps its present content; clearing starts only once the node
        // is found.
        if (!vars) return;
        values.clear();
        editOrder.clear();
        for (size_t i = 0; i < vars->ChildCount(); ++i) {
            XNode& child = *vars->Child(i);
            // The order list is a sibling of the values, not a value; it is read after the loop.
            if (child.name == "EditOrder") continue;
            auto v = std::make_shared<YQAny>();
            detail::ElementXSer(*v, child);
            if (!v->HasValue()) continue;
            // The key comes from the "key" attribute, then from a "key" child, then from the
            // element name: an Entry with key "my var" gives "my var", a plain element Speed gives
            // "Speed". When a key repeats, the last one wins.
            std::string key = KeyAttribute(child);
            if (key.empty())
                if (XNode* k = child.FindChild("key")) key = TextOf(*k);
            if (key.empty()) key = child.name;
            values.insert_or_assign(std::move(key), std::move(v));
        }
        if (XNode* order = vars->FindChild("EditOrder")) ReadTextArray(*order, editOrder);
        // Has to follow both reads, since it works on the finished values and the order just read.
        ListMissingKeys();
        return;
    }
    // A table that holds itself is written without content where it recurs.
    detail::VisitGuard visit(detail::Walk::XSer, this);
    if (!visit) return;
    XNode* vars = node.AddChild("Vars");
    XNode::SetObject(vars->value);
    // Only keys named in editOrder are written, so code that adds to values must keep editOrder in
    // step or the entry is lost on saving.
    for (const std::string& key : editOrder) {
        auto it = values.find(key);
        if (it == values.end() || !detail::IsTyped(it->second)) continue;
        XNode* child;
        if (IsElementNameKey(key)) {
            child = vars->AddChild(key);
        } else {
            child = vars->AddChild("Entry");
            child->SetAttribute("key", key);
        }
        detail::ElementXSer(*it->second, *child);
    }
    WriteTextArray(*vars->AddChild("EditOrder"), editOrder);
}

} // namespace yq::scene
