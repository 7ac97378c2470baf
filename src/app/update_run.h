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
  using Body = std::function<void(const std::atomic<bool>& cancel)>;

  UpdateRun(std::string folder, Body body)
      : folder_(std::move(folder)), thread_([this, body = std::move(body)] {
          body(cancel_);
          finished_ = true;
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
