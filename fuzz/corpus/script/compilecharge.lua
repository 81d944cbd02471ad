local chunk = ('x = 1 '):rep(200000)
local f, e = load(chunk)
local big = ('y = 2 '):rep(1 << 20)
assert(load(big) == nil)
local n = 0
local g = load(function() n = n + 1 if n <= 200 then return 'z = 3 ' .. ('z = 3 '):rep(5000) end end)
Callbacks = Callbacks or {}
Callbacks.update = function() local h = load(chunk) end
