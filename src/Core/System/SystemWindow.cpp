// SystemWindow (see SystemWindow.h).
//
// Index: settings stores ... creation plan ... constructor ... events ...
//        scale handling ... video modes ... helpers

#include "Core/System/SystemWindow.h"

#include "Core/System/System.h"
#include "Core/Thread/Logging.h"

#include <algorithm>
#include <cmath>

namespace yq {

namespace wk = windowkeys;

// ---------------------------------------------------------------------------
// Settings stores
// ---------------------------------------------------------------------------
namespace {
// Guards the g_global pointer only; the values inside a MemoryWindowSettings have their own mutex.
std::mutex g_globalMutex;
std::shared_ptr<WindowSettings> g_global;

std::shared_ptr<WindowSettings> GlobalStore() {
    std::lock_guard lock(g_globalMutex);
    // The in-memory store is made on first use, so windows work even when no store was set; its
    // values end with the process.
    if (!g_global)
        g_global = std::make_shared<MemoryWindowSettings>();
    return g_global;
}
} // namespace

WindowSettings& WindowSettings::Global() {
    // The shared pointer stays referenced by g_global; replacing the store while
    // a window uses it is a start-up-only operation.
    return *GlobalStore();
}

// Passing null puts an empty in-memory store in place, so GlobalStore never returns null. A window
// keeps a plain pointer to the store it was built with, so it does not follow a later replacement.
void WindowSettings::SetGlobal(std::shared_ptr<WindowSettings> store) {
    std::lock_guard lock(g_globalMutex);
    g_global = store ? std::move(store) : std::make_shared<MemoryWindowSettings>();
}

// The stored type must match: a key last written as a bool or float gives def here. A 64-bit value
// is cut to its low 32 bits, so 4294967301 (2^32 + 5) reads as 5.
int MemoryWindowSettings::GetInt(std::string_view key, int def) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return def;
    if (const auto* v = std::get_if<std::int64_t>(&it->second))
        return int(std::int32_t(std::uint32_t(std::uint64_t(*v)))); // low 32 bits, like the map
    return def;
}

bool MemoryWindowSettings::GetBool(std::string_view key, bool def) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return def;
    if (const auto* v = std::get_if<bool>(&it->second))
        return *v;
    return def;
}

// Accepts float and double, since a store filled through SetRaw may hold either. An integer value
// is not converted and gives def.
float MemoryWindowSettings::GetFloat(std::string_view key, float def) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return def;
    if (const auto* f = std::get_if<float>(&it->second))
        return *f;
    if (const auto* d = std::get_if<double>(&it->second))
        return float(*d);
    return def;
}

// Widened to 64 bits because that is the one integer type GetInt looks for.
void MemoryWindowSettings::SetInt(std::string_view key, int value) { SetRaw(key, std::int64_t(value)); }
void MemoryWindowSettings::SetBool(std::string_view key, bool value) { SetRaw(key, value); }
void MemoryWindowSettings::SetFloat(std::string_view key, float value) { SetRaw(key, value); }

// Replaces both value and type of an existing key; a key string is built only when the entry is
// new. All three typed setters come through here, so this is the single place that locks for
// writing.
void MemoryWindowSettings::SetRaw(std::string_view key, Value value) {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        m_values.emplace(std::string(key), std::move(value));
    else
        it->second = std::move(value);
}

bool MemoryWindowSettings::Has(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_values.find(key) != m_values.end();
}

// ---------------------------------------------------------------------------
// Creation plan
// ---------------------------------------------------------------------------
WindowCreatePlan PlanWindowCreation(const WindowSettings& s, const std::optional<sdl::Rect>& firstDisplay,
                                    const std::optional<sdl::DisplayMode>& desktop, bool openGL,
                                    std::uint64_t size) {
    WindowCreatePlan p;
    // Defaults apply when no size was saved or the saved one is below 1: nine tenths of the first
    // display, so 1920x1080 gives 1728x972, or 1600x900 when no display was passed in.
    int defW = 1600, defH = 900;
    if (firstDisplay) {
        defW = int(firstDisplay->w * 0.9);
        defH = int(firstDisplay->h * 0.9);
    }
    int w = s.GetInt(wk::SizeX, defW);
    int h = s.GetInt(wk::SizeY, defH);
    if (w < 1)
        w = defW;
    if (h < 1)
        h = defH;
    p.x = s.GetInt(wk::PosX, sdl::WINDOWPOS_CENTERED);
    p.y = s.GetInt(wk::PosY, sdl::WINDOWPOS_CENTERED);
    const bool savedMaximized = s.GetBool(wk::Maximized, false);
    const bool savedFull = s.GetBool(wk::FullScreen, false);
    // The display mode wins over the full-screen flag, which counts only when no mode is stored:
    // true then means borderless (1), false windowed (0).
    const int mode = s.GetInt(wk::DisplayMode, savedFull ? 1 : 0);
    if (mode >= 0 && mode <= 2) {
        p.displayMode = std::uint8_t(mode);
        p.fullScreen = mode != 0;
        if (mode != 0)
            p.lastFullScreenMode = std::uint8_t(mode);
    } else {
        // A mode this build does not know (3 and up, or a damaged value) opens
        // as borderless full screen.
        p.displayMode = 1;
        p.fullScreen = true;
        p.lastFullScreenMode = 1;
    }

    const int fixedW = PackedWidth(size), fixedH = PackedHeight(size);
    p.sizeFixed = fixedW >= 1 && fixedH >= 1;
    bool resizable = true;
    if (!p.sizeFixed) {
        // Full screen goes before maximised: with both saved, only the full-screen flag is set,
        // though p.maximized still records the other. Mode 2 also starts as plain full screen
        // here; the constructor picks the exclusive mode once the window exists.
        if (p.fullScreen) {
            p.flags = sdl::WINDOW_FULLSCREEN;
            if (desktop) {
                w = desktop->w;
                h = desktop->h;
            }
        } else if (savedMaximized) {
            p.flags = sdl::WINDOW_MAXIMIZED;
        }
        p.maximized = savedMaximized;
    } else {
        w = fixedW;
        h = fixedH;
        p.maximized = false;
        p.fullScreen = false;
        p.displayMode = 0;
        resizable = false;
    }
    if (openGL)
        p.flags |= sdl::WINDOW_OPENGL;
    if (resizable)
        p.flags |= sdl::WINDOW_RESIZABLE;
    p.w = w;
    p.h = h;
    return p;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
SystemWindow::SystemWindow(std::string title, bool mainWindow, bool openGL, std::uint64_t size,
                           WindowSettings* settings)
    : m_title(std::move(title)), m_settings(settings ? settings : &WindowSettings::Global()) {
    std::optional<sdl::Rect> firstDisplay;
    // Only the main window sizes itself by the first display; others get the 1600x900 default when
    // nothing is saved.
    if (mainWindow) {
        const auto displays = sdl::GetDisplays();
        YQ_LOG_INFO("Number of video displays: {}", displays.size());
        for (std::size_t i = 0; i < displays.size(); ++i) {
            sdl::Rect r;
            if (!sdl::GetDisplayBounds(displays[i], &r))
                continue;
            YQ_LOG_INFO("Display {}: x={}, y={}, w={}, h={}", i, r.x, r.y, r.w, r.h);
            if (i == 0)
                firstDisplay = r;
        }
    }
    std::optional<sdl::DisplayMode> desktop;
    if (sdl::DisplayMode dm; sdl::GetDesktopDisplayMode(sdl::GetPrimaryDisplay(), &dm))
        desktop = dm;

    const WindowCreatePlan plan = PlanWindowCreation(Settings(), firstDisplay, desktop, openGL, size);
    m_sizeFixed = plan.sizeFixed;
    m_maximized = plan.maximized;
    m_fullScreen = plan.fullScreen;
    m_displayMode = plan.displayMode;
    m_lastFullScreenMode = plan.lastFullScreenMode;
    m_x = plan.x;
    m_y = plan.y;

    YQ_LOG_INFO("Creating SDL window '{}' at ({}, {}) with size ({}, {}) and flags: {}", m_title, plan.x, plan.y,
                plan.w, plan.h, plan.flags);
    m_window = sdl::CreateWindow(m_title.c_str(), plan.w, plan.h, plan.flags);
    if (!m_window) {
        YQ_LOG_ERROR("SDL_CreateWindow failed : {}", sdl::GetError());
        return;
    }
    if (mainWindow) {
        // The hook receives this object's address, so the object must stay at that address until
        // the destructor takes the hook out.
        sdl::SetNativeMessageHook(&SystemWindow::HandleDpiChangedMessage, this);
        m_messageHookInstalled = true;
    }
    // The create call takes no position, so the planned one is applied as a separate step.
    sdl::SetWindowPosition(m_window, plan.x, plan.y);
    m_windowId = sdl::GetWindowID(m_window);

    if (m_displayMode == 2) {
        const int fw = Settings().GetInt(wk::FullscreenSizeX, 0);
        const int fh = Settings().GetInt(wk::FullscreenSizeY, 0);
        const float rate = Settings().GetFloat(wk::FullscreenRefreshRate, 0.0f);
        // The size saved by SaveDisplayMode is asked for again; if none was saved, 0x0 makes
        // TrySetExclusiveMode use the window's current size.
        if (!TrySetExclusiveMode(PackSize(fw, fh), rate)) {
            YQ_LOG_WARN("Saved exclusive fullscreen mode {}x{} unavailable, staying borderless", fw, fh);
            // Only the member changes. The saved mode stays 2, so the next start tries exclusive
            // mode again, and m_lastFullScreenMode still sends ToggleFullScreen there.
            m_displayMode = 1; // already a borderless full-screen window
        }
    }

    if (m_sizeFixed) {
        m_w = plan.w;
        m_h = plan.h;
    } else {
        int sw = 0, sh = 0;
        // The system may grant another size than the planned one, so the real size is read back;
        // the plan is kept only when the query yields a zero.
        sdl::GetWindowSize(m_window, &sw, &sh);
        if (sw != 0 && sh != 0) {
            m_w = sw;
            m_h = sh;
        } else {
            m_w = plan.w;
            m_h = plan.h;
        }
        int pw = 0, ph = 0;
        if (sdl::GetWindowSizeInPixels(m_window, &pw, &ph) && pw > 0 && ph > 0 && (pw != m_w || ph != m_h))
            YQ_LOG_WARN("Window drawable is {}x{} pixels but the engine screen space is {}x{}: the frame will fill "
                        "only part of the window",
                        pw, ph, m_w, m_h);
    }
    // The baseline against which HandleContentScaleChanged measures the next change.
    m_displayScale = GetDisplayScale();
}

// The hook goes before the window, so no message can reach a window being destroyed. It is removed
// only if it still points at this object; one installed later by another window is left in place.
SystemWindow::~SystemWindow() {
    if (m_messageHookInstalled) {
        void* data = nullptr;
        if (sdl::GetNativeMessageHook(&data) == &SystemWindow::HandleDpiChangedMessage && data == this)
            sdl::SetNativeMessageHook(nullptr, nullptr);
    }
    if (m_window)
        sdl::DestroyWindow(m_window);
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------
bool SystemWindow::HandleEvent(const sdl::Event& e) {
    if (e.type == sdl::EVENT_DISPLAY_REMOVED || e.type == sdl::EVENT_WINDOW_DISPLAY_CHANGED) {
        // The exclusive mode belonged to the old display, so a match for the current size is
        // sought on the new one. Unlike the fallback in the constructor, this one goes through
        // SetVideoMode and so also saves mode 1.
        if (m_displayMode == 2 && !TrySetExclusiveMode(PackSize(m_w, m_h), 0.0)) {
            YQ_LOG_WARN("Exclusive full-screen mode is unavailable on the current display, falling back to borderless");
            SetVideoMode(std::uint8_t(1), 0, 0.0);
        }
    }
    // Display events carry no window id; everything below is this window's.
    if (e.type == sdl::EVENT_DISPLAY_REMOVED || e.window.windowID != m_windowId || m_windowId == 0)
        return false;

    switch (e.type) {
    case sdl::EVENT_WINDOW_MOVED:
        // The previous position is kept because a move can turn out to be the first half of
        // maximising; the maximised case below then needs it.
        m_prevX = m_x;
        m_prevY = m_y;
        m_x = e.window.data1;
        m_y = e.window.data2;
        // Full-screen and maximised geometry is not saved, so the settings keep the place to which
        // a normal window returns.
        if (!m_fullScreen && !m_maximized) {
            Settings().SetInt(wk::PosX, m_x);
            Settings().SetInt(wk::PosY, m_y);
        }
        return false;
    case sdl::EVENT_WINDOW_RESIZED:
        // A fixed-size window keeps its planned size in m_w and m_h whatever the system reports.
        if (m_sizeFixed)
            return false;
        m_prevW = m_w;
        m_prevH = m_h;
        m_w = e.window.data1;
        m_h = e.window.data2;
        if (!m_fullScreen && !m_maximized) {
            Settings().SetInt(wk::SizeX, m_w);
            Settings().SetInt(wk::SizeY, m_h);
        }
        return false;
    case sdl::EVENT_WINDOW_MINIMIZED:
        m_minimized = true;
        // The saved maximised flag is left alone, so a maximised window that is minimised and then
        // closed opens maximised next time.
        m_maximized = false;
        return false;
    case sdl::EVENT_WINDOW_MAXIMIZED:
        m_minimized = false;
        m_maximized = true;
        // SDL reports the move and resize to the maximised geometry first: keep
        // the geometry from before maximising.
        Settings().SetBool(wk::Maximized, true);
        // Undoes what the two earlier events stored. A window at (100, 50) with 1200x800 that is
        // maximised first saves (0, 0) and 1920x1080, as m_maximized was still false then; these
        // lines put 100, 50, 1200 and 800 back.
        Settings().SetInt(wk::SizeX, m_prevW);
        Settings().SetInt(wk::SizeY, m_prevH);
        Settings().SetInt(wk::PosX, m_prevX);
        Settings().SetInt(wk::PosY, m_prevY);
        return false;
    case sdl::EVENT_WINDOW_RESTORED:
        m_minimized = m_maximized = false;
        Settings().SetBool(wk::Maximized, false);
        return false;
    case sdl::EVENT_WINDOW_DISPLAY_SCALE_CHANGED: HandleContentScaleChanged(); return false;
    case sdl::EVENT_WINDOW_CLOSE_REQUESTED: return true;
    case sdl::EVENT_KEY_DOWN:
        if (e.key.key == sdl::KEY_AC_BACK) {
            // This call only logs on this platform; the wish to close travels in the return value.
            system::Quit();
            return true;
        }
        return false;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Scale handling
// ---------------------------------------------------------------------------
void SystemWindow::HandleContentScaleChanged() {
    const float next = GetDisplayScale();
    const float prev = m_displayScale;
    // Stored before any early return, so a change that arrives while the window is maximised or
    // full screen is not applied later on top of the next one.
    m_displayScale = next;
    if (m_sizeFixed || m_fullScreen || m_maximized || m_minimized)
        return;
    // The negated comparisons also reject NaN, and prev is a divisor below.
    if (!(next > 0.0f) || !(prev > 0.0f) || next == prev)
        return;
    // Scaled by the ratio and rounded to nearest: 1200x800 going from scale 1.0 to 1.5 becomes
    // 1800x1200. m_w and m_h are not set here; they follow with the resize event.
    const int nw = int(float(m_w) * next / prev + 0.5f);
    const int nh = int(float(m_h) * next / prev + 0.5f);
    if (nw <= 0 || nh <= 0 || (nw == m_w && nh == m_h))
        return;
    YQ_LOG_INFO("Display content scale {} -> {}: resizing window {}x{} -> {}x{} to keep its physical size", prev,
                next, m_w, m_h, nw, nh);
    sdl::SetWindowSize(m_window, nw, nh);
    KeepOnDisplay();
}

// Applies the rectangle that the message suggests for the new DPI. False is returned only after
// that was done; every other path returns true and leaves the window alone. userdata is the object
// given when the hook was installed.
bool SystemWindow::HandleDpiChangedMessage(void* userdata, sdl::NativeMessage* msg) {
    auto* self = static_cast<SystemWindow*>(userdata);
    if (!self || !msg || msg->message != sdl::NATIVE_MSG_DPICHANGED || !msg->window || !msg->suggested ||
        !self->m_window)
        return true;
    sdl::WindowProperties props;
    if (!sdl::GetWindowProperties(self->m_window, &props)) {
        YQ_LOG_ERROR("SDL_GetWindowProperties failed : {}", sdl::GetError());
        return true;
    }
    // The hook also sees messages for other windows, which must not move this one.
    if (msg->window != props.nativeWindow)
        return true;
    // The live flags are asked because m_maximized and m_minimized change only once their events
    // have been handled.
    const std::uint64_t flags = sdl::GetWindowFlags(self->m_window);
    if (self->m_sizeFixed || self->m_fullScreen || (flags & sdl::WINDOW_MAXIMIZED) || (flags & sdl::WINDOW_MINIMIZED))
        return true;
    const sdl::Rect& r = *msg->suggested;
    sdl::SetWindowPosition(self->m_window, r.x, r.y);
    sdl::SetWindowSize(self->m_window, r.w, r.h);
    // 96 DPI is scale 1, so 144 gives 1.5. With the scale stored here, a later scale event that
    // reads the same value finds nothing changed and does not resize a second time.
    self->m_displayScale = float(msg->newDpiX) / 96.0f;
    return false;
}

// Both outputs are cleared first, so after a failure the caller holds null rather than old values.
bool SystemWindow::GetNativeWindowParams(void** window, void** instance) {
    *window = nullptr;
    *instance = nullptr;
    sdl::WindowProperties props;
    if (!sdl::GetWindowProperties(m_window, &props)) {
        YQ_LOG_ERROR("SDL_GetWindowProperties failed : {}", sdl::GetError());
        return false;
    }
    *window = props.nativeWindow;
    *instance = props.nativeInstance;
    return true;
}

void SystemWindow::SetTitle(const std::string& title) {
    if (!m_window)
        return;
    // An empty title brings back the one given at construction; m_title itself is not changed
    // here.
    const std::string& text = title.empty() ? m_title : title;
    if (!sdl::SetWindowTitle(m_window, text.c_str()))
        YQ_LOG_WARN("SDL_SetWindowTitle failed : {}", sdl::GetError());
}

float SystemWindow::GetDisplayScale() const {
    if (!m_window)
        return 1.0f;
    // No per-window DPI query on this platform: the display's content scale is
    // SDL's window scale without the pixel density.
    const float scale = sdl::GetWindowDisplayScale(m_window);
    const float density = sdl::GetWindowPixelDensity(m_window);
    // Zero, negative and NaN answers all count as scale 1, which also keeps the division below
    // from dividing by zero. A window scale of 3 at pixel density 2 gives 1.5.
    if (!(scale > 0.0f) || !(density > 0.0f))
        return 1.0f;
    return scale / density;
}

// ---------------------------------------------------------------------------
// Video modes
// ---------------------------------------------------------------------------
bool SystemWindow::SetVideoMode(DisplayMode mode, std::uint64_t size, double refreshRate) {
    return SetVideoMode(std::uint8_t(mode), size, refreshRate);
}

// Switches between windowed (0), borderless (1) and exclusive (2). Members and settings take the
// new mode only after the system accepted it. A size of 0 means that none is asked for: windowed
// mode then keeps the size and maximised state, and exclusive mode matches the current size.
bool SystemWindow::SetVideoMode(std::uint8_t mode, std::uint64_t size, double refreshRate) {
    if (!m_window || m_sizeFixed)
        return false;
    const int w = PackedWidth(size), h = PackedHeight(size);
    bool ok = false;
    if (mode == 0) {
        ok = sdl::SetWindowFullscreen(m_window, false);
        sdl::SetWindowBordered(m_window, true);
        // Window changes may be carried out asynchronously; waiting here makes the restore and
        // resize below act on a window that has already left full screen.
        sdl::SyncWindow(m_window);
        if (ok && w > 0 && h > 0) {
            // A maximised window does not simply take a new size, so it is restored first and the
            // saved flag is cleared with it.
            sdl::RestoreWindow(m_window);
            sdl::SyncWindow(m_window);
            m_maximized = false;
            Settings().SetBool(wk::Maximized, false);
            sdl::SetWindowSize(m_window, w, h);
        }
        // Must come before KeepOnDisplay, which does nothing while m_fullScreen is set.
        m_fullScreen = false;
        KeepOnDisplay();
    } else if (mode == 1) {
        // A null mode means borderless and also drops an exclusive mode set earlier; without it
        // the window would go back to that one.
        ok = sdl::SetWindowFullscreenMode(m_window, nullptr) && sdl::SetWindowFullscreen(m_window, true);
        m_minimized = false;
    } else if (mode == 2) {
        // The mode is chosen first so that the window enters full screen directly in it.
        ok = TrySetExclusiveMode(size, refreshRate) && sdl::SetWindowFullscreen(m_window, true);
        m_minimized = false;
    } else {
        // A mode this build does not drive: recorded and saved only (a later
        // start reads it as borderless).
        ok = true;
    }
    if (ok) {
        m_displayMode = mode;
        m_fullScreen = mode != 0;
        if (mode != 0)
            m_lastFullScreenMode = mode;
        // Called after the members are set, because it saves what they hold.
        SaveDisplayMode();
        return true;
    }
    YQ_LOG_WARN("SetVideoMode(mode {}, {}x{}) failed : {}", mode, w, h, sdl::GetError());
    // The windowed branch may already have cleared the flag; it is worked out again from the mode
    // still in force.
    m_fullScreen = m_displayMode != 0;
    return false;
}

// Goes back to the full-screen kind used last, so a user of exclusive mode returns to exclusive.
// The size passed is 0, so the match is made against the current window size, not the saved
// full-screen size.
bool SystemWindow::ToggleFullScreen() {
    if (m_displayMode != 0)
        return SetVideoMode(std::uint8_t(0), 0, 0.0);
    return SetVideoMode(m_lastFullScreenMode, 0, 0.0);
}

// Picks the closest mode on the window's display and assigns it, but does not enter full screen;
// the caller does that or is there already. If either part of the size is missing, both are taken
// from the window. When no mode matches, the window is unchanged.
bool SystemWindow::TrySetExclusiveMode(std::uint64_t size, double refreshRate) {
    if (!m_window)
        return false;
    int w = PackedWidth(size), h = PackedHeight(size);
    if (w <= 0 || h <= 0)
        sdl::GetWindowSize(m_window, &w, &h);
    sdl::DisplayMode mode;
    if (!sdl::GetClosestFullscreenDisplayMode(sdl::GetDisplayForWindow(m_window), w, h, float(refreshRate), false,
                                              &mode))
        return false;
    return sdl::SetWindowFullscreenMode(m_window, &mode);
}

// Shrinks first and moves second: once the width fits, the shift from the right edge cannot push
// the left edge out. On a usable area of 1920x1040 at (0, 0), a window at (1500, 10) with 800x600
// becomes (1120, 40) with 800x570.
sdl::Rect KeepRectOnDisplay(sdl::Rect r, const sdl::Rect& usable) {
    r.w = std::min(r.w, usable.w);
    r.h = std::min(r.h, usable.h);
    // Keep the title bar reachable.
    constexpr int kMinTop = 40;
    if (r.y < kMinTop) {
        // The height shrinks by as much as the top moves down, so the bottom edge stays where it
        // was.
        r.h -= kMinTop - r.y;
        r.y = kMinTop;
    }
    r.x = std::max(r.x, usable.x);
    r.y = std::max(r.y, usable.y);
    if (r.x + r.w > usable.x + usable.w)
        r.x = usable.x + usable.w - r.w;
    if (r.y + r.h > usable.y + usable.h)
        r.y = usable.y + usable.h - r.h;
    return r;
}

// Pulls a normal window back into the part of its display not taken by panels. Run after the
// changes of scale and mode that may leave it hanging over an edge.
void SystemWindow::KeepOnDisplay() {
    if (!m_window || m_fullScreen || m_maximized)
        return;
    sdl::Rect usable;
    if (!sdl::GetDisplayUsableBounds(sdl::GetDisplayForWindow(m_window), &usable))
        return;
    sdl::Rect cur;
    // Position and size are read from the system, since m_x to m_h lag until the events of the
    // change just made arrive.
    sdl::GetWindowPosition(m_window, &cur.x, &cur.y);
    sdl::GetWindowSize(m_window, &cur.w, &cur.h);
    sdl::Rect next = KeepRectOnDisplay(cur, usable);
    if (next.w != cur.w || next.h != cur.h) {
        // A window far above the top can come out with a height of zero or less, hence the floor
        // of 1.
        sdl::SetWindowSize(m_window, std::max(next.w, 1), std::max(next.h, 1));
        // The window system may refuse part of the size: place what we got.
        sdl::GetWindowSize(m_window, &next.w, &next.h);
        // The position was worked out for the wished size; a window that stayed larger needs it
        // worked out again.
        next = KeepRectOnDisplay(sdl::Rect{next.x, next.y, next.w, next.h}, usable);
    }
    if (next.x != cur.x || next.y != cur.y)
        sdl::SetWindowPosition(m_window, next.x, next.y);
}

void SystemWindow::SaveDisplayMode() {
    Settings().SetInt(wk::DisplayMode, m_displayMode);
    Settings().SetBool(wk::FullScreen, m_fullScreen);
    sdl::DisplayMode mode;
    // The full-screen size and rate are written only for exclusive mode, so time spent windowed or
    // borderless does not erase the last exclusive choice.
    if (m_displayMode == 2 && sdl::GetWindowFullscreenMode(m_window, &mode)) {
        Settings().SetInt(wk::FullscreenSizeX, mode.w);
        Settings().SetInt(wk::FullscreenSizeY, mode.h);
        Settings().SetFloat(wk::FullscreenRefreshRate, mode.refresh_rate);
    }
}

VideoMode SystemWindow::GetCurrentVideoMode() const {
    VideoMode v;
    v.width = m_w;
    v.height = m_h;
    if (!m_window)
        return v;
    int w = 0, h = 0;
    // The live size replaces the members when it can be read; without a window the last known size
    // is returned and the refresh rate keeps its default.
    if (sdl::GetWindowSize(m_window, &w, &h) && w > 0 && h > 0) {
        v.width = w;
        v.height = h;
    }
    sdl::DisplayMode mode;
    // This succeeds only when an exclusive mode is set; otherwise the window runs at the desktop's
    // rate on its display.
    if (sdl::GetWindowFullscreenMode(m_window, &mode))
        v.refreshRate = mode.refresh_rate;
    else if (sdl::GetDesktopDisplayMode(sdl::GetDisplayForWindow(m_window), &mode))
        v.refreshRate = mode.refresh_rate;
    return v;
}

// Folds modes that differ only in rate into one entry for each size, largest width first, then
// height. 1280x720 at 60 and 1920x1080 at 60, 144 and 60 again give 1920x1080 with rates 144 and
// 60, then 1280x720 with 60. Modes without a positive size are dropped.
std::vector<VideoMode> GroupVideoModes(const std::vector<sdl::DisplayMode>& modes) {
    std::vector<VideoMode> out;
    for (const auto& m : modes) {
        if (m.w <= 0 || m.h <= 0)
            continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const VideoMode& v) { return v.width == m.w && v.height == m.h; });
        if (it == out.end()) {
            out.push_back(VideoMode{m.w, m.h, m.refresh_rate, {m.refresh_rate}});
            continue;
        }
        if (m.refresh_rate > it->refreshRate)
            it->refreshRate = m.refresh_rate;
        // Rates are compared exactly, so 59.94 and 60 stay two entries.
        if (std::find(it->refreshRates.begin(), it->refreshRates.end(), m.refresh_rate) == it->refreshRates.end())
            it->refreshRates.push_back(m.refresh_rate);
    }
    for (auto& v : out)
        std::sort(v.refreshRates.begin(), v.refreshRates.end(), std::greater<>());
    std::sort(out.begin(), out.end(), [](const VideoMode& a, const VideoMode& b) {
        if (a.width != b.width)
            return a.width > b.width;
        if (a.height != b.height)
            return a.height > b.height;
        return a.refreshRate > b.refreshRate;
    });
    return out;
}

std::vector<VideoMode> SystemWindow::GetVideoModes() const {
    if (!m_window)
        return {};
    // Lists the modes of the display the window is on now, so the result can change after it is
    // moved to another.
    return GroupVideoModes(sdl::GetFullscreenDisplayModes(sdl::GetDisplayForWindow(m_window)));
}

} // namespace yq
