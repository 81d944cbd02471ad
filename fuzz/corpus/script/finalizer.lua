setmetatable({}, {__gc = function() while true do end end})
local mt = {__gc = true} setmetatable({}, mt) mt.__gc = function() while true do end end
keep = setmetatable({}, {__gc = function() while true do end end})
collectgarbage() collectgarbage()
Callbacks = Callbacks or {} Callbacks.update = function() collectgarbage() end
