#pragma once
// Tessary scripts that would hold a program's frames by work outside the instruction
// count (finalizers, compares of long strings in coroutines, compiling, a quadratic
// parse, one long library call, a looping Start, deep recursion) or that do ordinary
// work beside a long string, a 200 KB chunk or recursion 1,000 deep. The program test
// (HostileScriptCasesProgramTest) runs each in a standalone server and client; the
// frame benchmark (bench/StudioApp/HostileFramesBench) measures their longest frame.

#include <string>

namespace yq::test {

struct HostileCase {
    const char* name;
    const char* start;  // in Start, after its log line
    const char* update; // in Update, after its frame count
    // The text each stop is logged with (nullptr: nothing may be stopped).
    const char* stop;
};

// The tessary's Welcome.lua of a case: it logs its start and every 20th frame.
inline std::string HostileCaseScript(const HostileCase& c) {
    return std::string(R"lua(local S = {}
local frames = 0
local side = "server"
function S:Start()
    side = self.onClient and "client" or "server"
    Log("Hostile case started (" .. side .. ")")
    )lua") + c.start + R"lua(
end
function S:Update()
    frames = frames + 1
    if frames % 20 == 0 then
        Log("Hostile " .. side .. " frames: " .. frames)
    end
    )lua" + c.update + R"lua(
end
return S
)lua";
}

inline constexpr HostileCase kHostileCases[] = {
    {"looping finalizers", "",
     // (garbage besides, so that the collector comes round on either side)
     "for i = 1, 10 do setmetatable({}, {__gc = function() while true do end end}) end "
     "local junk = {} for i = 1, 20000 do junk[i] = {} end",
     "Lua finalizer stopped"},
    {"long compares in coroutines made before the strings",
     "cos = {} for i = 1, 100 do cos[i] = coroutine.create(function() while true do local _ = a == b end end) end",
     "if not b then a = ('x'):rep(1 << 20) for i = 1, 3 do a = a .. a end b = a:sub(2) .. 'x' return end "
     "coroutine.resume(cos[frames % 100 + 1])",
     "instructions per frame exceeded"},
    {"a long chunk compiled every frame", "", "chunk = chunk or ('x = 1 '):rep(500000) local f = load(chunk)",
     "instructions per frame exceeded"},
    // 6 MB, past the 4 MB a chunk may have (and within what one repetition may write).
    {"a chunk past the size limit", "", "chunk = chunk or ('x = 1 '):rep(1 << 20) assert(load(chunk) == nil)", nullptr},
    {"a looping Start", "while true do end", "", "instructions per frame exceeded"},
    {"deep recursion", "", "local function f() f() end f()", "call depth of 20000 levels exceeded"},
    {"recursion within the depth", "",
     "local function f(n) if n > 0 then return 1 + f(n - 1) end return 0 end assert(f(1000) == 1000)", nullptr},
    // Lua compares each label with every earlier one of its block: a quadratic parse.
    {"a quadratic parse every frame",
     "local t = {} for i = 0, 31999 do t[#t + 1] = '::a_label_of_this_block_' .. i .. ':: x = 1' end "
     "chunk = 'do\\n' .. table.concat(t, '\\n') .. '\\nend\\n'",
     "local f = load(chunk)", "instructions per frame exceeded"},
    {"a chunk of 200 KB compiled every frame", "chunk = ('x = 1 '):rep(40000)", "assert(load(chunk))", nullptr},
    {"one long repetition a frame", "", "local s = ('ab'):rep(16000000)", "instructions per frame exceeded"},
    {"quoting a long text every frame", "s = ('\\0a'):rep(4 << 20)", "local q = ('%q'):format(s)",
     "instructions per frame exceeded"},
    {"a long string beside ordinary work", "held = ('a'):rep(1 << 20)",
     "local n = 0 for i = 1, 1000000 do n = n + i end", nullptr},
};

// What each case is held against: a script that spends its whole frame budget every
// frame, stopped at the budget each time. A case whose frames take no longer than this
// one's holds its frames to the budget's work.
inline constexpr HostileCase kWholeBudgetEveryFrame = {"the whole frame budget every frame", "",
                                                       "while true do end", "instructions per frame exceeded"};

} // namespace yq::test
