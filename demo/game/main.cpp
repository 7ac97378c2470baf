// Morvane (demo): a stand-in for the game client. It shows what the patcher
// installed beside it (the text of data\welcome.txt, the count and size of the
// files under data\), notes its command line in played.txt so a test can see
// that it ran, and with --seconds=N (or MORVANE_DEMO_SECONDS=N) closes itself
// after N seconds.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

constexpr char kWindowClass[] = "MorvaneDemoGame";
constexpr char kTitle[] = "Morvane (demo)";
constexpr UINT_PTR kCloseTimer = 1;
constexpr size_t kMaxWelcome = 4096;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The folder of this program with its trailing backslash.
std::string ProgramDir() {
  char path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string dir(path, length);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// N of a text "N" that is a positive number of seconds up to a day, else 0.
UINT ParseSeconds(const char* text) {
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && seconds > 0 && seconds <= 86400 ? static_cast<UINT>(seconds) : 0;
}

// The seconds of --seconds=N, else of the environment's MORVANE_DEMO_SECONDS
// (the launcher starts the game with the arguments of the signed release
// only, so the demo and the tests choose the time there); 0 (stay until
// closed) when neither is a positive number.
UINT SecondsToStay() {
  for (int i = 1; i < __argc; ++i) {
    if (std::strncmp(__argv[i], "--seconds=", 10) == 0) return ParseSeconds(__argv[i] + 10);
  }
  const char* environment = std::getenv("MORVANE_DEMO_SECONDS");
  return environment ? ParseSeconds(environment) : 0;
}

bool WritePlayed(const std::string& dir) {
  UniqueFile file(std::fopen((dir + "played.txt").c_str(), "wb"));
  if (!file) return false;
  std::fprintf(file.get(), "%s\r\n", ::GetCommandLineA());
  return std::fclose(file.release()) == 0;
}

std::string ReadWelcome(const std::string& dir) {
  UniqueFile file(std::fopen((dir + "data\\welcome.txt").c_str(), "rb"));
  if (!file) return "data\\welcome.txt is missing: the patcher has not installed the game.";
  std::string text(kMaxWelcome, '\0');
  text.resize(std::fread(&text[0], 1, text.size(), file.get()));
  return text;
}

// "N files, M bytes in data\" over the whole tree.
std::string DataSummary(const std::string& dir) {
  std::error_code error;
  unsigned long long files = 0;
  unsigned long long bytes = 0;
  std::filesystem::recursive_directory_iterator it(std::filesystem::path(dir) / "data", error);
  for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    ++files;
    const auto size = it->file_size(error);
    if (!error) bytes += size;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%llu files, %llu bytes in data\\", files, bytes);
  return text;
}

struct GameState {
  std::string welcome;
  std::string summary;
  UINT seconds = 0;
};

GameState g_state;

void Paint(HWND window) {
  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(window, &paint);
  // A stock font is shared by the system and never deleted.
  const HGDIOBJ oldFont = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
  ::SetBkMode(dc, TRANSPARENT);
  RECT client;
  ::GetClientRect(window, &client);
  RECT box = {16, 16, client.right - 16, client.bottom - 48};
  ::DrawTextA(dc, g_state.welcome.c_str(), static_cast<int>(g_state.welcome.size()), &box,
              DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
  std::string footer = g_state.summary;
  if (g_state.seconds > 0) footer += "; closes after " + std::to_string(g_state.seconds) + " s";
  RECT line = {16, client.bottom - 36, client.right - 16, client.bottom - 12};
  ::DrawTextA(dc, footer.c_str(), static_cast<int>(footer.size()), &line, DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, oldFont);
  ::EndPaint(window, &paint);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_TIMER:
      if (wParam == kCloseTimer) ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::KillTimer(window, kCloseTimer);
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  const std::string dir = ProgramDir();
  if (dir.empty() || !WritePlayed(dir)) return 1;
  g_state.welcome = ReadWelcome(dir);
  g_state.summary = DataSummary(dir);
  g_state.seconds = SecondsToStay();

  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kWindowClass;
  if (!::RegisterClassExA(&windowClass)) return 1;

  // The window ends the message loop when it is destroyed (closed by the
  // player or by the timer); nothing else owns it.
  const HWND window = ::CreateWindowExA(0, kWindowClass, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                        520, 240, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  if (g_state.seconds > 0 && !::SetTimer(window, kCloseTimer, g_state.seconds * 1000, nullptr)) {
    ::DestroyWindow(window);
    return 1;
  }
  ::ShowWindow(window, show);
  ::UpdateWindow(window);

  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return 0;
}
