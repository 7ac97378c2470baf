// The resumable downloads through the real dispatcher and the real HTTP task
// manager, against a loopback server that misbehaves on purpose: cut
// connections, stalls, 503 and 429 answers, ignored ranges, a file that
// changes between attempts, wrong content, missing mirrors, bodies longer
// than the file may be, trickles.
#include "loopback_http_server.h"  // first: winsock2.h before windows.h

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "command_fixture.h"
#include "core/update_journal.h"
#include "machine_proxy.h"
#include "mapped_drive.h"
#include "http/system_proxy.h"
#include "update/folder_lock.h"
#include "util/sha256_file.h"
#include "win_test_support.h"

namespace {

using Strings = std::vector<std::string>;
using testing_support::HttpReply;
using testing_support::LoopbackHttpServer;
using testing_support::MachineProxy;
using testing_support::MovieCall;
using testing_support::PatternBytes;
using Clock = std::chrono::steady_clock;

constexpr long long kSize = 1024 * 1024;

// The manager runs once per process, with a stall limit of 2 s so that a
// stalled server is given up soon, and a download's minimum speed (1024
// bytes a second) judged over windows of 3 s so that a trickle is.
constexpr int kSpeedWindowSeconds = 3;
class HttpManagerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    TransferLimits limits;
    limits.ConnectTimeout = 5;
    limits.LowSpeedTime = 2;
    limits.DownloadSpeedWindow = kSpeedWindowSeconds;
    ASSERT_TRUE(theApp.HttpManager.Start(1, limits));
  }
  void TearDown() override { theApp.HttpManager.Stop(); }
};
const auto* const kHttpEnvironment = ::testing::AddGlobalTestEnvironment(new HttpManagerEnvironment);

struct FetchReply {
  std::string text;                // the final reply
  std::vector<std::string> progress;  // the FETCH_PROGRESS values, in order
};

// Downloads write, rename and delete files (a partial file, a file whose
// digest is wrong): every test runs on a drive of its own, mapped to its
// temporary folder, with the current folder at its root, so that a wrong
// path can reach nothing but that folder. Under Wine the drive Z: is the
// whole Linux file system.
class FetchCommandsTest : public CommandBridgeTest {
 protected:
  void SetUp() override {
    CommandBridgeTest::SetUp();
    const std::string folder = DriveFolder();
    if (folder.empty()) GTEST_SKIP() << "no folder for the test's drive";
    ownDrive_ = std::make_unique<testing_support::MappedDrive>(folder);
    ASSERT_TRUE(ownDrive_->mapped()) << "no drive of its own: nothing may run";
    current_ = std::make_unique<testing_support::CurrentFolder>(ownDrive_->drive() + "\\");
    ASSERT_TRUE(current_->set());
  }
  void TearDown() override {
    current_.reset();  // back to the previous folder before the drive goes
    ownDrive_.reset();
    CommandBridgeTest::TearDown();
  }
  // The folder the test's drive shows: its temporary folder.
  virtual std::string DriveFolder() { return dir_.path(); }
  // The file's path on the test's own drive.
  std::string File(const std::string& name) const { return ownDrive_->drive() + "\\" + name; }

  // Delivers the manager's events until the download's last reply.
  FetchReply PumpUntilFinished(int seconds = 40) {
    FetchReply reply;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (reply.text.empty() && Clock::now() < deadline) {
      theApp.HttpManager.DispatchEvents();
      theApp.Jobs.Deliver();
      for (MovieCall& call : testing_support::TakeMovieCalls()) {
        EXPECT_EQ(call.function, "COMPLETE_EVENT");
        if (call.text.rfind("FETCH_PROGRESS,", 0) == 0)
          reply.progress.push_back(call.text.substr(15));
        else
          reply.text = call.text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(reply.text.empty()) << "no end within " << seconds << " s";
    return reply;
  }

  std::string Fetch(const std::string& mirrors, const std::string& path, const std::string& size = "",
                    const std::string& digest = "") {
    const std::string arguments = mirrors + "," + path + "," + size + "," + digest;
    EXPECT_TRUE(Send("FETCH_FILE", arguments.c_str()).empty());
    return path;
  }

  // The SHA-256 of the pattern body, shifted, of kSize bytes.
  std::string PatternDigest(long long shift = 0) {
    const std::string reference = File("reference-" + std::to_string(shift));
    EXPECT_TRUE(testing_support::WriteFileText(reference, PatternBytes(shift, kSize)));
    return Sha256HexOfFile(reference).value_or("");
  }

  // Delivers events for `ms`; every reply with the time it arrived.
  struct Timed {
    Clock::time_point at;
    std::string text;
  };
  std::vector<Timed> PumpFor(int ms) {
    std::vector<Timed> replies;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      theApp.HttpManager.DispatchEvents();
      theApp.Jobs.Deliver();
      for (MovieCall& call : testing_support::TakeMovieCalls()) replies.push_back({Clock::now(), call.text});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return replies;
  }

  bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  testing_support::TempDir dir_;
  std::unique_ptr<testing_support::MappedDrive> ownDrive_;
  std::unique_ptr<testing_support::CurrentFolder> current_;
};

HttpReply Whole(const std::string& etag = "\"v1\"") {
  HttpReply reply;
  reply.size = kSize;
  reply.ranges = true;
  reply.etag = etag;
  return reply;
}

HttpReply CutAt(long long bytes, const std::string& etag = "\"v1\"") {
  HttpReply reply = Whole(etag);
  reply.closeAfter = bytes;
  return reply;
}

// "path,received,total,speed,attempt"
struct Progress {
  long long received = -1, total = -2, speed = -1;
  int attempt = 0;
};
Progress ParseProgress(const std::string& values) {
  Progress p;
  const size_t comma = values.find(',');
  std::sscanf(values.c_str() + comma + 1, "%lld,%lld,%lld,%d", &p.received, &p.total, &p.speed, &p.attempt);
  return p;
}

TEST(Sha256OfFile, KnownAnswers) {
  testing_support::TempDir dir;
  const struct {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("k.bin");
    ASSERT_TRUE(testing_support::WriteFileText(path, c.content));
    EXPECT_EQ(Sha256HexOfFile(path), std::optional<std::string>(c.digest)) << c.content.size();
  }
  EXPECT_EQ(Sha256HexOfFile(dir.File("missing.bin")), std::nullopt);
  const std::atomic<bool> stop{true};
  EXPECT_EQ(Sha256HexOfFile(dir.File("k.bin"), &stop), std::nullopt);
}

// Three cuts, each continued where it broke with a range guarded by the
// ETag: the server sends every byte exactly once.
TEST_F(FetchCommandsTest, ACutTransferContinuesAndEveryByteIsSentOnce) {
  LoopbackHttpServer server;
  server.RouteSequence("/game/a.bin", {CutAt(200000), CutAt(300000), CutAt(100000), Whole()});
  const std::string path = Fetch(server.Url("/game/a.bin"), File("sub\\a.bin"), std::to_string(kSize),
                                 PatternDigest());
  const FetchReply reply = PumpUntilFinished();

  EXPECT_EQ(reply.text, "FETCH_DONE," + path);
  EXPECT_TRUE(testing_support::ReadFileText(path) == PatternBytes(0, kSize));
  EXPECT_EQ(server.BodyBytesSent(), kSize);
  EXPECT_FALSE(Exists(path + ".part"));
  EXPECT_FALSE(Exists(path + ".validator"));
  const Strings heads = server.RequestHeads("/game/a.bin");
  ASSERT_EQ(heads.size(), 4u);
  EXPECT_EQ(heads[0].find("Range:"), std::string::npos);
  const long long starts[] = {200000, 500000, 600000};
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_NE(heads[i].find("Range: bytes=" + std::to_string(starts[i - 1]) + "-"), std::string::npos) << heads[i];
    EXPECT_NE(heads[i].find("If-Range: \"v1\""), std::string::npos) << heads[i];
  }
  // 64-bit counts that never go back within an attempt, the whole size, and
  // the attempt in use.
  ASSERT_FALSE(reply.progress.empty());
  Progress last;
  for (const std::string& values : reply.progress) {
    const Progress p = ParseProgress(values);
    EXPECT_EQ(values.substr(0, path.size() + 1), path + ",");
    EXPECT_GE(p.attempt, last.attempt);
    if (p.attempt == last.attempt) {
      EXPECT_GE(p.received, last.received) << values;
    }
    EXPECT_TRUE(p.total == kSize) << values;
    EXPECT_GE(p.speed, 0);
    last = p;
  }
  EXPECT_EQ(last.attempt, 4);
}

// The file changed between two attempts: the server's If-Range check sends
// the new file whole, and the download starts over.
TEST_F(FetchCommandsTest, AChangedFileStartsOver) {
  LoopbackHttpServer server;
  HttpReply changed = Whole("\"v2\"");
  changed.patternShift = 7;
  server.RouteSequence("/a.bin", {CutAt(300000), changed});
  const std::string path = Fetch(server.Url("/a.bin"), File("a.bin"), "", PatternDigest(7));
  const FetchReply reply = PumpUntilFinished();
  EXPECT_EQ(reply.text, "FETCH_DONE," + path);
  EXPECT_TRUE(testing_support::ReadFileText(path) == PatternBytes(7, kSize));
  EXPECT_EQ(server.BodyBytesSent(), 300000 + kSize);
}

// A partial file left by an earlier launch is continued, not fetched again.
TEST_F(FetchCommandsTest, APartialFileFromAnEarlierRunIsContinued) {
  LoopbackHttpServer server;
  server.Route("/a.bin", Whole());
  const std::string path = File("a.bin");
  ASSERT_TRUE(testing_support::WriteFileText(path + ".part", PatternBytes(0, 400000)));
  ASSERT_TRUE(testing_support::WriteFileText(path + ".validator", "etag \"v1\"\nsize 1048576\n"));
  Fetch(server.Url("/a.bin"), path, std::to_string(kSize));
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_DONE," + path);
  EXPECT_TRUE(testing_support::ReadFileText(path) == PatternBytes(0, kSize));
  EXPECT_EQ(server.BodyBytesSent(), kSize - 400000);
}

struct FaultCase {
  const char* name;
  std::vector<HttpReply> first;   // the first mirror's replies in turn
  std::vector<HttpReply> second;  // a second mirror's; none when empty
  bool rightDigest;               // the digest given is the content's
  std::string end;                // the final reply after the path
  long long bodyBytes;            // what the servers sent in all; -1: not checked
  size_t firstRequests;           // requests the first mirror got
  bool keepsPart = false;         // a failure leaves the partial file
};

HttpReply Status(int status, const std::string& retryAfter = {}) {
  HttpReply reply;
  reply.status = status;
  reply.retryAfter = retryAfter;
  return reply;
}

HttpReply Shifted(long long shift) {
  HttpReply reply = Whole();
  reply.patternShift = shift;
  return reply;
}

HttpReply StallAt(long long bytes) {
  HttpReply reply = Whole();
  reply.stallAfter = bytes;
  return reply;
}

HttpReply IgnoringRanges(long long cutAt) {
  HttpReply reply = Whole();
  reply.ranges = false;
  reply.closeAfter = cutAt;
  return reply;
}

// A byte every quarter of a second: never silent for the stall limit.
HttpReply Trickle() {
  HttpReply reply = Whole();
  reply.chunkBytes = 1;
  reply.chunkDelayMs = 250;
  return reply;
}

TEST_F(FetchCommandsTest, FaultsAreRetriedOrPassedToTheNextMirror) {
  const FaultCase cases[] = {
      {"503 then 200", {Status(503), Whole()}, {}, true, "FETCH_DONE", kSize, 2},
      {"429 asking for 1 s, then 200", {Status(429, "1"), Whole()}, {}, true, "FETCH_DONE", kSize, 2},
      {"a stall, then the rest", {StallAt(100000), Whole()}, {}, true, "FETCH_DONE", kSize, 2},
      {"ranges ignored: starts over", {IgnoringRanges(100000), IgnoringRanges(-1)}, {}, true, "FETCH_DONE",
       100000 + kSize, 2},
      {"wrong content", {Shifted(3)}, {}, true, "FETCH_FAILED,DIGEST", kSize, 1},
      {"wrong content, then a good mirror", {Shifted(3)}, {Whole()}, true, "FETCH_DONE", 2 * kSize, 1},
      {"not found, then a good mirror", {Status(404)}, {Whole()}, true, "FETCH_DONE", kSize, 1},
      {"not found anywhere", {Status(404)}, {Status(410)}, true, "FETCH_FAILED,NOT_FOUND", 0, 1},
      {"a wrong digest given", {Whole()}, {}, false, "FETCH_FAILED,DIGEST", kSize, 1},
      {"403 forbidden", {Status(403)}, {}, true, "FETCH_FAILED,NETWORK", 0, 1},
      // Every attempt brings bytes, so the failures in a row never add up:
      // the third start-over leaves the mirror.
      {"ranges always ignored and cut", {IgnoringRanges(100000)}, {}, true, "FETCH_FAILED,NETWORK", 400000, 4},
      {"ranges always ignored, then a good mirror", {IgnoringRanges(100000)}, {Whole()}, true, "FETCH_DONE",
       300000 + kSize, 4},
      {"a trickle", {Trickle()}, {}, true, "FETCH_FAILED,TOO_SLOW", -1, 1, true},
      {"a trickle, then a good mirror", {Trickle()}, {Whole()}, true, "FETCH_DONE", -1, 1},
  };
  const std::string digest = PatternDigest();
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    server.RouteSequence("/one/a.bin", c.first);
    std::string mirrors = server.Url("/one/a.bin");
    if (!c.second.empty()) {
      server.RouteSequence("/two/a.bin", c.second);
      mirrors += "|" + server.Url("/two/a.bin");
    }
    // Arguments hold no commas.
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ',', ';');
    const std::string path = File(name + ".bin");
    const auto start = Clock::now();
    Fetch(mirrors, path, "", c.rightDigest ? digest : std::string(64, '0'));
    const FetchReply reply = PumpUntilFinished();
    const std::string end = c.end.rfind("FETCH_DONE", 0) == 0 ? c.end + "," + path
                                                                : "FETCH_FAILED," + path + c.end.substr(12);
    EXPECT_EQ(reply.text, end);
    EXPECT_EQ(server.RequestHeads("/one/a.bin").size(), c.firstRequests);
    if (c.bodyBytes >= 0) {
      EXPECT_EQ(server.BodyBytesSent(), c.bodyBytes);
    }
    if (c.end == "FETCH_DONE") {
      EXPECT_TRUE(testing_support::ReadFileText(path) == PatternBytes(0, kSize));
    } else {
      EXPECT_FALSE(Exists(path));
    }
    // A digest that failed leaves nothing to continue from.
    if (c.end == "FETCH_FAILED,DIGEST") {
      EXPECT_FALSE(Exists(path + ".part"));
    }
    if (c.keepsPart) {
      EXPECT_TRUE(Exists(path + ".part"));
    }
    if (std::string(c.name).find("429") == 0) {
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
    }
    // Judged over a whole window of its transfer, not before.
    if (std::string(c.name).find("a trickle") == 0) {
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kSpeedWindowSeconds * 1000 - 50));
    }
  }
}

// A refused connection is retried with growing waits, then the next mirror
// takes over.
TEST_F(FetchCommandsTest, ARefusedMirrorIsRetriedThenLeft) {
  LoopbackHttpServer closed;
  const std::string refused = closed.Url("/a.bin");
  closed.Stop();
  LoopbackHttpServer server;
  server.Route("/a.bin", Whole());
  const auto start = Clock::now();
  const std::string path = Fetch(refused + "|" + server.Url("/a.bin"), File("a.bin"));
  const FetchReply reply = PumpUntilFinished();
  EXPECT_EQ(reply.text, "FETCH_DONE," + path);
  // Four waits of at least 250, 500, 1000 and 2000 ms (half of each may be
  // jitter) before the fifth failure moves on.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(3700));
  ASSERT_FALSE(reply.progress.empty());
  EXPECT_EQ(ParseProgress(reply.progress.back()).attempt, 6);
}

// -1 when there is no such file.
long long SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// A body without a length that never ends (1 TiB).
HttpReply Endless() {
  HttpReply reply = Whole();
  reply.size = 1LL << 40;
  reply.withoutLength = true;
  return reply;
}

// A body of `bodySize` bytes under a head that says `length`, at about
// 320 kB a second: what of it was taken shows in the progress reports.
HttpReply Announcing(long long length, long long bodySize) {
  HttpReply reply = Whole();
  reply.size = bodySize;
  reply.announcedLength = length;
  reply.chunkBytes = 16 * 1024;
  reply.chunkDelayMs = 50;
  return reply;
}

// Whatever a server says or sends, the file never takes more bytes than the
// size the movie gave (exact, or "max:"): a head that names more is refused
// before its body, a body that goes on is cut at the size; either fails the
// mirror with TOO_LARGE and leaves nothing of it. A body longer than its own
// Content-Length is taken only as far as that length.
TEST_F(FetchCommandsTest, NoServerMakesTheFileLargerThanItsSize) {
  const std::string exact = std::to_string(kSize), atMost = "max:" + std::to_string(kSize);
  const struct {
    const char* name;
    HttpReply reply;
    std::string size;
    bool goodSecond;        // a second mirror serves the file
    std::string end;        // after "FETCH_...,path"
    bool refusedAtTheHead;  // not one body byte taken
  } cases[] = {
      {"an endless body", Endless(), exact, false, "FAILED,TOO_LARGE", false},
      {"an endless body at most", Endless(), atMost, false, "FAILED,TOO_LARGE", false},
      {"an endless body, then a good mirror", Endless(), exact, true, "DONE", false},
      {"a length beyond the size", Announcing(kSize + 1, kSize + 1), exact, false, "FAILED,TOO_LARGE", true},
      {"a length beyond the limit", Announcing(4 * kSize, 4 * kSize), atMost, false, "FAILED,TOO_LARGE", true},
      {"a length of 1 TiB", Announcing(1LL << 40, 1LL << 40), atMost, false, "FAILED,TOO_LARGE", true},
      {"a body longer than its length", Announcing(kSize, 4 * kSize), exact, false, "DONE", false},
      {"a file within the limit", Whole(), atMost, false, "DONE", false},
      {"a file within a larger limit", Whole(), "max:" + std::to_string(8 * kSize), false, "DONE", false},
  };
  const std::string digest = PatternDigest();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    server.Route("/one/a.bin", c.reply);
    server.Route("/two/a.bin", Whole());
    const std::string mirrors = server.Url("/one/a.bin") + (c.goodSecond ? "|" + server.Url("/two/a.bin") : "");
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ',', ';');
    const std::string path = File(name + ".bin");
    Fetch(mirrors, path, c.size, digest);
    const FetchReply reply = PumpUntilFinished();
    EXPECT_EQ(reply.text, "FETCH_" + c.end.substr(0, c.end.find(',')) + "," + path +
                              (c.end.find(',') == std::string::npos ? "" : c.end.substr(c.end.find(','))));
    if (c.end == "DONE") {
      EXPECT_TRUE(testing_support::ReadFileText(path) == PatternBytes(0, kSize));
    } else {
      EXPECT_FALSE(Exists(path));
      EXPECT_FALSE(Exists(path + ".part"));
      EXPECT_FALSE(Exists(path + ".validator"));
    }
    EXPECT_LE(SizeOf(path + ".part"), kSize);
    // The endless body stopped: no more than the size and what the
    // system's buffers took.
    EXPECT_LT(server.BodyBytesSent(), kSize + (c.goodSecond ? kSize : 0) + 64 * 1024 * 1024);
    if (c.refusedAtTheHead) {
      for (const std::string& values : reply.progress) EXPECT_EQ(ParseProgress(values).received, 0) << values;
    }
  }
}

// A download cancelled while its digest is checked keeps the whole partial
// file, to be checked again later. A partial file left complete by an
// earlier run (1 GiB, sparse: made at once, read for seconds) is checked
// before any request; the cancel comes while it is read.
TEST_F(FetchCommandsTest, ACancelDuringTheDigestCheckKeepsThePartialFile) {
  constexpr long long kLarge = 1LL << 30;
  LoopbackHttpServer server;
  server.Route("/a.bin", Whole());
  const std::string path = File("large.bin");
  {
    const winlib::UniqueFileHandle part(::CreateFileA((path + ".part").c_str(), GENERIC_WRITE, 0, nullptr,
                                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(part);
    LARGE_INTEGER end;
    end.QuadPart = kLarge;
    ASSERT_TRUE(::SetFilePointerEx(part.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(part.get()));
  }
  const std::string validator = "etag \"v1\"\nsize " + std::to_string(kLarge) + "\n";
  ASSERT_TRUE(testing_support::WriteFileText(path + ".validator", validator));
  // A wrong digest: a check that ran to its end would delete the file.
  Fetch(server.Url("/a.bin"), path, std::to_string(kLarge), std::string(64, '0'));
  for (const Timed& early : PumpFor(500)) EXPECT_EQ(early.text.rfind("FETCH_FAILED", 0), std::string::npos) << early.text;
  EXPECT_EQ(Replies("FETCH_CANCEL", path.c_str()), Strings{"FETCH_CANCEL," + path + ",1"});
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_FAILED," + path + ",CANCELLED");
  EXPECT_EQ(SizeOf(path + ".part"), kLarge);
  EXPECT_EQ(testing_support::ReadFileText(path + ".validator"), validator);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(server.Requests().empty());
}

// A file that cannot take its name is no full disk: another handle holds the
// partial file open without sharing its deletion, so the finished download
// cannot be renamed; it fails with FILE and the checked bytes stay.
TEST_F(FetchCommandsTest, AFileThatCannotTakeItsNameIsAFileFailure) {
  constexpr long long kHave = 100000;
  LoopbackHttpServer server;
  server.Route("/a.bin", Whole());
  const std::string path = File("held.bin");
  ASSERT_TRUE(testing_support::WriteFileText(path + ".part", PatternBytes(0, kHave)));
  ASSERT_TRUE(testing_support::WriteFileText(path + ".validator", "etag \"v1\"\nsize 1048576\n"));
  const winlib::UniqueFileHandle holder(::CreateFileA((path + ".part").c_str(), GENERIC_READ,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder);
  Fetch(server.Url("/a.bin"), path, std::to_string(kSize), PatternDigest());
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_FAILED," + path + ",FILE");
  EXPECT_EQ(server.RequestHeads("/a.bin").size(), 1u);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(testing_support::ReadFileText(path + ".part") == PatternBytes(0, kSize));
}

// The bytes of the last progress report among the replies; -1 when none.
long long LastReceived(const std::vector<std::string>& texts) {
  long long received = -1;
  for (const std::string& text : texts)
    if (text.rfind("FETCH_PROGRESS,", 0) == 0) received = ParseProgress(text.substr(15)).received;
  return received;
}

// About 320 KB a second: still running a second after it started.
HttpReply Slow() {
  HttpReply reply = Whole();
  reply.chunkBytes = 16 * 1024;
  reply.chunkDelayMs = 50;
  return reply;
}

TEST_F(FetchCommandsTest, OneDownloadOrAllAreCancelled) {
  LoopbackHttpServer server;
  server.Route("/a.bin", Slow());
  server.Route("/b.bin", Slow());
  const std::string a = Fetch(server.Url("/a.bin"), File("a.bin"));
  const std::string b = Fetch(server.Url("/b.bin"), File("b.bin"));
  PumpFor(500);
  const std::string none = File("none.bin");
  EXPECT_EQ(Replies("FETCH_CANCEL", none.c_str()), Strings{"FETCH_CANCEL," + none + ",0"});
  EXPECT_EQ(Replies("FETCH_CANCEL", a.c_str()), Strings{"FETCH_CANCEL," + a + ",1"});
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_FAILED," + a + ",CANCELLED");
  // What arrived stays, to be continued by a later download.
  EXPECT_TRUE(Exists(a + ".part"));
  EXPECT_FALSE(Exists(a));
  PumpFor(300);  // the second one runs now
  EXPECT_EQ(Replies("FETCH_CANCEL_ALL", ""), Strings{"FETCH_CANCEL_ALL,1"});
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_FAILED," + b + ",CANCELLED");
  EXPECT_EQ(Replies("FETCH_CANCEL_ALL", ""), Strings{"FETCH_CANCEL_ALL,0"});
  EXPECT_EQ(server.RequestHeads("/b.bin").size(), 1u);
}

// A queued download cancelled before its turn makes no request.
TEST_F(FetchCommandsTest, AQueuedDownloadCancelledMakesNoRequest) {
  LoopbackHttpServer server;
  server.Route("/a.bin", Slow());
  server.Route("/b.bin", Whole());
  const std::string a = Fetch(server.Url("/a.bin"), File("a.bin"));
  const std::string b = Fetch(server.Url("/b.bin"), File("b\\b.bin"));
  EXPECT_EQ(Replies("FETCH_CANCEL", b.c_str()), Strings{"FETCH_CANCEL," + b + ",1"});
  EXPECT_EQ(Replies("FETCH_CANCEL", a.c_str()), Strings{"FETCH_CANCEL," + a + ",1"});
  std::vector<std::string> ends;
  for (const Timed& reply : PumpFor(3000))
    if (reply.text.rfind("FETCH_FAILED", 0) == 0) ends.push_back(reply.text);
  EXPECT_EQ(ends, (Strings{"FETCH_FAILED," + a + ",CANCELLED", "FETCH_FAILED," + b + ",CANCELLED"}));
  EXPECT_TRUE(server.RequestHeads("/b.bin").empty());
  EXPECT_FALSE(Exists(File("b")));
}

// A limit set while a download runs holds it to 2 MB/s within 10 % over
// 5 s, measured from its own progress; lifting it lets the rest come at once.
TEST_F(FetchCommandsTest, TheBandwidthLimitHoldsForARunningDownload) {
  constexpr long long kBig = 32 * 1000 * 1000;
  LoopbackHttpServer server;
  HttpReply big = Whole();
  big.size = kBig;
  server.Route("/big.bin", big);
  EXPECT_EQ(Replies("BANDWIDTH_LIMIT", "500000"), Strings{"BANDWIDTH_LIMIT,500000"});
  const std::string path = Fetch(server.Url("/big.bin"), File("big.bin"));
  PumpFor(1000);
  EXPECT_EQ(Replies("BANDWIDTH_LIMIT", "2000000"), Strings{"BANDWIDTH_LIMIT,2000000"});
  PumpFor(1000);  // settles at the new rate
  std::vector<std::string> texts;
  const auto start = Clock::now();
  long long startBytes = -1, endBytes = -1;
  Clock::time_point startAt, endAt;
  for (const Timed& reply : PumpFor(5200)) {
    if (reply.text.rfind("FETCH_PROGRESS,", 0) != 0) continue;
    const long long received = ParseProgress(reply.text.substr(15)).received;
    if (startBytes < 0) {
      startBytes = received;
      startAt = reply.at;
    }
    if (reply.at - start <= std::chrono::milliseconds(5100)) {
      endBytes = received;
      endAt = reply.at;
    }
  }
  const double seconds = std::chrono::duration<double>(endAt - startAt).count();
  ASSERT_GT(seconds, 4.0);
  const double rate = static_cast<double>(endBytes - startBytes) / seconds;
  EXPECT_NEAR(rate, 2000000.0, 200000.0);

  EXPECT_EQ(Replies("BANDWIDTH_LIMIT", "x"), Strings{"BANDWIDTH_LIMIT,2000000"});  // no number: unchanged
  EXPECT_EQ(Replies("BANDWIDTH_LIMIT", ""), Strings{"BANDWIDTH_LIMIT,0"});
  EXPECT_EQ(PumpUntilFinished(30).text, "FETCH_DONE," + path);
}

// A pause stops the bytes of a running download; resuming goes on where it
// stood, in the same attempt.
TEST_F(FetchCommandsTest, PauseStopsTheByteFlowAndResumeContinues) {
  constexpr long long kBig = 16 * 1000 * 1000;
  LoopbackHttpServer server;
  HttpReply big = Whole();
  big.size = kBig;
  server.Route("/big.bin", big);
  Replies("BANDWIDTH_LIMIT", "2000000");
  const std::string path = Fetch(server.Url("/big.bin"), File("big.bin"));
  PumpFor(1000);
  EXPECT_EQ(Replies("TRANSFERS_PAUSE", ""), Strings{"TRANSFERS_PAUSE"});
  std::vector<std::string> texts;
  for (const Timed& reply : PumpFor(500)) texts.push_back(reply.text);
  const long long paused = LastReceived(texts);
  ASSERT_GT(paused, 0);
  const long long sentWhilePaused = server.BodyBytesSent();
  for (const Timed& reply : PumpFor(2000)) texts.push_back(reply.text);
  EXPECT_EQ(LastReceived(texts), paused);
  EXPECT_EQ(server.BodyBytesSent(), sentWhilePaused);

  EXPECT_EQ(Replies("TRANSFERS_RESUME", ""), Strings{"TRANSFERS_RESUME"});
  texts.clear();
  for (const Timed& reply : PumpFor(1000)) texts.push_back(reply.text);
  EXPECT_GT(LastReceived(texts), paused);
  Replies("BANDWIDTH_LIMIT", "0");
  const FetchReply reply = PumpUntilFinished(30);
  EXPECT_EQ(reply.text, "FETCH_DONE," + path);
  EXPECT_EQ(server.RequestHeads("/big.bin").size(), 1u);
  EXPECT_EQ(server.BodyBytesSent(), kBig);
}

// The SHA-256 comes later, from another thread: the command itself returns
// at once without a reply.
// START_DOWNLOAD is held to the limit as well: 1.5 MB at 500 kB/s
// cannot take less than about three seconds.
TEST_F(FetchCommandsTest, TheLimitHoldsThePlainDownloadToo) {
  LoopbackHttpServer server;
  HttpReply body = Whole();
  body.size = 1500000;
  server.Route("/d.bin", body);
  Replies("BANDWIDTH_LIMIT", "500000");
  const auto start = Clock::now();
  const std::string path = File("d.bin");
  EXPECT_TRUE(Send("START_DOWNLOAD", (server.Url("/d.bin") + "," + path).c_str()).empty());
  std::string end;
  while (end.empty() && Clock::now() - start < std::chrono::seconds(30)) {
    for (const Timed& reply : PumpFor(50))
      if (reply.text.rfind("LOADER_", 0) == 0) end = reply.text;
  }
  Replies("BANDWIDTH_LIMIT", "0");
  EXPECT_EQ(end, "LOADER_COMPLETE," + path);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_F(FetchCommandsTest, TheSha256OfAFileArrivesLater) {
  const std::string path = File("abc.txt");
  ASSERT_TRUE(testing_support::WriteFileText(path, "abc"));
  EXPECT_TRUE(Send("CALCULATE_SHA256", path.c_str()).empty());
  EXPECT_EQ(PumpUntilFinished().text,
            "CALCULATE_SHA256,ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad," + path);
  EXPECT_TRUE(Send("CALCULATE_SHA256", File("missing").c_str()).empty());
  EXPECT_EQ(PumpUntilFinished().text, "CALCULATE_SHA256_FAILED," + File("missing"));
  EXPECT_TRUE(Send("CALCULATE_SHA256", "a,b").empty());
  EXPECT_EQ(NewLogLines().back(), "CALCULATE_SHA256, argc must equal: 1");
}

// The release commands take the folder's update lock: while another update
// holds it (in this launcher or another) they answer BUSY and change
// nothing. A journal that cannot be finished is no reason to refuse the
// state: the next release's commit replaces it.
TEST_F(FetchCommandsTest, TheReleaseCommandsWaitForNoOtherUpdateOfTheFolder) {
  const std::string folder = File("game");
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  const std::string journal = folder + "\\" + core::kJournalName;
  const std::string unfinishable = R"({"format": 2, "version": 2, "manifest": ")" + std::string(64, 'a') +
                                   R"(", "removals": [], "folders": [], "moves": []})";
  ASSERT_TRUE(testing_support::WriteFileText(journal, unfinishable));
  {
    const update::FolderLock other = update::FolderLock::Take(folder, 0);
    ASSERT_TRUE(other.held());
    EXPECT_TRUE(Send("RELEASE_STATE", folder.c_str()).empty());
    EXPECT_EQ(PumpUntilFinished().text, "RELEASE_STATE_FAILED," + folder + ",BUSY");
    EXPECT_TRUE(Send("COMMIT_RELEASE", folder.c_str()).empty());
    EXPECT_EQ(PumpUntilFinished().text, "COMMIT_RELEASE_FAILED," + folder + ",BUSY");
  }
  EXPECT_TRUE(Send("RELEASE_STATE", folder.c_str()).empty());
  EXPECT_EQ(PumpUntilFinished().text, "RELEASE_STATE," + folder + ",0");
  EXPECT_EQ(testing_support::ReadFileText(journal), unfinishable);
}

// The build's small volume (an 8 MiB tmpfs) as a drive letter of its own.
class SmallVolumeTest : public FetchCommandsTest {
 protected:
  std::string DriveFolder() override {
    const char* folder = std::getenv("MORVANE_SMALL_VOLUME");
    if (!folder) return {};  // not run through ctest
    std::string dos = std::string("Z:") + folder;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
  }
  void SetUp() override {
    FetchCommandsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = ownDrive_->drive() + "\\";
    ULARGE_INTEGER total = {};
    ASSERT_TRUE(::GetDiskFreeSpaceExA(root_.c_str(), nullptr, &total, nullptr));
    if (total.QuadPart > 8 * 1024 * 1024) GTEST_SKIP() << "the small volume could not be mounted here";
  }

  std::string root_;
};

TEST_F(SmallVolumeTest, FreeSpaceIsTheVolumes) {
  const std::string folder = root_ + "free";
  ::CreateDirectoryA(folder.c_str(), nullptr);
  const auto freeOf = [&](const std::string& path) {
    const Strings replies = Replies("FREE_SPACE", path.c_str());
    long long bytes = -1;
    if (replies.size() == 1 && replies[0].rfind("FREE_SPACE," + path + ",", 0) == 0)
      bytes = std::atoll(replies[0].c_str() + 12 + path.size());
    return bytes;
  };
  const long long empty = freeOf(folder);
  EXPECT_GT(empty, 7 * 1024 * 1024);
  EXPECT_LE(empty, 8 * 1024 * 1024);
  // A file or folder that does not exist yet is measured on its volume.
  EXPECT_EQ(freeOf(folder + "\\not\\yet\\there.bin"), empty);
  ASSERT_TRUE(testing_support::WriteFileText(folder + "\\three.bin", std::string(3 * 1024 * 1024, 'x')));
  const long long after = freeOf(folder);
  EXPECT_NEAR(static_cast<double>(empty - after), 3.0 * 1024 * 1024, 64.0 * 1024);
  ::DeleteFileA((folder + "\\three.bin").c_str());
  ::RemoveDirectoryA(folder.c_str());
}

// A download that cannot fit is refused before it asks; one whose size was
// not given fails with the volume full, and keeps what it wrote.
TEST_F(SmallVolumeTest, ADownloadThatDoesNotFitFailsWithDiskFull) {
  constexpr long long kTooBig = 12 * 1024 * 1024;
  LoopbackHttpServer server;
  HttpReply big = Whole();
  big.size = kTooBig;
  server.Route("/big.bin", big);
  const std::string known = Fetch(server.Url("/big.bin"), root_ + "known.bin", std::to_string(kTooBig));
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_FAILED," + known + ",DISK_FULL");
  EXPECT_TRUE(server.Requests().empty());

  const std::string unknown = Fetch(server.Url("/big.bin"), root_ + "unknown.bin");
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_FAILED," + unknown + ",DISK_FULL");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(Exists(unknown + ".part"));
  DeleteFileA((unknown + ".part").c_str());
  DeleteFileA((unknown + ".validator").c_str());
}

TEST_F(FetchCommandsTest, FreeSpaceOfNothingFails) {
  EXPECT_EQ(Replies("FREE_SPACE", "nowhere"), Strings{"FREE_SPACE_FAILED,nowhere"});
  EXPECT_TRUE(Send("FREE_SPACE", "a,b").empty());
  EXPECT_EQ(NewLogLines().back(), "FREE_SPACE, argc must equal: 1");
}

// Transfers follow the system's proxy unless the configuration names one; a
// proxy is asked for the whole address of a host it alone can reach.
TEST_F(FetchCommandsTest, TransfersGoThroughTheSystemsProxyUnlessOneIsConfigured) {
  const std::string url = "http://files.morvane.invalid/g/a.bin";
  LoopbackHttpServer systemProxy;
  systemProxy.Route(url, Whole());
  LoopbackHttpServer configuredProxy;
  configuredProxy.Route(url, Whole());
  MachineProxy machine("127.0.0.1:" + std::to_string(systemProxy.port()));
  ASSERT_TRUE(machine.set());
  struct NoProxyAfterwards {
    ~NoProxyAfterwards() { theApp.HttpManager.SetProxy(core::ProxyChoice()); }
  } noProxyAfterwards;

  const core::SystemProxyTexts system = ReadSystemProxy();
  EXPECT_EQ(system.machineProxy, "127.0.0.1:" + std::to_string(systemProxy.port()));
  theApp.HttpManager.SetProxy(core::ChooseProxy("", system));
  const std::string first = Fetch(url, File("first.bin"), "", PatternDigest());
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_DONE," + first);
  EXPECT_EQ(systemProxy.Requests(), Strings{url});

  theApp.HttpManager.SetProxy(core::ChooseProxy(configuredProxy.Url(""), system));
  const std::string second = Fetch(url, File("second.bin"));
  EXPECT_EQ(PumpUntilFinished().text, "FETCH_DONE," + second);
  EXPECT_EQ(configuredProxy.Requests(), Strings{url});
  EXPECT_EQ(systemProxy.Requests().size(), 1u);
}

// nginx from Debian, started for these tests by tests/http/nginx.sh: real
// ranges, ETag, Last-Modified and If-Range.
class NginxTest : public FetchCommandsTest {
 protected:
  void SetUp() override {
    FetchCommandsTest::SetUp();
    const char* folder = std::getenv("MORVANE_NGINX");
    if (!folder) GTEST_SKIP() << "no nginx folder (run through ctest)";
    folder_ = std::string("Z:") + folder;
    std::replace(folder_.begin(), folder_.end(), '/', '\\');
    const std::string port = testing_support::ReadFileText(folder_ + "\\port");
    if (port.empty()) GTEST_SKIP() << "nginx is not installed or did not start";
    base_ = "http://127.0.0.1:" + port.substr(0, port.find_first_of("\r\n"));
  }

  // Writes a served file with a modification time of its own.
  void Serve(const std::string& name, long long shift, int hoursBack) {
    const std::string path = folder_ + "\\www\\" + name;
    ASSERT_TRUE(testing_support::WriteFileText(path, PatternBytes(shift, kServed)));
    const winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time = {{now.dwLowDateTime, now.dwHighDateTime}};
    time.QuadPart -= static_cast<ULONGLONG>(hoursBack) * 3600 * 10000000;
    const FILETIME stamp = {time.LowPart, time.HighPart};
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &stamp));
  }

  // The access log's last line: "uri status bytes range=... if_range=...".
  std::string LastAccess() {
    std::string log = testing_support::ReadFileText(folder_ + "\\access.log");
    while (!log.empty() && log.back() == '\n') log.pop_back();
    return log.substr(log.rfind('\n') + 1);
  }

  // Starts a download held to 1 MB/s and cancels it after about a second:
  // a partial file is left.
  void FetchPart(const std::string& url, const std::string& path) {
    Replies("BANDWIDTH_LIMIT", "1000000");
    Fetch(url, path, std::to_string(kServed));
    PumpFor(1200);
    Replies("FETCH_CANCEL", path.c_str());
    EXPECT_EQ(PumpUntilFinished().text, "FETCH_FAILED," + path + ",CANCELLED");
    Replies("BANDWIDTH_LIMIT", "0");
  }

  static constexpr long long kServed = 4 * 1024 * 1024;
  std::string folder_;
  std::string base_;
};

TEST_F(NginxTest, APartialFileIsContinuedAndAChangedOneStartsOver) {
  for (const std::string location : {"etag", "dated"}) {
    SCOPED_TRACE(location);
    const std::string name = location + "\\game.bin";
    const std::string url = base_ + "/" + location + "/game.bin";
    Serve(name, 0, 2);
    const std::string path = File(location + ".bin");
    FetchPart(url, path);
    const long long partial = static_cast<long long>(testing_support::ReadFileText(path + ".part").size());
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, kServed);
    const std::string validator = testing_support::ReadFileText(path + ".validator");
    EXPECT_EQ(validator.rfind(location == "etag" ? "etag \"" : "last-modified ", 0), 0u) << validator;

    // Unchanged: nginx sends the rest (206) and no byte twice.
    Fetch(url, path, std::to_string(kServed));
    EXPECT_EQ(PumpUntilFinished().text, "FETCH_DONE," + path);
    EXPECT_TRUE(testing_support::ReadFileText(path) == PatternBytes(0, kServed));
    EXPECT_EQ(LastAccess().rfind("/" + location + "/game.bin 206 " + std::to_string(kServed - partial) +
                                     " range=bytes=" + std::to_string(partial) + "- if_range=",
                                 0),
              0u)
        << LastAccess();

    // Changed since the partial file was made: nginx answers If-Range with
    // the whole new file (200), and the download starts over.
    const std::string changedPath = File(location + "-changed.bin");
    FetchPart(url, changedPath);
    Serve(name, 5, 1);
    Fetch(url, changedPath, std::to_string(kServed));
    EXPECT_EQ(PumpUntilFinished().text, "FETCH_DONE," + changedPath);
    EXPECT_TRUE(testing_support::ReadFileText(changedPath) == PatternBytes(5, kServed));
    EXPECT_EQ(LastAccess().rfind("/" + location + "/game.bin 200 " + std::to_string(kServed) + " range=bytes=", 0),
              0u)
        << LastAccess();
  }
}

TEST_F(FetchCommandsTest, ArgumentsThatAreNoSizeOrDigestAreRefused) {
  const std::string path = File("a.bin");
  EXPECT_EQ(Replies("FETCH_FILE", ("http://127.0.0.1:1/a," + path + ",12x,").c_str()),
            Strings{"FETCH_FAILED," + path + ",ARGUMENT"});
  EXPECT_EQ(Replies("FETCH_FILE", ("http://127.0.0.1:1/a," + path + ",," + std::string(63, 'a')).c_str()),
            Strings{"FETCH_FAILED," + path + ",ARGUMENT"});
  EXPECT_TRUE(Send("FETCH_FILE", "a,b,c").empty());
  EXPECT_EQ(NewLogLines().back(), "FETCH_FILE, argc must equal: 4");
}

}  // namespace
