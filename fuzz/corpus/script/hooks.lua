pcall(function() debug.sethook() end) pcall(function() debug.sethook(function() end, '', 0) end)
coroutine.wrap(function() pcall(debug.sethook) while true do end end)()
