#include "commands/signature_checks.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/log.h"
#include "flash/player_wnd.h"
#include "res/release_keys.h"

namespace {

// The build's release keys, read once; CMake has checked their form.
const std::vector<core::ReleaseKey>& TrustedKeys() {
  static const std::vector<core::ReleaseKey> keys = [] {
    std::vector<core::ReleaseKey> parsed;
    if (!core::ParseReleaseKeys(MORVANE_RELEASE_KEYS, &parsed)) parsed.clear();
    return parsed;
  }();
  return keys;
}

}  // namespace

UINT SignatureChecks::Message() {
  static const UINT message = ::RegisterWindowMessageA("MorvaneSignatureChecked");
  return message;
}

bool SignatureChecks::Start(const std::shared_ptr<SignatureChecks>& checks, const std::string& path,
                            const std::string& signaturePath) {
  // The outcome's memory is taken here, so the worker can always post it.
  core::EventQueue<SignatureCheckOutcome>::Slot slot;
  slot.event().path = path;
  TrustedKeys();  // read before any worker can race for it
  try {
    std::thread([checks, signaturePath, slot = std::move(slot)]() mutable {
      SignatureCheckOutcome& outcome = slot.event();
      try {
        outcome.result = core::CheckFileSignature(outcome.path, signaturePath, TrustedKeys());
      } catch (...) {
        outcome.result = core::SignatureCheck::kNoFile;  // too large to read into memory
      }
      try {
        checks->outcomes_.Post(std::move(slot));
        if (HWND window = checks->window_.load()) ::PostMessageA(window, Message(), 0, 0);
      } catch (...) {
        // Nothing leaves a thread's entry; a check whose outcome cannot be
        // posted gets no reply.
      }
    }).detach();
    return true;
  } catch (const std::system_error& error) {
    WriteLog("VERIFY_SIGNATURE: no worker thread: %s", error.what());
    return false;
  }
}

const char* SignatureFailureReason(core::SignatureCheck result) {
  switch (result) {
    case core::SignatureCheck::kValid: return "";
    case core::SignatureCheck::kNoFile: return "NO_FILE";
    case core::SignatureCheck::kNoSignature: return "NO_SIGNATURE";
    case core::SignatureCheck::kBadSignature: return "BAD_SIGNATURE";
  }
  return "BAD_SIGNATURE";
}

using Wnd = CTransparentFlashPlayerControlWnd;

void Wnd::OnVerifySignature(CommandArgs& args) {
  if (args.size() != 1 && args.size() != 2) {
    WriteLog("VERIFY_SIGNATURE, argc must equal: 1 or 2");
    return;
  }
  const std::string& path = args[0];
  const std::string signaturePath = args.size() == 2 ? args[1] : path + ".sig";
  WriteLog("Verify signature: %s, %s", path.c_str(), signaturePath.c_str());
  if (!signatureChecks_) signatureChecks_ = std::make_shared<SignatureChecks>(m_hWnd);
  if (!SignatureChecks::Start(signatureChecks_, path, signaturePath))
    SendCompleteEvent("VERIFY_SIGNATURE_FAILED", path, SignatureFailureReason(core::SignatureCheck::kNoFile));
}

void Wnd::DeliverSignatureChecks() {
  if (!signatureChecks_) return;
  signatureChecks_->Deliver([this](const SignatureCheckOutcome& outcome) {
    const bool valid = outcome.result == core::SignatureCheck::kValid;
    WriteLog("Verify signature result: %s, %s", outcome.path.c_str(),
             valid ? "valid" : SignatureFailureReason(outcome.result));
    if (valid) {
      SendCompleteEvent("VERIFY_SIGNATURE_COMPLETE", outcome.path);
    } else {
      SendCompleteEvent("VERIFY_SIGNATURE_FAILED", outcome.path, SignatureFailureReason(outcome.result));
    }
  });
}
