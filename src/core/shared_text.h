// A text that one thread writes while others read it. Every access takes the
// lock and readers get a copy, so no reader ever sees the text change under it.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace core {

class SharedText {
 public:
  void Set(std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    text_ = std::move(text);
  }

  std::string Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }

 private:
  mutable std::mutex lock_;
  std::string text_;
};

}  // namespace core
