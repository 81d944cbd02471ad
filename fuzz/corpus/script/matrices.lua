local m = Mat4.Perspective(60, 1.5, 0.1, 100) * Mat4.LookAt(Vec3(0, 0, 5), Vec3(), Vec3.up)
local t = m:Transpose() t[1] = Vec4(1, 2, 3, 4)
local q = Quat.Euler(30, 45, 60) * Quat(90, Vec3(0, 0, 1))
local x = Mat3(q) * Mat3(m) / Mat3(0)
local col = Color(0.2, 0.4, 0.6) col.hue = 2 col.lightness = 1
local h = col:ToHslT()
local s = Random.OnBox({pos = Vec3(1, 2, 3), rot = q, size = Vec3(1, 1, 1)})
return tostring(x) .. tostring(q * Vec4(1, 0, 0, 9)) .. h.h .. tostring(s) .. tostring(Range(-1.5, 1e30).toRangei)
