local s = ('x'):rep(1 << 20) for i = 1, 7 do s = pcall(function() return s .. s end) and s .. s or s end return #s
