-- The button classes on one window, for the UI's window pictures: a row of buttons in
-- their types (one with a tooltip, a toggle, a disabled one, one with an icon), a button
-- panel, a header over two widgets, a scrolling panel of buttons, a button that opens a
-- popup, and two drag sources (a button the "Shelf" window takes, and a list of
-- fourteen names). What the widgets report is noted in `self.log`, one line each.

local Gallery = {}

function Gallery:Note(line)
    self.log[#self.log + 1] = line
end

local function Place(w, x, y, width, height)
    w.posType = "fixed"
    w.pos = Vec2(x, y)
    w.sizing = "px"
    w.size = Vec2(width, height)
end

function Gallery:Init()
    self.log = {}
    local w = self.window
    Place(w, 8, 8, 400, 420)

    local row = UI:AddPanel(w, "wRow")
    row.gap = Vec2(6, 6)
    row.endLine = true
    local normal = UI:AddButton(row, "wNormal")
    normal.text = "Normal"
    normal.tooltipTitle = "Normal"
    normal.tooltip = "A plain button"
    normal.onPressEx = function() self:Note("press Normal") end
    local toggle = UI:AddButton(row, "wToggle")
    toggle.text = "Toggle"
    toggle.buttonType = "Toggle"
    toggle.onValueChangeEx = function(_, value) self:Note("toggle " .. tostring(value)) end
    local off = UI:AddButton(row, "wOff")
    off.text = "Disabled"
    off.enabled = false
    off.onPressEx = function() self:Note("press Disabled") end
    local go = UI:AddButton(row, "wSuggest")
    go.text = "Go"
    go.buttonType = "Suggest"
    local file = UI:AddButton(row, "wIcon")
    file.text = "File"
    file.icon = "file"
    file.buttonType = "Gray"
    file.onPressEx = function() self:Note("press File") end

    UI:AddSeparator(w, "wLine")

    local panelButton = UI:AddButtonPanel(w, "wButtonPanel")
    panelButton.sizing = "px"
    panelButton.size = Vec2(150, 40)
    panelButton.endLine = true
    local mark = UI:AddPanel(panelButton, "wMark")
    mark.glyph = "check"
    mark.sizing = "px"
    mark.size = Vec2(24, 24)
    local caption = UI:AddLabel(panelButton, "wCaption")
    caption.text = "Panel"
    panelButton.onPressEx = function() self:Note("press ButtonPanel") end

    local header = UI:AddHeader(w, "wHeader")
    header.text = "Section"
    local inside = UI:AddLabel(header, "wInside")
    inside.text = "Inside the header"
    inside.endLine = true
    local inner = UI:AddButton(header, "wInner")
    inner.text = "Inner"

    local list = UI:AddPanel(w, "wList")
    list.sizing = "px"
    list.size = Vec2(200, 110)
    list.scrollY = true
    list.bgFrame = true
    for i = 1, 8 do
        local item = UI:AddButton(list, "wItem" .. i)
        item.text = "Item " .. i
        item.sizing = "%, px"
        item.size = Vec2(100, 28)
        item.endLine = true
        item.onPressEx = function() self:Note("press Item " .. i) end
    end

    local side = UI:AddPanel(w, "wSide")
    side.sizing = "px"
    side.size = Vec2(170, 120)
    local popup = UI:AddButton(side, "wPopup")
    popup.text = "Popup"
    popup.endLine = true
    self.popup = UI:AddWindow("Gallery Popup")
    self.popup.header = false
    self.popup.padding = Vec2(10, 6)
    self.popup.visible = false
    local popupText = UI:AddLabel(self.popup, "wPopupText")
    popupText.text = "A popup"
    popup.onPressEx = function(widget)
        UI:PopupWindow(self.popup, widget)
        self:Note("popup")
    end

    local dragMe = UI:AddButton(side, "wDragMe")
    dragMe.text = "Drag me"
    dragMe.endLine = true
    dragMe.onDragStartEx = function(widget)
        self:Note("drag " .. widget.name)
        return widget.name
    end
    local many = UI:AddButton(side, "wDragMany")
    many.text = "Drag many"
    many.onDragStartEx = function()
        local names = {}
        for i = 1, 14 do
            names[i] = "Rock " .. i
        end
        self:Note("drag many")
        return "rocks", names
    end
end

return Gallery
