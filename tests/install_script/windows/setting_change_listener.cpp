// velmora-test-setting-change-listener.exe: a hidden top-level window that hears what every
// top-level window hears, so that a test can count the environment-change broadcasts a run
// sends, without standing in for the broadcast itself.
//
//   velmora-test-setting-change-listener.exe RECORD
//
// Once its window exists it writes "ready" as one line to standard output. Each
// WM_SETTINGCHANGE it receives appends one line to RECORD: its lParam as text (UTF-8), or
// "(none)" when it carries none. It ends when its standard input ends.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/program_arguments.h"
#include "platform/utf8_path.h"

namespace {

std::wstring g_record;

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETTINGCHANGE) {
    const auto* area = reinterpret_cast<const wchar_t*>(lparam);
    const std::string line = (area != nullptr ? utf8(area) : std::string("(none)")) + "\n";
    if (std::FILE* record = _wfopen(g_record.c_str(), L"ab")) {
      std::fwrite(line.data(), 1, line.size(), record);
      std::fclose(record);
    }
    return 0;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = platform::program_arguments(argc, argv);
  if (arguments.size() != 2) {
    std::fputs("usage: velmora-test-setting-change-listener.exe RECORD\n", stderr);
    return 2;
  }
  g_record = platform::path_from_utf8(arguments[1]).wstring();

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VelmoraTestSettingChangeListener";
  if (RegisterClassW(&window_class) == 0)
    return 1;
  // A broadcast reaches top-level windows, hidden ones too, but no message-only window.
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, window_class.hInstance, nullptr);
  if (window == nullptr)
    return 1;

  std::thread until_input_ends([window] {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  until_input_ends.join();
  return 0;
}
