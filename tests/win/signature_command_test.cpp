// VERIFY_SIGNATURE through the real launcher: a movie asks for one check
// after another and logs each reply; the files are signed here with the demo
// release key (the test build's trusted key) or with another one.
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
#include "winlib/handle.h"

namespace {

using testing_support::ChildProcess;
using testing_support::DemoSecretKey;
using testing_support::FileUrl;
using testing_support::LauncherProcess;
using testing_support::LoggedBy;
using testing_support::OtherSecretKey;
using testing_support::ProcessResult;
using testing_support::PumpUntil;
using testing_support::ReadFileText;
using testing_support::SecretKey;
using testing_support::Signature;
using testing_support::TestBinDir;
using testing_support::WriteFileText;

// Goes into the config and is then used to find the launcher's window, so no other top-level
// window may carry this title during the test.
constexpr char kCaption[] = "Morvane signature probe";

// A JavaScript string literal of an 8-bit path.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Unescaped, the path C:\new would reach the script with \n read as a line end; here it
    // becomes C:\\new.
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A file of `size` zero bytes, made at once (sparse): reading it would not be.
bool WriteSparseFile(const std::string& path, long long size) {
  const winlib::UniqueFileHandle file(
      ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER end;
  end.QuadPart = size;
  // Moves the 64-bit file pointer to the wanted size and ends the file there, without writing a
  // byte. The && chain stops at the first failure, so a file that could not be created gives
  // false.
  return file && ::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get());
}

// Each test calls WriteMovie first and RunChecks after it: the first writes the script and the
// config that the launcher started by the second reads from dir_.
class SignatureCommand : public LauncherProcess {
 protected:
  // A movie that sends VERIFY_SIGNATURE with each argument text in turn,
  // logs every reply ("reply " and the reply with ';' for ','), and then
  // "checks done".
  void WriteMovie(const std::vector<std::string>& arguments) {
    std::string list;
    // The separator goes before each item but the first, so a and b give "a", "b" with no trailing
    // comma.
    for (const std::string& argument : arguments) list += (list.empty() ? "" : ", ") + Quoted(argument);
    // run() sends one check and returns; COMPLETE_EVENT logs its reply and calls run() for the
    // next. Only one check is under way at a time, so the replies are logged in the order of the
    // arguments, and "checks done" follows the last reply.
    ASSERT_TRUE(WriteFileText(dir_.File("checks.js"),
                              "var checks = [" + list + "];\n"
                              "var next = 0;\n"
                              "function run() {\n"
                              "  if (next < checks.length) fscommand(\"VERIFY_SIGNATURE\", checks[next++]);\n"
                              "  else fscommand(\"LOG\", \"checks done\");\n"
                              "}\n"
                              "function COMPLETE_EVENT(text) {\n"
                              "  fscommand(\"LOG\", \"reply \" + text.replace(/,/g, \";\"));\n"
                              "  run();\n"
                              "}\n"
                              "function render(g) { g.fillRect(0, 0, stage.width, stage.height, 0xFF2050A0); }\n"
                              "stage.invalidate();\n"
                              "run();\n"));
    // The movie is loaded from a file: URL, which the launcher runs unsigned, so only the files
    // under check need signatures.
    ASSERT_TRUE(WriteFileText(dir_.File("config.txt"),
                              std::string(R"({"LauncherType": 1, "LauncherCaption": ")") + kCaption +
                                  R"(", "SwfUrl": ")" + FileUrl(dir_.File("checks.js")) +
                                  R"(", "LauncherSize": {"Width": 200, "Height": 100}, "FlashMode": 2})"));
  }

  // Plays the movie to its end and returns the replies it logged.
  std::vector<std::string> RunChecks() {
    const std::string exe = dir_.File("launcher.exe");
    ChildProcess launcher(exe, "\"" + exe + "\" PID=7", dir_.path());
    EXPECT_TRUE(launcher.started());
    // Reads the log afresh on each call, because the launcher goes on writing while PumpUntil
    // polls. The whole message has to match, including the "FlashLog: " put before what the movie
    // logs.
    const auto logged = [&](const std::string& message) {
      const auto messages = LoggedBy(launcher.id());
      return std::find(messages.begin(), messages.end(), message) != messages.end();
    };
    // Once "checks done" is there, every reply is in the log. EXPECT rather than ASSERT: the
    // function returns a value, and after a timeout it must still go on to close the launcher.
    EXPECT_TRUE(PumpUntil([&] { return logged("FlashLog: checks done"); }, 30000))
        << ReadFileText(DocumentsLogPath());
    std::vector<std::string> replies;
    for (const std::string& message : LoggedBy(launcher.id())) {
      // "FlashLog: reply " is 16 characters long, so substr(16) leaves just the reply.
      if (message.rfind("FlashLog: reply ", 0) == 0) replies.push_back(message.substr(16));
    }
    // Posted, not sent, so the test does not block while the launcher handles the close.
    if (HWND window = ::FindWindowA(nullptr, kCaption)) ::PostMessageA(window, WM_CLOSE, 0, 0);
    const ProcessResult run = launcher.Wait(15000);
    EXPECT_FALSE(run.timedOut);
    return replies;
  }
};

TEST_F(SignatureCommand, RepliesWhetherTheBuildsKeySignedTheFile) {
  // Has to come before OtherSecretKey and Signature, which call libsodium directly.
  ASSERT_TRUE(core::StartSodium());
  const SecretKey demo = DemoSecretKey();
  const SecretKey other = OtherSecretKey();

  const std::string manifest = "{\"format\": 1, \"version\": 2}\n";
  const std::string good = dir_.File("good.json"), changed = dir_.File("changed.json"),
                    otherKey = dir_.File("other.json"), unsigned_ = dir_.File("unsigned.json"),
                    elsewhere = dir_.File("elsewhere.json"), detached = dir_.File("detached.sig"),
                    missing = dir_.File("missing.json");
  ASSERT_TRUE(WriteFileText(good, manifest));
  ASSERT_TRUE(WriteFileText(good + ".sig", Signature(manifest, demo)));
  std::string changedText = manifest;
  // The first '2' is the version's value, so the changed file keeps its length and stays well
  // formed; only the signature can tell it from the original.
  changedText[changedText.find('2')] = '3';
  ASSERT_TRUE(WriteFileText(changed, changedText));
  // Made over the original manifest, not over changedText.
  ASSERT_TRUE(WriteFileText(changed + ".sig", Signature(manifest, demo)));
  ASSERT_TRUE(WriteFileText(otherKey, manifest));
  ASSERT_TRUE(WriteFileText(otherKey + ".sig", Signature(manifest, other)));
  ASSERT_TRUE(WriteFileText(unsigned_, manifest));
  ASSERT_TRUE(WriteFileText(elsewhere, manifest));
  // Its name is not that of elsewhere.json plus ".sig", so it is found only when the argument
  // names it.
  ASSERT_TRUE(WriteFileText(detached, Signature(manifest, demo)));

  // One byte above the largest file checked, and a signature of 5 GiB:
  // refused by their sizes, unread.
  const std::string large = dir_.File("large.json"), hugeSignature = dir_.File("huge.sig");
  ASSERT_TRUE(WriteSparseFile(large, static_cast<long long>(core::kLargestSignedFile) + 1));
  // Present so that the refusal of the large file cannot be put down to a missing signature.
  ASSERT_TRUE(WriteFileText(large + ".sig", Signature(manifest, demo)));
  // 5LL makes the shift 64-bit: the size is 5,368,709,120 bytes, more than 32 bits can hold.
  ASSERT_TRUE(WriteSparseFile(hugeSignature, 5LL << 30));

  // A comma separates the file from an explicit signature path; without one the signature is
  // looked for at the file's path plus ".sig". The last check names the huge signature for a file
  // whose own .sig is valid, so falling back to that one would show as COMPLETE.
  WriteMovie({good, changed, otherKey, unsigned_, elsewhere + "," + detached, missing, large,
              good + "," + hugeSignature});
  // In the order of the checks, with ';' where the launcher sent ','. A reply names the checked
  // file but not the signature path, as the elsewhere.json entry shows.
  const std::vector<std::string> expected = {
      "VERIFY_SIGNATURE_COMPLETE;" + good,
      "VERIFY_SIGNATURE_FAILED;" + changed + ";BAD_SIGNATURE",
      "VERIFY_SIGNATURE_FAILED;" + otherKey + ";BAD_SIGNATURE",
      "VERIFY_SIGNATURE_FAILED;" + unsigned_ + ";NO_SIGNATURE",
      "VERIFY_SIGNATURE_COMPLETE;" + elsewhere,
      "VERIFY_SIGNATURE_FAILED;" + missing + ";NO_FILE",
      "VERIFY_SIGNATURE_FAILED;" + large + ";TOO_LARGE",
      "VERIFY_SIGNATURE_FAILED;" + good + ";NO_SIGNATURE",
  };
  // Compares whole lists, so a lost, extra or reordered reply fails as well.
  EXPECT_EQ(RunChecks(), expected);
}

}  // namespace
