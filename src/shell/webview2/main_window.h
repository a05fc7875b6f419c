// The one top-level window "main": a fixed client area in logical pixels scaled by the
// window's DPI, a system frame with a title, minimize and close but no sizing border or
// maximize, the application icon, placed by the system. The window reports what the web view
// must follow (size, moves, close) through `MainWindowEvents`, and runs queued work on its own
// thread when asked (ui_queue.h).
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>

#include "src/app/startup.h"

namespace velmora::webview2 {

inline constexpr DWORD kMainWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
inline constexpr DWORD kMainWindowExtendedStyle = 0;
// The message that asks the window's thread to run its queued work.
inline constexpr UINT kRunQueuedWorkMessage = WM_APP + 1;
// The icon's resource id in the program.
inline constexpr int kApplicationIconId = 1;

// The outer size of a window with the main window's styles whose client area is `logical`
// pixels at 96 DPI, at `dpi`.
SIZE main_window_outer_size(SIZE logical, UINT dpi);

struct MainWindowEvents {
  std::function<void(RECT client)> resized;
  std::function<void()> moved;
  std::function<void()> run_queued_work;
  // The window is going away (closed by the user or destroyed by the program).
  std::function<void()> destroyed;
};

// A new window, not yet shown. `events` must outlive it.
std::expected<HWND, std::string> create_main_window(const WindowSettings& settings,
                                                    MainWindowEvents* events);

// Shows the window and brings it to the front, as the settings say.
void present_main_window(HWND window, const WindowSettings& settings);

}  // namespace velmora::webview2
