// The movie is a program: through the real launcher under Wine, a movie from
// a loopback server runs only when the demo release key (the test build's
// trusted key) signed its exact bytes. A server that swaps the movie gets
// nothing of it run: the launcher shows a window that says why and ends
// when it is dismissed. A "file:" movie runs unsigned.
#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <windows.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/log.h"
#include "core/release_signature.h"
#include "launcher_process.h"
#include "release_signing.h"

namespace {

using testing_support::ChildProcess;
using testing_support::DemoSecretKey;
using testing_support::FileUrl;
using testing_support::HttpReply;
using testing_support::LoggedBy;
using testing_support::LoopbackHttpServer;
using testing_support::OtherSecretKey;
using testing_support::PumpUntil;
using testing_support::ReadFileText;
using testing_support::SecretKey;
using testing_support::Signature;
using testing_support::WriteFileText;

constexpr char kCaption[] = "Morvane signed movie";

HttpReply Body(const std::string& body) {
  HttpReply reply;
  reply.body = body;
  return reply;
}

HttpReply Missing() {
  HttpReply reply;
  reply.status = 404;
  return reply;
}

// A movie that, were it run, would log its marker and write a marker file.
std::string HostileMovie(const std::string& marker, const std::string& markerFile) {
  std::string hex;
  for (unsigned char c : marker) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  std::string path;
  for (char c : markerFile) path += c == '\\' ? "\\\\" : std::string(1, c);
  return "fscommand('LOG', '" + marker + "');\n"
         "fscommand('WRITE_FILE', '" + path + "," + hex + "');\n"
         "function render(g) { g.fillRect(0, 0, stage.width, stage.height, 0xFFA02020); }\n"
         "stage.invalidate();\n";
}

// Adds a static control's text and a line end to the string at `all`. A
// callback of the system: its calling convention must be the system's.
BOOL CALLBACK AddStaticText(HWND child, LPARAM all) {
  char name[16] = {};
  ::GetClassNameA(child, name, sizeof name);
  if (lstrcmpiA(name, "Static") == 0) {
    char text[2048] = {};
    ::GetWindowTextA(child, text, sizeof text);
    *reinterpret_cast<std::string*>(all) += std::string(text) + "\n";
  }
  return TRUE;
}

// The texts of a window's static controls, joined by line ends.
std::string StaticTexts(HWND window) {
  std::string texts;
  ::EnumChildWindows(window, &AddStaticText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool IsMessageBox(HWND window) {
  char name[16] = {};
  ::GetClassNameA(window, name, sizeof name);
  return std::string(name) == "#32770";
}

class SignedMovie : public testing_support::LauncherProcess {
 protected:
  void SetUp() override {
    LauncherProcess::SetUp();
    ASSERT_TRUE(core::StartSodium());
    ASSERT_TRUE(server_.listening());
  }

  void WriteConfig(const std::string& swfUrl) {
    ASSERT_TRUE(WriteFileText(dir_.File("config.txt"),
                              std::string(R"({"LauncherType": 1, "LauncherCaption": ")") + kCaption +
                                  R"(", "SwfUrl": ")" + swfUrl +
                                  R"(", "LauncherSize": {"Width": 200, "Height": 120}, "FlashMode": 2})"));
  }

  std::string Exe() { return dir_.File("launcher.exe"); }

  bool Logged(const ChildProcess& launcher, const std::string& prefix) {
    const auto lines = LoggedBy(launcher.id());
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }

  // Waits for the refusal window, returns its text and dismisses it; the
  // launcher must then end.
  std::string DismissRefusal(ChildProcess& launcher) {
    HWND box = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (box = testing_support::FindWindowOf(launcher.id(), IsMessageBox)) != nullptr; },
                          30000))
        << ReadFileText(DocumentsLogPath());
    if (!box) return {};
    char caption[256] = {};
    ::GetWindowTextA(box, caption, sizeof caption);
    EXPECT_EQ(std::string(caption), kCaption);
    const std::string text = StaticTexts(box);
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(launcher.Wait(15000).timedOut) << "the launcher goes on after its refusal";
    return text;
  }

  LoopbackHttpServer server_{120000};
};

// The server swaps the movie in every way a signature must catch; the
// swapped movie never runs, the window says why, the launcher ends.
TEST_F(SignedMovie, ASwappedMovieNeverRuns) {
  const SecretKey demo = DemoSecretKey();
  const std::string marker = "hostile movie ran";
  const std::string markerFile = dir_.File("hostile.txt");
  const std::string hostile = HostileMovie(marker, markerFile);
  std::string changed = hostile;
  changed[changed.size() - 3] ^= 1;  // after signing: the original's signature stays
  const struct {
    const char* name;
    HttpReply movie;
    HttpReply signature;
    const char* shown;   // a part of the window's text
    const char* logged;  // the log's reason after the URL
  } cases[] = {
      {"unsigned", Body(hostile), Missing(), "is not signed", "not signed (HTTP 404)"},
      {"signed by another key", Body(hostile), Body(Signature(hostile, OtherSecretKey())), "does not match",
       "the signature does not match"},
      {"a byte changed after signing", Body(changed), Body(Signature(hostile, demo)), "does not match",
       "the signature does not match"},
      {"a signature of the wrong length", Body(hostile), Body(Signature(hostile, demo) + "x"), "is not signed",
       "not signed (larger than 64 bytes)"},
      {"the movie missing", Missing(), Body(Signature(hostile, demo)), "could not be downloaded",
       "the movie could not be downloaded (HTTP 404)"},
  };
  WriteConfig(server_.Url("/launcher.js"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("/launcher.js", c.movie);
    server_.Route("/launcher.js.sig", c.signature);
    ::DeleteFileA(DocumentsLogPath().c_str());
    ChildProcess launcher(Exe(), "\"" + Exe() + "\" PID=7", dir_.path());
    ASSERT_TRUE(launcher.started());
    const std::string text = DismissRefusal(launcher);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_NE(text.find(server_.Url("/launcher.js?kvrnd=")), std::string::npos) << text;

    const auto lines = LoggedBy(launcher.id());
    const auto verdict = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("Movie signature: ", 0) == 0;
    });
    ASSERT_NE(verdict, lines.end()) << ReadFileText(DocumentsLogPath());
    EXPECT_EQ(verdict->substr(verdict->size() - std::string(c.logged).size()), c.logged) << *verdict;
    EXPECT_FALSE(Logged(launcher, "FlashLog: " + marker));
    EXPECT_FALSE(Logged(launcher, "DispatchFSCommand:")) << "a command of the refused movie";
    EXPECT_FALSE(testing_support::FileExists(markerFile));
  }
}

// A signed movie over http runs with its URL as stage.url, cache-defeating
// query and all, and the signature is asked for with the same query. It
// loads a second signed movie, which asks for an unsigned one: refused.
TEST_F(SignedMovie, ASignedMovieRunsAndCannotLoadAnUnsignedOne) {
  const SecretKey demo = DemoSecretKey();
  const std::string first =
      "fscommand('LOG', 'first movie at ' + stage.url);\n"
      "function render(g) { g.fillRect(0, 0, stage.width, stage.height, 0xFF2050A0); }\n"
      "stage.invalidate();\n"
      "fscommand('LOAD_SWF', stage.resolve('second.js'));\n";
  const std::string second =
      "fscommand('LOG', 'second movie at ' + stage.url);\n"
      "fscommand('LOAD_SWF', stage.resolve('unsigned.js?v=2'));\n";
  const std::string markerFile = dir_.File("unsigned.txt");
  server_.Route("/m/launcher.js", Body(first));
  server_.Route("/m/launcher.js.sig", Body(Signature(first, demo)));
  server_.Route("/m/second.js", Body(second));
  server_.Route("/m/second.js.sig", Body(Signature(second, demo)));
  server_.Route("/m/unsigned.js", Body(HostileMovie("unsigned movie ran", markerFile)));
  WriteConfig(server_.Url("/m/launcher.js"));
  ChildProcess launcher(Exe(), "\"" + Exe() + "\" PID=7", dir_.path());
  ASSERT_TRUE(launcher.started());

  ASSERT_TRUE(PumpUntil([&] { return Logged(launcher, "FlashLog: second movie at "); }, 30000))
      << ReadFileText(DocumentsLogPath());
  const std::string text = DismissRefusal(launcher);
  EXPECT_NE(text.find("is not signed"), std::string::npos) << text;
  EXPECT_NE(text.find(server_.Url("/m/unsigned.js?v=2")), std::string::npos) << text;

  const auto lines = LoggedBy(launcher.id());
  const auto load = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& line) { return line.rfind("*Load SwfUrl: ", 0) == 0; });
  ASSERT_NE(load, lines.end());
  const std::string firstUrl = load->substr(std::string("*Load SwfUrl: ").size());
  EXPECT_EQ(firstUrl.rfind(server_.Url("/m/launcher.js?kvrnd="), 0), 0u) << firstUrl;
  EXPECT_TRUE(Logged(launcher, "Movie signature: " + firstUrl + ", valid"));
  EXPECT_TRUE(Logged(launcher, "FlashLog: first movie at " + firstUrl));
  EXPECT_TRUE(Logged(launcher, "Movie signature: " + server_.Url("/m/second.js") + ", valid"));
  EXPECT_TRUE(Logged(launcher, "FlashLog: second movie at " + server_.Url("/m/second.js")));
  EXPECT_TRUE(Logged(launcher, "Movie signature: " + server_.Url("/m/unsigned.js?v=2") + ", not signed (HTTP 404)"));
  EXPECT_FALSE(Logged(launcher, "FlashLog: unsigned movie ran"));
  EXPECT_FALSE(testing_support::FileExists(markerFile));
  // The signature beside the movie, with the movie's own query.
  const auto requests = server_.Requests();
  const std::string query = firstUrl.substr(firstUrl.find('?'));
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/m/launcher.js.sig" + query), requests.end());
}

// A movie beside the launcher is as trusted as the launcher: no signature.
TEST_F(SignedMovie, AFileMovieRunsUnsigned) {
  ASSERT_TRUE(WriteFileText(dir_.File("local.js"),
                            "fscommand('LOG', 'local movie ran');\n"
                            "function render(g) { g.fillRect(0, 0, stage.width, stage.height, 0xFF20A050); }\n"
                            "stage.invalidate();\n"));
  WriteConfig(FileUrl(dir_.File("local.js")));
  ChildProcess launcher(Exe(), "\"" + Exe() + "\" PID=7", dir_.path());
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(PumpUntil([&] { return Logged(launcher, "FlashLog: local movie ran"); }, 30000))
      << ReadFileText(DocumentsLogPath());
  EXPECT_FALSE(Logged(launcher, "Movie signature: "));
  const HWND window = ::FindWindowA(nullptr, kCaption);
  ASSERT_NE(window, nullptr);
  ::PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(launcher.Wait(15000).timedOut);
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
