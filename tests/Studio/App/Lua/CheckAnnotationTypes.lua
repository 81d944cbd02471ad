-- Checks the Lua annotation file: every type named in a tag (field, param, return,
-- overload, operator, alias) is a built-in type or one the file declares (class, enum,
-- alias). Prints each unknown type with its line and exits with 1 when there is one.
--
--   lua5.4 CheckAnnotationTypes.lua apiEmmyKorvane.lua

local path = arg[1]
if not path then
    io.stderr:write("usage: lua5.4 CheckAnnotationTypes.lua <annotation file>\n")
    os.exit(2)
end
local file = io.open(path, "r")
if not file then
    io.stderr:write("cannot open " .. path .. "\n")
    os.exit(2)
end
local lines = {}
for line in file:lines() do
    lines[#lines + 1] = line
end
file:close()

local builtin = {}
for name in ("nil any boolean string number integer function table thread userdata lightuserdata"):gmatch("%S+") do
    builtin[name] = true
end

local declared = {}
for _, line in ipairs(lines) do
    local name = line:match("^%-%-%-@class%s+([%w_%.]+)") or line:match("^%-%-%-@enum%s+([%w_%.]+)")
        or line:match("^%-%-%-@alias%s+([%w_%.]+)")
    if name then
        declared[name] = true
    end
end

-- The type expression that starts at position i: up to the first blank outside brackets.
local function typeAt(text, i)
    local depth, j = 0, i
    while j <= #text do
        local c = text:sub(j, j)
        if c == "(" or c == "{" or c == "[" or c == "<" then
            depth = depth + 1
        elseif c == ")" or c == "}" or c == "]" or c == ">" then
            depth = depth - 1
        elseif c:match("%s") and depth <= 0 then
            break
        end
        j = j + 1
    end
    return text:sub(i, j - 1)
end

-- The type names of an expression: words that are not function parameter or table field
-- names (a word followed by ':' inside brackets), nor the "fun" of a function type.
local function typeNames(expr)
    local names = {}
    local depth, i = 0, 1
    while i <= #expr do
        local c = expr:sub(i, i)
        if c == '"' or c == "'" then
            local close = expr:find(c, i + 1, true)
            i = (close or #expr) + 1
        elseif c:match("[%a_]") then
            local word = expr:match("^[%w_%.]+", i)
            local after = expr:match("^[%s%?]*(.)", i + #word)
            local isName = depth > 0 and after == ":"
            local isFun = word == "fun" and after == "("
            if not isName and not isFun then
                names[#names + 1] = word
            end
            i = i + #word
        else
            if c == "(" or c == "{" or c == "<" then
                depth = depth + 1
            elseif c == ")" or c == "}" or c == ">" then
                depth = depth - 1
            end
            i = i + 1
        end
    end
    return names
end

-- The type expressions a tag line names.
local function tagTypes(line)
    local tag, rest = line:match("^%-%-%-@(%a+)%s*(.*)$")
    if not tag then
        return {}
    end
    if tag == "field" then
        local key = rest:match("^%[%b\"\"%]") or rest:match("^[^%s]+")
        local i = #key + 1
        while rest:sub(i, i):match("%s") do
            i = i + 1
        end
        return { typeAt(rest, i) }
    elseif tag == "param" then
        local name = rest:match("^[^%s]+")
        return { typeAt(rest, #name + 2) }
    elseif tag == "return" then
        return { typeAt(rest, 1) }
    elseif tag == "overload" then
        return { (rest:gsub("%s#%s.*$", "")) }
    elseif tag == "operator" then
        -- "add(number): Vec2": the operation's name is no type.
        return { (rest:gsub("%s#%s.*$", ""):gsub("^[%w_]+", "")) }
    elseif tag == "alias" then
        return { (rest:gsub("^[^%s]+%s+", "")) }
    end
    return {}
end

local unknown = 0
local tagged = 0
for n, line in ipairs(lines) do
    for _, expr in ipairs(tagTypes(line)) do
        for _, name in ipairs(typeNames(expr)) do
            tagged = tagged + 1
            if not builtin[name] and not declared[name] then
                unknown = unknown + 1
                io.stderr:write(string.format("%s:%d: unknown type '%s' in: %s\n", path, n, name, line))
            end
        end
    end
end
if tagged == 0 then
    io.stderr:write(path .. ": no tagged types at all\n")
    os.exit(1)
end
if unknown > 0 then
    os.exit(1)
end
print(string.format("%s: %d tagged types, all declared or built in", path, tagged))
