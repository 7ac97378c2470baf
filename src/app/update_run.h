// One run of the update engine on a thread of its own, owned by the movie's
// window: ending the window cancels the run and waits for it (a commit
// under way is finished first, as a commit never stops half done).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class UpdateRun {
 public:
  // The run's work; it returns what the UI thread does with its result.
  using Body = std::function<std::function<void()>(const std::atomic<bool>& cancel)>;
  // Hands a task to the UI thread.
  using Post = std::function<void(std::function<void()>)>;

  // The run counts as finished before its result is posted, so a command
  // the result prompts may start the next run at once.
  UpdateRun(std::string folder, Body body, Post post)
      : folder_(std::move(folder)), thread_([this, body = std::move(body), post = std::move(post)] {
          std::function<void()> result = body(cancel_);
          finished_ = true;
          post(std::move(result));
        }) {}
  ~UpdateRun() {
    cancel_ = true;
    thread_.join();
  }
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  void Cancel() { cancel_ = true; }
  bool Finished() const { return finished_.load(); }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;  // last: starts once the rest is made
};
