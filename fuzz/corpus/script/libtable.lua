pcall(table.move, {}, 1, 2^26, 2) pcall(table.insert, setmetatable({}, {__len = function() return 1 << 50 end}), 1, 0) return pcall(table.concat, setmetatable({}, {__index = rawlen}), '', 1, 1 << 40)
