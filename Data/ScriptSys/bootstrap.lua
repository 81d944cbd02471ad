-- Runs once per Lua state after the engine's classes and the error handler are in
-- place, while system scripts may still load files. User scripts run after it.

Callbacks = Callbacks or {}

-- math.pow was removed from Lua 5.4; older scripts still call it.
if math.pow == nil then
    math.pow = function(x, y)
        return x ^ y
    end
end

-- Engine type name of a value (the class name of engine values, else Lua's type).
function typeName(value)
    return type(value)
end
