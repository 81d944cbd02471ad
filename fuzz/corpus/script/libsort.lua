pcall(table.sort, setmetatable({}, {__len = function() return (1 << 31) - 2 end, __index = rawlen, __newindex = rawequal})) return pcall(table.unpack, {}, 1, 1e7)
