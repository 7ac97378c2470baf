// Fetches movies and images off the UI thread: http(s) through libcurl, file:
// URLs from the disk. One worker thread per control takes the requests in
// order and hands each result back through a posted message; the control
// collects the results on its own thread with TakeResults.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flashkit/player_protocol.h"

namespace player {

struct FetchResult {
  uint64_t tag = 0;   // the requester's, returned as given
  std::string url;
  bool ok = false;
  std::string body;   // the content when ok
  std::string error;  // why not, when !ok
};

class Fetcher {
 public:
  // Results are announced by posting `message` to `window`.
  Fetcher(HWND window, UINT message);
  // Stops a transfer under way and waits for the worker.
  ~Fetcher();
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  void Fetch(uint64_t tag, const std::string& url);
  std::vector<FetchResult> TakeResults();

  // Bodies larger than this are refused: a movie or an image, never a download.
  static constexpr size_t kMaxBody = kMaxMovieSize;

 private:
  void Run();
  FetchResult Perform(uint64_t tag, const std::string& url);

  HWND window_;
  UINT message_;
  std::mutex lock_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::pair<uint64_t, std::string>> requests_;
  std::vector<FetchResult> results_;
  bool stopping_ = false;
  std::thread worker_;  // last: started when all else is ready

 public:
  // Read by the transfer's progress callback to end it early.
  bool Stopping();
};

}  // namespace player
