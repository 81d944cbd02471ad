-- The sample tessary's first script: it greets the world and, on a client, gives the
-- user a camera to look around with. Scripts of a tessary run on the server and its
-- clients; edit this file while the server runs and it reloads.
--
-- Controls (client): hold the right mouse button and move the mouse to turn the view;
-- W, A, S, D move forward, left, back and right, Q and E down and up; Shift is faster.
-- The program's overview of the world shows until the first of these.

local Welcome = {}

-- The sample world is a quarter of a metre across; the camera starts where the
-- program's overview stands, above the corner of the largest coordinates.
local kStart = Vec3(0.32, 0.28, 0.46)      -- where the camera starts (metres)
local kLookAt = Vec3(0.125, 0.0625, 0.125) -- the world's centre
local kSpeed = 0.1                         -- metres a second
local kTurn = 180.0                 -- degrees for a mouse move across the whole window
local kRightButton = 3

local kKeys = {"W", "A", "S", "D", "Q", "E"}

function Welcome:Start()
    Log("Welcome to the sample tessary (" .. (self.onClient and "client" or "server") .. ")")
    -- The world fades in from the screen colour (fade type 0, half a second, when the
    -- screen transition is switched on).
    if self.onClient then
        Client:EnableRenderingWithFadeEffect(0, 0.5)
    end
end

-- Until the user first asks to move, the program's own overview shows the world; the
-- first turn or step puts this script's camera in its place.
local function WantsToMove()
    if Input:MouseButton(kRightButton) then
        return true
    end
    for _, key in ipairs(kKeys) do
        if Input:Key(key) then
            return true
        end
    end
    return false
end

function Welcome:TakeTheView()
    local eye = Scene:CreateObject("Welcome Camera")
    eye.pos = kStart
    eye:LookAt(kLookAt)
    local angles = eye.eulerRot
    self.pitch, self.yaw = angles.x, angles.y
    self.camera = eye:AddCamera()
    self.camera.fovY = 50
    self.camera.zNear = 0.005
    self.camera.zFar = 10
    Scene:SetActiveCamera(self.camera)
    self.eye = eye
    Log("Welcome: the camera follows the mouse (right button) and W, A, S, D, Q, E")
end

function Welcome:Update()
    if not self.onClient then
        return
    end
    if not self.eye then
        if not WantsToMove() then
            return
        end
        self:TakeTheView()
    end
    local eye = self.eye
    if eye.isDestroyed then
        return
    end
    if Input:MouseButton(kRightButton) then
        local move = Input:MouseMovePerc()
        self.yaw = self.yaw - move.x * kTurn
        self.pitch = math.max(-89, math.min(89, self.pitch - move.y * kTurn))
        eye.eulerRot = Vec3(self.pitch, self.yaw, 0)
    end
    local step = kSpeed * Scene:GetDeltaTime() * (Input:ShiftKey() and 4 or 1)
    local forward, right, up = eye.forward, eye.right, Vec3(0, 1, 0)
    local delta = Vec3(0, 0, 0)
    if Input:Key("W") then delta = delta + forward end
    if Input:Key("S") then delta = delta - forward end
    if Input:Key("D") then delta = delta + right end
    if Input:Key("A") then delta = delta - right end
    if Input:Key("E") then delta = delta + up end
    if Input:Key("Q") then delta = delta - up end
    if delta.x ~= 0 or delta.y ~= 0 or delta.z ~= 0 then
        eye.pos = eye.pos + delta * step
    end
end

return Welcome
