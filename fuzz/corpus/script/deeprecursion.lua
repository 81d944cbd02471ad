local function f() f() end
pcall(f)
print(debug.traceback("deep", 1))
Callbacks = Callbacks or {}
Callbacks.update = function() local function g(n) return n > 0 and 1 + g(n - 1) or 0 end g(150000) f() end
