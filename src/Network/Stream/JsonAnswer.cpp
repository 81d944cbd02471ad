/*
 * Parses a service's answer into an XNode tree and reads single members from it, checking each
 * member's kind before converting it.
 */
#include "Network/Stream/JsonAnswer.h"

#include "Core/XNode.h"

namespace yq::network {

bool ParseJsonAnswer(std::string_view body, XNode& doc) {
    // An empty text would make the reader open a file of the given name.
    if (body.empty())
        return false;
    return doc.LoadJSONFileStr(body, "");
}

std::string JsonText(XNode* parent, std::string_view key) {
    XNode* c = parent ? parent->FindChild(key) : nullptr;
    if (!c)
        return {};
    const XNode::Kind k = c->GetKind();
    if (k == XNode::Object || k == XNode::Array || k == XNode::Null)
        return {};
    return c->AsString();
}

int64_t JsonInt(XNode* parent, std::string_view key) {
    XNode* c = parent ? parent->FindChild(key) : nullptr;
    if (!c)
        return 0;
    // The kind decides, not the content: a text member "12" gives 0, as does a missing one.
    const XNode::Kind k = c->GetKind();
    if (k != XNode::Int && k != XNode::Double)
        return 0;
    return c->AsInt();
}

std::optional<bool> JsonFlag(XNode* parent, std::string_view key) {
    XNode* c = parent ? parent->FindChild(key) : nullptr;
    if (!c)
        return std::nullopt;
    // A member of another kind, such as the number 1, reads as false rather than absent, so
    // callers can still tell that it was sent.
    return c->GetKind() == XNode::Bool && c->AsBool();
}

} // namespace yq::network
