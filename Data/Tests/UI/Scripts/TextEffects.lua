-- Labels that each draw their text with one text effect, for the UI's window
-- pictures. The test adds the cases (`AddCase`) and sets each label's `fx`; the
-- window's own "Plain" label draws the same style with no effect.

local Effects = {}

function Effects:Init()
    local w = self.window
    w.posType = "fixed"
    w.pos = Vec2(8, 8)
    w.sizing = "px"
    w.size = Vec2(624, 520)
    w.gap = Vec2(8, 4)
    self.count = 0
    self.labels = {}
    self:AddCase("wPlain", "Plain", nil)
end

-- A label of large bold text in two columns; `fx` goes through the widget's `fx`
-- property as a script sets it.
function Effects:AddCase(name, text, fx)
    local label = UI:AddLabel(self.window, name)
    label.text = text
    label.fontSize = 1.7 -- 34 pixels
    label.fontBold = true
    label.textColor = Color(0.95, 0.75, 0.3, 1)
    label.sizing = "px"
    label.size = Vec2(296, 44)
    self.count = self.count + 1
    label.endLine = self.count % 2 == 0
    label.fx = fx
    self.labels[name] = label
    return label
end

return Effects
