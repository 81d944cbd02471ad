-- One of each value widget, for the UI's window pictures: a text box, a number box with
-- a prefix to scrub, a check box and a switch, a colour box (it opens the "Color Picker"
-- window), a three-part vector box, a slider with its value bubble, a two-dimensional
-- slider, a select box and a graph with two threshold lines. Every value change and
-- commit is noted in `self.log` with the new value and, for commits, the old one.

local Gallery = {}

function Gallery:Note(line)
    self.log[#self.log + 1] = line
end

-- A value as text: numbers with two decimals, anything else as Lua shows it.
local function Show(v)
    if type(v) == "number" then
        return string.format("%.2f", v)
    end
    return tostring(v)
end

-- Notes the widget's changes and commits.
function Gallery:Watch(widget)
    widget.onValueChangeEx = function(w, value) self:Note("change " .. w.name .. " " .. Show(value)) end
    widget.onValueCommitEx = function(w, value, old)
        self:Note("commit " .. w.name .. " " .. Show(value) .. " from " .. Show(old))
    end
    return widget
end

local function Sized(w, sizing, width, height)
    w.sizing = sizing
    w.size = Vec2(width, height)
    return w
end

function Gallery:Init()
    self.log = {}
    local w = self.window
    w.posType = "fixed"
    w.pos = Vec2(8, 8)
    Sized(w, "px", 420, 560)
    w.gap = Vec2(6, 6)

    local name = self:Watch(UI:AddInputbox(w, "wName"))
    Sized(name, "%, px", 100, 34)
    name.endLine = true

    local amount = self:Watch(UI:AddInputbox(w, "wAmount"))
    amount.inputType = "Float"
    amount.prefixLabel = "X"
    amount.decimals = 2
    amount.range = Range(0, 10)
    amount.value = 2.5
    Sized(amount, "px", 160, 34)

    local grid = self:Watch(UI:AddCheckbox(w, "wGrid"))
    grid.text = "Grid"
    local snap = self:Watch(UI:AddCheckbox(w, "wSnap"))
    snap.checkboxType = "Switch"
    local snapLabel = UI:AddLabel(w, "wSnapLabel")
    snapLabel.text = "Snap"
    snapLabel.endLine = true

    local color = self:Watch(UI:AddColorbox(w, "wColor"))
    color.value = Color(0.8, 0.3, 0.2, 1)
    Sized(color, "px", 60, 34)
    local vector = self:Watch(UI:AddVectorbox(w, "wVector"))
    vector.scalars = 3
    vector.value = Vec3(1, 2.5, -3)
    Sized(vector, "px", 300, 34)
    vector.endLine = true

    local slider = self:Watch(UI:AddSlider(w, "wSlider"))
    slider.range = Vec2(0, 100)
    slider.integer = true
    slider.showValue = true
    slider.value = 40
    Sized(slider, "%, px", 100, 30)
    slider.endLine = true

    local pad = self:Watch(UI:AddSlider(w, "wPad"))
    pad.scalars = 2
    pad.value = Vec2(0.25, 0.75)
    pad.bgFrame = true
    pad.bgColor = Color(0.15, 0.2, 0.3, 1)
    Sized(pad, "px", 120, 120)

    local list = self:Watch(UI:AddSelectbox(w, "wList"))
    list.values = {"Stone", "Grass", "Water", "Sand", "Snow"}
    list.value = 1
    Sized(list, "px", 160, 34)
    list.endLine = true

    local graph = UI:AddGraph(w, "wGraph")
    Sized(graph, "%, px", 100, 90)
    graph.maxValue = 10
    graph.maxBars = 40
    graph:AddThreshold(3, Color(0.3, 0.9, 0.4, 1))
    graph:AddThreshold(7, Color(0.95, 0.3, 0.25, 1))
    for i = 1, 30 do
        graph:Push((i * 37) % 11, Color(0.4, 0.6, 1, 1))
    end
end

return Gallery
