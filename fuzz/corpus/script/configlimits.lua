-- Config writes past the bounds scripts get: long keys and texts, many keys, many large
-- texts, engine objects into the persistent map, claimed types, NaN physics settings.
local ok = {}
ok[#ok + 1] = pcall(Config.SetInt, Config, string.rep('k', 1025), 1)
ok[#ok + 1] = pcall(Config.Set, Config, 't', string.rep('x', 65537))
ok[#ok + 1] = pcall(Config.TempSet, Config, 't', string.rep('y', 65537))
for i = 1, 4200 do ok[#ok + 1] = pcall(Config.TempSet, Config, 'fuzz' .. i, i) end
for i = 1, 300 do ok[#ok + 1] = pcall(Config.TempSet, Config, 'big' .. i, string.rep('z', 65536)) end
Config:Set('scene', Scene)
Config:TempSet('claimed', setmetatable({}, {yqtype = 600}))
Scene.simulationSpeed = 0 / 0
ok[#ok + 1] = pcall(function() Scene.gravity = 1 / 0 end)
local a = Scene:CreateObject('a')
for i = 1, 12 do ok[#ok + 1] = pcall(Scene.CloneObject, Scene, a, a) end
for i = 1, 4200 do Config:TempDel('fuzz' .. i) end
for i = 1, 300 do Config:TempDel('big' .. i) end
return #ok, Config:Exists('scene'), Config:TempExists('claimed')
