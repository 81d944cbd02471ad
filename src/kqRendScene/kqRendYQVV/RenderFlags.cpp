// The two render flags a server and its clients must agree on (PBR mode, render-atom
// grouping mode): a value already set (by the command line) wins over one a server
// announces; every decision is reported.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

namespace YQRendVolume {

// Stores the mode and derives both group sizes from it, so they stay in step as long as the mode
// is changed through here. Mode 0 gives sizes 32 and 32, mode 1 gives 32 and 16, mode 2 gives 16
// and 16; a negative mode gives the same sizes as 0. Returns the first size.
std::int32_t _YQVVRenderer::SetRAGroupingMode(std::int32_t mode) noexcept {
    common.raGroupingMode = mode;
    common.raGroupSize[0] = mode == 2 ? 16 : 32;
    common.raGroupSize[1] = mode >= 1 ? 16 : 32;
    return common.raGroupSize[0];
}

namespace {

// One decision: the logger line and the legacy line (prefix, text, then the values).
struct FlagReport {
    // The two logs are switched separately; with both off, a decision still takes effect but
    // leaves no trace.
    bool toLogger;
    bool toLegacy;
    // Borrowed pointer: the text must outlive the report, which UpdateRenderFlags keeps only for
    // its own call.
    const char* prefix;

    void Set(const char* loggerText, const char* legacyText, std::int32_t value) const {
        if (toLogger) YQ_LOG_INFO("{}{}{}", prefix, loggerText, value);
        if (toLegacy) LegacyLog().PutText(prefix).PutText(legacyText).PutInt(value).PutText("\n");
    }
    void Kept(const char* loggerText, const char* legacyText, std::int32_t stored, std::int32_t incoming) const {
        if (toLogger)
            YQ_LOG_INFO("{}{}{} (probably via CLI) - ignoring incoming value {}", prefix, loggerText, stored, incoming);
        if (toLegacy)
            LegacyLog()
                .PutText(prefix)
                .PutText(legacyText)
                .PutInt(stored)
                .PutText(" (probably via CLI) - ignoring incoming value ")
                .PutInt(incoming)
                .PutText("\n");
    }
};

}  // namespace

// The value -1 means not yet set. Handles rv and common separately, each flag on its own, so one
// store may take the incoming value while the other keeps its older one. An incoming -1 leaves a
// flag unset, and a later call can still fill it.
void _YQVVRenderer::UpdateRenderFlags(std::int32_t pbr, std::int32_t grouping, bool toLogger, bool toLegacy,
                                      const char* prefix) {
    const FlagReport report{toLogger, toLegacy, prefix ? prefix : "_YQVVRenderer::UpdateRenderFlags: "};
    if (rv) {
        if (rv->pbrMode == -1) {
            rv->pbrMode = pbr;
            report.Set("Setting rv PBR mode to ", "Setting rv PBR mode to ", pbr);
        } else {
            report.Kept("PBR mode was already set in rv to ", "PBR mode was already set int rv to ", rv->pbrMode, pbr);
        }
        if (rv->raGroupingMode == -1) {
            rv->raGroupingMode = grouping;
            report.Set("_KqStreaming::CreateClient: Setting RA grouping mode in rv to ",
                       "Setting RA grouping mode in rv to ", grouping);
        } else {
            report.Kept("RA grouping mode in rv was already set to ", "RA grouping mode in rv was already set to ",
                        rv->raGroupingMode, grouping);
        }
    }
    if (common.pbrMode == -1) {
        common.pbrMode = pbr;
        report.Set("Setting yqvv_rend PBR mode to ", "Setting yqvv_rend PBR mode to ", pbr);
    } else {
        report.Kept("PBR mode was already set in yqvv_rend to ", "PBR mode was already set int yqvv_rend to ",
                    common.pbrMode, pbr);
    }
    if (common.raGroupingMode == -1) {
        // Goes through the setter because common also holds the group sizes derived from the mode;
        // storing the mode alone would leave them stale.
        SetRAGroupingMode(grouping);
        report.Set("Setting RA grouping mode in yqvvv_rend to ", "Setting RA grouping mode in yqvv_rend to ", grouping);
    } else {
        report.Kept("RA grouping mode in yqvv_rend was already set to ", "RA grouping mode in yqvv_rend was already set to ",
                    common.raGroupingMode, grouping);
    }
}

}  // namespace YQRendVolume
