local p = nil for i = 1, 300 do local ok, o = pcall(Scene.CreateObject, Scene, 'c' .. i, p) if not ok then break end p = o end
local leaf = Scene:CreateObject('leaf') Scene:CreateObject('below', leaf)
pcall(Scene.MoveObject, Scene, leaf, p) pcall(function() leaf.parent = p end)
pcall(Scene.MoveObjectAfter, Scene, leaf, p) pcall(Scene.CloneObject, Scene, leaf, p)
pcall(Scene.CloneObject, Scene, Scene:GetObjectByName('c1'), p)
pcall(Scene.MoveObject, Scene, Scene:GetObjectByName('c1'), p)
pcall(Scene.ResetPrefab, Scene, p) pcall(Scene.UnpackPrefab, Scene, p)
return p
