#pragma once
// yq::system: the operating-system services the rest of the program asks for by name.
//
// Index:
//   clipboard and URLs (owner thread) .. CopyTextToClipboard, CopyTextFromClipboard,
//                                        WithClipboardText, OpenURLInDefaultBrowser
//   pointer (owner thread) ............. GetPointerInWindow
//   shell and folders .................. ShellOpen, OpenFolder
//   processes .......................... LaunchProcess, RunProcessAndWait, SplitCommandLine
//   checks and figures ................. GetDragDropBlockedReason, IsDebuggerAttached,
//                                        GetWorkingSetMB, GetTotalMemoryMB, GetSystemId
//   the heap ........................... KeepFreedHeapMemory
//   not on this platform ............... Quit, Restart, ShowImagePickerDialog
//   code editors ....................... OpenInCodeEditor and friends (CodeEditors.cpp)
//
// Services that touch the window system (clipboard, URL opening, image picker) run on
// the platform owner thread through system::RunOnOwner; their owner halves end in
// OnOwner and the caller blocks until they have run.
//
// Programs are always started from an argument vector with posix_spawn: no text that
// holds a name (folder, script path, editor argument, URL) is ever given to a shell.
// The command-line text forms split their text into arguments with SplitCommandLine
// and start the first word directly.

#include "Core/File/FilePath.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yq::system {

// --- clipboard and URLs -------------------------------------------------------------
void CopyTextToClipboard(const std::string& text);
void CopyTextToClipboardOnOwner(const std::string& text);
// Empty when the clipboard is empty or the owner thread did not run the read.
std::string CopyTextFromClipboard();
void WithClipboardText(std::function<void(const std::string&)> fn);
void OpenURLInDefaultBrowser(const std::string& url);
// Hands the URL to the desktop's opener (xdg-open); true when the opener started.
bool OpenURLOnOwner(const std::string& url);

// --- pointer ------------------------------------------------------------------------
// The pointer relative to a window: the window with that id, else the one with the
// mouse focus; the desktop pointer minus the window's position. False (x, y untouched)
// without such a window or when the owner thread did not run the query. For drops,
// whose events carry no position on this platform.
bool GetPointerInWindow(std::uint32_t windowId, float& x, float& y);
bool GetPointerInWindowOnOwner(std::uint32_t windowId, float& x, float& y);

// --- shell and folders --------------------------------------------------------------
// With empty parameters the target (file or URL) goes to the desktop's opener;
// otherwise the target is a program started with the parameters as its arguments.
// True when a process was started.
bool ShellOpen(const std::string& target, const std::string& parameters);
// Shows an existing folder in the file manager. False (nothing started) when the path
// is missing or not a folder, or when the file manager could not be started.
bool OpenFolder(const FilePath& folder);

// --- processes ----------------------------------------------------------------------
// Starts a program without waiting for it (it is reaped in the background). With
// newConsole it runs in a new terminal window when the desktop has one
// (x-terminal-emulator); otherwise it gets no terminal: its standard streams go to
// /dev/null and it runs in a session of its own. Logs "LaunchProcess: {}" or
// "LaunchProcess failed: {} (error={})".
bool LaunchProcess(const std::vector<std::string>& args, bool newConsole);
// The command-line text form: split with SplitCommandLine, never given to a shell.
bool LaunchProcess(const std::string& commandLine, bool newConsole);
// As LaunchProcess without a console, the program starting in `workingFolder` (an
// existing folder; the start fails otherwise).
bool LaunchProcessIn(const std::vector<std::string>& args, const std::string& workingFolder);
// Full path of an executable file `name` in one of the folders of PATH (an empty entry
// is the current folder), or empty.
std::string FindInPath(const std::string& name);
// Starts a program without a terminal of its own and waits for it without limit.
// Returns its exit code; -1 when it could not be started; 128 + the signal number when
// a signal ended it; 1 when its status cannot be read.
std::int32_t RunProcessAndWait(const std::vector<std::string>& args);
std::int32_t RunProcessAndWait(const std::string& commandLine);

// Splits a command-line text into arguments the way a POSIX shell splits words, with
// no expansion of any kind: white space separates; '...' is literal; "..." groups,
// with \" and \\ as escapes inside; a backslash outside quotes takes the next
// character literally. An unterminated quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(std::string_view text);

// --- checks and figures -------------------------------------------------------------
// Empty when drag and drop from the desktop can reach this process, else an
// explanation for the user.
std::string GetDragDropBlockedReason();
// The user id owning a process ("" when it cannot be read).
std::string GetProcessUserSid(int pid);
bool IsDebuggerAttached();
// Resident set size in whole MiB; 0 when it cannot be read.
std::uint64_t GetWorkingSetMB();
// Physical memory in MiB.
std::int32_t GetTotalMemoryMB();
// The System enum value of the running platform: 2, Linux.
std::uint16_t GetSystemId();

// --- the heap -----------------------------------------------------------------------
// How much freed memory the allocator keeps for the process (glibc's thresholds).
struct HeapThresholds {
    // Free memory at the top of a heap past which it goes back to the system.
    std::size_t trim = std::size_t(256) << 20;
    // Extra memory asked for whenever a heap grows, and left when one is trimmed.
    std::size_t topPad = std::size_t(64) << 20;
    // Blocks from this size on get maps of their own (unmapped when freed).
    std::size_t mmap = std::size_t(32) << 20;
};
// Called once at the start of a program (its main, the benchmarks' main), before other
// threads: the allocator keeps what the program frees for its next allocations instead
// of giving it back after every large free and faulting it in again at once (a window
// of 50,000 widgets torn down and built again spent 45 % of its time so). Memory the
// program used once stays resident up to `trim` bytes a heap; the resident figures
// (GetWorkingSetMB) count it. True when the allocator took the settings (false without
// glibc's allocator, or under a replacement that ignores them).
bool KeepFreedHeapMemory(const HeapThresholds& thresholds = {});

// --- not on this platform -----------------------------------------------------------
void Quit();
void Restart();
bool ShowImagePickerDialog();
void ShowImagePickerDialogOnOwner(bool& result);

// --- code editors (CodeEditors.cpp) -------------------------------------------------
// Opens a script at a line in the editor chosen by the setting "UI/LuaIDE": "VS" Visual
// Studio, "Cursor" Cursor, anything else VS Code. False when the path is not an existing
// regular file or the editor was not found.
bool OpenInCodeEditor(const FilePath& path, std::int32_t line);
bool OpenInVSCode(const FilePath& path, std::int32_t line);
bool OpenInCursor(const FilePath& path, std::int32_t line);
// Visual Studio and its automation are not available on this platform: false.
bool OpenInVisualStudio(const FilePath& path, std::int32_t line);
bool OpenInRunningVisualStudio(const std::string& path, std::int32_t line);
// Executables, searched once per process on first use; empty when not found.
std::string FindVSCodeExe();
std::string FindCursorExe();
std::string FindVisualStudioExe();

} // namespace yq::system
