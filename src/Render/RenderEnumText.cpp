#include "Render/RenderEnumText.h"

#include "Core/Thread/Logging.h"

namespace yq::render_enum_text {

const YQTypeInfo* EnumRecord(std::uint16_t id, const char* what) {
    if (id == 0) {
        YQ_LOG_ERROR("{}: Undefined enum type", what);
        return nullptr;
    }
    const YQTypeInfo* info = YQTypeGetInfoOf(&id);
    if (!info || info->id != id) {
        YQ_LOG_ERROR("{}: YQType not registered", what);
        return nullptr;
    }
    return info;
}

std::string FlagsToString(std::uint16_t id, std::uint64_t flags, char separator) {
    const YQTypeInfo* info = EnumRecord(id, "YQTypeCreateStringFromFlags");
    if (!info)
        return {};
    std::string out;
    for (const std::int64_t v : info->enumValues) {
        const auto bits = std::uint64_t(v);
        if (bits == 0 || (bits & flags) != bits)
            continue;
        auto it = info->enumByValue.find(v);
        if (it == info->enumByValue.end())
            continue;
        if (!out.empty())
            out += separator;
        out += it->second;
    }
    return out;
}

std::uint64_t FlagsFromNames(std::uint16_t id, std::span<const std::string> names) {
    const YQTypeInfo* info = EnumRecord(id, "YQTypeGetFlagsFromEnumList");
    if (!info)
        return 0;
    std::uint64_t flags = 0;
    for (const std::string& name : names) {
        auto it = info->enumByName.find(name);
        if (it == info->enumByName.end()) {
            YQ_LOG_ERROR("YQTypeGetFlagsFromEnumList: Enum value not found. Enum: {}, Value: {}", info->name, name);
            continue;
        }
        flags |= std::uint64_t(it->second);
    }
    return flags;
}

} // namespace yq::render_enum_text
