// The movie's checks of a release: a file's signature against the build's
// release keys ("VERIFY_SIGNATURE") and a manifest's content by the rules
// the publisher and the update engine keep ("CHECK_MANIFEST"), so the movie
// needs no copy of them. Each file is read and checked on the application's
// job thread, so that a large file never holds the UI thread; the reply
// comes back on the UI thread.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_app.h"
#include "app/log.h"
#include "commands/trusted_keys.h"
#include "core/release_manifest.h"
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

// Empty when the file is a manifest that can be used, which then goes to
// *manifest; otherwise what is wrong with it.
std::string ManifestFileProblem(const std::string& path, core::ReleaseManifest* manifest) {
  std::vector<uint8_t> bytes;
  switch (core::ReadFileUpTo(path, core::kMaxManifestSize, &bytes)) {
    case core::BoundedRead::kRead: break;
    case core::BoundedRead::kCannotRead: return "the file cannot be read";
    case core::BoundedRead::kTooLarge:
      return "larger than the " + std::to_string(core::kMaxManifestSize) + " bytes a manifest may take";
  }
  return core::ParseReleaseManifest(std::string(bytes.begin(), bytes.end()), manifest);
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

void Wnd::OnCheckManifest(CommandArgs& args) {
  if (args.size() != 1) {
    WriteLog("CHECK_MANIFEST, argc must equal: 1");
    return;
  }
  const std::string path = args[0];
  theApp.Jobs.Add([this, window = std::weak_ptr<bool>(lifetime_), path]() -> core::JobRunner::Done {
    core::ReleaseManifest manifest;
    std::string problem;
    try {
      problem = ManifestFileProblem(path, &manifest);
    } catch (...) {
      problem = "not enough memory to read it";
    }
    return [this, window, path, problem, format = manifest.format, version = manifest.version] {
      if (window.expired()) return;
      if (problem.empty()) {
        WriteLog("Check manifest: %s, format %d, version %llu", path.c_str(), format,
                 static_cast<unsigned long long>(version));
        SendCompleteEvent("CHECK_MANIFEST", path, std::to_string(format) + "," + std::to_string(version));
        return;
      }
      WriteLog("Check manifest: %s, %s", path.c_str(), problem.c_str());
      // The movie splits replies at commas: the problem stays one value.
      std::string value = problem;
      std::replace(value.begin(), value.end(), ',', ';');
      SendCompleteEvent("CHECK_MANIFEST_FAILED", path, value);
    };
  });
}
