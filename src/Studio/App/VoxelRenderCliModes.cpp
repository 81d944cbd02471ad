/*
 * Copies two command-line options into the voxel render modes. A server start writes both modes
 * whatever was given and returns early; any other start touches just the modes whose option is
 * present, leaving the rest at the caller's values.
 */
#include "Studio/App/VoxelRenderCliModes.h"

#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

#include <string>

namespace yq::studio {

void ApplyVoxelRenderCliModes(const CommandLine& cl, bool serverSupport, VoxelRenderCliModes& modes) {
    TLogStream& legacy = LegacyLog();
    if (serverSupport) {
        const bool pbr = cl.HasOption("pbr");
        const std::int32_t grouping = cl.GetOptionInt("yqvvrend-ra-sibling-grouping", 0);
        // Clearing bit value 2 leaves zero just for 0 and 2: 1 and 3 both give 1, and a negative
        // number keeps its other bits. Such a mode is warned about but still stored below.
        if ((grouping & ~2) != 0) {
            YQ_LOG_WARN("Studio::Init: Starting server with partially supported CLI (yqvvrend-ra-sibling-grouping={}) "
                        "- only modes 0 and 2 are supported with streaming and delayed init on connected clients",
                        grouping);
            // Named so that it lives to the end of the block and spans the whole chain of writes.
            auto line = legacy.LockLine();
            legacy.PutColor(TLogColor::LightYellow)
                .PutText("Warning: Studio::Init: Starting server with partially supported CLI "
                         "(yqvvrend-ra-sibling-grouping=")
                .PutInt(grouping)
                .PutText(") - only modes 0 and 2 are supported with streaming and delayed init on connected "
                         "clients\n")
                .PutColor(TLogColor::Grey);
        }
        modes.pbrMode = pbr ? 1 : 0;
        modes.groupingMode = grouping;
        YQ_LOG_INFO("Studio::Init: Setting PBR mode {} based on CLI", pbr ? 1 : 0);
        YQ_LOG_INFO("Studio::Init: Setting RA grouping mode to {} based on CLI", grouping);
        return;
    }
    if (cl.HasOption("pbr")) {
        modes.pbrMode = 1;
        YQ_LOG_INFO("Studio::Init: Setting PBR mode (true) based on CLI");
        legacy.PutText("Studio::Init: Setting PBR mode (true) based on CLI\n");
    }
    // Tested by presence and not by value, so an explicit 0 still overrides the mode the caller
    // passed in.
    if (cl.HasOption("yqvvrend-ra-sibling-grouping")) {
        const std::int32_t grouping = cl.GetOptionInt("yqvvrend-ra-sibling-grouping", 0);
        modes.groupingMode = grouping;
        YQ_LOG_INFO("Studio::Init: Setting RA grouping mode to {} based on CLI", grouping);
        auto line = legacy.LockLine();
        legacy.PutText("Studio::Init: Setting RA grouping mode to ").PutInt(grouping).PutText(" based on CLI\n");
    }
}

} // namespace yq::studio
