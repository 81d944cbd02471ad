local t = {} t.a = t t.b = t
local v = VarTable(t)
local c = VarTable(t)
assert(v.values.a ~= nil and v.values.b ~= nil)
