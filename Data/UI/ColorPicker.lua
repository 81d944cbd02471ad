-- The colour picker: a swatch of the colour being picked, a slider for each of its red,
-- green, blue and alpha parts, and a button that closes the window. A colour box opens
-- it with the box and the name of its colour field; every change goes straight back to
-- that box through UI:OnColorPick.

local Picker = {}

local kParts = {"r", "g", "b", "a"}
local kNames = {r = "Red", g = "Green", b = "Blue", a = "Alpha"}

-- A number between 0 and 1 (anything else, NaN included, gives the fallback).
local function Unit(x, fallback)
    if type(x) ~= "number" or x ~= x then
        return fallback
    end
    return math.max(0, math.min(1, x))
end

-- Sizes in UI units: a window of a fixed width, the swatch across it, and a row for each
-- part (its name, then its slider).
local kWidth, kLabelWidth, kSliderWidth, kRowHeight = 340, 70, 240, 30

local function Sized(w, sizing, width, height)
    w.sizing = sizing
    w.size = Vec2(width, height)
    return w
end

function Picker:Init()
    self.color = {r = 1, g = 1, b = 1, a = 1}
    self.sliders = {}
    Sized(self.window, "px, bc", kWidth, 100)
    local column = UI:AddPanel(self.window, "wColumn")
    self.swatch = Sized(UI:AddPanel(column, "wSwatch"), "%, px", 100, 40)
    self.swatch.bgFrame = true
    self.swatch.endLine = true
    for _, part in ipairs(kParts) do
        local label = Sized(UI:AddLabel(column, "wLabel" .. kNames[part]), "px", kLabelWidth, kRowHeight)
        label.text = kNames[part]
        local slider = Sized(UI:AddSlider(column, "w" .. kNames[part]), "px", kSliderWidth, kRowHeight)
        slider.endLine = true
        slider.range = Vec2(0, 1)
        slider.value = 1
        slider.onValueChangeEx = function(_, value) self:SetPart(part, value) end
        self.sliders[part] = slider
    end
    local done = UI:AddButton(column, "wDone")
    done.text = "Done"
    done.onPressEx = function() UI:CloseWindow(self.window) end
    self:ShowColor()
end

-- The colour as a Color value.
function Picker:GetColor()
    local c = self.color
    return Color(c.r, c.g, c.b, c.a)
end

function Picker:ShowColor()
    if self.swatch then
        self.swatch.bgColor = self:GetColor()
    end
end

-- Opened for `widget`, whose colour is its field `field`.
function Picker:StartColorPick(widget, field)
    -- Whatever the widget holds: only the number parts of a colour-like value count.
    local ok, r, g, b, a = pcall(function()
        local value = widget[field]
        return value.r, value.g, value.b, value.a
    end)
    local c = self.color
    if ok then
        c.r, c.g, c.b, c.a = Unit(r, c.r), Unit(g, c.g), Unit(b, c.b), Unit(a, c.a)
    end
    for _, part in ipairs(kParts) do
        local slider = self.sliders[part]
        if slider then
            slider.value = c[part]
        end
    end
    self:ShowColor()
end

function Picker:SetPart(part, value)
    if self.color[part] == nil then
        return
    end
    self.color[part] = Unit(value, self.color[part])
    self:ShowColor()
    UI:OnColorPick(self:GetColor())
end

return Picker
