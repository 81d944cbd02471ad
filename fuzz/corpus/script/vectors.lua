local a, b = Vec3(1, 2, 3), Vec3i(-2147483648, 7, -1)
local c = a + Vec4(1, 2, 3, 4) * 2 - 1 / Vec3(1, 0.5, 0.25)
local d = b / -1 + b % 3 << 33 >> -1 ~ 5
local v = Vec2i(4294967297) + Vec2(0.9, -0.9)
local n = a:Normalize() n.x = 3 a[2] = 4 a.z = 5
pcall(function() return Vec2(1, 1) / 0 end)
pcall(function() return a.w end)
local r = Rect(0, 0, 10, 10) local p = r.p1 r = nil collectgarbage() p.x = 1
return tostring(c) .. tostring(d) .. tostring(v) .. tostring(Vec2i(0, 1) == Vec2i(0, 1))
