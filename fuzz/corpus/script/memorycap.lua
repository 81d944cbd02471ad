local t = {} while true do pcall(function() t[#t + 1] = string.rep('y', 1 << 16) .. #t end) end
