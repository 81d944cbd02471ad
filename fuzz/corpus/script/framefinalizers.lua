Callbacks = Callbacks or {}
Callbacks.update = function()
  for i = 1, 10 do setmetatable({}, {__gc = function() while true do end end}) end
  for i = 1, 100 do setmetatable({}, {__gc = function() for j = 1, 50000 do end end}) end
  collectgarbage()
end
