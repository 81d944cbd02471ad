#pragma once
// SystemWindow: the program's main window. Creates the window from the saved
// settings, keeps those settings up to date as the user moves, resizes,
// maximises and restores it, switches between windowed (0), borderless full
// screen (1) and exclusive full screen (2, DisplayMode::Fullscreen), keeps its physical size when the
// display's scale changes, and reports native handles and video modes.
//
// Everything runs on the window owner thread; other threads go through
// system::RunOnOwner.
//
// Settings ("Windows/Main Window/..." keys) are read and written through a
// WindowSettings store: the process-wide configuration map in the program,
// a memory store in tests.

#include "Core/CoreEnums.h"
#include "Core/System/SDLPlatform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace yq {

// Width in the low half, height in the high half (both signed 32-bit).
constexpr std::uint64_t PackSize(int w, int h) {
    return std::uint64_t(std::uint32_t(w)) | (std::uint64_t(std::uint32_t(h)) << 32);
}
constexpr int PackedWidth(std::uint64_t size) { return int(std::int32_t(std::uint32_t(size & 0xFFFFFFFFu))); }
constexpr int PackedHeight(std::uint64_t size) { return int(std::int32_t(std::uint32_t(size >> 32))); }

struct VideoMode {
    int width = 0;
    int height = 0;
    float refreshRate = 0.0f;         // for a list entry: the highest of its rates
    std::vector<float> refreshRates;  // highest first; empty for the current mode
};

// Typed settings of the window. Integer reads accept any stored integer type and
// answer the default for other types; floats accept float or double.
class WindowSettings {
public:
    virtual ~WindowSettings() = default;
    virtual int GetInt(std::string_view key, int def) const = 0;
    virtual bool GetBool(std::string_view key, bool def) const = 0;
    virtual float GetFloat(std::string_view key, float def) const = 0;
    virtual void SetInt(std::string_view key, int value) = 0;
    virtual void SetBool(std::string_view key, bool value) = 0;
    virtual void SetFloat(std::string_view key, float value) = 0;

    // The store the program's window uses unless it is given another one.
    static WindowSettings& Global();
    // Replaces the process-wide store (start-up installs the configuration map's);
    // null restores the built-in memory store.
    static void SetGlobal(std::shared_ptr<WindowSettings> store);
};

// Settings kept in memory; values keep their stored kind so that reads of the
// wrong kind answer the default, as with the configuration map.
class MemoryWindowSettings : public WindowSettings {
public:
    using Value = std::variant<std::int64_t, bool, float, double, std::string>;

    int GetInt(std::string_view key, int def) const override;
    bool GetBool(std::string_view key, bool def) const override;
    float GetFloat(std::string_view key, float def) const override;
    void SetInt(std::string_view key, int value) override;
    void SetBool(std::string_view key, bool value) override;
    void SetFloat(std::string_view key, float value) override;

    void SetRaw(std::string_view key, Value value);
    bool Has(std::string_view key) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Value, std::less<>> m_values;
};

namespace windowkeys {
inline constexpr const char* SizeX = "Windows/Main Window/SizeX";
inline constexpr const char* SizeY = "Windows/Main Window/SizeY";
inline constexpr const char* PosX = "Windows/Main Window/PosX";
inline constexpr const char* PosY = "Windows/Main Window/PosY";
inline constexpr const char* Maximized = "Windows/Main Window/Maximized";
inline constexpr const char* FullScreen = "Windows/Main Window/FullScreen";
inline constexpr const char* DisplayMode = "Windows/Main Window/DisplayMode";
inline constexpr const char* FullscreenSizeX = "Windows/Main Window/FullscreenSizeX";
inline constexpr const char* FullscreenSizeY = "Windows/Main Window/FullscreenSizeY";
inline constexpr const char* FullscreenRefreshRate = "Windows/Main Window/FullscreenRefreshRate";
} // namespace windowkeys

// What the constructor asks SDL for, worked out from settings and displays.
struct WindowCreatePlan {
    int x = sdl::WINDOWPOS_CENTERED, y = sdl::WINDOWPOS_CENTERED;
    int w = 1600, h = 900;
    std::uint64_t flags = 0;
    bool sizeFixed = false;
    bool maximized = false;
    bool fullScreen = false;
    std::uint8_t displayMode = 0;
    std::uint8_t lastFullScreenMode = 1;
};

// `firstDisplay`: bounds of the first display when there is one (main window
// only); `desktop`: the primary display's desktop mode when SDL gives one.
WindowCreatePlan PlanWindowCreation(const WindowSettings& settings, const std::optional<sdl::Rect>& firstDisplay,
                                    const std::optional<sdl::DisplayMode>& desktop, bool openGL, std::uint64_t size);

// Where KeepOnDisplay puts a window: within the usable area, top edge not above
// y = 40.
sdl::Rect KeepRectOnDisplay(sdl::Rect window, const sdl::Rect& usable);

// Groups full-screen modes by resolution (see GetVideoModes).
std::vector<VideoMode> GroupVideoModes(const std::vector<sdl::DisplayMode>& modes);

class SystemWindow {
public:
    SystemWindow(std::string title, bool mainWindow, bool openGL, std::uint64_t size,
                 WindowSettings* settings = nullptr);
    virtual ~SystemWindow();
    SystemWindow(const SystemWindow&) = delete;
    SystemWindow& operator=(const SystemWindow&) = delete;

    // True when the event asks the application to close.
    bool HandleEvent(const sdl::Event& e);
    void HandleContentScaleChanged();
    // Native message hook: false when the message was handled here.
    static bool HandleDpiChangedMessage(void* userdata, sdl::NativeMessage* msg);
    bool GetNativeWindowParams(void** window, void** instance);
    void SetTitle(const std::string& title);
    bool SetVideoMode(DisplayMode mode, std::uint64_t size, double refreshRate);
    bool SetVideoMode(std::uint8_t mode, std::uint64_t size, double refreshRate);
    bool ToggleFullScreen();
    bool TrySetExclusiveMode(std::uint64_t size, double refreshRate);
    void KeepOnDisplay();
    void SaveDisplayMode();
    float GetDisplayScale() const;
    VideoMode GetCurrentVideoMode() const;
    std::vector<VideoMode> GetVideoModes() const;

    sdl::Window* GetSDLWindow() const { return m_window; }
    std::uint32_t GetWindowId() const { return m_windowId; }
    const std::string& GetTitle() const { return m_title; }
    int GetWidth() const { return m_w; }
    int GetHeight() const { return m_h; }
    int GetPosX() const { return m_x; }
    bool IsMinimized() const { return m_minimized; }
    bool IsMaximized() const { return m_maximized; }
    bool IsFullScreen() const { return m_fullScreen; }
    bool IsSizeFixed() const { return m_sizeFixed; }
    float GetStoredDisplayScale() const { return m_displayScale; }
    std::uint8_t GetDisplayMode() const { return m_displayMode; }
    std::uint8_t GetLastFullScreenMode() const { return m_lastFullScreenMode; }
    bool HasMessageHook() const { return m_messageHookInstalled; }

private:
    WindowSettings& Settings() const { return *m_settings; }

    sdl::Window* m_window = nullptr;
    std::uint32_t m_windowId = 0;
    std::string m_title;
    int m_x = -1, m_y = -1;
    int m_w = -1, m_h = -1;
    int m_prevX = -1, m_prevY = -1;
    int m_prevW = -1, m_prevH = -1;
    bool m_minimized = false, m_maximized = false, m_fullScreen = false, m_sizeFixed = false;
    float m_displayScale = 1.0f;
    bool m_messageHookInstalled = false;
    std::uint8_t m_displayMode = 0;
    std::uint8_t m_lastFullScreenMode = 1;
    WindowSettings* m_settings;
};

} // namespace yq
