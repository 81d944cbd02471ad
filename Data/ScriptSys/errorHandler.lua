-- Error handler of every Lua state: the engine calls each script callback through
-- __callSafely, hands script errors to generateError, and reads the error and print
-- records of a session (an MCP run) through the errHandler table.
--
-- Records kept in errHandler.errors have the fields place, message, infoStr, values,
-- stackTrace and count (repeats of one place and message raise count).
--
-- Session 0 is the program's ordinary running (no MCP run in progress): its errors are
-- the records raised outside any run (flag "outside"), one line per record with its
-- repeat count, so an error raised every frame stays one line; its prints are the
-- last lines printed outside a run. Both are bounded. clearSession(0) forgets them.

errHandler = errHandler or {}
local H = errHandler

H.sessionId = 0
H.errors = H.errors or {}
H.prints = H.prints or ""
H.sessions = H.sessions or {}
H.outsidePrints = H.outsidePrints or {}

local MAX_ERRORS = 200
local MAX_PRINT_BYTES = 16384
local MAX_OUTSIDE_PRINTS = 200
-- Longer texts are cut when kept, so a script raising huge errors cannot make the
-- records hold without bound.
local MAX_KEPT_TEXT = 8192
local luaType = type
local traceback = debug and debug.traceback

local function currentSession()
    local id = H.sessionId
    if id == nil or id == 0 then
        return nil
    end
    local s = H.sessions[id]
    if s == nil then
        s = { errors = {}, prints = {} }
        H.sessions[id] = s
    end
    return s
end

function H:setSessionId(id)
    self.sessionId = id or 0
    currentSession()
end

local function cut(text)
    if #text > MAX_KEPT_TEXT then
        return string.sub(text, 1, MAX_KEPT_TEXT) .. "..."
    end
    return text
end

function H:clearSession(id)
    if id == 0 then
        for _, rec in ipairs(self.errors) do
            rec.outside = nil
        end
        self.outsidePrints = {}
        return
    end
    self.sessions[id] = nil
end

local lineOf

function H:getErrorsBySessionId(id)
    local out = {}
    if id == 0 then
        for _, rec in ipairs(self.errors) do
            if rec.outside then
                out[#out + 1] = lineOf(rec)
            end
        end
        return out
    end
    local s = self.sessions[id]
    if s then
        for i, line in ipairs(s.errors) do
            out[i] = line
        end
    end
    return out
end

function H:getPrintsBySessionId(id)
    local out = {}
    if id == 0 then
        for i, line in ipairs(self.outsidePrints) do
            out[i] = line
        end
        return out
    end
    local s = self.sessions[id]
    if s then
        for i, line in ipairs(s.prints) do
            out[i] = line
        end
    end
    return out
end

-- A readable text of any value; tables are written out to a limited depth.
function H:valueToString(value, depth, seen)
    depth = depth or 0
    seen = seen or {}
    if luaType(value) ~= "table" then
        if luaType(value) == "string" then
            return string.format("%q", value)
        end
        return tostring(value)
    end
    if seen[value] then
        return "<cycle>"
    end
    if depth >= 4 then
        return "{...}"
    end
    seen[value] = true
    local keys = {}
    for k in pairs(value) do
        keys[#keys + 1] = k
    end
    table.sort(keys, function(a, b)
        return tostring(a) < tostring(b)
    end)
    local parts = {}
    for _, k in ipairs(keys) do
        local keyText = luaType(k) == "string" and k or ("[" .. tostring(k) .. "]")
        parts[#parts + 1] = keyText .. " = " .. self:valueToString(value[k], depth + 1, seen)
        if #parts >= 64 then
            parts[#parts + 1] = "..."
            break
        end
    end
    seen[value] = nil
    return "{" .. table.concat(parts, ", ") .. "}"
end

lineOf = function(rec)
    local line = rec.place ~= "" and (rec.place .. ": ") or ""
    line = line .. rec.message
    if rec.count > 1 then
        line = line .. " (" .. rec.count .. ")"
    end
    if rec.stackTrace ~= "" then
        line = line .. "\n" .. rec.stackTrace
    end
    return line
end

-- outside: raised while no MCP run is in progress (session 0).
local function record(message, trace, outside)
    local place, rest = string.match(message, "^(%[?[^:]+%]?:%d+): (.*)$")
    if place == nil then
        place, rest = "", message
    end
    place, rest, trace = cut(place), cut(rest), cut(trace)
    for _, rec in ipairs(H.errors) do
        if rec.place == place and rec.message == rest then
            rec.count = rec.count + 1
            rec.stackTrace = trace
            rec.outside = rec.outside or outside
            return rec
        end
    end
    local rec = { place = place, message = rest, infoStr = "", values = "", stackTrace = trace, count = 1,
                  outside = outside }
    if #H.errors >= MAX_ERRORS then
        table.remove(H.errors, 1)
    end
    H.errors[#H.errors + 1] = rec
    return rec
end

-- Records an error text; also serves as a message handler (returns the full text).
function generateError(err)
    local text = luaType(err) == "string" and err or tostring(err)
    local trace = ""
    if traceback and not string.find(text, "stack traceback:", 1, true) then
        trace = traceback("", 2)
        trace = string.gsub(trace, "^\n", "")
    end
    local s = currentSession()
    local rec = record(text, trace, s == nil)
    if s then
        s.errors[#s.errors + 1] = lineOf(rec)
    end
    if trace ~= "" then
        return text .. "\n" .. trace, rec
    end
    return text, rec
end

-- Errors of a script stopped by the state's limits (its budget, a string past its cap,
-- the stop at exit): a callback stopped so every frame is logged once, its record
-- counting the repeats.
local function isLimitStop(message)
    return string.find(message, "instruction budget of", 1, true) ~= nil or
        string.find(message, "call depth of", 1, true) ~= nil or
        string.find(message, "bytes refused: a string holds at most", 1, true) ~= nil or
        string.find(message, "script stopped: the program is ending", 1, true) ~= nil
end

local function onCallbackError(err)
    local text, rec = generateError(err)
    if rec.count == 1 or not isLimitStop(rec.message) then
        LogErr(text)
    end
    return text
end

-- Calls fn(...) and returns its results; an error is recorded and logged, and nothing
-- is returned for it.
function __callSafely(fn, ...)
    local results = table.pack(xpcall(fn, onCallbackError, ...))
    if not results[1] then
        return
    end
    return table.unpack(results, 2, results.n)
end

-- print goes to the log and to the prints of the current session.
print = function(...)
    local n = select("#", ...)
    local parts = {}
    for i = 1, n do
        parts[i] = tostring((select(i, ...)))
    end
    local line = table.concat(parts, "\t")
    Log(line)
    local s = currentSession()
    if s then
        s.prints[#s.prints + 1] = line
    else
        local kept = H.outsidePrints
        if #kept >= MAX_OUTSIDE_PRINTS then
            table.remove(kept, 1)
        end
        kept[#kept + 1] = cut(line)
    end
    H.prints = H.prints .. line .. "\n"
    if #H.prints > MAX_PRINT_BYTES then
        H.prints = string.sub(H.prints, -MAX_PRINT_BYTES)
    end
end
