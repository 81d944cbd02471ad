#include "kq_t/VRendGraph.h"

#include <gtest/gtest.h>

namespace {

// The process-wide legacy render graph is made by a start-up initialiser: it exists
// before any code asks for it, so the interaction tools' edits reach it and its exit
// clean-up runs. Run alone (ctest runs each test in its own process), nothing here
// asks for the graph before the check.
TEST(LegacyRenderGraphStartup, ExistsBeforeAnyoneAsksForIt) {
    ASSERT_NE(FindLegacyRenderGraph(), nullptr);
    EXPECT_EQ(FindLegacyRenderGraph(), &GetLegacyRenderGraph());
}

} // namespace
