// A real server run keeps the legacy physics idle: a tessary script adds a RigidBody to
// a scene object and reads it; nothing links the object to a legacy object, so the body
// reads its fallbacks, GetCollisions refuses it, and no physics step ever runs.
// Skipped in a build without server support.

#include "TestSupport.h"

#include "Studio/App/BuildSwitches.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

TEST(ServerRigidBodyIdle, AScriptsRigidBodyReadsItsFallbacksAndNoStepRuns) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    TempDir home;
    const fs::path root = home.Path();
    const int base = FreePortPair();
    ProgramProcess p(root, {"--standalone-server", "--force-stdout-logsink", "--server-port=" + std::to_string(base),
                            "--auto-exit-after=600"});  // the test ends it; the timer is a safety net
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForOutput("Welcome to the sample tessary (server)", 180.0)) << p.Output();
    const fs::path script = UserDataFolder(root) / "Tessary-Server" / "Tessary" / "Scripts" / "Welcome.lua";
    WriteFileBytes(script,
                   "local S = {}\n"
                   "function S:Start()\n"
                   "  local ok, err = pcall(function()\n"
                   "    local o = Scene:CreateObject('Body')\n"
                   "    o.receiveTransform = true\n"
                   "    local rb = o:AddComponent('RigidBody')\n"
                   "    local v = rb.velocity\n"
                   "    local got, why = pcall(function() return rb:GetCollisions() end)\n"
                   "    Log(string.format('RigidBody idle: velocity (%g, %g, %g) sleeping %s collisions %s %s',\n"
                   "        v.x, v.y, v.z, tostring(rb.sleeping), tostring(got), tostring(why)))\n"
                   "  end)\n"
                   "  if not ok then Log('RigidBody idle failed: ' .. tostring(err)) end\n"
                   "end\n"
                   "function S:Update() end\n"
                   "return S\n");
    ASSERT_TRUE(p.WaitForOutput("RigidBody idle", 180.0)) << p.Output();
    p.Signal(SIGTERM);
    const ProgramRun run = p.Wait(120.0);
    EXPECT_EQ(run.exitCode, 0);
    const std::string out = p.Output();
    EXPECT_NE(out.find("RigidBody idle: velocity (0, 0, 0) sleeping true collisions false"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Not a valid RigidBody"), std::string::npos);
    EXPECT_EQ(out.find("RigidBody idle failed"), std::string::npos);
    EXPECT_EQ(out.find("Phys step takes"), std::string::npos) << "the physics never steps";
}

} // namespace
} // namespace yq::test
