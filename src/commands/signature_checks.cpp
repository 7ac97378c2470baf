// The movie's release-signature checks ("VERIFY_SIGNATURE"): the file is read
// and checked against the build's release keys on the application's job
// thread, so that a large file never holds the UI thread; the reply comes
// back on the UI thread.
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_app.h"
#include "app/log.h"
#include "commands/trusted_keys.h"
#include "core/release_signature.h"
#include "flash/player_wnd.h"

namespace {

// The reasons of "VERIFY_SIGNATURE_FAILED".
const char* FailureReason(core::SignatureCheck result) {
  switch (result) {
    case core::SignatureCheck::kValid: return "";
    case core::SignatureCheck::kNoFile: return "NO_FILE";
    case core::SignatureCheck::kNoSignature: return "NO_SIGNATURE";
    case core::SignatureCheck::kBadSignature: return "BAD_SIGNATURE";
    case core::SignatureCheck::kTooLarge: return "TOO_LARGE";
  }
  return "BAD_SIGNATURE";
}

}  // namespace

using Wnd = CTransparentFlashPlayerControlWnd;

void Wnd::OnVerifySignature(CommandArgs& args) {
  if (args.size() != 1 && args.size() != 2) {
    WriteLog("VERIFY_SIGNATURE, argc must equal: 1 or 2");
    return;
  }
  const std::string path = args[0];
  const std::string signaturePath = args.size() == 2 ? args[1] : path + ".sig";
  WriteLog("Verify signature: %s, %s", path.c_str(), signaturePath.c_str());
  TrustedReleaseKeys();  // read here, before the job thread can race for it
  theApp.Jobs.Add([this, window = std::weak_ptr<bool>(lifetime_), path, signaturePath]() -> core::JobRunner::Done {
    core::SignatureCheck result = core::SignatureCheck::kNoFile;
    try {
      result = core::CheckFileSignature(path, signaturePath, TrustedReleaseKeys());
    } catch (...) {
      // Too large to read into memory: as a file that cannot be read.
    }
    return [this, window, path, result] {
      if (window.expired()) return;
      const bool valid = result == core::SignatureCheck::kValid;
      WriteLog("Verify signature result: %s, %s", path.c_str(), valid ? "valid" : FailureReason(result));
      if (valid)
        SendCompleteEvent("VERIFY_SIGNATURE_COMPLETE", path);
      else
        SendCompleteEvent("VERIFY_SIGNATURE_FAILED", path, FailureReason(result));
    };
  });
}
