// The Input usertype: registration per state kind, doc records, key and mouse
// queries with real SDL events, the gate, injection, fingers, VR queries and the
// binding layer's error texts.

#include "Core/Script/LuaBindCore.h"
#include "Core/Script/Script.h"
#include "InputLuaFixture.h"

#include <cmath>
#include <set>

using namespace yq;
using inputlua::InputLua;
using inputlua::KeyEv;

namespace {

// USB HID scancodes, as SDL uses them. Events are built from these numbers while scripts mostly
// ask by letter, so the tests also cover the name lookup.
constexpr std::uint32_t kScA = 4, kScS = 22, kScW = 26;

// Each fixture SetUp registers the types again, so a name can occur more than once. The loop
// therefore runs to the end instead of stopping at the first hit; the result is null when the name
// is unknown.
const LuaDocClass* FindDoc(const std::string& name) {
    const LuaDocClass* found = nullptr;
    for (const LuaDocClass& r : LuaDocClass::Records())
        if (r.name == name)
            found = &r; // the latest pass wins
    return found;
}

// Returns the first match, or null. Tests that dereference the result directly rely on the name
// being documented.
const LuaDocFunction* FindFn(const LuaDocClass& c, const std::string& name) {
    for (const LuaDocFunction& f : c.functions)
        if (f.name == name)
            return &f;
    return nullptr;
}

} // namespace

// ---- registration -------------------------------------------------------------------------

TEST_F(InputLua, ClientStateMarksBothUsertypes) {
    EXPECT_EQ(Str("return getmetatable(Input).__name"), "Input");
    EXPECT_EQ(Num("return getmetatable(Input).yqtype"), 125);
    EXPECT_EQ(Str("return getmetatable(Input).yqtypestr"), "Input");
    EXPECT_EQ(Str("return type(Gamepad)"), "table");
    // Neither type can be made by scripts.
    EXPECT_EQ(Run("return Gamepad.new()"), lua::kErrNonConstructible);
    // Calling the class table itself has to fail too; the wording of that error is left open.
    EXPECT_NE(Run("return Gamepad()"), "");
}

TEST_F(InputLua, ServerStateHasOnlyTheDocumentation) {
    inputlua::RegisterTypesOnce();
    // A separate state is needed because SetUp has already registered the client types in L.
    lua_State* S = luaL_newstate();
    // Opens a new documentation pass, so the records that FindDoc picks below come from the server
    // registration and not from SetUp's client one.
    LuaDocClass::LuaDocBegin();
    Input::LuaReg(S, false);
    // lua_getglobal returns the type of the value it pushes, so no separate lua_type call is
    // needed. The pushed nils go away with the state.
    EXPECT_EQ(lua_getglobal(S, "Input"), LUA_TNIL);
    EXPECT_EQ(lua_getglobal(S, "Gamepad"), LUA_TNIL);
    lua_close(S);
    // The records are C++ data outside the Lua state, which is why they can still be read after
    // lua_close.
    ASSERT_NE(FindDoc("Input"), nullptr);
    ASSERT_NE(FindDoc("Gamepad"), nullptr);
    // The Input record names Gamepad: both records together pass the doc check's
    // class lookup for those returns.
    EXPECT_EQ(FindFn(*FindDoc("Input"), "Gamepads")->returns, std::vector<std::string>{"Gamepad[]"});
}

TEST_F(InputLua, RegisteringTwiceIsRefused) {
    try {
        // SetUp has registered L once already. This call is made straight from C++ and not through
        // lua_pcall, so the refusal arrives as a C++ exception.
        Input::LuaReg(L, true);
        // FAIL() returns from the test body, so the catch block is entered just when LuaReg
        // throws.
        FAIL() << "second registration accepted";
    } catch (const std::runtime_error& e) {
        // The published object holds the global `Input`.
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: Input");
    }
}

TEST_F(InputLua, EveryDocumentedFunctionIsBoundAndViceVersa) {
    const LuaDocClass* input = FindDoc("Input");
    const LuaDocClass* gamepad = FindDoc("Gamepad");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(gamepad, nullptr);
    for (const LuaDocClass* d : {input, gamepad}) {
        // Both flags are expected to be set although SetUp registers for a client: the record
        // describes where the class is documented to exist, not the state it was made from.
        EXPECT_TRUE(d->onServer);
        EXPECT_TRUE(d->onClient);
        EXPECT_FALSE(d->isDeprecated);
        EXPECT_TRUE(d->registered);
    }
    // MethodNames starts from a global object and reads its metatable. Input has a published
    // object already; Gamepad needs an instance, and one without a device will do.
    lua::Push(L, std::make_shared<Gamepad>(0u));
    lua_setglobal(L, "pad");
    const std::pair<const LuaDocClass*, const char*> pairs[] = {{input, "Input"}, {gamepad, "pad"}};
    for (const auto& [doc, global] : pairs) {
        std::set<std::string> documented;
        // insert() reports false in second when the name is already in the set, which catches a
        // function documented twice before the set hides it.
        for (const LuaDocFunction& f : doc->functions)
            EXPECT_TRUE(documented.insert(f.name).second) << "documented twice: " << f.name;
        // Comparing whole sets works in both directions: a bound function without documentation
        // fails, and so does a documented one that is not bound.
        EXPECT_EQ(MethodNames(global), documented) << doc->name;
    }
}

TEST_F(InputLua, DocEntriesCarryTheirExactTexts) {
    const LuaDocClass& input = *FindDoc("Input");
    ASSERT_FALSE(input.functions.empty());
    // Records keep their functions in a fixed order, and checking the first and last entry catches
    // one added or moved at either end.
    EXPECT_EQ(input.functions.front().name, "GetEvents");
    EXPECT_EQ(input.functions.back().name, "GetActiveGamepad");
    const LuaDocFunction* events = FindFn(input, "GetEvents");
    // A trailing question mark in the type marks an optional argument.
    EXPECT_EQ(events->params, std::vector<std::string>{"includeEditor: bool?"});
    EXPECT_EQ(events->returns, std::vector<std::string>{"table[]"});
    const LuaDocFunction* combo = FindFn(input, "KeyComboDown");
    EXPECT_EQ(combo->params, (std::vector<std::string>{"key1: keyCode", "key2: keyCode?", "key3: keyCode?"}));
    const LuaDocFunction* xf = FindFn(input, "VRPointerTransform");
    EXPECT_EQ(xf->params, (std::vector<std::string>{"hand: int", "space: Side"}));
    // Two results are documented as two named entries; a single result, as for GetEvents, is just
    // the bare type.
    EXPECT_EQ(xf->returns, (std::vector<std::string>{"posLocal : Vec3", "rotLocal : Quat"}));
    // A function without results has an empty list, not an entry with empty text.
    EXPECT_EQ(FindFn(input, "InjectKey")->returns, std::vector<std::string>{});
    EXPECT_EQ(FindFn(input, "KeyDown")->description, "");
    // Descriptions are compared word for word, so a change to the text in the binding has to be
    // repeated here.
    EXPECT_EQ(FindFn(input, "SetAllowGameInput")->description,
              "Gates whether input reaches game scripts. The editor sets false in edit control, hiding ALL input "
              "(injected included) from Input:Key/events.keyDown. Restore with SetAllowGameInput(not "
              "editor:inEditMode()) - never a hard-coded false, which would gate the human's own keys until the "
              "next F8.");
    EXPECT_EQ(FindFn(input, "GetAllowGameInput")->description,
              "True when input is currently allowed to reach game scripts. Per-client; see SetAllowGameInput.");

    const LuaDocClass& pad = *FindDoc("Gamepad");
    EXPECT_EQ(pad.functions.front().name, "ButtonDown");
    EXPECT_EQ(pad.functions.back().name, "ProductId");
    const LuaDocFunction* stick = FindFn(pad, "MappedStick");
    EXPECT_EQ(stick->params, (std::vector<std::string>{"stick: int", "deadzone: float?"}));
    EXPECT_EQ(stick->returns, std::vector<std::string>{"Vec2"});
    EXPECT_EQ(stick->description,
              "Stick 0 (left) or 1 (right) as a Vec2 with a RADIAL deadzone (default 0.15), rescaled so full "
              "deflection reads length 1. y is negative when pushed up.");
    EXPECT_EQ(FindFn(pad, "Rumble")->params,
              (std::vector<std::string>{"lowFrequencyRumble: int", "highFrequencyRumble: int", "duration: int"}));
    EXPECT_EQ(FindFn(pad, "Rumble")->description, "");
    EXPECT_EQ(FindFn(pad, "Type")->description,
              "SDL gamepad type: xbox360, xboxone, ps3, ps4, ps5, switchpro, joyconleft, joyconright, joyconpair, "
              "gamecube, standard; empty if not mapped. Steam Controllers report standard - check VendorId() == "
              "0x28DE (Valve).");
    EXPECT_EQ(FindFn(pad, "Id")->description,
              "Device instance id; the `id` field of this pad's Input:GetEvents() entries.");
}

TEST_F(InputLua, TwoResultDocEntriesBecomeNamedReturns) {
    const LuaDocClass& input = *FindDoc("Input");
    lua_settop(L, 0);
    // Turns one documentation record into a Lua table, which is then published as a global so that
    // the checks can be written as Lua chunks.
    input.FunctionToTable(L, *FindFn(input, "VRControllerTransform")).Push(L);
    lua_setglobal(L, "doc");
    // An entry such as "posLocal : Vec3" is expected to be split at the colon into name and type,
    // with the spaces around it removed.
    EXPECT_EQ(Str("local r = doc.returns return r[1].name .. '=' .. r[1].type .. ',' .. r[2].name .. '=' .. "
                  "r[2].type"),
              "posLocal=Vec3,rotLocal=Quat");
    // Parameters are split the same way and the integer type appears under its Lua name: hand
    // reads as integer here, while Side passes through as it is.
    EXPECT_EQ(Str("local p = doc.params return p[1].name .. '=' .. p[1].type .. ',' .. p[2].name .. '=' .. "
                  "p[2].type"),
              "hand=integer,space=Side");
}

// ---- keys -----------------------------------------------------------------------------------

TEST_F(InputLua, KeysByNameAndByCodeThroughTheQueue) {
    SdlFrame({KeyEv(sdl::EVENT_KEY_DOWN, kScS)});
    // The same press is asked for by name and by scancode 22; both overloads have to lead to the
    // same key.
    EXPECT_TRUE(Bool("return Input:KeyDown('S')"));
    EXPECT_TRUE(Bool("return Input:KeyDown(22)"));
    EXPECT_TRUE(Bool("return Input:Key('S')"));
    EXPECT_FALSE(Bool("return Input:KeyUp('S')"));
    EXPECT_FALSE(Bool("return Input:KeyDown('A')"));
    // A frame without events ends the KeyDown edge but not the hold: KeyDown turns false while Key
    // stays true until the release arrives.
    SdlFrame({});
    EXPECT_FALSE(Bool("return Input:KeyDown('S')"));
    EXPECT_TRUE(Bool("return Input:Key(22)"));
    SdlFrame({KeyEv(sdl::EVENT_KEY_UP, kScS)});
    // In the frame of the release the up edge is set and the key no longer counts as held.
    EXPECT_TRUE(Bool("return Input:KeyUp('S')"));
    EXPECT_FALSE(Bool("return Input:Key('S')"));
}

TEST_F(InputLua, KeyComboDownNeedsTheExactLeftHandedCombination) {
    struct Case {
        // Printed when a check fails, to tell which case of the loop it was.
        const char* what;
        std::vector<std::uint32_t> held; // pressed in an earlier frame
        bool expected;
    } cases[] = {
        {"left Ctrl + S", {kKeyLCtrl}, true},
        {"left Ctrl + Shift + S", {kKeyLCtrl, kKeyLShift}, false},
        {"right Ctrl + S", {kKeyRCtrl}, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own Input, so modifiers held in one case cannot leak into the next.
        // It replaces the fixture's object under the global name Input for this pass of the loop.
        Input fresh;
        lua::Push(L, &fresh);
        lua_setglobal(L, "Input");
        std::vector<sdl::Event> first;
        for (auto sc : c.held)
            first.push_back(KeyEv(sdl::EVENT_KEY_DOWN, sc));
        // The modifiers go down one frame before S. In the frame under test they are merely held
        // and S supplies the down edge, as when a person types a shortcut.
        SdlFrameOn(fresh, first);
        SdlFrameOn(fresh, {KeyEv(sdl::EVENT_KEY_DOWN, kScS)});
        // Expects a match for left Ctrl alone. An extra Shift spoils it, and right Ctrl does not
        // count as 'Ctrl'.
        EXPECT_EQ(Bool("return Input:KeyComboDown('Ctrl', 'S')"), c.expected) << c.what;
        EXPECT_EQ(Bool("return Input:KeyCombo('Ctrl', 'S')"), c.expected) << c.what;
        // S alone is not the combination while Ctrl is held.
        EXPECT_FALSE(Bool("return Input:KeyComboDown('S')")) << c.what;
        // fresh is destroyed at the end of this pass, so the global is cleared first and Lua is
        // not left with a name for a dead object.
        lua_pushnil(L);
        lua_setglobal(L, "Input");
    }
}

TEST_F(InputLua, KeyCombosDownListsTheFramesShortcuts) {
    SdlFrame({KeyEv(sdl::EVENT_KEY_DOWN, kKeyLCtrl)});
    // The client tracks shortcut keys while it routes.
    in.BeginFrame();
    // The frame is built by hand because the SdlFrame helper never calls TrackShortcutKey. Here
    // each event is shown to the tracker and then queued as a normal input record.
    for (const auto& e : {KeyEv(sdl::EVENT_KEY_DOWN, kKeyLCtrl), KeyEv(sdl::EVENT_KEY_DOWN, kScW)}) {
        in.TrackShortcutKey(e);
        in.PushPlatformEvent(e);
    }
    Route(in, nullptr);
    // Ctrl and W give one entry: the modifier becomes the prefix of the shortcut and is not listed
    // by itself.
    EXPECT_EQ(Str("local t = Input:KeyCombosDown() return #t .. ':' .. t[1]"), "1:Ctrl + W");
}

TEST_F(InputLua, GateHidesKeysFromGameScriptsOnly) {
    // This single frame supplies the key state for the whole test. What changes below is just the
    // gate and the call context.
    SdlFrame({KeyEv(sdl::EVENT_KEY_DOWN, kScA), KeyEv(sdl::EVENT_KEY_DOWN, kKeyLShift)});
    ASSERT_EQ(Run("Input:SetAllowGameInput(false)"), "");
    EXPECT_FALSE(in.GetAllowGameInput());
    EXPECT_FALSE(Bool("return Input:GetAllowGameInput()"));
    // Outside a script's update call the gate does not apply.
    EXPECT_TRUE(Bool("return Input:KeyDown('A')"));
    // From here on the queries count as coming from a game script, so the closed gate applies.
    // TearDown sets the context back to 0 for later tests.
    ScriptCallContext = 2;
    EXPECT_FALSE(Bool("return Input:KeyDown('A')"));
    EXPECT_FALSE(Bool("return Input:Key('A')"));
    EXPECT_FALSE(Bool("return Input:ShiftKey()"));
    // Behind the closed gate the list is empty, not nil, so a script can still take its length.
    EXPECT_EQ(Num("return #Input:KeyCombosDown()"), 0);
    ASSERT_EQ(Run("Input:SetAllowGameInput(true)"), "");
    // No new frame was fed, yet the press is visible again: the gate hides state from the queries
    // and does not discard it.
    EXPECT_TRUE(Bool("return Input:KeyDown('A')"));
    EXPECT_TRUE(Bool("return Input:ShiftKey()"));
    // Ctrl and Alt read false with the gate open because just A and left Shift were pressed.
    EXPECT_FALSE(Bool("return Input:CtrlKey()"));
    EXPECT_FALSE(Bool("return Input:AltKey()"));
}

TEST_F(InputLua, InjectKeyWarnsThroughPrintWhileGated) {
    // The warning is caught by replacing the global print with a recorder that appends to a table.
    // This has to happen before the first InjectKey call.
    ASSERT_EQ(Run("printed = {} print = function(s) printed[#printed + 1] = s end"), "");
    // Closing the gate and injecting the press in one chunk makes the order certain: the gate is
    // already shut when InjectKey looks at it.
    ASSERT_EQ(Run("Input:SetAllowGameInput(false) Input:InjectKey('W', true)"), "");
    EXPECT_EQ(Str("return printed[1]"),
              "Input:InjectKey('W'): game input is GATED (edit control, SetAllowGameInput=false) - this key will NOT "
              "reach game scripts. Call Input:SetAllowGameInput(true) first and restore it to false after.");
    ASSERT_EQ(Run("Input:SetAllowGameInput(true) Input:InjectKey('W', false)"), "");
    EXPECT_EQ(Num("return #printed"), 1); // releases and open gates print nothing
    // Injected keys open the next frame.
    DirectFrame({});
    // The press and the release were both queued before this frame, so it carries both edges. The
    // press still arrives although it was injected while the gate was closed, because the gate is
    // open again by now.
    EXPECT_TRUE(Bool("return Input:KeyDown('W')"));
    EXPECT_TRUE(Bool("return Input:KeyUp('W')"));
}

TEST_F(InputLua, ClearInjectedDropsQueuedEventsAndReleasesHeldKeys) {
    // A comes from an ordinary key event, so the test can tell held keys from queued injections.
    SdlFrame({KeyEv(sdl::EVENT_KEY_DOWN, kScA)});
    // Key and wheel are injected and cleared before a frame can take them, so neither may show up
    // in the next one.
    ASSERT_EQ(Run("Input:InjectKey('W', true) Input:InjectMouseWheel(3) Input:ClearInjected()"), "");
    DirectFrame({});
    EXPECT_FALSE(Bool("return Input:KeyDown('W')"));
    EXPECT_EQ(Num("return Input:MouseWheel()"), 0);
    // ClearInjected does more than empty the queue: A, which was never injected, is released as
    // well and shows its up edge in the next frame.
    EXPECT_TRUE(Bool("return Input:KeyUp('A')"));
}

// ---- mouse ----------------------------------------------------------------------------------

TEST_F(InputLua, MouseQueriesAreViewportRelative) {
    sdl::Event down = sdl::MakeEvent(sdl::EVENT_MOUSE_BUTTON_DOWN);
    down.button.button = 1;
    down.button.down = true;
    down.button.x = 300;
    down.button.y = 200;
    // The arguments are left, top, right and bottom, not a width and height: 500 - 100 = 400 wide
    // and 400 - 100 = 300 high.
    in.SetViewportRect(100, 100, 500, 400); // 400 x 300 game viewport
    SdlFrame({down});
    EXPECT_TRUE(Bool("return Input:MouseButtonDown(1)"));
    EXPECT_TRUE(Bool("return Input:MouseButton(1)"));
    EXPECT_FALSE(Bool("return Input:MouseButtonUp(1)"));
    // Button numbers outside the range answer false instead of raising an error.
    EXPECT_FALSE(Bool("return Input:MouseButtonDown(99)"));
    EXPECT_FALSE(Bool("return Input:MouseButtonDown(-1)"));
    ASSERT_EQ(Run("return Input:MousePos()"), "");
    const Vec2f pos = ValueAt<Vec2f>(1);
    // Window position 300, 200 minus the viewport origin 100, 100 gives 200, 100.
    EXPECT_FLOAT_EQ(pos.x, 200.0f);
    EXPECT_FLOAT_EQ(pos.y, 100.0f);
    ASSERT_EQ(Run("return Input:MousePosPerc()"), "");
    const Vec2f perc = ValueAt<Vec2f>(1);
    // The fraction is of the viewport, not of the 800 x 600 window: 200 / 400 = 0.5, and for y 100
    // / 300, which is a third.
    EXPECT_FLOAT_EQ(perc.x, 0.5f);
    EXPECT_NEAR(perc.y, 1.0f / 3.0f, 1e-6);

    sdl::Event move = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
    // Absolute and relative values agree: 300 + 40 = 340 and 200 + 30 = 230.
    move.motion.x = 340;
    move.motion.y = 230;
    move.motion.xrel = 40;
    move.motion.yrel = 30;
    in.SetViewportRect(100, 100, 500, 400);
    SdlFrame({move});
    ASSERT_EQ(Run("return Input:MouseMove(), Input:MouseMovePerc(), Input:MousePosLast()"), "");
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(1).x, 40.0f);
    // Movement is scaled by the viewport on each axis: 40 / 400 and 30 / 300 are both 0.1.
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(2).x, 0.1f);
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(2).y, 0.1f);
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(3).x, 200.0f); // where the frame began
}

TEST_F(InputLua, WheelStepsOfTheFrame) {
    std::vector<sdl::Event> wheel(2, sdl::MakeEvent(sdl::EVENT_MOUSE_WHEEL));
    for (auto& e : wheel) {
        // The event carries the step both as a float and as a whole number, and both are filled in
        // so that they agree.
        e.wheel.y = 1.0f;
        e.wheel.integer_y = 1;
    }
    SdlFrame(wheel);
    // Two events of one step each add up to 2 within the frame.
    EXPECT_EQ(Num("return Input:MouseWheel()"), 2);
    // Num() would accept 2.0 as well, so the Lua subtype is checked separately.
    EXPECT_EQ(Str("return math.type(Input:MouseWheel())"), "integer");
}

// ---- touch ----------------------------------------------------------------------------------

TEST_F(InputLua, FingersByIdAscending) {
    // Builds a finger event with SDL's normalised coordinates, where 0 to 1 spans the window.
    // Every finger shares one touch device and differs by its finger id.
    auto finger = [](std::uint32_t type, std::uint64_t id, float x, float y) {
        sdl::Event e = sdl::MakeEvent(type);
        e.tfinger.touchID = 1;
        e.tfinger.fingerID = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.pressure = 1.0f;
        return e;
    };
    SdlFrame({finger(sdl::EVENT_FINGER_DOWN, 9, 0.5f, 0.5f), finger(sdl::EVENT_FINGER_DOWN, 3, 0.25f, 0.75f)});
    EXPECT_EQ(Num("return Input:NumFingers()"), 2);
    // Finger 9 goes down first, yet the list reads 3,9: it is sorted by id and not by arrival.
    EXPECT_EQ(Str("return table.concat(Input:Fingers(), ',')"), "3,9");
    EXPECT_TRUE(Bool("return Input:FingerDown(9)"));
    EXPECT_FALSE(Bool("return Input:FingerUp(9)"));
    ASSERT_EQ(Run("return Input:FingerPos(3)"), "");
    // The position is returned as the fraction the event carried and is not converted to pixels.
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(1).x, 0.25f);
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(1).y, 0.75f);
    SdlFrame({finger(sdl::EVENT_FINGER_UP, 9, 0.5f, 0.5f)});
    // A lifted finger still answers FingerUp in the frame of its release, although it has already
    // left the list of fingers.
    EXPECT_TRUE(Bool("return Input:FingerUp(9)"));
    EXPECT_FALSE(Bool("return Input:FingerDown(9)"));
    EXPECT_EQ(Str("return table.concat(Input:Fingers(), ',')"), "3");
    // One remaining finger cannot pinch, so the gesture reads zero.
    EXPECT_EQ(Num("return Input:GesturePinch()"), 0.0);
}

// ---- hints and pointer --------------------------------------------------------------------

TEST_F(InputLua, TouchAndMouseEmulationHints) {
    ASSERT_TRUE(inputlua::SdlEvents());
    // The two settings get opposite values, so a mix-up between them would show in the hints as
    // well as in the getters.
    ASSERT_EQ(Run("Input:SetEmulateTouchWithMouse(true) Input:SetEmulateMouseWithTouch(false)"), "");
    // SDL keeps hints as text, hence the string comparison with "1" and "0".
    EXPECT_STREQ(sdl::GetHint("SDL_MOUSE_TOUCH_EVENTS"), "1");
    EXPECT_STREQ(sdl::GetHint("SDL_TOUCH_MOUSE_EVENTS"), "0");
    EXPECT_TRUE(Bool("return Input:GetEmulateTouchWithMouse()"));
    EXPECT_FALSE(Bool("return Input:GetEmulateMouseWithTouch()"));
    // Both settings are then swapped, which shows that each can be switched on and off. Hints
    // belong to the process, so these last values outlive the test.
    ASSERT_EQ(Run("Input:SetEmulateTouchWithMouse(false) Input:SetEmulateMouseWithTouch(true)"), "");
    EXPECT_FALSE(Bool("return Input:GetEmulateTouchWithMouse()"));
    EXPECT_TRUE(Bool("return Input:GetEmulateMouseWithTouch()"));
}

TEST_F(InputLua, RelativeModeWithoutAWindowStaysOff) {
    ASSERT_TRUE(inputlua::SdlEvents());
    // The request itself raises no script error; the getter is what shows that relative mode did
    // not start.
    ASSERT_EQ(Run("Input:SetRelativeMouseMode(true)"), "");
    EXPECT_FALSE(Bool("return Input:GetRelativeMouseMode()"));
}

// ---- VR -------------------------------------------------------------------------------------

TEST_F(InputLua, VRQueriesAndTwoResultTransforms) {
    VRControllerState s;
    s.valid = true;
    // Scripts ask for this button by the number 4 below.
    s.buttons = std::uint32_t(VRControllerButton::Menu);
    s.grip = 0.25f;
    s.trigger = 0.5f;
    s.thumbstick = Vec2f{0.5f, -0.5f};
    // Every position gets different numbers, so a result shows which field it was read from: 3 is
    // the world z, 6 the local z and 7 the pointer's x.
    s.controllerPose.position = Vec3f{1, 2, 3};
    s.controllerPose.positionLocal = Vec3f{4, 5, 6};
    s.pointerPose.position = Vec3f{7, 8, 9};
    // Element 12 is the x translation of a column-major 4 x 4 matrix. It is set to 10 while
    // position.x is 1, to keep the two sources apart.
    s.controllerPose.matrix[12] = 10.0f;
    in.BeginFrame();
    in.UpdateVRController(1, s);
    EXPECT_TRUE(Bool("return Input:VRIsControllerValid(1)"));
    // Just hand 1 was updated. Hand 0 has no valid state, and -1 is outside the range and has to
    // answer false as well.
    EXPECT_FALSE(Bool("return Input:VRIsControllerValid(0)"));
    EXPECT_FALSE(Bool("return Input:VRIsControllerValid(-1)"));
    EXPECT_TRUE(Bool("return Input:VRButtonDown(1, 4)"));
    EXPECT_TRUE(Bool("return Input:VRButton(1, 4)"));
    EXPECT_FALSE(Bool("return Input:VRButtonUp(1, 4)"));
    EXPECT_FLOAT_EQ(float(Num("return Input:VRHandTrigger(1)")), 0.25f);
    EXPECT_FLOAT_EQ(float(Num("return Input:VRIndexTrigger(1)")), 0.5f);
    // A hand number past the end reads as a released trigger, not as an error.
    EXPECT_EQ(Num("return Input:VRIndexTrigger(5)"), 0.0);
    ASSERT_EQ(Run("return Input:VRThumbStick(1)"), "");
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(1).y, -0.5f);
    ASSERT_EQ(Run("return Input:VRControllerPos(1)"), "");
    // The answer 10 shows that VRControllerPos takes the matrix translation and not the position
    // field, which holds 1.
    EXPECT_FLOAT_EQ(ValueAt<Vec3f>(1).x, 10.0f);

    ASSERT_EQ(Run("return Input:VRControllerTransform(1, 1)"), "");
    // The pair comes back as two separate Lua results, not as a table.
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_FLOAT_EQ(ValueAt<Vec3f>(1).z, 3.0f); // world pair
    // The value is dropped on purpose: ValueAt fails the test by itself when the second result is
    // not a Quatf.
    ValueAt<Quatf>(2);
    // The second argument picks the space: 1 gave the world pair above, 0 gives the local one.
    ASSERT_EQ(Run("return Input:VRControllerTransform(1, 0)"), "");
    EXPECT_FLOAT_EQ(ValueAt<Vec3f>(1).z, 6.0f); // local pair
    ASSERT_EQ(Run("return Input:VRPointerTransform(1, 1)"), "");
    // The pointer has a pose of its own, so x is 7 and not the controller's 1.
    EXPECT_FLOAT_EQ(ValueAt<Vec3f>(1).x, 7.0f);
}

// ---- binding errors -----------------------------------------------------------------------

TEST_F(InputLua, WrongArgumentsRaiseTheBindingLayersTexts) {
    // An overload set (name or code) that matches neither.
    EXPECT_EQ(Run("return Input:KeyDown(true)"), "[string \"return Input:KeyDown(true)\"]:1: " + std::string(lua::kErrNoMatch));
    // 1.5 is neither a key name nor a whole number, so no overload takes it. Errors from an
    // overload set carry the chunk position in front, unlike those of single methods below.
    EXPECT_EQ(Run("return Input:KeyDown(1.5)"), "[string \"return Input:KeyDown(1.5)\"]:1: " + std::string(lua::kErrNoMatch));
    // With '.' the string 'A' lands in the place of self. An overload set reports this as a failed
    // match, not with the self error that a single method gives.
    EXPECT_EQ(Run("return Input.KeyDown('A')"), "[string \"return Input.KeyDown('A')\"]:1: " + std::string(lua::kErrNoMatch));
    // A single method called with '.'.
    EXPECT_EQ(Run("return Input.MouseWheel()"), lua::kErrSelfMethod);
    // Index 2 is the first argument after self, and the signature at the end is that of the bound
    // function.
    EXPECT_EQ(Run("return Input:MouseButton('left')"),
              "stack index 2, expected number, received string: not a numeric type that fits exactly an integer "
              "(number maybe has significant decimals) (bad argument into 'bool(int)')");
    // Even a number is refused when it has a fraction; it is not rounded to a button. The text
    // then names number as both the expected and the received type.
    EXPECT_EQ(Run("return Input:MouseButton(1.5)"),
              "stack index 2, expected number, received number: not a numeric type that fits exactly an integer "
              "(number maybe has significant decimals) (bad argument into 'bool(int)')");
    // A string is not taken as true, although Lua itself would treat it so. The next check makes
    // sure the refused call left the gate open.
    EXPECT_NE(Run("Input:SetAllowGameInput('yes')"), "");
    EXPECT_TRUE(in.GetAllowGameInput());
    // A lone number is refused here, whereas KeyDown accepts a scancode.
    EXPECT_NE(Run("Input:KeyComboDown(1)"), "");
}
