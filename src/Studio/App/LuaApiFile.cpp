#include "Studio/App/LuaApiFile.h"

#include "Core/File/FilePath.h"
#include "Core/Script/LuaState.h"
#include "Studio/App/LuaRegStudio.h"

#include <algorithm>

namespace yq::studio {

LuaApiPass RunLuaApiPass(bool client) {
    // A state as a side opens it, without its scripts: nothing here runs script code.
    LuaState state(!client, nullptr);
    state.OpenLua(FilePath(), FilePath());
    LuaReg_Studio(state.L(), client, !client);
    LuaApiPass pass;
    pass.records = LuaDocClass::Records();
    // Split once here, not in every registration: the annotation file's writer then only
    // joins them (a record changed since is split again by the writer).
    for (LuaDocClass& rec : pass.records)
        rec.split = SplitLuaDocDefinitions(rec);
    // The exported ids accumulate over the process's passes; each is written once.
    pass.enumIds = LuaDocClass::ExportedEnumIds();
    std::sort(pass.enumIds.begin(), pass.enumIds.end());
    pass.enumIds.erase(std::unique(pass.enumIds.begin(), pass.enumIds.end()), pass.enumIds.end());
    CollectLuaMemberForms(state.L(), pass.records, pass.forms);
    state.CloseLua();
    return pass;
}

std::string LuaApiText(const LuaApiPass& client, const LuaApiPass& server) {
    std::vector<std::uint16_t> ids = client.enumIds;
    ids.insert(ids.end(), server.enumIds.begin(), server.enumIds.end());
    LuaMemberForms forms = client.forms;
    for (const auto& [cls, fns] : server.forms)
        for (const auto& [fn, form] : fns)
            forms[cls].emplace(fn, form);
    return WriteLuaAnnotations(MergeLuaDocRecords(client.records, server.records), ids, forms);
}

} // namespace yq::studio
