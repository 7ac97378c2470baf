// Downloads, checksums, decompression, movie loads and the movie's log line,
// through the real dispatcher, the real HTTP task manager and a loopback server.
#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <windows.h>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "command_fixture.h"
#include "core/md5.h"
#include "core/release_signature.h"
#include "quicklz_compressor.h"
#include "win_test_support.h"

namespace {

using Strings = std::vector<std::string>;
using testing_support::MovieCall;

// The manager may be started once per process: the first test that needs it
// starts it, and the end of the test program stops it.
class HttpManagerEnvironment : public ::testing::Environment {
 public:
  // Googletest calls this once after the last test, even when a filter left out the tests that
  // start the manager.
  void TearDown() override { theApp.HttpManager.Stop(); }
};
// The initializer registers the environment before main runs the tests. Googletest owns the object
// from then on, so it must not be deleted here.
const auto* const kHttpEnvironment = ::testing::AddGlobalTestEnvironment(new HttpManagerEnvironment);

void EnsureHttpManagerRunning() {
  // The static runs Start on the first call only; later calls just check the stored result again.
  static const bool started = theApp.HttpManager.Start(1);
  ASSERT_TRUE(started);
}

class TransferCommandsTest : public CommandBridgeTest {
 protected:
  // Delivers the manager's events, as the idle handler does, until `finished`
  // completion replies have reached the movie; returns every movie call.
  std::vector<MovieCall> PumpUntilFinished(size_t finished) {
    std::vector<MovieCall> calls;
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends at the wanted number of completions or after 20 seconds, so a lost completion fails the
    // test instead of hanging it. The steady clock keeps a change of the system time from moving
    // the deadline.
    while (done < finished && std::chrono::steady_clock::now() < deadline) {
      theApp.HttpManager.DispatchEvents();
      // Taking the calls also empties the list, so none is counted twice. The batch is kept to its
      // end even when the last awaited completion comes in the middle; the tests that look at
      // calls.back() would then notice a call behind it.
      for (MovieCall& call : testing_support::TakeMovieCalls()) {
        if (call.function == "COMPLETE_EVENT") ++done;
        calls.push_back(std::move(call));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Fails on too few completions and also on too many in the last batch. It is an EXPECT because
    // a function that returns a value cannot use ASSERT.
    EXPECT_EQ(done, finished);
    return calls;
  }

  testing_support::TempDir dir_;
};

TEST_F(TransferCommandsTest, DownloadWritesTheFileAndReportsProgressThenCompletion) {
  EnsureHttpManagerRunning();
  testing_support::LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  testing_support::HttpReply slow;
  // 256 KiB in pieces of 16 KiB makes 16 pieces, 20 ms apart: roughly a third of a second, long
  // enough for the 5 ms polling to see progress before the end.
  slow.size = 256 * 1024;
  slow.chunkBytes = 16 * 1024;
  slow.chunkDelayMs = 20;
  server.Route("/game+files/a+b.bin", slow);

  const std::string path = dir_.File("local copy.bin");
  // The command gets blanks, while the route above has plus signs: the launcher replaces each
  // blank before it asks the server. The local path keeps its blank.
  const std::string url = server.Url("/game files/a b.bin");
  EXPECT_TRUE(Send("START_DOWNLOAD", (url + "," + path).c_str()).empty());
  const std::vector<MovieCall> calls = PumpUntilFinished(1);

  EXPECT_EQ(server.Requests(), Strings{"/game+files/a+b.bin"});
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().function, "COMPLETE_EVENT");
  EXPECT_EQ(calls.back().text, "LOADER_COMPLETE," + path);
  ASSERT_GE(calls.size(), 2u);
  // Everything but the last call must be progress. Writing i + 1 < size avoids subtracting from an
  // unsigned size.
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].function, "UPDATE_PROGRESS");
    int received = -1, total = -1;
    ASSERT_EQ(std::sscanf(calls[i].text.c_str(), "%d,%d", &received, &total), 2) << calls[i].text;
    EXPECT_TRUE(received >= 0 && received <= 256 * 1024) << calls[i].text;
    // A total of 0 is accepted too, since progress may be reported before the length is known.
    EXPECT_TRUE(total == 0 || total == 256 * 1024) << calls[i].text;
  }
  EXPECT_EQ(testing_support::ReadFileText(path), testing_support::PatternBytes(0, 256 * 1024));

  const Strings log = NewLogLines();
  ASSERT_GE(log.size(), 2u);
  // The log shows the URL as it was requested, with the plus signs, not as the movie sent it.
  EXPECT_EQ(log[log.size() - 2], "Http Url: " + server.Url("/game+files/a+b.bin"));
  EXPECT_EQ(log.back(), "Http OK: " + path);
}

TEST_F(TransferCommandsTest, ProgressIsLoggedOnlyWithMoreHttpLog) {
  EnsureHttpManagerRunning();
  testing_support::LoopbackHttpServer server;
  testing_support::HttpReply slow;
  slow.size = 64 * 1024;
  slow.chunkBytes = 8 * 1024;
  slow.chunkDelayMs = 20;
  server.Route("/p.bin", slow);

  // The application object outlives the test, so the flag is put back once the download has ended;
  // otherwise later tests would find progress lines in their logs.
  theApp.Config.MoreHttpLog = true;
  Send("START_DOWNLOAD", (server.Url("/p.bin") + "," + dir_.File("p.bin")).c_str());
  const std::vector<MovieCall> calls = PumpUntilFinished(1);
  theApp.Config.MoreHttpLog = false;

  Strings progressLines;
  for (const std::string& line : NewLogLines())
    if (line.rfind("HttpMgrEvent: ", 0) == 0) progressLines.push_back(line);
  // The expected lines are built from the calls the movie really got, as their number depends on
  // timing. The log puts the total first: the call "8192,65536" becomes the line with 65536 and
  // then 8192.
  Strings expected;
  for (const MovieCall& call : calls) {
    if (call.function != "UPDATE_PROGRESS") continue;
    int received = 0, total = 0;
    std::sscanf(call.text.c_str(), "%d,%d", &received, &total);
    expected.push_back("HttpMgrEvent: 2\t" + std::to_string(total) + "\t" + std::to_string(received));
  }
  // Without this check, a download that reported no progress would compare two empty lists and
  // pass.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(progressLines, expected);
}

TEST_F(TransferCommandsTest, NotFoundEndsWithFailureAndTheLocalPath) {
  EnsureHttpManagerRunning();
  testing_support::LoopbackHttpServer server;
  const std::string path = dir_.File("missing.bin");
  // Nothing is routed at this path. The failure still names the local path, which is how the movie
  // knows which download ended.
  Send("START_DOWNLOAD", (server.Url("/nothing.bin") + "," + path).c_str());
  const std::vector<MovieCall> calls = PumpUntilFinished(1);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().text, "LOADER_FAILTE," + path);
  const Strings log = NewLogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Http Url: " + server.Url("/nothing.bin"));
  EXPECT_EQ(log.back(), "Http Failed: " + path);
}

TEST_F(TransferCommandsTest, TwoDownloadsReportOneAfterTheOther) {
  EnsureHttpManagerRunning();
  testing_support::LoopbackHttpServer server;
  testing_support::HttpReply slow;
  slow.size = 96 * 1024;
  slow.chunkBytes = 8 * 1024;
  slow.chunkDelayMs = 15;
  server.Route("/first.bin", slow);
  server.Route("/second.bin", slow);
  const std::string first = dir_.File("first.bin");
  const std::string second = dir_.File("second.bin");
  // Both downloads are sent before any event is delivered, so the second is already waiting while
  // the first runs. At 12 pieces of 8 KiB, 15 ms apart, each lasts long enough to report progress.
  Send("START_DOWNLOAD", (server.Url("/first.bin") + "," + first).c_str());
  Send("START_DOWNLOAD", (server.Url("/second.bin") + "," + second).c_str());
  const std::vector<MovieCall> calls = PumpUntilFinished(2);

  // Progress carries no path: everything of the first comes before the second.
  size_t firstDone = calls.size(), progressAfter = 0;
  // firstDone starts at calls.size(), which means "not found", so no progress is counted until the
  // first completion has been seen.
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].text == "LOADER_COMPLETE," + first) firstDone = i;
    if (i > firstDone && calls[i].function == "UPDATE_PROGRESS") ++progressAfter;
  }
  ASSERT_LT(firstDone, calls.size());
  // An index above 0 means that something came before the first completion; the next check wants
  // progress after it as well.
  EXPECT_GT(firstDone, 0u);
  EXPECT_GT(progressAfter, 0u);
  EXPECT_EQ(calls.back().text, "LOADER_COMPLETE," + second);
  EXPECT_EQ(server.Requests(), (Strings{"/first.bin", "/second.bin"}));
}

TEST_F(TransferCommandsTest, OnlyTheWebsSchemesAreFetchedEvenAfterARedirect) {
  EnsureHttpManagerRunning();
  const std::string source = dir_.File("own.txt");
  ASSERT_TRUE(testing_support::WriteFileText(source, "the player's own file"));
  std::string fileUrl = "file:///" + source;
  // A file URL is written with forward slashes, so the backslashes of the Windows path are
  // replaced.
  std::replace(fileUrl.begin(), fileUrl.end(), '\\', '/');
  testing_support::LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  const std::string elsewhere[] = {fileUrl, "smb://127.0.0.1/share/own.txt",
                                   "ftp://127.0.0.1:" + std::to_string(server.port()) + "/own.txt"};
  // The list starts with the three direct URLs and gains one redirect to each, six in all. The
  // loop below walks the array and not this vector, because push_back may move the vector's
  // elements.
  std::vector<std::string> urls(std::begin(elsewhere), std::end(elsewhere));
  int round = 0;
  for (const std::string& target : elsewhere) {
    testing_support::HttpReply redirect;
    redirect.status = 302;
    redirect.location = target;
    const std::string path = "/redirect" + std::to_string(++round);
    server.Route(path, redirect);
    urls.push_back(server.Url(path));
  }
  round = 0;
  for (const std::string& url : urls) {
    const std::string copy = dir_.File("copy" + std::to_string(++round) + ".bin");
    Send("START_DOWNLOAD", (url + "," + copy).c_str());
    // Each download is finished before the next is sent, so the last call belongs to this URL.
    const std::vector<MovieCall> calls = PumpUntilFinished(1);
    ASSERT_FALSE(calls.empty()) << url;
    EXPECT_EQ(calls.back().text, "LOADER_FAILTE," + copy) << url;
    EXPECT_EQ(testing_support::ReadFileText(copy), "") << url;
  }
  EXPECT_EQ(testing_support::ReadFileText(source), "the player's own file");
}

// A "file:" movie goes to the player unchanged, at once; one from the
// network only as the bytes the launcher fetched and found signed by the
// demo key (the test build's), with its URL as their base.
TEST_F(TransferCommandsTest, LoadSwfLoadsAFileUrlAtOnceAndASignedMovieAsItsBytes) {
  const char* fileUrl = "file:///C:/launcher movie.swf?v=1";
  EXPECT_TRUE(Send("LOAD_SWF", fileUrl).empty());
  // The load is already there with no events delivered in between, so the command itself made it.
  EXPECT_EQ(testing_support::TakeMovieLoads(), Strings{fileUrl});
  EXPECT_EQ(NewLogLines(), Strings{std::string("DispatchFSCommand: LOAD_SWF\t") + fileUrl});

  // The library has to be started before the signing below.
  ASSERT_TRUE(core::StartSodium());
  std::vector<uint8_t> key(crypto_sign_SECRETKEYBYTES);
  // Only the first line of the key file is the key in hex; the cut drops the line end, whether CR
  // LF or LF alone.
  std::string hex = testing_support::ReadFileText(testing_support::TestBinDir() + "\\keys\\demo.key");
  ASSERT_TRUE(core::ParseHexBytes(hex.substr(0, hex.find_first_of("\r\n")), key.data(), key.size()));
  const std::string movie = "fscommand('LOG', 'signed');";
  std::string signature(crypto_sign_BYTES, '\0');
  // The length pointer may be null because a detached signature has a fixed size, the one the
  // string was given above.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(&signature[0]), nullptr,
                       reinterpret_cast<const unsigned char*>(movie.data()), movie.size(), key.data());
  testing_support::LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  testing_support::HttpReply body, sig;
  body.body = movie;
  sig.body = signature;
  server.Route("/m/launcher.js", body);
  server.Route("/m/launcher.js.sig", sig);
  const std::string url = server.Url("/m/launcher.js?v=1");
  EXPECT_TRUE(Send("LOAD_SWF", url.c_str()).empty());
  Strings loads;
  // This fetch is delivered through the application's jobs and not the HTTP manager, which is why
  // the test does not start the manager. The loads are kept in a variable because taking them
  // empties the list.
  testing_support::PumpUntil([&] {
    theApp.Jobs.Deliver();
    loads = testing_support::TakeMovieLoads();
    return !loads.empty();
  }, 20000);
  EXPECT_EQ(loads, Strings{"bytes from " + url});
  // The movie is fetched first, then its signature. The ".sig" goes after the path and before the
  // query, so "?v=1" stays at the end of both requests.
  EXPECT_EQ(server.Requests(), (Strings{"/m/launcher.js?v=1", "/m/launcher.js.sig?v=1"}));
  EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: LOAD_SWF\t" + url, "Movie signature: " + url + ", valid"}));
}

TEST_F(TransferCommandsTest, CalculateMd5RepliesTheDigestThenThePath) {
  const std::string path = dir_.File("abc.txt");
  ASSERT_TRUE(testing_support::WriteFileText(path, "abc"));
  // Reading the log discards the lines so far, so the next check sees only those of the command.
  NewLogLines();
  EXPECT_EQ(Replies("CALCULATE_MD5", path.c_str()),
            Strings{"CALCULATE_MD5,900150983cd24fb0d6963f7d28e17f72," + path});
  EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: CALCULATE_MD5\t" + path,
                                    "CalcMd5: " + path + ", 900150983cd24fb0d6963f7d28e17f72"}));
  const std::string missing = dir_.File("missing.txt");
  // A file that cannot be opened still gets a reply of the same shape, with a fixed text in place
  // of the digest.
  EXPECT_EQ(Replies("CALCULATE_MD5", missing.c_str()),
            Strings{std::string("CALCULATE_MD5,") + kMd5HexOfUnopenableFile + "," + missing});
}

TEST_F(TransferCommandsTest, DecompressRepliesWithTheSourcePath) {
  const std::string text = "the game's data, the game's data, the game's data";
  const std::vector<uint8_t> stream =
      testing_support::QuickLzCompress(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const std::string source = dir_.File("data.qlz");
  const std::string target = dir_.File("data.bin");
  ASSERT_TRUE(testing_support::WriteFileText(source, std::string(stream.begin(), stream.end())));
  NewLogLines();

  // The reply names the source and not the target, both here and on failure.
  EXPECT_EQ(Replies("DECOMPRESS", (source + "," + target).c_str()), Strings{"DECOMPRESS_COMPLETE," + source});
  EXPECT_EQ(testing_support::ReadFileText(target), text);
  EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: DECOMPRESS\t" + source + "," + target,
                                    "Start Decompress file: " + source + " => " + target,
                                    "Start Decompress file result: 0"}));

  const std::string broken = dir_.File("broken.qlz");
  ASSERT_TRUE(testing_support::WriteFileText(broken, "not a stream"));
  EXPECT_EQ(Replies("DECOMPRESS", (broken + "," + target).c_str()), Strings{"DECOMPRESS_FAILTE," + broken});
  const Strings log = NewLogLines();
  ASSERT_EQ(log.size(), 3u);
  // The failure's number is left open; it only has to differ from 0, the result of a success.
  EXPECT_NE(log[2], "Start Decompress file result: 0");
}

TEST_F(TransferCommandsTest, DecompressOntoItsOwnSourceIsRefused) {
  const std::string text = "abcabcabcabcabcabc";
  const std::vector<uint8_t> stream =
      testing_support::QuickLzCompress(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const std::string bytes(stream.begin(), stream.end());
  const std::string source = dir_.File("Same source.qlz");
  ASSERT_TRUE(testing_support::WriteFileText(source, bytes));
  const std::string hardLink = dir_.File("linked.qlz");
  // A hard link is a second name for the same file, so comparing paths, even full ones, cannot
  // reveal it.
  ASSERT_TRUE(::CreateHardLinkA(hardLink.c_str(), source.c_str(), nullptr));
  char shortName[MAX_PATH] = {};
  const DWORD shortLength = ::GetShortPathNameA(source.c_str(), shortName, MAX_PATH);
  ASSERT_GT(shortLength, 0u);
  // On success the function returns the length without the terminator; with too small a buffer it
  // returns the size needed. Both bounds together therefore mean that the name is complete.
  ASSERT_LT(shortLength, static_cast<DWORD>(MAX_PATH));
  // The blank in "Same source.qlz" keeps the long name from being a valid short one. On a volume
  // without short names both would be equal, and the test stops here rather than try the same name
  // twice.
  ASSERT_NE(std::string(shortName), source);

  // The same file by name, in other letter case, through "." and "..", by
  // its short name, and through a hard link.
  const std::string folderName = dir_.path().substr(dir_.path().find_last_of('\\') + 1);
  for (const std::string& target :
       {source, dir_.File("SAME SOURCE.QLZ"), dir_.path() + "\\.\\..\\" + folderName + "\\same source.qlz",
        std::string(shortName), hardLink}) {
    NewLogLines();
    EXPECT_EQ(Replies("DECOMPRESS", (source + "," + target).c_str()), Strings{"DECOMPRESS_FAILTE," + source})
        << target;
    EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: DECOMPRESS\t" + source + "," + target,
                                      "Start Decompress file: " + source + " => " + target,
                                      "Decompress refused, the target is the source file",
                                      "Start Decompress file result: 8"}));
    // Checked after each target, because opening the target for writing would have emptied the
    // source before it was read.
    EXPECT_EQ(testing_support::ReadFileText(source), bytes) << target;
  }

  // Another file with the same content is another file: written over.
  const std::string copy = dir_.File("copy.qlz");
  ASSERT_TRUE(testing_support::WriteFileText(copy, bytes));
  EXPECT_EQ(Replies("DECOMPRESS", (source + "," + copy).c_str()), Strings{"DECOMPRESS_COMPLETE," + source});
  // The copy now holds the decompressed text, so equal content alone does not count as the same
  // file.
  EXPECT_EQ(testing_support::ReadFileText(copy), text);
}

TEST_F(TransferCommandsTest, LogWritesTheMovieTextAsData) {
  // Used as a format, this text would make the log function read arguments that were never passed,
  // and %n would even write through one.
  EXPECT_TRUE(Send("LOG", "%s%n%d text").empty());
  EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: LOG\t%s%n%d text", "FlashLog: %s%n%d text"}));
  EXPECT_TRUE(Send("LOG", "one, two").empty());
  // The comma splits the text into two arguments, and LOG takes exactly one: the dispatcher's line
  // still shows the whole text, but no FlashLog line follows.
  EXPECT_EQ(NewLogLines(), (Strings{"DispatchFSCommand: LOG\tone, two", "LOG, argc must equal: 1"}));
}

}  // namespace
