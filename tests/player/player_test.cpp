// player.dll as the kit uses it: loaded with LoadLibrary, its class
// registered, real control windows (layered top-level and child) driven by
// the FPCM_ messages, movies from files and from a loopback HTTP server.
#include "loopback_http_server.h"  // winsock2.h before windows.h

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flashkit/player_protocol.h"
#include "machine_proxy.h"
#include "win_test_support.h"
#include "winlib/handle.h"

namespace {

using testing_support::HttpReply;
using testing_support::LoopbackHttpServer;
using testing_support::MachineProxy;
using testing_support::PumpUntil;
using testing_support::TempDir;
using testing_support::WriteFileText;

// GetProcAddress's FARPROC as the export's own type.
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  // The detour through void* keeps compilers from warning about a cast between unrelated function
  // types. A missing export comes through as null, which the callers have to check before they
  // call it.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// One notification as the listener saw it, with the texts copied into strings, so that a test can
// look at it long after the listener has returned.
struct Event {
  UINT code;
  std::string text1;
  std::string text2;
  // Tells a null second text from an empty one, since text2 is "" in both cases: fscommand without
  // an argument sends an empty text, trace sends none.
  bool hasText2;
  HWND from;
  UINT_PTR id;
};

// The listener of each control made by the fixture appends here, and the fixture reaches it as
// events_. Being global, it outlives the fixture objects and their windows, so the address handed
// to a control stays valid; TearDown empties it between tests.
std::vector<Event> g_events;

// The command "SLOW_HOST" keeps the listener busy for the milliseconds in its
// argument, as a long file command of the launcher does.
void WINAPI Listener(HWND, LPARAM context, NMHDR* header) {
  // The context is the LPARAM given with FPCM_SETLISTENER, here the address of the event vector.
  auto* events = reinterpret_cast<std::vector<Event>*>(context);
  // The player passes the header of a larger notification, so the pointer is cast back to reach
  // the two texts behind it. Either text may be null and is then stored as "".
  auto* n = reinterpret_cast<SFPCNotification*>(header);
  events->push_back(Event{header->code, n->text1 ? n->text1 : "", n->text2 ? n->text2 : "",
                          n->text2 != nullptr, header->hwndFrom, header->idFrom});
  // The event is recorded before the sleep, so the command can be found even though its handling
  // took long. The sleep happens inside the player's call to the listener and therefore holds up
  // the script that sent the command.
  if (header->code == FPCN_FSCOMMAND && events->back().text1 == "SLOW_HOST")
    ::Sleep(static_cast<DWORD>(std::atol(events->back().text2.c_str())));
}

// Ends the test program when a test does not finish in time: a player that
// never comes back from a script would otherwise hang the whole run.
class Watchdog {
 public:
  // The wait runs on a thread of its own because the test's thread is the one that may be stuck in
  // a script. The event is manual-reset and starts unsignalled; it is signalled only by the
  // destructor, so a timeout means the guarded scope has not ended.
  explicit Watchdog(DWORD timeoutMs)
      : done_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), thread_([this, timeoutMs] {
          if (::WaitForSingleObject(done_.get(), timeoutMs) == WAIT_TIMEOUT) {
            // The message goes out before the process is ended, as nothing after that call would
            // run.
            std::fprintf(stderr, "the test hung for %lu ms: the player never came back\n", timeoutMs);
            // TerminateProcess skips the C runtime's normal exit, so buffered output would be lost
            // without this flush.
            std::fflush(stderr);
            ::TerminateProcess(::GetCurrentProcess(), 3);
          }
        }) {}
  ~Watchdog() {
    ::SetEvent(done_.get());
    // The join must follow SetEvent, or it would wait for the whole time limit and the thread
    // would then end the process. Leaving it out would not do either: destroying a joinable
    // std::thread calls std::terminate.
    thread_.join();
  }
  // The thread's lambda holds this object's address, so the object can be neither copied nor
  // assigned.
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  // Declared before thread_, because members are initialised in this order: the event exists
  // before the thread starts to wait on it, and it is closed only after the thread member is gone.
  winlib::UniqueHandle done_;
  std::thread thread_;
};

// "file:///C:/dir%20x/name" for a local path.
std::string FileUrl(const std::string& path) {
  // Only backslashes and spaces are converted. Other characters with a meaning in URLs, such as
  // '%' or '#', pass unchanged, so a path given here must not contain them.
  std::string url = "file:///";
  for (char c : path) {
    if (c == '\\')
      url += '/';
    else if (c == ' ')
      url += "%20";
    else
      url += c;
  }
  return url;
}

// The DLL, its window class and GDI+ are set up once for the suite and shared by its tests;
// windows, recorded events and the scratch folder belong to a single test. A test usually creates
// a control, loads a script that reports through fscommand, and pumps messages until the expected
// event is recorded.
class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The full path makes the test load the player that lies beside the test binaries, and not
    // another one found on the search path.
    module_ = ::LoadLibraryA((testing_support::TestBinDir() + "\\player.dll").c_str());
    ASSERT_NE(module_, nullptr);
    getInfo_ = Export<PlayerGetModuleInfoFn>(module_, "PlayerGetModuleInfo");
    auto registerClass = Export<PlayerRegisterClassFn>(module_, "PlayerRegisterClass");
    ASSERT_NE(getInfo_, nullptr);
    ASSERT_NE(registerClass, nullptr);
    atom_ = registerClass();
    ASSERT_NE(atom_, 0);
    // Registering again must be harmless and give the same atom, not fail because the class
    // exists.
    EXPECT_EQ(registerClass(), atom_);
    liveImages_ = Export<LiveImageCountFn>(module_, "PlayerLiveImageCount");
    ASSERT_NE(liveImages_, nullptr);
    // This start of GDI+ serves the tests' own image writing in SaveGreenImage; its token is
    // separate from whatever the player does for itself.
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr);
  }
  static void TearDownTestSuite() {
    Gdiplus::GdiplusShutdown(gdiplusToken_);
    // The class has to go before the library is freed, since its window procedure lies in the DLL.
    // The null check covers a setup that stopped before the module was loaded or that lacks the
    // export.
    auto unregisterClass = Export<PlayerUnregisterClassFn>(module_, "PlayerUnregisterClass");
    if (unregisterClass) unregisterClass();
    ::FreeLibrary(module_);
  }

  // A failed assertion in SetUpTestSuite ends only that function. Checking the atom here makes
  // each test fail at once, without running its body, when the class could not be registered.
  void SetUp() override { ASSERT_NE(atom_, 0); }

  // A layered top-level control, as the launcher makes it.
  HWND CreateLayered(int width = 120, int height = 80) {
    // The class is named by its atom, so the tests do not depend on the name the player registers.
    // The window is a popup without a frame, so its client area has the full width and height that
    // the scripts draw in.
    HWND window = ::CreateWindowExA(WS_EX_LAYERED, MAKEINTATOM(atom_), "", WS_POPUP | WS_VISIBLE, 50, 50, width,
                                    height, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(window, nullptr) << "error " << ::GetLastError();
    // windows_ owns the window from here on; the returned handle is only for use while that entry
    // lives.
    windows_.emplace_back(window);
    Listen(window);
    return window;
  }

  // The bordered variant: a frame with the control as child number 77.
  HWND CreateChild(HWND& frame) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "PlayerTestFrame";
    ::RegisterClassA(&wc);  // fails harmlessly when it exists
    // The frame is handed back through the reference parameter, while the return value is the
    // control inside it. The class uses DefWindowProc, so the frame itself does nothing with the
    // child's size or messages.
    frame = ::CreateWindowExA(0, "PlayerTestFrame", "", WS_POPUP | WS_VISIBLE | WS_THICKFRAME, 0, 0, 200, 150,
                              nullptr, nullptr, wc.hInstance, nullptr);
    EXPECT_NE(frame, nullptr);
    // For a child window the menu parameter carries the control's identifier, which the player
    // reports as idFrom in its notifications.
    HWND child = ::CreateWindowExA(0, MAKEINTATOM(atom_), "", WS_CHILD | WS_VISIBLE | 9, 0, 0, 200, 150, frame,
                                   reinterpret_cast<HMENU>(77), wc.hInstance, nullptr);
    EXPECT_NE(child, nullptr);
    windows_.emplace_back(frame);  // destroys the child with it
    Listen(child);
    return child;
  }

  // Every control of a test reports into the same vector, so a test with several controls has to
  // tell their events apart by Event::from.
  void Listen(HWND control) {
    ::SendMessageA(control, FPCM_SETLISTENER, reinterpret_cast<WPARAM>(&Listener),
                   reinterpret_cast<LPARAM>(&events_));
  }

  // The result says only whether the load was accepted. Fetching goes on afterwards, so a missing
  // file or a 404 still returns S_OK here and shows up later as an "Error: " trace, while an
  // unsupported scheme is refused at once with E_INVALIDARG.
  HRESULT Load(HWND control, const std::string& url) {
    return static_cast<HRESULT>(::SendMessageA(control, FPCM_LOADMOVIE, 0, reinterpret_cast<LPARAM>(url.c_str())));
  }

  // Writes the movie into the scratch folder (a name with a space) and loads it.
  void LoadText(HWND control, const std::string& script, const std::string& name = "movie.js") {
    ::CreateDirectoryA(dir_.File("my movies").c_str(), nullptr);
    // The space in the folder name makes each movie loaded this way pass through the %20 escaping
    // of FileUrl and its decoding in the player.
    std::string path = dir_.File("my movies\\" + name);
    // A failed ASSERT leaves only this helper; the test body goes on, and its next wait for an
    // event from the movie comes back null.
    ASSERT_TRUE(WriteFileText(path, script));
    ASSERT_EQ(Load(control, FileUrl(path)), S_OK);
  }

  // Searches from index `from` and returns the first match, or null. The pointer goes into
  // events_, so it is valid only until the next event is appended or the vector is cleared: read
  // what is needed before pumping, calling the movie or clearing again.
  const Event* Find(UINT code, const std::string& text1, size_t from = 0) const {
    for (size_t i = from; i < events_.size(); ++i) {
      if (events_[i].code == code && events_[i].text1 == text1) return &events_[i];
    }
    return nullptr;
  }
  // Pumping lets the player's window handle its timers and finished loads, which is how new events
  // come in. The second search is needed because the vector may have moved while it grew; after a
  // timeout it gives null.
  const Event* WaitFor(UINT code, const std::string& text1, DWORD timeoutMs = 10000) {
    PumpUntil([&] { return Find(code, text1) != nullptr; }, timeoutMs);
    return Find(code, text1);
  }
  // The first trace that starts with "Error: " and holds `part`.
  const Event* WaitForError(DWORD timeoutMs = 10000, const std::string& part = {}) {
    // Searching backwards from position 0 can only match at the start, so rfind(...) == 0 means
    // "starts with". An empty part is found in any text and so accepts the first error. A time
    // limit of 0 suits an error that an earlier synchronous call should already have traced.
    auto find = [&]() -> const Event* {
      for (const Event& e : events_)
        if (e.code == FPCN_TRACE && e.text1.rfind("Error: ", 0) == 0 && e.text1.find(part) != std::string::npos)
          return &e;
      return nullptr;
    };
    PumpUntil([&] { return find() != nullptr; }, timeoutMs);
    return find();
  }
  // Counts over the whole recording since the last clear, whichever control sent the events.
  size_t Count(UINT code, const std::string& text1) const {
    size_t n = 0;
    for (const Event& e : events_) n += e.code == code && e.text1 == text1;
    return n;
  }

  DWORD Call(HWND control, const std::string& request, std::string* response = nullptr) {
    // The buffer starts zeroed, so the response is an empty string when the player writes nothing
    // into it.
    char buffer[512] = {};
    // The length goes in as the buffer's capacity and comes back as the size the response needs,
    // including its terminator.
    DWORD length = sizeof buffer;
    FPCFunctionCall call = {request.c_str(), buffer, &length};
    // SendMessage runs the movie's function before it returns, so the fscommands that function
    // sends are already in events_ and can be looked up with Find, without waiting. A result of 0
    // means success.
    auto result = static_cast<DWORD>(::SendMessageA(control, FPCM_CALLFUNCTION, 0, reinterpret_cast<LPARAM>(&call)));
    if (response) *response = buffer;
    return result;
  }

  // Calls the movie's function `name` without arguments.
  DWORD CallNamed(HWND control, const std::string& name, std::string* response = nullptr) {
    // The name goes into the XML unescaped, so it must not contain characters with a meaning
    // there, such as '<' or '&'.
    return Call(control, "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments/></invoke>", response);
  }

  // The control's frame painted into a fresh, fully transparent 32-bit DIB.
  std::vector<uint32_t> PaintFrame(HWND control, int width, int height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so row 0 is the top row and pixel (x, y) is at y *
    // width + x. Rows of 32-bit pixels need no padding, which is why the whole image can be copied
    // as one run.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = ::CreateCompatibleDC(nullptr);
    // The previous bitmap is kept because it has to be selected back before the cleanup: a bitmap
    // still selected into a DC cannot be deleted.
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    EXPECT_TRUE(::SendMessageA(control, FPCM_PAINTTO, reinterpret_cast<WPARAM>(dc), 0));
    ::GdiFlush();
    // GDI may hold drawing calls back in a batch, so the bits may be read only after the flush
    // above.
    auto* pixels = static_cast<uint32_t*>(bits);
    // The copy has to be made here, since deleting the bitmap frees the memory that bits points
    // to.
    std::vector<uint32_t> out(pixels, pixels + width * height);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(bitmap);
    return out;
  }

  using LiveImageCountFn = long(__cdecl*)();

  static HMODULE module_;
  static PlayerGetModuleInfoFn getInfo_;
  static LiveImageCountFn liveImages_;
  static ATOM atom_;
  static ULONG_PTR gdiplusToken_;
  // An alias for the global vector, so that the helpers read like member code while the listener's
  // address does not depend on the fixture object.
  std::vector<Event>& events_ = g_events;
  TempDir dir_;
  // Owns the top-level windows. Clearing it destroys the controls at a chosen moment, which some
  // tests use to check what goes away with a window.
  std::vector<winlib::UniqueWindow> windows_;

  void TearDown() override {
    // The recording is printed only for a failed test, and before it is emptied, as it usually
    // shows how far the script got.
    if (HasFailure()) {
      for (const Event& e : events_) std::printf("event %u: %s | %s\n", e.code, e.text1.c_str(), e.text2.c_str());
    }
    // The windows go first: a control may still notify its listener while it is destroyed, and
    // such an event must not be left over for the next test.
    windows_.clear();
    g_events.clear();
  }
};

HMODULE PlayerTest::module_ = nullptr;
PlayerGetModuleInfoFn PlayerTest::getInfo_ = nullptr;
PlayerTest::LiveImageCountFn PlayerTest::liveImages_ = nullptr;
ATOM PlayerTest::atom_ = 0;
ULONG_PTR PlayerTest::gdiplusToken_ = 0;

TEST_F(PlayerTest, ModuleInfoNamesAPlayerThatCanPlayTransparent) {
  const PlayerModuleInfo* info = getInfo_();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->magic, kPlayerModuleMagic);
  EXPECT_EQ(info->size, sizeof(PlayerModuleInfo));
  EXPECT_EQ(info->version[3], 32);
  EXPECT_EQ(info->version[0], 100);
  EXPECT_TRUE(info->flags & kPlayerCanPlayTransparent);
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  // The class was registered by the DLL but is looked up under the test program's module. That
  // works because of CS_GLOBALCLASS, which also lets the tests create windows with their own
  // instance handle.
  EXPECT_TRUE(::GetClassInfoExA(::GetModuleHandleA(nullptr), MAKEINTATOM(atom_), &wc));
  EXPECT_TRUE(wc.style & CS_GLOBALCLASS);
}

TEST_F(PlayerTest, FsCommandAndTraceFromAFileMovieReachTheListener) {
  HWND control = CreateLayered();
  // The movie starts with a UTF-8 byte order mark, which must not reach the script engine as a
  // syntax error. The literal is split after it because the 'f' of fscommand is a hexadecimal
  // digit and would otherwise be read as part of the \xBF escape.
  LoadText(control, "\xEF\xBB\xBF" "fscommand('READY', 'a,b, c'); trace('hello'); fscommand('NOARGS');");
  const Event* ready = WaitFor(FPCN_FSCOMMAND, "READY");
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->text2, "a,b, c");
  EXPECT_EQ(ready->from, control);
  // A top-level window has no control identifier, so idFrom is 0.
  EXPECT_EQ(ready->id, 0u);
  // The three calls are made by one run of the script in sequence, but only READY is waited for;
  // the other two are expected to be recorded by the time that wait returns.
  const Event* noArgs = Find(FPCN_FSCOMMAND, "NOARGS");
  ASSERT_NE(noArgs, nullptr);
  EXPECT_TRUE(noArgs->hasText2);
  EXPECT_EQ(noArgs->text2, "");
  const Event* trace = Find(FPCN_TRACE, "hello");
  ASSERT_NE(trace, nullptr);
  EXPECT_FALSE(trace->hasText2);
}

TEST_F(PlayerTest, ChildControlReportsItsIdAndFillsTheFrameOnWmSize) {
  HWND frame = nullptr;
  HWND control = CreateChild(frame);
  LoadText(control, "fscommand('CHILD', stage.width + 'x' + stage.height);");
  const Event* child = WaitFor(FPCN_FSCOMMAND, "CHILD");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->id, 77u);
  EXPECT_EQ(child->from, control);
  EXPECT_EQ(child->text2, "200x150");

  // The handled flag starts as FALSE here and as TRUE in the second call below, so each check can
  // pass only if the player sets the flag itself. MAKELPARAM packs the new width 160 into the low
  // word and the height 90 into the high word.
  FPCWndProcCall call = {WM_SIZE, SIZE_RESTORED, MAKELPARAM(160, 90), 0, FALSE};
  EXPECT_TRUE(::SendMessageA(control, FPCM_CALLWNDPROC, 0, reinterpret_cast<LPARAM>(&call)));
  EXPECT_TRUE(call.handled);
  RECT client = {};
  ::GetClientRect(control, &client);
  EXPECT_EQ(client.right, 160);
  EXPECT_EQ(client.bottom, 90);
  // The message itself must succeed although the player leaves the mouse move to the caller; the
  // result of SendMessage and the handled flag are separate answers.
  FPCWndProcCall other = {WM_MOUSEMOVE, 0, 0, 0, TRUE};
  EXPECT_TRUE(::SendMessageA(control, FPCM_CALLWNDPROC, 0, reinterpret_cast<LPARAM>(&other)));
  EXPECT_FALSE(other.handled);
}

TEST_F(PlayerTest, MovieFromHttpAndA404) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  HttpReply movie;
  movie.body = "fscommand('HTTP_READY', stage.url);";
  server.Route("/launcher/movie.js", movie);
  HWND control = CreateLayered();
  // The address holds a second '?', which must stay in the query unchanged: the movie reports
  // stage.url, and that is compared with the whole address.
  std::string url = server.Url("/launcher/movie.js?kvrnd=1?2");
  // The query reaches the server; the route matches the path.
  server.Route("/launcher/movie.js?kvrnd=1?2", movie);
  ASSERT_EQ(Load(control, url), S_OK);
  const Event* ready = WaitFor(FPCN_FSCOMMAND, "HTTP_READY");
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->text2, url);

  ASSERT_EQ(Load(control, server.Url("/missing.js")), S_OK);
  const Event* error = WaitForError();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->text1.find("404"), std::string::npos) << error->text1;

  EXPECT_EQ(Load(control, "ftp://127.0.0.1/x.js"), E_INVALIDARG);
  EXPECT_EQ(Load(control, FileUrl(dir_.File("no such movie.js"))), S_OK);
  // Three loads have failed by now, the 404, the refused ftp address and the missing file, and one
  // trace is expected for each. A load refused through its result is therefore traced too. The
  // count is kept outside the lambda and started afresh on each poll, so the last value remains
  // for the check after the pump.
  size_t errors = 0;
  PumpUntil([&] {
    errors = 0;
    for (const Event& e : events_) errors += e.code == FPCN_TRACE && e.text1.rfind("Error: ", 0) == 0;
    return errors >= 3;
  }, 10000);
  EXPECT_EQ(errors, 3u);
}

// The player follows the system's proxy settings, as a browser plug-in does:
// a movie on a host only the proxy can reach plays.
TEST_F(PlayerTest, MoviesComeThroughTheSystemsProxy) {
  // The .invalid domain is reserved and never resolves, so a player that tried to connect directly
  // could not get this movie.
  const std::string url = "http://movies.morvane.invalid/launcher/movie.js";
  LoopbackHttpServer proxy;
  ASSERT_TRUE(proxy.listening());
  HttpReply movie;
  movie.body = "fscommand('PROXY_READY', stage.url);";
  // A client asks a proxy for the complete URL and not just the path, so the route is registered
  // under the full address.
  proxy.Route(url, movie);
  // The proxy setting has to be in place before the control is created and starts its load.
  MachineProxy machine("127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_TRUE(machine.set());

  HWND control = CreateLayered();
  ASSERT_EQ(Load(control, url), S_OK);
  const Event* ready = WaitFor(FPCN_FSCOMMAND, "PROXY_READY");
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->text2, url);
  // Exactly one request may have arrived, with the address unchanged; a second fetch of the same
  // movie would fail the test.
  EXPECT_EQ(proxy.Requests(), std::vector<std::string>{url});
}

TEST_F(PlayerTest, InvokeCallsTheMovieFunctionWithUnescapedArguments) {
  HWND control = CreateLayered();
  EXPECT_NE(Call(control, R"(<invoke name="echo" returntype="xml"><arguments></arguments></invoke>)"), 0u)
      << "no movie yet";
  LoadText(control,
           "function echo(a, b) { fscommand('GOT', a + '|' + b); return a + '|<ok>'; }\n"
           "function nothing() {}\n"
           "fscommand('LOADED');");
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "LOADED"), nullptr);
  std::string response;
  // The argument must reach the script as a&b<c>"d' and the second as x, which the GOT event
  // shows. The function returns the first argument followed by |<ok>, and the player has to escape
  // that text again for the response, so both directions of the escaping are checked.
  ASSERT_EQ(Call(control,
                 R"(<invoke name="echo" returntype="xml"><arguments><string>a&amp;b&lt;c&gt;&quot;d&apos;</string>)"
                 R"(<string>x</string></arguments></invoke>)",
                 &response),
            0u);
  EXPECT_EQ(response, "<string>a&amp;b&lt;c&gt;&quot;d&apos;|&lt;ok&gt;</string>");
  const Event* got = Find(FPCN_FSCOMMAND, "GOT");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->text2, "a&b<c>\"d'|x");

  // A function that returns undefined still counts as a successful call and answers with an empty
  // string element.
  EXPECT_EQ(Call(control, R"(<invoke name="nothing" returntype="xml"><arguments></arguments></invoke>)", &response), 0u);
  EXPECT_EQ(response, "<string></string>");
  // An unknown function and a request that is not an invoke element both have to give a non-zero
  // result and leave the player usable for the calls below.
  EXPECT_NE(Call(control, R"(<invoke name="absent" returntype="xml"><arguments></arguments></invoke>)"), 0u);
  EXPECT_NE(Call(control, "not a request"), 0u);

  // A buffer too small gets what fits and the size needed.
  const std::string request = R"(<invoke name="echo" returntype="xml"><arguments><string>abc</string></arguments></invoke>)";
  // Eight bytes hold seven characters and the terminator, so the response is cut to "<string". The
  // call still returns 0, and the caller learns of the cut only from the length.
  char small[8] = {};
  DWORD length = sizeof small;
  FPCFunctionCall call = {request.c_str(), small, &length};
  EXPECT_EQ(::SendMessageA(control, FPCM_CALLFUNCTION, 0, reinterpret_cast<LPARAM>(&call)), 0);
  // sizeof on the literal counts the terminator: 31 characters and one zero byte make 32.
  EXPECT_EQ(length, sizeof("<string>abc|&lt;ok&gt;</string>"));
  EXPECT_STREQ(small, "<string");
  // A null buffer with length 0 asks for the size alone; it must give the same 32 as the call with
  // the short buffer.
  length = 0;
  FPCFunctionCall sizeOnly = {request.c_str(), nullptr, &length};
  EXPECT_EQ(::SendMessageA(control, FPCM_CALLFUNCTION, 0, reinterpret_cast<LPARAM>(&sizeOnly)), 0);
  EXPECT_EQ(length, sizeof("<string>abc|&lt;ok&gt;</string>"));
}

TEST_F(PlayerTest, TimeoutsAndIntervalsFireAndStop) {
  HWND control = CreateLayered();
  LoadText(control,
           "var n = 0;\n"
           "var id = setInterval(function () {\n"
           "  n++; fscommand('TICK', String(n));\n"
           "  if (n == 3) { clearInterval(id); setTimeout(function () { fscommand('LATE'); }, 150); }\n"
           "}, 15);\n"
           "var cancelled = setTimeout(function () { fscommand('CANCELLED'); }, 20);\n"
           "clearTimeout(cancelled);\n"
           "setTimeout(function () { fscommand('TIMEOUT'); }, 10);\n");
  // LATE is set 150 ms after the third tick, long enough for about ten more ticks of 15 ms if
  // clearInterval had not worked, and for the cancelled 20 ms timeout to fire. Only then do the
  // exact counts below mean something.
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "LATE"), nullptr);
  EXPECT_EQ(Count(FPCN_FSCOMMAND, "TICK"), 3u);
  EXPECT_EQ(Count(FPCN_FSCOMMAND, "TIMEOUT"), 1u);
  EXPECT_EQ(Count(FPCN_FSCOMMAND, "CANCELLED"), 0u);
}

TEST_F(PlayerTest, ScriptErrorsAreTracedAndThePlayerGoesOn) {
  HWND control = CreateLayered();
  // The file name differs from that of the second movie, so both scripts stay in the scratch
  // folder side by side.
  LoadText(control, "function broken( { ", "syntax.js");
  const Event* syntax = WaitForError();
  ASSERT_NE(syntax, nullptr);
  EXPECT_NE(syntax->text1.find("SyntaxError"), std::string::npos) << syntax->text1;
  // A script that does not compile defines nothing, so the call must fail cleanly even though the
  // movie was loaded.
  EXPECT_NE(Call(control, R"(<invoke name="broken" returntype="xml"><arguments/></invoke>)"), 0u);

  // Drops the syntax error, so that the errors collected below come from the second movie alone.
  // The pointer `syntax` is no longer valid after this.
  events_.clear();
  // Errors are raised in three places the player calls into: an invoked function, a timer callback
  // and render. The second timer fires 50 ms after the failing one and shows that timers keep
  // running after an error.
  LoadText(control,
           "function thrower() { throw new Error('from invoke'); }\n"
           "function alive() { return 'yes'; }\n"
           "function render(g) { g.fillRect(0, 0, 1, 1, 0xFF000000); null.x; }\n"
           "setTimeout(function () { undefinedFunction(); }, 10);\n"
           "setTimeout(function () { fscommand('AFTER_TIMER'); }, 60);\n"
           "stage.invalidate();\n",
           "throws.js");
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "AFTER_TIMER"), nullptr);
  EXPECT_NE(Call(control, R"(<invoke name="thrower" returntype="xml"><arguments/></invoke>)"), 0u);
  std::string response;
  EXPECT_EQ(Call(control, R"(<invoke name="alive" returntype="xml"><arguments/></invoke>)", &response), 0u);
  EXPECT_EQ(response, "<string>yes</string>");
  // The texts are copied out of events_ and checked one by one without regard to order, since the
  // order of the render and timer errors is not fixed by the script.
  std::vector<std::string> errors;
  for (const Event& e : events_)
    if (e.code == FPCN_TRACE && e.text1.rfind("Error: ", 0) == 0) errors.push_back(e.text1);
  auto traced = [&](const char* part) {
    for (const std::string& e : errors)
      if (e.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(traced("from invoke"));
  EXPECT_TRUE(traced("undefinedFunction"));
  // An error message names the place the script was called from, which is the only way to tell
  // this one apart, as null.x says nothing about render.
  EXPECT_TRUE(traced("(in render)"));
}

TEST_F(PlayerTest, ClickThroughAHitAreaOfTheLastFrame) {
  HWND control = CreateLayered();
  // The areas are given as x, y, width and height: 'play' covers x 10 to 59 and y 10 to 39, and
  // 'top' covers x 40 to 59 and y 10 to 19, inside 'play'. The point (45, 12) lies in both and has
  // to go to 'top', which is added later.
  LoadText(control,
           "function render(g) { g.hitArea('play', 10, 10, 50, 30); g.hitArea('top', 40, 10, 20, 10);"
           " fscommand('RENDERED'); }\n"
           "function onClick(id) { fscommand('CLICK', id); }\n"
           "function onMouseDown(x, y) { fscommand('DOWN', x + ',' + y); }\n"
           "function onMouseUp(x, y) { fscommand('UP', x + ',' + y); }\n"
           "stage.invalidate();\n");
  // Hit areas exist only once a frame has been rendered, so no mouse message may be sent before
  // this.
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "RENDERED"), nullptr);
  struct Case {
    POINT down, up;
    const char* click;  // null: no click
  } cases[] = {
      {{20, 20}, {25, 30}, "play"},
      {{45, 12}, {50, 15}, "top"},   // the area drawn last is on top
      {{20, 20}, {100, 70}, nullptr},  // released outside
      {{100, 70}, {20, 20}, nullptr},  // pressed outside
      {{20, 20}, {45, 12}, nullptr},  // released in another area
  };
  for (const Case& c : cases) {
    // Each case starts with an empty recording, so a click left from the case before cannot be
    // taken for its own. The messages are sent and not posted, so their events are recorded before
    // the searches below.
    events_.clear();
    ::SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.down.x, c.down.y));
    ::SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(c.up.x, c.up.y));
    const Event* down = Find(FPCN_FSCOMMAND, "DOWN");
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->text2, std::to_string(c.down.x) + "," + std::to_string(c.down.y));
    // Button presses and releases reach the script wherever they happen; only the click depends on
    // both points lying in the same area.
    ASSERT_NE(Find(FPCN_FSCOMMAND, "UP"), nullptr);
    const Event* click = Find(FPCN_FSCOMMAND, "CLICK");
    if (c.click) {
      ASSERT_NE(click, nullptr);
      EXPECT_EQ(click->text2, c.click);
    } else {
      EXPECT_EQ(click, nullptr);
    }
  }
}

// Expects the top-down rows of PaintFrame and does not check the range. In a frame 120 wide, (45,
// 15) is element 15 * 120 + 45 = 1845.
uint32_t Pixel(const std::vector<uint32_t>& pixels, int width, int x, int y) { return pixels[y * width + x]; }

TEST_F(PlayerTest, FrameHasPerPixelAlpha) {
  const int width = 120, height = 80;
  HWND control = CreateLayered(width, height);
  // Without a movie the control has nothing to paint, so the cleared bitmap must come back
  // untouched.
  std::vector<uint32_t> empty = PaintFrame(control, width, height);
  EXPECT_EQ(Pixel(empty, width, 5, 5), 0u);
  // Colours are given as 0xAARRGGBB numbers or as '#RRGGBB' text, which is opaque. The event is
  // sent at the end of render, after the drawing calls.
  LoadText(control,
           "function render(g) { g.fillRect(10, 10, 20, 20, 0xFFFF0000);"
           " g.fillRect(40, 10, 10, 10, 0x800000FF); g.progressBar(10, 40, 100, 10, 0.5, '#00FF00');"
           " fscommand('RENDERED'); }\n"
           "stage.invalidate();\n");
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "RENDERED"), nullptr);
  std::vector<uint32_t> frame = PaintFrame(control, width, height);
  EXPECT_EQ(Pixel(frame, width, 5, 5), 0u) << "transparent where nothing is drawn";
  EXPECT_EQ(Pixel(frame, width, 15, 15), 0xFFFF0000u);
  uint32_t half = Pixel(frame, width, 45, 15);  // premultiplied: 0x80 alpha, 0x80 blue
  // Blue 0xFF at alpha 0x80 is stored premultiplied as 255 * 128 / 255 = 128, or 0x80. The
  // tolerance of 2 allows for rounding in the blending; red and green must be exactly 0.
  EXPECT_NEAR(static_cast<int>(half >> 24), 0x80, 2);
  EXPECT_NEAR(static_cast<int>(half & 0xFF), 0x80, 2);
  EXPECT_EQ(half & 0x00FFFF00u, 0u);
  // The bar runs from x 10 to 109, and half of its 100 pixels are filled, up to x 59. So x = 30
  // lies in the filled part and x = 90 in the empty one.
  EXPECT_EQ(Pixel(frame, width, 30, 45), 0xFF00FF00u) << "bar filled to half";
  EXPECT_EQ(Pixel(frame, width, 90, 45), 0u) << "bar's transparent background";
}

// Each char becomes one wide character without any code page conversion, so the text must be plain
// ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A green image of 4 x 3 pixels saved by GDI+'s encoder for the MIME type.
bool SaveGreenImage(const std::string& path, const wchar_t* mimeType) {
  // The first call gives the number of encoders and the bytes needed for all of them. Those bytes
  // are more than count structures, because the strings the structures point to are stored in the
  // same buffer; it must therefore stay alive while encoders is used.
  UINT count = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
  std::vector<BYTE> buffer(size);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (std::wstring(encoders[i].MimeType) != mimeType) continue;
    Gdiplus::Bitmap image(4, 3, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&image);
    // Opaque green in a shade of its own: the tests look for exactly 0xFF00C000 in the painted
    // frame, which holds for PNG because it stores pixels without loss.
    Gdiplus::SolidBrush green{Gdiplus::Color(0xFF00C000)};
    graphics.FillRectangle(&green, 0, 0, 4, 3);
    return image.Save(Wide(path).c_str(), &encoders[i].Clsid, nullptr) == Gdiplus::Ok;
  }
  // Reached when no installed encoder has the MIME type; the callers assert on the result, so this
  // shows as a failed setup and not as a decoding failure.
  return false;
}

bool SaveEnhancedMetafile(const std::string& path) {
  HDC dc = ::CreateEnhMetaFileA(nullptr, path.c_str(), nullptr, nullptr);
  if (!dc) return false;
  ::Rectangle(dc, 0, 0, 4, 3);
  // Closing finishes the file and gives a handle to it. Deleting that handle frees only the
  // handle; the file on disk, which the test needs, stays.
  HENHMETAFILE metafile = ::CloseEnhMetaFile(dc);
  return metafile && ::DeleteEnhMetaFile(metafile);
}

// A placeable metafile: the 22-byte header GDI+ reads, then the records.
bool SavePlaceableMetafile(const std::string& path) {
  // A null name keeps the metafile in memory, so its records can be read back and written after
  // the header.
  HDC dc = ::CreateMetaFileA(nullptr);
  if (!dc) return false;
  ::Rectangle(dc, 0, 0, 4, 3);
  HMETAFILE metafile = ::CloseMetaFile(dc);
  if (!metafile) return false;
  // With a null buffer the call gives the size of the records, and the second call fills the
  // string. The bits have to be copied before the metafile is deleted.
  std::string records(::GetMetaFileBitsEx(metafile, 0, nullptr), '\0');
  ::GetMetaFileBitsEx(metafile, static_cast<UINT>(records.size()), &records[0]);
  ::DeleteMetaFile(metafile);
  // The words are the two halves of the signature, a zero handle, the bounds 0, 0, 4, 3, then 96
  // units per inch and two reserved zeros. Stored little-endian, the file starts with D7 CD C6 9A.
  const WORD header[10] = {0xCDD7, 0x9AC6, 0, 0, 0, 4, 3, 96, 0, 0};
  WORD checksum = 0;
  // The checksum is the XOR of the ten words: 0xCDD7 ^ 0x9AC6 is 0x5711, and with 4, 3 and 96 it
  // becomes 0x5776. It is appended apart from the array, which gives 20 + 2 bytes of header.
  for (WORD word : header) checksum ^= word;
  std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(&checksum), sizeof checksum);
  return WriteFileText(path, bytes + records);
}

TEST_F(PlayerTest, LoadImageDecodesAPngRelativeToTheMovie) {
  ::CreateDirectoryA(dir_.File("my movies").c_str(), nullptr);
  ::CreateDirectoryA(dir_.File("my movies\\img").c_str(), nullptr);
  ASSERT_TRUE(SaveGreenImage(dir_.File("my movies\\img\\green.png"), L"image/png"));
  const int width = 120, height = 80;
  HWND control = CreateLayered(width, height);
  // The script asks for its images by relative names, which resolve against the movie's own
  // folder. render can run before the image is there, so it draws only once the callback has set
  // it. A failed load also calls back, with null.
  LoadText(control,
           "var image = null;\n"
           "loadImage('img/green.png', function (img) { image = img; fscommand('IMAGE', img.width + 'x' + img.height);"
           " stage.invalidate(); });\n"
           "loadImage('img/missing.png', function (img) { fscommand('MISSING', String(img)); });\n"
           "function render(g) { if (image) { g.drawImage(image, 0, 0); g.drawImage(image, 20, 20, 8, 6);"
           " fscommand('DRAWN'); } }\n");
  const Event* image = WaitFor(FPCN_FSCOMMAND, "IMAGE");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->text2, "4x3");
  const Event* missing = WaitFor(FPCN_FSCOMMAND, "MISSING");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->text2, "null");
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "DRAWN"), nullptr);
  std::vector<uint32_t> frame = PaintFrame(control, width, height);
  EXPECT_EQ(Pixel(frame, width, 1, 1), 0xFF00C000u);
  // The second copy is scaled from 4 x 3 to 8 x 6 and covers x 20 to 27 and y 20 to 25, so (24,
  // 23) lies inside it, clear of the edges where scaling may blend. The point (10, 10) lies
  // between the two copies.
  EXPECT_EQ(Pixel(frame, width, 24, 23), 0xFF00C000u) << "scaled copy";
  EXPECT_EQ(Pixel(frame, width, 10, 10), 0u);
}

// A movie the host fetched and checked itself: the bytes run as the movie
// of their base URL, whose server still serves its images; a second put
// before the first one ran replaces it, and a movie larger than a fetch may
// bring is refused before its bytes are read.
TEST_F(PlayerTest, AMovieFromTheHostsBytesResolvesAgainstItsBaseUrl) {
  ASSERT_TRUE(SaveGreenImage(dir_.File("green.png"), L"image/png"));
  LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  HttpReply image;
  image.body = testing_support::ReadFileText(dir_.File("green.png"));
  server.Route("/m/img/green.png", image);
  HWND control = CreateLayered();
  // The size is passed apart from the string, so that a test can announce more bytes than it has.
  // The struct lives only for the duration of this synchronous call.
  const auto put = [&](const std::string& bytes, const std::string& base, DWORD size) {
    const FPCMovieBytes movie{bytes.data(), size, base.c_str()};
    return static_cast<HRESULT>(::SendMessageA(control, FPCM_PUTMOVIE, 0, reinterpret_cast<LPARAM>(&movie)));
  };
  const std::string base = server.Url("/m/launcher.js?kvrnd=1?2");
  const std::string first = "fscommand('FIRST_RAN');";
  const std::string second =
      "fscommand('URL', stage.url + ' ' + stage.resolve('img/green.png'));\n"
      "loadImage('img/green.png', function (img) { fscommand('IMAGE', img ? img.width + 'x' + img.height : 'none'); });";
  // Nothing pumps messages between the two puts, so the first movie has no chance to run before
  // the second takes its place.
  ASSERT_EQ(put(first, base, static_cast<DWORD>(first.size())), S_OK);
  ASSERT_EQ(put(second, base, static_cast<DWORD>(second.size())), S_OK);
  const Event* url = WaitFor(FPCN_FSCOMMAND, "URL");
  ASSERT_NE(url, nullptr);
  // Resolving drops the query and the last part of the path, so /m/launcher.js?kvrnd=1?2 with
  // img/green.png gives /m/img/green.png, while stage.url keeps the query.
  EXPECT_EQ(url->text2, base + " " + server.Url("/m/img/green.png"));
  const Event* loaded = WaitFor(FPCN_FSCOMMAND, "IMAGE");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->text2, "4x3");
  EXPECT_EQ(Find(FPCN_FSCOMMAND, "FIRST_RAN"), nullptr);

  // The announced size is one byte past 32 MiB, but the pointer leads to the short first script.
  // The refusal must rest on the size alone, as reading that many bytes would run far past the
  // string.
  EXPECT_EQ(put(first, base, 32u * 1024 * 1024 + 1), E_INVALIDARG);
  // Besides the failed result the refusal is traced, as it is for a movie that fails to load.
  ASSERT_NE(WaitForError(10000, "too large"), nullptr);
  EXPECT_EQ(Find(FPCN_FSCOMMAND, "FIRST_RAN"), nullptr);
}

TEST_F(PlayerTest, ANewMovieStopsTheOldOnesTimers) {
  HWND control = CreateLayered();
  LoadText(control, "setInterval(function () { fscommand('OLD_TICK'); }, 15);", "old.js");
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "OLD_TICK"), nullptr);
  LoadText(control,
           "fscommand('NEW_READY');\n"
           "setTimeout(function () { fscommand('NEW_LATE'); }, 200);\n",
           "new.js");
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "NEW_READY"), nullptr);
  // The position is kept as an index because the vector may move while it grows during the next
  // wait. The loop needs no end check, since NEW_READY has just been found.
  size_t ready = 0;
  while (!(events_[ready].code == FPCN_FSCOMMAND && events_[ready].text1 == "NEW_READY")) ++ready;
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "NEW_LATE"), nullptr);
  // The 200 ms before NEW_LATE would leave room for about 13 ticks of the old 15 ms interval.
  // Ticks recorded before NEW_READY are allowed, so the search starts there.
  EXPECT_EQ(Find(FPCN_FSCOMMAND, "OLD_TICK", ready), nullptr);
}

TEST_F(PlayerTest, ListenerMayDestroyTheControlInsideAScriptCallback) {
  HWND control = CreateLayered();
  LoadText(control, "setTimeout(function () { fscommand('CLOSE'); fscommand('AFTER'); }, 10);");
  ASSERT_TRUE(PumpUntil([&] {
    // The window is destroyed through its owner in windows_, which leaves that entry empty, so
    // TearDown does not destroy the same handle again.
    for (auto& window : windows_) {
      if (window.get() == control && Find(FPCN_FSCOMMAND, "CLOSE")) {
        window.reset();  // DestroyWindow between two fscommands of one callback
        return true;
      }
    }
    return false;
  }, 10000));
  EXPECT_FALSE(::IsWindow(control));
}

TEST_F(PlayerTest, DestroyingAControlDoesNotWaitForANameResolution) {
  // The resolution ends when the server does: the control's end would wait for that.
  LoopbackHttpServer server(20000);
  ASSERT_TRUE(server.listening());
  HWND control = CreateLayered();
  // The load must be accepted at once even though the host name takes long to resolve; the
  // resolution may not run on the thread that owns the window.
  ASSERT_EQ(Load(control, "http://" + testing_support::StallingHostName(server) + "/movie.js"), S_OK);
  // The control may be destroyed only once the resolution is known to be under way. Otherwise it
  // could end before the fetcher was blocked, and the short time would prove nothing.
  ASSERT_TRUE(PumpUntil([&] { return testing_support::IsResolving(server); }, 10000))
      << "no resolution reached the stalling resolver: is it preloaded (LD_PRELOAD)?";

  const ULONGLONG began = ::GetTickCount64();
  windows_.clear();  // destroys the control and stops its fetcher
  const ULONGLONG took = ::GetTickCount64() - began;
  std::printf("the control ended %llu ms into a resolution\n", took);
  EXPECT_FALSE(::IsWindow(control));
  EXPECT_LT(took, 5000u);
}

// Images come from the network: only PNG and JPEG reach GDI+'s decoders,
// whatever the file is called.
TEST_F(PlayerTest, OnlyPngAndJpegImagesAreDecoded) {
  ::CreateDirectoryA(dir_.File("my movies").c_str(), nullptr);
  // Each row names a file, says whether it should decode, and holds the function that writes it.
  // The row "bitmap-named.png" holds a BMP under a PNG name, so it can be refused only by looking
  // at the content.
  const struct {
    const char* name;
    bool decoded;
    std::function<bool(const std::string&)> save;
  } cases[] = {
      {"green.png", true, [](const std::string& path) { return SaveGreenImage(path, L"image/png"); }},
      {"green.jpg", true, [](const std::string& path) { return SaveGreenImage(path, L"image/jpeg"); }},
      {"green.bmp", false, [](const std::string& path) { return SaveGreenImage(path, L"image/bmp"); }},
      {"green.gif", false, [](const std::string& path) { return SaveGreenImage(path, L"image/gif"); }},
      {"green.tif", false, [](const std::string& path) { return SaveGreenImage(path, L"image/tiff"); }},
      {"bitmap-named.png", false, [](const std::string& path) { return SaveGreenImage(path, L"image/bmp"); }},
      {"drawing.emf", false, SaveEnhancedMetafile},
      {"drawing.wmf", false, SavePlaceableMetafile},
  };
  // One movie loads all the files, and each callback reports under an event name with the file
  // name in it, so the results may arrive in any order.
  std::string script;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.save(dir_.File(std::string("my movies\\") + c.name))) << c.name;
    script += std::string("loadImage('") + c.name + "', function (img) { fscommand('IMAGE_" + c.name +
              "', img ? img.width + 'x' + img.height : 'null'); });\n";
  }
  HWND control = CreateLayered();
  LoadText(control, script);
  for (const auto& c : cases) {
    const Event* image = WaitFor(FPCN_FSCOMMAND, std::string("IMAGE_") + c.name);
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(image->text2, c.decoded ? "4x3" : "null") << c.name;
    // The error must already be there when the callback has reported null, so there is no further
    // wait. Searching for the file name ties each error to its own row, and a decoded image must
    // have none.
    const Event* error = WaitForError(0, c.name);
    EXPECT_EQ(error != nullptr, !c.decoded) << c.name;
  }
}

TEST_F(PlayerTest, ImagesAreReleasedWhenTheMovieNoLongerHoldsThem) {
  ::CreateDirectoryA(dir_.File("my movies").c_str(), nullptr);
  ASSERT_TRUE(SaveGreenImage(dir_.File("my movies\\green.png"), L"image/png"));
  // The count covers the whole module and not one control, so the checks compare with its value at
  // the start and do not expect zero.
  const long before = liveImages_();
  const int width = 40, height = 30;
  HWND control = CreateLayered(width, height);
  // Three images are loaded: one held by a variable, one dropped when its callback returns, and
  // one held by an object that refers to itself. Once all three callbacks have run, only the first
  // and the third may still be alive.
  LoadText(control,
           "var kept = null, cycle = null;\n"
           "loadImage('green.png', function (img) { kept = img; fscommand('KEPT'); });\n"
           "loadImage('green.png', function (img) { fscommand('SEEN', String(img.width)); });\n"
           "loadImage('green.png', function (img) { cycle = { img: img }; cycle.self = cycle; fscommand('CYCLE'); });\n"
           "function drop() { kept = null; }\n"
           "function dropCycle() { cycle = null; }\n"
           "function collect() { Duktape.gc(); }\n"
           "function keepAgain() { loadImage('green.png', function (img) { kept = img; fscommand('KEPT_AGAIN');"
           " stage.invalidate(); }); }\n"
           "function releaseByHand() { Duktape.fin(kept)(kept); stage.invalidate(); }\n"
           "function render(g) { if (kept) g.drawImage(kept, 0, 0); fscommand('RENDERED'); }\n");
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "KEPT"), nullptr);
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "SEEN"), nullptr);
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "CYCLE"), nullptr);
  EXPECT_EQ(liveImages_(), before + 2) << "the image seen and dropped at once is gone";

  // Duktape counts references, so clearing the last one frees the image at once, without a garbage
  // collection.
  ASSERT_EQ(CallNamed(control, "drop"), 0u);
  EXPECT_EQ(liveImages_(), before + 1);
  // The object still refers to itself, so its count does not fall to zero here; only the
  // collection run by the next call can free it and the image with it.
  ASSERT_EQ(CallNamed(control, "dropCycle"), 0u);
  ASSERT_EQ(CallNamed(control, "collect"), 0u);
  EXPECT_EQ(liveImages_(), before) << "an image in a reference cycle goes with the collection";

  // A script that runs the finalizer itself finds nothing left to draw.
  ASSERT_EQ(CallNamed(control, "keepAgain"), 0u);
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "KEPT_AGAIN"), nullptr);
  EXPECT_EQ(Pixel(PaintFrame(control, width, height), width, 1, 1), 0xFF00C000u);
  // Duktape.fin(kept) returns the object's finalizer, and the script then calls it on an object it
  // still holds. The image is released while `kept` remains set, so the next render passes
  // drawImage an object whose image is gone.
  ASSERT_EQ(CallNamed(control, "releaseByHand"), 0u);
  EXPECT_EQ(liveImages_(), before);
  // Earlier frames have reported RENDERED too, so the recording is cleared to make the wait below
  // see a frame drawn after the release.
  events_.clear();
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "RENDERED"), nullptr);
  EXPECT_EQ(Pixel(PaintFrame(control, width, height), width, 1, 1), 0u);

  // The images a movie still holds go with its window.
  ASSERT_EQ(CallNamed(control, "keepAgain"), 0u);
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "KEPT_AGAIN"), nullptr);
  EXPECT_EQ(liveImages_(), before + 1);
  // Destroying the control ends its script engine, which must release the image that `kept` still
  // refers to.
  windows_.clear();
  EXPECT_EQ(liveImages_(), before);
}

TEST_F(PlayerTest, AScriptThatNeverEndsIsStoppedAndThePlayerAnswersAfterwards) {
  // Declared first, so it is destroyed last and guards the whole test body, including the
  // destruction of the other locals.
  const Watchdog watchdog(60000);
  HWND control = CreateLayered();
  // Sets the limit to 300 ms, so that each endless script below is stopped soon and well within
  // the watchdog's 60 seconds.
  ASSERT_EQ(::SendMessageA(control, FPCM_PUTSCRIPTTIMELIMIT, 300, 0), 0);
  // The function stubborn catches the error that stops it and starts over from its finally block.
  // It ends only if the player keeps raising the timeout, so that a handler cannot swallow it.
  LoadText(control,
           "function spin() { for (;;) {} }\n"
           "function stubborn() { for (;;) { try { for (;;) {} } catch (e) {} finally { continue; } } }\n"
           "function slowHost() { fscommand('SLOW_HOST', '1500');"
           " var n = 0; for (var i = 0; i < 200000; i++) n += i; return 'done'; }\n"
           "function alive() { return 'yes'; }\n"
           "setTimeout(function () { fscommand('SPINNING'); for (;;) {} }, 10);\n");
  ASSERT_NE(WaitFor(FPCN_FSCOMMAND, "SPINNING"), nullptr);
  // The place in the message tells this error from those of the invoked functions below.
  const Event* timer = WaitForError(20000, "(in setTimeout callback)");
  ASSERT_NE(timer, nullptr);
  EXPECT_NE(timer->text1.find("RangeError: execution timeout"), std::string::npos) << timer->text1;

  std::string response;
  // The same engine has to answer after a script was cut off, so the stop must leave the movie's
  // functions intact.
  EXPECT_EQ(CallNamed(control, "alive", &response), 0u);
  EXPECT_EQ(response, "<string>yes</string>");
  for (const char* endless : {"spin", "stubborn"}) {
    EXPECT_NE(CallNamed(control, endless), 0u) << endless;
    // The invoke has already returned, so the error must be recorded by now and no time is given
    // to wait for it.
    const Event* stopped = WaitForError(0, std::string("(in ") + endless + ")");
    ASSERT_NE(stopped, nullptr) << endless;
    EXPECT_NE(stopped->text1.find("execution timeout"), std::string::npos) << stopped->text1;
  }
  // The time the host takes for a command is not the script's: the script
  // goes on after a command that took longer than its limit.
  ASSERT_EQ(::SendMessageA(control, FPCM_PUTSCRIPTTIMELIMIT, 1000, 0), 0);
  // The listener sleeps 1500 ms on the command, more than the limit of 1000 ms. The loop after it
  // gives the engine work during which a limit that counted the sleep would stop the function, so
  // "done" shows that it was left out.
  EXPECT_EQ(CallNamed(control, "slowHost", &response), 0u);
  EXPECT_EQ(response, "<string>done</string>");

  // And the window still closes.
  ::PostMessageA(control, WM_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(control); }, 10000));
}

}  // namespace
