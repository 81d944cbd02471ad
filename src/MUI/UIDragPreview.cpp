#include "MUI/UIDragPreview.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/YQType.h"

#include <map>
#include <stdexcept>

namespace yq::ui {

std::string CutForDisplay(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    const std::string_view dots = "...";
    std::size_t keep = maxBytes > dots.size() ? maxBytes - dots.size() : 0;
    // Back up over continuation bytes so no character is split.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(text.substr(0, keep)) + std::string(dots);
}

namespace {

// Describers of value types that live above the UI library (scene objects and links),
// handed in by the program at start-up. Written before any drag, read on the frame thread.
std::map<std::uint16_t, DragPayloadDescriber>& Describers() {
    static std::map<std::uint16_t, DragPayloadDescriber> describers;
    return describers;
}

std::string TypeNameOf(std::uint16_t type) {
    const char* typeName = type != 0 ? YQTypeGetName(type) : nullptr;
    return typeName != nullptr ? std::string(typeName) : std::string();
}

} // namespace

void SetDragPayloadDescriber(std::uint16_t type, DragPayloadDescriber describe) {
    if (describe)
        Describers()[type] = std::move(describe);
    else
        Describers().erase(type);
}

void DescribeDragPayload(const YQAny& value, std::string& kind, std::string& name) {
    kind.clear();
    name.clear();
    const std::uint16_t type = value.GetTypeId();
    try {
        if (type == YQNativeType<std::string>::id) {
            // A text names itself (scripts drag texts of their own); its kind is unknown.
            name = value.As<std::string>();
        } else if (type == YQNativeType<Asset>::id) {
            if (std::shared_ptr<Asset> asset = value.AsRef<Asset>()) {
                kind = TypeNameOf(asset->type);
                name = asset->name;
            }
        } else if (type == YQNativeType<AssetLink>::id) {
            AssetLink link = value.As<AssetLink>();
            kind = TypeNameOf(link.assetType);
            name = link.GetAssetName();
        } else if (type != 0) {
            const auto& describers = Describers();
            if (auto it = describers.find(type); it != describers.end())
                it->second(value, kind, name);
        }
    } catch (const std::runtime_error&) {
        name.clear(); // a value that does not hold what its type says names nothing
    }
    if (kind.empty())
        kind = "Unknown";
}

DragPreviewText BuildDragPreview(const DragSession& drag) {
    DragPreviewText out;
    DescribeDragPayload(drag.payload, out.kind, out.name);
    if (!drag.label.empty())
        out.name = drag.label;
    if (!drag.kindLabel.empty())
        out.kind = drag.kindLabel;
    out.name = CutForDisplay(out.name);
    out.kind = CutForDisplay(out.kind);
    const std::size_t count = drag.items.size();
    out.showIcon = count <= 1;
    if (count <= 1)
        return out;
    out.kind = std::to_string(count) + " assets";
    out.name.clear();
    // Only the lines shown are described, so a list of any length costs ten lines.
    for (std::size_t i = 0; i < kDragItemLines && i < count; ++i) {
        if (count > kDragItemLines && i == kDragItemLines - 1) {
            out.lines.push_back("and " + std::to_string(count - (kDragItemLines - 1)) + " more");
            break;
        }
        std::string kind, name;
        DescribeDragPayload(drag.items[i], kind, name);
        out.lines.push_back(CutForDisplay(name.empty() ? kind : name));
    }
    return out;
}

} // namespace yq::ui
