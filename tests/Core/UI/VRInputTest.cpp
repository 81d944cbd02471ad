// VR controller events and queries of the input layer.

#include "Core/UI/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>
#include <vector>

using namespace yq;

namespace {

VRControllerState Tracked(float trigger = 0, float grip = 0, std::uint32_t buttons = 0) {
    VRControllerState s;
    s.valid = true;
    s.trigger = trigger;
    s.grip = grip;
    s.buttons = buttons;
    return s;
}

std::vector<std::uint32_t> ControllerTypes(const Input& in) {
    std::vector<std::uint32_t> t;
    for (const auto& e : in.vrEvents)
        if (e.kind == VREvent::Controller)
            t.push_back(e.controller.type);
    return t;
}

// Routes whatever the VR update pushed into the frame list, like the client.
void Route(Input& in) {
    in.ResetPoll();
    while (auto* r = in.PollEvent())
        in.ApplyEvent(r->event);
}

} // namespace

TEST(VRInput, NewlyTrackedControllerEventOrder) {
    Input in;
    in.BeginFrame();
    VRControllerState s = Tracked(0.5f, 0.3f, std::uint32_t(VRControllerButton::A));
    s.thumbstick = {0.2f, 0.0f};
    s.trackpad = {0.0f, 0.5f};
    in.UpdateVRController(0, s);
    EXPECT_EQ(ControllerTypes(in),
              (std::vector<std::uint32_t>{VRControllerAdded, VRControllerPoseEvent, VRPointerPoseEvent,
                                          VRIndexTriggerEvent, VRGripEvent, VRThumbstickEvent, VRTrackpadEvent,
                                          VRButtonDownEvent}));
    EXPECT_EQ(std::get<int>(in.vrEvents.back().controller.value), 1);
    EXPECT_FLOAT_EQ(std::get<float>(in.vrEvents[3].controller.value), 0.5f);
    for (const auto& e : in.vrEvents)
        EXPECT_EQ(e.controller.side, 0u);
    EXPECT_TRUE(in.VRButtonDown(0, 1));
    EXPECT_TRUE(in.VRIsControllerValid(0));
    EXPECT_FALSE(in.VRIsControllerValid(1));
    // The left hand never emulates the mouse.
    EXPECT_TRUE(in.frameEvents.empty());
}

TEST(VRInput, ThumbstickThresholdIsOnSquaredLength) {
    Input in;
    VRControllerState s = Tracked();
    s.thumbstick = {0.05f, 0.05f};
    in.UpdateVRController(0, s);
    auto first = ControllerTypes(in);
    EXPECT_EQ(std::count(first.begin(), first.end(), VRThumbstickEvent), 0);
    in.BeginFrame();
    s.thumbstick = {0.1f, 0.05f};
    in.UpdateVRController(0, s);
    auto t = ControllerTypes(in);
    EXPECT_EQ(std::count(t.begin(), t.end(), VRThumbstickEvent), 1);
}

namespace {

// Counts the left-button events a frame's routing saw.
struct ButtonEvents {
    int downs = 0, ups = 0;
};
ButtonEvents LeftButtonEvents(const Input& in) {
    ButtonEvents n;
    for (const auto& r : in.frameEvents) {
        const bool down = r->event.type == sdl::EVENT_MOUSE_BUTTON_DOWN;
        const bool up = r->event.type == sdl::EVENT_MOUSE_BUTTON_UP;
        if (!down && !up)
            continue;
        EXPECT_EQ(r->event.button.button, 1);
        EXPECT_EQ(r->event.button.down, down);
        EXPECT_FLOAT_EQ(r->event.button.x, 30.0f);
        EXPECT_FLOAT_EQ(r->event.button.y, 40.0f);
        n.downs += down;
        n.ups += up;
    }
    return n;
}

} // namespace

// The client's frame: the routing comes first, the VR update after it, so what the
// trigger pushes is routed at the start of the next frame.
TEST(VRInput, RightTriggerEmulatesLeftMouseButtonInTheFramesOrder) {
    Input in;
    in.mousePos = {30, 40};
    struct Step {
        float trigger;   // given to this frame's VR update
        int downs, ups;  // left-button events routed at the start of the frame
        bool held;       // game-side button 1 after this frame's routing
    } steps[] = {
        {0.9f, 0, 0, false},  // crosses the threshold: the press waits for the next frame
        {0.95f, 1, 0, true},  // the press is routed; the trigger pushes nothing more
        {0.9f, 0, 0, true},
        {0.5f, 0, 0, true},   // between 0.1 and 0.8 nothing changes
        {0.05f, 0, 0, true},  // let go: the release waits for the next frame
        {0.05f, 0, 1, false}, // the release is routed
        {0.05f, 0, 0, false},
    };
    for (const auto& st : steps) {
        in.BeginFrame();
        const ButtonEvents n = LeftButtonEvents(in);
        Route(in);
        EXPECT_EQ(n.downs, st.downs) << st.trigger;
        EXPECT_EQ(n.ups, st.ups) << st.trigger;
        EXPECT_EQ(in.MouseButton(1), st.held) << st.trigger;
        in.UpdateVRController(1, Tracked(st.trigger));
    }
}

// Updates that come before the queued press or release is routed push it only once.
TEST(VRInput, RightTriggerQueuesEachEdgeOnce) {
    Input in;
    in.mousePos = {30, 40};
    in.BeginFrame();
    for (int i = 0; i < 3; ++i)
        in.UpdateVRController(1, Tracked(0.9f));
    in.BeginFrame();
    EXPECT_EQ(LeftButtonEvents(in).downs, 1);
    Route(in);
    for (int i = 0; i < 3; ++i)
        in.UpdateVRController(1, Tracked(0.0f));
    in.BeginFrame();
    EXPECT_EQ(LeftButtonEvents(in).ups, 1);
    Route(in);
    EXPECT_FALSE(in.MouseButton(1));
}

// A press nobody applied to the game-side state (the UI took it) is neither repeated
// while the trigger stays down nor left without its release; a controller lost with
// the trigger down releases the button too.
TEST(VRInput, RightTriggerPressTheGameNeverSawIsReleasedOnce) {
    for (const bool lose : {false, true}) {
        SCOPED_TRACE(lose ? "controller lost" : "trigger let go");
        Input in;
        in.mousePos = {30, 40};
        int downs = 0, ups = 0;
        for (int frame = 0; frame < 4; ++frame) {
            in.BeginFrame(); // not routed: the game-side state stays as it is
            downs += LeftButtonEvents(in).downs;
            in.UpdateVRController(1, Tracked(0.9f));
        }
        in.BeginFrame();
        downs += LeftButtonEvents(in).downs;
        in.UpdateVRController(1, lose ? VRControllerState{} : Tracked(0.0f));
        for (int frame = 0; frame < 3; ++frame) {
            in.BeginFrame();
            ups += LeftButtonEvents(in).ups;
            in.UpdateVRController(1, lose ? VRControllerState{} : Tracked(0.0f));
        }
        EXPECT_EQ(downs, 1);
        EXPECT_EQ(ups, 1);
    }
}

// The left hand's trigger never touches the mouse.
TEST(VRInput, LeftTriggerPushesNoMouseEvents) {
    Input in;
    in.UpdateVRController(0, Tracked(0.9f));
    in.UpdateVRController(0, Tracked(0.0f));
    EXPECT_TRUE(in.pendingEvents.empty());
    in.BeginFrame();
    EXPECT_TRUE(in.frameEvents.empty());
}

TEST(VRInput, TriggerButtonFollowsPreviousAnalogueValue) {
    Input in;
    in.UpdateVRController(0, Tracked(0.0f));
    in.BeginFrame();
    in.UpdateVRController(0, Tracked(0.5f));
    EXPECT_FALSE(in.VRButtonDown(0, 32)); // trigger event this update, button next one
    in.BeginFrame();
    in.UpdateVRController(0, Tracked(0.5f));
    EXPECT_TRUE(in.VRButtonDown(0, 32));
    EXPECT_TRUE(in.VRButton(0, 32));
}

TEST(VRInput, ButtonValueThreeAnswersForSlotZero) {
    Input in;
    in.UpdateVRController(1, Tracked(0, 0, std::uint32_t(VRControllerButton::A)));
    EXPECT_TRUE(in.VRButton(1, 3));
    EXPECT_TRUE(in.VRButton(1, 1));
    EXPECT_FALSE(in.VRButton(1, 2));
    EXPECT_FALSE(in.VRButton(2, 1));
    EXPECT_FALSE(in.VRButton(std::uint32_t(-1), 1));
}

TEST(VRInput, LostControllerReleasesHeldButtons) {
    Input in;
    in.UpdateVRController(0, Tracked(0, 0, std::uint32_t(VRControllerButton::B)));
    in.BeginFrame();
    VRControllerState lost; // not valid, no buttons
    in.UpdateVRController(0, lost);
    EXPECT_EQ(ControllerTypes(in), (std::vector<std::uint32_t>{VRControllerRemoved, VRButtonUpEvent}));
    EXPECT_EQ(std::get<int>(in.vrEvents[1].controller.value), 2);
    EXPECT_TRUE(in.VRButtonUp(0, 2));
    EXPECT_FALSE(in.VRButton(0, 2));
}

TEST(VRInput, TransformsDirectionAndOutOfRangeDefaults) {
    Input in;
    VRControllerState s = Tracked();
    s.controllerPose.position = {1, 2, 3};
    s.controllerPose.positionLocal = {4, 5, 6};
    s.controllerPose.rotation = {0, 1, 0, 0};
    s.controllerPose.matrix = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    s.pointerPose.positionLocal = {-1, -2, -3};
    in.UpdateVRController(1, s);
    EXPECT_FLOAT_EQ(in.VRControllerTransform(1, 1).first.x, 1);
    EXPECT_FLOAT_EQ(in.VRControllerTransform(1, 1).second.y, 1);
    for (int space : {0, 2, -1})
        EXPECT_FLOAT_EQ(in.VRControllerTransform(1, space).first.x, 4);
    EXPECT_FLOAT_EQ(in.VRPointerTransform(1, 0).first.z, -3);
    EXPECT_FLOAT_EQ(in.VRControllerPos(1).x, 7);
    EXPECT_FLOAT_EQ(in.VRControllerPos(1).z, 9);
    EXPECT_FLOAT_EQ(in.VRControllerDir(1).y, -1); // second column normalised, negated
    const auto out = in.VRControllerTransform(5, 1);
    EXPECT_FLOAT_EQ(out.second.w, 1);
    EXPECT_FLOAT_EQ(out.first.x, 0);
    EXPECT_FLOAT_EQ(in.VRIndexTrigger(7), 0);
}

TEST(VRInput, HeadsetAndEyeGazeEvents) {
    Input in;
    VRTrackedState h;
    h.valid = true;
    h.pose.position = {0, 1.7f, 0};
    in.UpdateVRHeadset(h);
    in.UpdateVREyeGaze(VRTrackedState{});
    ASSERT_EQ(in.vrEvents.size(), 2u);
    EXPECT_EQ(in.vrEvents[0].kind, VREvent::Headset);
    EXPECT_EQ(in.vrEvents[0].trackedType, VRTrackedAdded);
    EXPECT_EQ(in.vrEvents[1].trackedType, VRTrackedPose);
    EXPECT_FLOAT_EQ(in.vrEvents[1].pose.position.y, 1.7f);
    in.BeginFrame();
    EXPECT_TRUE(in.vrEvents.empty());
    in.UpdateVRHeadset(VRTrackedState{});
    ASSERT_EQ(in.vrEvents.size(), 1u);
    EXPECT_EQ(in.vrEvents[0].trackedType, VRTrackedRemoved);
}

TEST(VRInput, ButtonSlots) {
    const std::pair<std::uint32_t, int> cases[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 4},
                                                   {32, 5}, {64, 6}, {3, 0}, {128, 0}, {0, 0}};
    for (auto [value, slot] : cases)
        EXPECT_EQ(VRButtonIndex(value), slot) << value;
}

TEST(VRInput, MismatchedEventKindIsKept) {
    VRControllerEvent e(1, VRGripEvent, 3); // int payload for a float type
    EXPECT_EQ(e.type, std::uint32_t(VRGripEvent));
    EXPECT_EQ(std::get<int>(e.value), 3);
}
