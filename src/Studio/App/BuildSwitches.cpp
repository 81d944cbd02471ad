/*
 * Stops compilation when both build switches are off.
 */
#include "Studio/App/BuildSwitches.h"

static_assert(yq::studio::kHasClient || yq::studio::kHasServer,
              "a build has client support, server support or both");
