-- The "Shelf" window takes the buttons of the "Button Gallery" window: a button dragged
-- onto its panel moves into it. What it sees is noted in `self.log`.

local Shelf = {}

function Shelf:Note(line)
    self.log[#self.log + 1] = line
end

-- The gallery's widget a dragged name stands for, or nil.
local function GalleryWidget(var)
    if var == nil or type(var.value) ~= "string" then
        return nil
    end
    local gallery = UI:WindowByName("Button Gallery")
    return gallery and gallery:WidgetByName(var.value)
end

function Shelf:Init()
    self.log = {}
    local w = self.window
    w.posType = "fixed"
    w.pos = Vec2(416, 8)
    w.sizing = "px"
    w.size = Vec2(216, 200)
    local shelf = UI:AddPanel(w, "wShelf")
    shelf.sizing = "%, px"
    shelf.size = Vec2(100, 100)
    shelf.bgFrame = true
    shelf.bgColor = Color(0.2, 0.3, 0.25, 1)
    shelf.onDragOverEx = function(_, var)
        return GalleryWidget(var) ~= nil
    end
    shelf.onDragEndEx = function(target, var)
        local widget = GalleryWidget(var)
        if widget == nil then
            return false
        end
        UI:MoveWidgetInto(widget, target)
        self:Note("dropped " .. widget.name)
        return true
    end
end

return Shelf
