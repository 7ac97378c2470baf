// The movie's signature checks ("VERIFY_SIGNATURE"): each file is read and
// checked against the build's release keys on a worker thread of its own,
// so that a large file never holds the UI thread; the outcome comes back to
// the UI thread through the player window's message queue.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/event_queue.h"
#include "core/release_signature.h"

struct SignatureCheckOutcome {
  std::string path;  // the signed file, as the movie named it
  core::SignatureCheck result = core::SignatureCheck::kNoFile;
};

// Shared by the window and the workers it started: a worker that ends after
// the window is gone posts into this object, never into the window's.
class SignatureChecks {
 public:
  explicit SignatureChecks(HWND window) : window_(window) {}

  // The message that tells the window that outcomes are waiting.
  static UINT Message();

  // UI thread: starts a worker that checks the file against the signature
  // file; false when no thread could be started.
  static bool Start(const std::shared_ptr<SignatureChecks>& checks, const std::string& path,
                    const std::string& signaturePath);

  // UI thread, on Message(): hands each waiting outcome to reply.
  template <typename Reply>
  void Deliver(Reply&& reply) {
    outcomes_.Deliver(reply);
  }

  // UI thread: the window is going; workers still running post to it no more.
  void Detach() { window_.store(nullptr); }

 private:
  std::atomic<HWND> window_;
  core::EventQueue<SignatureCheckOutcome> outcomes_;
};

// The words of the replies: "VERIFY_SIGNATURE_COMPLETE", or
// "VERIFY_SIGNATURE_FAILED" with the reason "NO_FILE", "NO_SIGNATURE" or
// "BAD_SIGNATURE".
const char* SignatureFailureReason(core::SignatureCheck result);
