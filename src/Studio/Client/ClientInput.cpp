// Input routing: every input event of the frame is marked for the UI or the game, the
// game's input state sees only its own events (and always the release of a press it
// saw), and the client's developer hot keys.

#include "Studio/Client/Client.h"

#include "Core/Misc/CrashReport.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/Logging.h"
#include "Core/UI/Input.h"
#include "MUI/UITypes.h"

#include <array>
#include <cstdint>

namespace yq::studio {

namespace {

constexpr std::uint32_t kScancodeF9 = 66;
constexpr int kPhoneResolutionRequest = 4;

bool IsKeyboard(std::uint32_t type) {
    // Text editing is the input method's composition, not a key: it stays with the UI.
    return type == sdl::EVENT_KEY_DOWN || type == sdl::EVENT_KEY_UP || type == sdl::EVENT_TEXT_INPUT;
}

bool IsTouch(std::uint32_t type) {
    return type == sdl::EVENT_FINGER_DOWN || type == sdl::EVENT_FINGER_UP || type == sdl::EVENT_FINGER_MOTION ||
           type == sdl::EVENT_FINGER_CANCELED;
}

bool IsJoystickOrGamepad(std::uint32_t type) { return type >= 0x600 && type < 0x700; }

// As of the event being routed, not the frame's end: a Ctrl released just before F9,
// or just after it, in the same frame is read as it was when F9 came.
bool Held(const Input& in, KeyCode left, KeyCode right) {
    return in.KeyHeldAtPoll(left) || in.KeyHeldAtPoll(right);
}

} // namespace

void Client::ForwardToGame(const sdl::Event& e, bool toGame) {
    Input& in = Input::Get();
    switch (e.type) {
    case sdl::EVENT_KEY_DOWN:
        if (toGame) {
            mKeysToGame.insert(e.key.scancode);
            in.ApplyEvent(e);
        }
        return;
    case sdl::EVENT_MOUSE_BUTTON_DOWN:
        if (toGame) {
            mButtonsToGame.insert(e.button.button);
            in.ApplyEvent(e);
        }
        return;
    case sdl::EVENT_FINGER_DOWN:
        if (toGame) {
            mTouchesToGame.insert(e.tfinger.fingerID);
            in.ApplyEvent(e);
        }
        return;
    // The game always gets the release of a press it got.
    case sdl::EVENT_KEY_UP:
        if (mKeysToGame.erase(e.key.scancode) != 0 || toGame)
            in.ApplyEvent(e);
        return;
    case sdl::EVENT_MOUSE_BUTTON_UP:
        if (mButtonsToGame.erase(e.button.button) != 0 || toGame)
            in.ApplyEvent(e);
        return;
    case sdl::EVENT_FINGER_UP:
    case sdl::EVENT_FINGER_CANCELED:
        if (mTouchesToGame.erase(e.tfinger.fingerID) != 0 || toGame)
            in.ApplyEvent(e);
        return;
    default:
        if (IsJoystickOrGamepad(e.type) || toGame)
            in.ApplyEvent(e);
        return;
    }
}

bool Client::HandleInputHotKeys(const sdl::Event& e) {
    if (e.type != sdl::EVENT_KEY_DOWN || e.key.scancode != kScancodeF9)
        return false;
    const Input& in = Input::Get();
    const bool ctrl = Held(in, kKeyLCtrl, kKeyRCtrl);
    const bool shift = Held(in, kKeyLShift, kKeyRShift);
    const bool alt = Held(in, kKeyLAlt, kKeyRAlt);
    if (!ctrl && !shift && !alt) {
        // Through the UI's own show and hide, so focus and the window stack follow; on
        // top, so the editor is never opened behind the world's windows.
        if (IsConnectionReady() && mUI) {
            mUI->ToggleWindowByName("UI Editor");
            if (std::shared_ptr<ui::Window> editor = mUI->FindWindow("UI Editor"))
                editor->SetStayOnTop(true);
        }
        return true;
    }
    if (ctrl && !shift && !alt) {
        mLuaReloadRequested = true;
        return true;
    }
    return false;
}

void Client::RouteInput() {
    Input& in = Input::Get();
    // While the game view is nested in the dock space it is drawn in the view panel, so
    // the game reads the pointer against that panel (an empty one, hidden, means the
    // whole window, as without nesting).
    std::array<std::int32_t, 4> view{0, 0, 0, 0};
    if (Shell().nestedViewportActive && Shell().nestedViewportActive())
        view = GetViewPanelRect();
    in.SetViewportRect(view[0], view[1], view[2], view[3]);
    // Empties the UI-side pressed and released sets; each polled event then enters them
    // before the UI handles it, also one the game never gets.
    in.ResetPoll();
    ui::UI* ui = mUI.get();
    const bool captured = in.GetRelativeMouseMode() && !(ui && ui->IsScrubbing());
    if (captured && !mGameCapturedLastFrame && ui) {
        ui->SetFocusedWidget(nullptr);
        ui->SetGameInputCaptured(false);
        ui->CloseTooltip();
    }
    mGameCapturedLastFrame = captured;
    while (InputEventRecord* rec = in.PollEvent()) {
        const sdl::Event& e = rec->event;
        // Asked per event: the UI moves its hover as it handles the pointer's events.
        // Without a docked view the game is under the pointer wherever no widget is.
        const bool dockVisible = ui && ui->IsDockViewShown();
        const bool pointerOverGame = dockVisible ? ui->IsDockViewHovered() : !(ui && ui->GetHoveredWidget());
        const bool hotKey = HandleInputHotKeys(e);
        const bool keyboard = IsKeyboard(e.type);
        const bool uiWantsKeys = ui && ui->IsFocusInInputbox();
        if (keyboard && !uiWantsKeys)
            in.TrackShortcutKey(e);
        if (captured && !IsTouch(e.type) && !(keyboard && uiWantsKeys)) {
            rec->gameFocused = 1;
            mInputLatched = false;
            ForwardToGame(e, true);
            continue;
        }
        bool keysToGame = false;
        if (keyboard && !uiWantsKeys) {
            keysToGame = pointerOverGame || (ui && ui->IsDockViewFocused());
            if (ui && ui->IsInputActive())
                ui->SetGameInputCaptured(false);
        }
        const bool used = ui && ui->HandleEvent(e);
        if (ui) {
            if (used && !ui->IsInputActive() && !keyboard)
                ui->SetGameInputCaptured(true);
            else if (!used && ui->IsInputActive())
                ui->SetGameInputCaptured(false);
        }
        bool result;
        if (!hotKey && !used && !(ui && ui->IsInputActive())) {
            result = true;
        } else {
            const bool dockFocused = ui && ui->IsDockViewFocused();
            const bool dockHovered = ui && ui->IsDockViewHovered();
            result = keysToGame || (dockFocused && dockHovered) || (e.type == sdl::EVENT_MOUSE_WHEEL && dockHovered);
        }
        // A gesture stays on the side its first press went to.
        if (e.type == sdl::EVENT_MOUSE_BUTTON_DOWN) {
            if (!mInputLatched) {
                mInputLatched = true;
                mInputLatchedResult = result;
            } else {
                result = mInputLatchedResult;
            }
        } else if (e.type == sdl::EVENT_MOUSE_BUTTON_UP) {
            if (mInputLatched) {
                result = mInputLatchedResult;
                // Held as of this release, not at the end of the frame: a press later
                // in the same frame starts a gesture of its own.
                if (!in.MouseButtonHeldAtPoll())
                    mInputLatched = false;
            }
        } else if (mInputLatched) {
            result = mInputLatchedResult;
        } else if (e.type == sdl::EVENT_MOUSE_MOTION || e.type == sdl::EVENT_MOUSE_WHEEL) {
            result = pointerOverGame;
        }
        rec->gameFocused = result ? 1 : 0;
        ForwardToGame(e, result);
    }
    // No second reset here: the UI's key tables answer from what this walk took for the
    // rest of the frame, until the next frame's walk starts over.
}

// The key names "Ctrl", "Shift" and "Alt" stand for the left-hand keys, so a chord
// made with a right-hand modifier is no hot key; the chords are tested in this order
// and the first that matches fires.
void Client::CheckHotKeyCombos() {
    const Input& in = Input::Get();
    if (in.KeyComboDown("Ctrl", "Shift", "A", "E")) {
        SendRequestClientPermission(static_cast<std::uint16_t>(
            mPermission == ClientPermission::Edit ? ClientPermission::View : ClientPermission::Edit));
    } else if (in.KeyComboDown("Ctrl", "Shift", "A", "D")) {
        SendRequestClientPermission(static_cast<std::uint16_t>(
            mPermission == ClientPermission::DevDebug ? ClientPermission::View : ClientPermission::DevDebug));
    } else if (in.KeyComboDown("Ctrl", "Shift", "A", "U")) {
        crashrpt::TriggerCrash();
    } else if (in.KeyComboDown("Ctrl", "Shift", "A", "I")) {
        crashrpt::TriggerException();
    } else if (in.KeyComboDown("Ctrl", "Shift", "A", "O")) {
        crashrpt::TriggerCriticalError();
    } else if (in.KeyComboDown("Ctrl", "Shift", "Alt", "0")) {
        const bool posted = Shell().postPlatformRequest && Shell().postPlatformRequest(kPhoneResolutionRequest);
        if (!posted)
            YQ_LOG_WARN("Phone-resolution toggle: platform request failed");
    }
}

} // namespace yq::studio
