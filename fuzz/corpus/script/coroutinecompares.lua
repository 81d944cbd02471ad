local cos = {}
for i = 1, 20 do cos[i] = coroutine.create(function() while true do local _ = a == b end end) end
a = ('x'):rep(1 << 20) for i = 1, 2 do a = a .. a end
b = a:sub(2) .. 'x'
coroutine.resume(cos[1])
Callbacks = Callbacks or {}
Callbacks.update = function() coroutine.wrap(function() while true do local _ = a < b end end)() end
