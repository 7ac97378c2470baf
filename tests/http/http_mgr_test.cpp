// The HTTP task manager against a real server on 127.0.0.1: outcomes of file
// and string tasks, folders made on the way, event order, the idle wake-up.
#include "http_test_support.h"  // first: winsock2.h before windows.h

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <utility>

#include "win_test_support.h"

namespace {

using http_testing::Answer;
using http_testing::DispatchUntil;
using http_testing::Generated;
using http_testing::MakeFileTask;
using http_testing::MakeStringTask;
using http_testing::Recorder;
using http_testing::Redirect;
using http_testing::SeenEvent;
using testing_support::FileExists;
using testing_support::HttpReply;
using testing_support::LoopbackHttpServer;
using testing_support::PatternBytes;
using testing_support::ReadFileText;
using testing_support::TempDir;

using Routes = std::vector<std::pair<std::string, HttpReply>>;

// GetFileAttributesA answers a missing path with INVALID_FILE_ATTRIBUTES, which has all bits set,
// the directory bit among them. Without the first test a path that is not there would pass as a
// folder.
bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsPlainFile(const std::string& path) { return FileExists(path) && !IsFolder(path); }

// Start(1) gives one worker, so queued tasks run one after another and the order of events can be
// checked. Events reach recorder_ while the test thread dispatches, so a test that does not
// dispatch sees nothing in it.
class HttpTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.listening());
    // Set before Start, so that the worker finds it in place from its first event on. It runs on
    // the worker's thread and therefore touches nothing but atomics.
    manager_.SetEventNotifier([this] {
      ++notifications_;
      notifierThread_ = ::GetCurrentThreadId();
    });
    ASSERT_TRUE(manager_.Start(1));
  }

  void RouteAll(const Routes& routes) {
    for (const auto& route : routes) server_.Route(route.first, route.second);
  }

  // Runs one task to its end; the events it got.
  std::vector<SeenEvent> RunToEnd(HttpTask* task) {
    // Emptied first, because the wait below ends at one finished task: an end left over from an
    // earlier run would satisfy it at once. For the same reason no other task may be queued or
    // running when this is called.
    recorder_.seen.clear();
    manager_.AddTask(task);
    // ASSERT_TRUE needs a void function, so a time-out is only recorded here and the events so far
    // are returned. Callers check the count before they index the list.
    EXPECT_TRUE(DispatchUntil(manager_, [this] { return recorder_.Finished() == 1; }));
    return recorder_.seen;
  }

  LoopbackHttpServer server_;
  TempDir dir_;
  Recorder recorder_;
  std::atomic<int> notifications_{0};
  std::atomic<DWORD> notifierThread_{0};
  HttpMgr manager_;  // last: stopped before anything its tasks point to goes
};

TEST_F(HttpTransfers, FileTaskOutcomes) {
  // 8 << 20 is 8388608 bytes. PatternBytes(0, n) is the body that Generated(n) serves, so the two
  // can be compared byte for byte.
  const std::string big = PatternBytes(0, 8 << 20);
  // `file` is the exact content left at the target, for failures too, and `requests` the paths in
  // the order the server got them. The loop lists 31: the first request and the 30 redirects
  // followed after it. The cut body promises 100000 bytes and ends after 40000, so the task fails
  // but those 40000 stay on disk.
  const struct {
    const char* name;
    Routes routes;
    const char* path;
    int32_t outcome;
    std::string file;
    std::vector<std::string> requests;
  } cases[] = {
      {"200 with a body", {{"/a", Answer(200, "hello, world")}}, "/a", HTTP_EVENT_COMPLETE,
       "hello, world", {"/a"}},
      {"404 keeps its error body", {{"/b", Answer(404, "no such file")}}, "/b", HTTP_EVENT_FAILED,
       "no such file", {"/b"}},
      {"a redirect, then 200", {{"/old", Redirect("/new")}, {"/new", Answer(200, "moved here")}},
       "/old", HTTP_EVENT_COMPLETE, "moved here", {"/old", "/new"}},
      {"a redirect loop gives up after 30", {{"/loop", Redirect("/loop")}}, "/loop",
       HTTP_EVENT_FAILED, "", std::vector<std::string>(31, "/loop")},
      {"a large body made on the fly", {{"/big", Generated(8 << 20)}}, "/big",
       HTTP_EVENT_COMPLETE, big, {"/big"}},
      {"a body cut short keeps what came",
       {{"/cut", [] { HttpReply r = Generated(100000); r.closeAfter = 40000; return r; }()}},
       "/cut", HTTP_EVENT_FAILED, PatternBytes(0, 40000), {"/cut"}},
      {"200 with an empty body", {{"/empty", Answer(200, "")}}, "/empty", HTTP_EVENT_COMPLETE,
       "", {"/empty"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    LoopbackHttpServer server;  // a fresh one: its request list is this case's
    ASSERT_TRUE(server.listening());
    for (const auto& route : c.routes) server.Route(route.first, route.second);
    // A new name for each round, so that a file from an earlier case cannot stand in for one this
    // case failed to write.
    const std::string target = dir_.File("out" + std::to_string(++round) + ".bin");
    const std::vector<SeenEvent> events = RunToEnd(MakeFileTask(server.Url(c.path), target, recorder_, false));
    // With progress switched off the end is the only event. Fatal, because events[0] is read next.
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].type, c.outcome) << c.name;
    EXPECT_EQ(events[0].url, server.Url(c.path)) << c.name;
    // The file must be there even when nothing was written into it, as after the redirect loop and
    // the empty 200.
    EXPECT_TRUE(IsPlainFile(target)) << c.name;
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings on a mismatch, up to 8
    // MiB each. The size is printed instead.
    EXPECT_TRUE(ReadFileText(target) == c.file) << c.name << ": " << ReadFileText(target).size()
                                                 << " bytes";
    EXPECT_EQ(server.Requests(), c.requests) << c.name;
  }
}

TEST_F(HttpTransfers, MissingFoldersAreMadeThenTheFileIsWritten) {
  // Each target lies two folders deep, with backslashes, with slashes and with both mixed.
  // `folders` names the parents, outermost first, and none of them exists beforehand: each case
  // starts from a letter of its own.
  const struct {
    const char* path;
    std::vector<const char*> folders;
  } cases[] = {
      {"a\\b\\c.bin", {"a", "a\\b"}},
      {"x/y/z.bin", {"x", "x\\y"}},
      {"m\\n/o.bin", {"m", "m\\n"}},
  };
  server_.Route("/f", Answer(200, "content"));
  for (const auto& c : cases) {
    const std::string target = dir_.File(c.path);
    const std::vector<SeenEvent> events = RunToEnd(MakeFileTask(server_.Url("/f"), target, recorder_, false));
    ASSERT_EQ(events.size(), 1u) << c.path;
    EXPECT_EQ(events[0].type, HTTP_EVENT_COMPLETE) << c.path;
    for (const char* folder : c.folders) EXPECT_TRUE(IsFolder(dir_.File(folder))) << folder;
    // The last part is the file, never a folder.
    EXPECT_TRUE(IsPlainFile(target)) << c.path;
    EXPECT_EQ(ReadFileText(target), "content") << c.path;
  }
}

TEST_F(HttpTransfers, ATargetThatCannotBeOpenedFailsWithoutARequest) {
  ASSERT_TRUE(::CreateDirectoryA(dir_.File("existing").c_str(), nullptr));
  const struct {
    const char* path;
    std::vector<const char*> folders;  // there afterwards
  } cases[] = {
      {"existing", {"existing"}},  // a folder is no file
      {"p/q/", {"p", "p\\q"}},     // a folder path is made whole, and still is no file
  };
  server_.Route("/f", Answer(200, "content"));
  for (const auto& c : cases) {
    const std::vector<SeenEvent> events =
        RunToEnd(MakeFileTask(server_.Url("/f"), dir_.File(c.path), recorder_, true));
    // Progress was asked for, yet the failure must come alone: no transfer began that could report
    // any.
    ASSERT_EQ(events.size(), 1u) << c.path;
    EXPECT_EQ(events[0].type, HTTP_EVENT_FAILED) << c.path;
    for (const char* folder : c.folders) EXPECT_TRUE(IsFolder(dir_.File(folder))) << folder;
  }
  // The failure is posted after the worker gave up; a request would have
  // reached the server before it.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpTransfers, StringTaskGetsTheWholeBodyAndNoProgress) {
  // 3 MiB is far more than libcurl hands over in one write, so the content has to be put together
  // from many pieces. A task that kept just the last piece would pass the short cases and fail
  // this one.
  const std::string large = PatternBytes(0, 3 << 20);
  const struct {
    const char* path;
    HttpReply reply;
    int32_t outcome;
    std::string content;
  } cases[] = {
      {"/report", Answer(200, "result=1&id=42"), HTTP_EVENT_COMPLETE, "result=1&id=42"},
      {"/large", Generated(3 << 20), HTTP_EVENT_COMPLETE, large},
      {"/gone", Answer(404, "gone"), HTTP_EVENT_FAILED, "gone"},
  };
  for (const auto& c : cases) {
    server_.Route(c.path, c.reply);
    const std::vector<SeenEvent> events = RunToEnd(MakeStringTask(server_.Url(c.path), recorder_));
    ASSERT_EQ(events.size(), 1u) << c.path;  // the completion alone
    // A 404 fails the task, but its body is still delivered as the content.
    EXPECT_EQ(events[0].type, c.outcome) << c.path;
    EXPECT_TRUE(events[0].content == c.content) << c.path;
  }
}

TEST_F(HttpTransfers, QueuedDownloadsArriveInOrderEachWithProgressBeforeItsEnd) {
  // Slow enough that each takes a few throttle periods.
  HttpReply first = Generated(3 << 20);
  // 3 MiB in pieces of 128 KiB makes 24 pieces, and at 10 ms each the body takes about 240 ms.
  first.chunkBytes = 128 * 1024;
  first.chunkDelayMs = 10;
  HttpReply second = Generated(1 << 20);
  // 1 MiB in pieces of 64 KiB makes 16 pieces, about 160 ms. Sending faster would leave too little
  // time for the two progress events expected below.
  second.chunkBytes = 64 * 1024;
  second.chunkDelayMs = 10;
  server_.Route("/first", first);
  server_.Route("/second", second);
  manager_.AddTask(MakeFileTask(server_.Url("/first"), dir_.File("first.bin"), recorder_, true));
  manager_.AddTask(MakeFileTask(server_.Url("/second"), dir_.File("second.bin"), recorder_, true));
  ASSERT_TRUE(DispatchUntil(manager_, [this] { return recorder_.Finished() == 2; }));

  const struct {
    std::string url;
    long long size;
  } expected[] = {{server_.Url("/first"), 3 << 20}, {server_.Url("/second"), 1 << 20}};
  // Runs on through both downloads, so the list must hold the first one's progress, its end, then
  // the same for the second. With three progress events for the first, `at` stops at 3 on its
  // completion and the second download starts at 4.
  size_t at = 0;
  for (const auto& download : expected) {
    int progress = 0;
    int32_t lastReceived = 0;
    for (; at < recorder_.seen.size() && recorder_.seen[at].type == HTTP_EVENT_PROGRESS; ++at) {
      const SeenEvent& e = recorder_.seen[at];
      EXPECT_EQ(e.url, download.url);
      // Equal values are allowed: two reports may fall between the same two pieces.
      EXPECT_GE(e.received, lastReceived);
      // A total of 0 means that the size is not known yet, so there is nothing to hold the
      // received count against.
      if (e.total != 0) {
        EXPECT_EQ(e.total, download.size);
        EXPECT_LE(e.received, e.total);
      }
      lastReceived = e.received;
      ++progress;
    }
    EXPECT_GE(progress, 2) << download.url;
    // The loop above also stops at the end of the list, and then there is no event to read here.
    ASSERT_LT(at, recorder_.seen.size());
    EXPECT_EQ(recorder_.seen[at].url, download.url);
    EXPECT_EQ(recorder_.seen[at].type, HTTP_EVENT_COMPLETE);
    ++at;
  }
  // Nothing may follow the second completion, such as a late progress event.
  EXPECT_EQ(at, recorder_.seen.size());
  EXPECT_TRUE(ReadFileText(dir_.File("first.bin")) == PatternBytes(0, 3 << 20));
  EXPECT_TRUE(ReadFileText(dir_.File("second.bin")) == PatternBytes(0, 1 << 20));
}

TEST_F(HttpTransfers, ATaskAddedToAnIdleManagerStartsAtOnceAndTheNotifierSaysSo) {
  server_.Route("/ping", Answer(200, "pong"));
  ::Sleep(150);  // the worker has long been waiting
  // Read before the task is added, so that only calls made for this task end the wait below.
  const int notificationsBefore = notifications_;
  // Taken from the server's own clock, as LastRequestTime is subtracted from it further down, and
  // before AddTask, so that the time spent in AddTask counts too.
  const auto added = LoopbackHttpServer::Clock::now();
  manager_.AddTask(MakeStringTask(server_.Url("/ping"), recorder_));
  // No dispatching here: the notifier alone must tell that events wait.
  const ULONGLONG deadline = ::GetTickCount64() + 10000;
  while (notifications_ == notificationsBefore && ::GetTickCount64() < deadline) ::Sleep(1);
  // A string task posts no progress, so the event that ended the wait is its completion, and the
  // server has noted the request by then.
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
      server_.LastRequestTime() - added);
  std::printf("request reached the server %.3f ms after AddTask\n", waited.count() / 1000.0);
  EXPECT_LT(waited, std::chrono::seconds(1));  // the goal is a few ms; a loaded machine may lag
  EXPECT_GT(notifications_, notificationsBefore);
  EXPECT_NE(notifierThread_, ::GetCurrentThreadId());
  // The event is already waiting, so one second is ample.
  ASSERT_TRUE(DispatchUntil(manager_, [this] { return recorder_.Finished() == 1; }, 1000));
  EXPECT_EQ(recorder_.seen[0].content, "pong");
}

TEST_F(HttpTransfers, AFullTargetFailsTheTask) {
  // A pipe whose reader leaves stands for a disk that fills up: the writes
  // fail, and a file with a hole must not be reported as complete.
  const std::string pipeName = "\\\\.\\pipe\\morvane-http-test-" + std::to_string(::GetCurrentProcessId());
  // Inbound: this end reads and the task, which opens the name as its target file, writes.
  // Overlapped, because the connect has to be started before the task is queued and must not
  // block. The 8 MiB body is far larger than the 64 KiB buffer, so the worker still has data to
  // write when the reader leaves.
  winlib::UniqueFileHandle pipe(::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0, nullptr));
  ASSERT_TRUE(pipe);
  // Manual reset, so it stays set after a wait. It serves the connect first and the read later,
  // and is reset between the two.
  winlib::UniqueHandle connected(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped = {};
  overlapped.hEvent = connected.get();
  // An overlapped connect normally returns false and sets the event when a client comes. If the
  // client is already there, the error is ERROR_PIPE_CONNECTED and the event is not set, so that
  // is done by hand.
  if (!::ConnectNamedPipe(pipe.get(), &overlapped) && ::GetLastError() == ERROR_PIPE_CONNECTED)
    ::SetEvent(connected.get());

  server_.Route("/big", Generated(8 << 20));
  manager_.AddTask(MakeFileTask(server_.Url("/big"), pipeName, recorder_, false));
  // Set once the worker has opened the pipe as its target.
  ASSERT_EQ(::WaitForSingleObject(connected.get(), 10000), WAIT_OBJECT_0);
  // Takes a little, then leaves.
  std::string taken(64 * 1024, '\0');
  DWORD read = 0;
  ::ResetEvent(connected.get());
  // The byte count is left null because an overlapped read may end later; GetOverlappedResult
  // supplies it. False with ERROR_IO_PENDING is the normal case of a read under way.
  if (!::ReadFile(pipe.get(), taken.data(), static_cast<DWORD>(taken.size()), nullptr, &overlapped)) {
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  // TRUE waits for the read to end. Until then the system may write into `taken` and `overlapped`,
  // and the pipe must stay open.
  ASSERT_TRUE(::GetOverlappedResult(pipe.get(), &overlapped, &read, TRUE));
  EXPECT_GT(read, 0u);
  // Closes the only reading end, which makes the worker's next write fail.
  pipe.reset();

  ASSERT_TRUE(DispatchUntil(manager_, [this] { return recorder_.Finished() == 1; }));
  EXPECT_EQ(recorder_.seen.back().type, HTTP_EVENT_FAILED);
}

TEST_F(HttpTransfers, TasksAddedBeforeStartWaitForIt) {
  HttpMgr later;
  Recorder recorder;
  server_.Route("/early", Answer(200, "early"));
  later.AddTask(MakeStringTask(server_.Url("/early"), recorder));
  ::Sleep(100);
  // The pause gave a worker time to send the request, so an empty list shows that AddTask alone
  // only queues.
  EXPECT_TRUE(server_.Requests().empty());
  ASSERT_TRUE(later.Start(1));
  ASSERT_TRUE(DispatchUntil(later, [&] { return recorder.Finished() == 1; }));
  EXPECT_EQ(recorder.seen[0].content, "early");
  later.Stop();
}

TEST(HttpMgrOutOfMemory, ATaskWhoseWorkRunsOutOfMemoryStillEndsWithItsFailure) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.listening());
  server.Route("/first", Answer(200, "first"));
  server.Route("/second", Answer(200, "second"));
  TempDir dir;
  Recorder recorder;
  HttpMgr manager;
  // The allocation failure strikes inside the first task's work, where a
  // path or a buffer is made.
  manager.SetTaskTakenHook([&](HttpTask& task) {
    // The hook runs on the worker for each task it takes, so the URL picks out the one that fails.
    // The exception must be caught there: if it left the thread, the whole process would end.
    if (task.url == server.Url("/first")) throw std::bad_alloc();
  });
  ASSERT_TRUE(manager.Start(1));
  manager.AddTask(MakeFileTask(server.Url("/first"), dir.File("first.bin"), recorder, true));
  manager.AddTask(MakeStringTask(server.Url("/second"), recorder));
  ASSERT_TRUE(DispatchUntil(manager, [&] { return recorder.Finished() == 2; }));

  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0].url, server.Url("/first"));
  EXPECT_EQ(recorder.seen[0].type, HTTP_EVENT_FAILED);
  // The worker goes on with the next task.
  EXPECT_EQ(recorder.seen[1].type, HTTP_EVENT_COMPLETE);
  EXPECT_EQ(recorder.seen[1].content, "second");
  // The first task threw before it got to the network, so its path never reached the server.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/second"});
  manager.Stop();
}

// DispatchEvents has to be harmless in each state: before Start, twice in a row while the worker
// idles, and after Stop.
TEST(HttpMgrDispatch, NothingPostedDeliversNothing) {
  Recorder recorder;
  HttpMgr idle;  // never started
  idle.DispatchEvents();
  HttpMgr running;
  ASSERT_TRUE(running.Start(1));
  running.DispatchEvents();
  running.DispatchEvents();
  running.Stop();
  running.DispatchEvents();
  EXPECT_TRUE(recorder.seen.empty());
}

}  // namespace
