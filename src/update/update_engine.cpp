#include "update/update_engine.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/chunk_unpack.h"
#include "core/fetch_progress.h"
#include "core/release_manifest.h"
#include "core/task_queue.h"
#include "core/update_journal.h"
#include "core/update_path_length.h"
#include "core/update_plan.h"
#include "http/capped_download.h"
#include "http/directory_path.h"
#include "update/chunk_downloads.h"
#include "update/folder_files.h"
#include "update/folder_lock.h"
#include "update/release_commit.h"
#include "update/staged_files.h"
#include "util/volume_space.h"

namespace update {
namespace {

// Chunks held in memory at once, in transfer or waiting to be written: the
// whole pipeline's memory whatever the file sizes.
constexpr uint64_t kChunkMemory = 48u * 1024 * 1024;
constexpr uint64_t kReportIntervalMs = 250;
// How long a run waits for another run's short hold on the folder (a
// release state read, a commit) before it answers that it is busy.
constexpr uint32_t kLockWaitMs = 2000;

UpdateOutcome Failed(UpdateFailure failure, std::string detail) {
  UpdateOutcome outcome;
  outcome.failure = failure;
  outcome.detail = std::move(detail);
  return outcome;
}

UpdateFailure FailureOfWrite(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? UpdateFailure::kDiskFull
                                                                     : UpdateFailure::kFile;
}

// The ways to a release's manifest from its URL, cheapest first.
enum class ManifestCopy {
  kDelta,   // packed against the installed release's manifest
  kPacked,  // packed
  kPlain,
};

// The manifest's bytes from a URL, in one of its copies.
core::FetchedBytes FetchManifestText(const std::string& url, ManifestCopy copy, const InstalledRelease& installed,
                                     const UpdateSettings& settings, const std::atomic<bool>& cancel) {
  std::string name = url;
  if (copy == ManifestCopy::kDelta)
    name = core::UrlWithPathSuffix(url, core::ManifestDeltaSuffix(installed.manifest->version));
  if (copy == ManifestCopy::kPacked) name = core::UrlWithPathSuffix(url, core::kPackedManifestSuffix);
  core::FetchedBytes fetched =
      http::DownloadCapped(name, core::kMaxManifestSize, settings.proxy, settings.limits, cancel);
  if (copy == ManifestCopy::kPlain || fetched.outcome != core::FetchedBytes::Outcome::kOk) return fetched;
  std::string text;
  if (!core::UnpackSizedFrame(reinterpret_cast<const uint8_t*>(fetched.bytes.data()), fetched.bytes.size(),
                              core::kMaxManifestSize, &text,
                              copy == ManifestCopy::kDelta ? installed.manifestText : std::string())) {
    fetched.outcome = core::FetchedBytes::Outcome::kFailed;
    fetched.detail = "not a packed manifest";
    return fetched;
  }
  fetched.bytes = std::move(text);
  return fetched;
}

// The signed manifest from the first mirror that has one, its cheapest copy
// first (packed against the installed release's manifest, packed, plain);
// the failure of the most telling try otherwise (a refused signature over a
// missing file). A mirror that cannot be reached, or trickles, is left at
// its first such fetch: its other files would take as long to fail.
std::optional<SignedRelease> FetchRelease(const UpdateSettings& settings, const InstalledRelease& installed,
                                          const std::atomic<bool>& cancel, UpdateOutcome* why) {
  *why = Failed(UpdateFailure::kManifest, "no mirror");
  std::vector<ManifestCopy> copies = {ManifestCopy::kPacked, ManifestCopy::kPlain};
  if (installed.manifest) copies.insert(copies.begin(), ManifestCopy::kDelta);
  for (size_t m = 0; m < settings.manifestUrls.size(); ++m) {
    const std::string& url = settings.manifestUrls[m];
    const std::string base = BaseUrlsOf({url}).front();
    for (const ManifestCopy copy : copies) {
      const core::FetchedBytes text = FetchManifestText(url, copy, installed, settings, cancel);
      if (cancel.load()) {
        *why = Failed(UpdateFailure::kCancelled, "cancelled");
        return std::nullopt;
      }
      const bool mirrorFailed = text.outcome == core::FetchedBytes::Outcome::kTransferFailed;
      if (text.outcome != core::FetchedBytes::Outcome::kOk) {
        // A missing packed copy is an older publisher's release, not a failure.
        if ((copy == ManifestCopy::kPlain || mirrorFailed) && why->failure != UpdateFailure::kSignature)
          *why = Failed(text.outcome == core::FetchedBytes::Outcome::kTooLarge ? UpdateFailure::kTooLarge
                                                                              : UpdateFailure::kManifest,
                        url + ": " + text.detail);
        if (mirrorFailed) break;
        continue;
      }
      core::FetchedBytes signature;
      if (const uint64_t hint = core::ManifestVersionHint(text.bytes)) {
        signature = http::DownloadCapped(base + core::VersionedManifestName(hint) + core::kSignatureSuffix,
                                         core::kReleaseSignatureSize, settings.proxy, settings.limits, cancel);
      }
      if (signature.outcome != core::FetchedBytes::Outcome::kOk &&
          signature.outcome != core::FetchedBytes::Outcome::kTransferFailed) {
        signature = http::DownloadCapped(base + core::kManifestName + core::kSignatureSuffix,
                                         core::kReleaseSignatureSize, settings.proxy, settings.limits, cancel);
      }
      if (cancel.load()) {
        *why = Failed(UpdateFailure::kCancelled, "cancelled");
        return std::nullopt;
      }
      if (signature.outcome == core::FetchedBytes::Outcome::kTransferFailed) {
        if (why->failure != UpdateFailure::kSignature)
          *why = Failed(UpdateFailure::kManifest, url + ": the signature: " + signature.detail);
        break;
      }
      if (signature.outcome != core::FetchedBytes::Outcome::kOk ||
          signature.bytes.size() != core::kReleaseSignatureSize ||
          !core::IsSignedByAny(reinterpret_cast<const uint8_t*>(text.bytes.data()), text.bytes.size(),
                               reinterpret_cast<const uint8_t*>(signature.bytes.data()), settings.keys)) {
        *why = Failed(UpdateFailure::kSignature, url + ": no release key signed it");
        continue;
      }
      SignedRelease release;
      const std::string problem = core::ParseReleaseManifest(text.bytes, &release.manifest);
      if (!problem.empty()) {
        *why = Failed(UpdateFailure::kManifest, url + ": " + problem);
        continue;
      }
      if (release.manifest.format != core::kChunkedManifestFormat) {
        *why = Failed(UpdateFailure::kFormat, url + ": a release of format " + std::to_string(release.manifest.format));
        continue;
      }
      release.text = text.bytes;
      release.signature = signature.bytes;
      release.mirrors.push_back(url);
      for (size_t other = 0; other < settings.manifestUrls.size(); ++other) {
        if (other != m) release.mirrors.push_back(settings.manifestUrls[other]);
      }
      *why = {};
      return release;
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// An installed file counts as there when it has its size; after a commit
// that was not finished, the records do not say what the files hold, and
// only its SHA-256 does.
core::UpdatePlan PlanFor(const std::string& folder, const core::ReleaseManifest& next,
                         const InstalledRelease& installed, bool unfinished) {
  return core::PlanUpdate(next, installed.manifest ? &*installed.manifest : nullptr,
                          [&folder, unfinished](const core::ReleaseFile& file) {
                            const std::string path = InFolder(folder, file.path);
                            const std::optional<uint64_t> size = FileSize(path);
                            return size && *size == file.size && (!unfinished || Sha256OfFile(path) == file.sha256);
                          });
}

std::string StagedPath(const std::string& folder, const core::ReleaseFile& file) {
  return InFolder(folder, std::string(core::kStagedFilesFolder) + "/" + file.path);
}

// Free space the staged files still need: their sizes beyond what is there.
uint64_t NeededBytes(const std::string& folder, const core::UpdatePlan& plan) {
  uint64_t needed = 0;
  for (const core::ReleaseFile* file : plan.files) {
    const uint64_t present = FileSize(StagedPath(folder, *file)).value_or(0);
    if (file->size > present) needed += file->size - present;
  }
  return needed;
}

// A few threads that run what they are given, in order; Finish waits for
// it all. An empty task ends a thread.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] {
        while (std::optional<std::function<void()>> work = queue_.Pop()) {
          if (!*work) break;
          (*work)();
        }
      });
  }
  ~WorkerPool() { Finish(); }
  void Add(std::function<void()> work) { queue_.Push(std::move(work)); }
  // Runs what was added, then ends the threads.
  void Finish() {
    if (threads_.empty()) return;
    for (size_t i = 0; i < threads_.size(); ++i) queue_.Push({});
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  core::TaskQueue<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
};

size_t PoolSize() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4); }

// One apply: the plan's chunks, which of their places are written, and the
// first failure of any thread.
class Application {
 public:
  Application(const UpdateSettings& settings, std::vector<std::string> mirrors, const core::UpdatePlan& plan,
              const std::atomic<bool>& cancel, const ProgressReport& report)
      : settings_(settings),
        mirrors_(std::move(mirrors)),
        plan_(plan),
        cancel_(cancel),
        report_(report),
        done_(plan.chunks.size()),
        placesLeft_(new std::atomic<size_t>[plan.files.size()]) {
    std::vector<std::string> paths;
    std::vector<uint64_t> sizes;
    for (const core::ReleaseFile* file : plan.files) {
      paths.push_back(StagedPath(settings.folder, *file));
      sizes.push_back(file->size);
    }
    staged_ = std::make_unique<StagedFiles>(std::move(paths), std::move(sizes));
    for (size_t f = 0; f < plan.files.size(); ++f) placesLeft_[f] = 0;
    for (size_t c = 0; c < plan.chunks.size(); ++c) {
      done_[c].assign(plan.chunks[c].places.size(), false);
      for (const core::ChunkPlace& place : plan.chunks[c].places) ++placesLeft_[place.file];
    }
    progress_.toWrite = plan.writeBytes;
  }

  UpdateOutcome Run() {
    std::string failedPath;
    progress_.phase = UpdatePhase::kVerify;
    Report(true);
    if (DWORD error = staged_->Create(&kept_, &failedPath))
      return Failed(FailureOfWrite(error), ErrorText("cannot create", failedPath, error));
    for (size_t f = 0; f < plan_.files.size() && !Stopped(); ++f) {
      if (placesLeft_[f] == 0) FinishFile(f);
    }
    VerifyKept();
    if (Stopped()) return Stopping();

    progress_.phase = UpdatePhase::kCopy;
    Report(true);
    std::vector<size_t> toFetch = CopyLocalChunks();
    if (Stopped()) return Stopping();

    progress_.phase = UpdatePhase::kDownload;
    for (size_t c : toFetch) progress_.toDownload += plan_.chunks[c].packedSize;
    Report(true);
    if (!toFetch.empty()) Download(toFetch);
    if (Stopped()) return Stopping();
    for (size_t f = 0; f < plan_.files.size() && !Stopped(); ++f) FinishFile(f);
    if (Stopped()) return Stopping();
    // The last counts, then the commit with them.
    Report(true);
    progress_.phase = UpdatePhase::kCommit;
    Report(true);
    return {};
  }

 private:
  bool Stopped() const { return cancel_.load() || failed_.load(); }

  UpdateOutcome Stopping() {
    std::lock_guard<std::mutex> hold(failureLock_);
    if (failure_.failure != UpdateFailure::kNone) return failure_;
    return Failed(UpdateFailure::kCancelled, "cancelled");
  }

  void Fail(UpdateFailure failure, std::string detail) {
    std::lock_guard<std::mutex> hold(failureLock_);
    if (failure_.failure == UpdateFailure::kNone) failure_ = Failed(failure, std::move(detail));
    failed_ = true;
  }

  void Report(bool now = false) {
    const uint64_t ms = NowMs();
    if (!now && ms - lastReportMs_ < kReportIntervalMs) return;
    lastReportMs_ = ms;
    progress_.downloaded = downloaded_.load();
    progress_.written = written_.load();
    speed_.Sample(ms, static_cast<int64_t>(progress_.downloaded));
    progress_.bytesPerSecond = speed_.BytesPerSecond();
    progress_.secondsLeft = progress_.bytesPerSecond > 0 && progress_.toDownload >= progress_.downloaded
                                ? static_cast<int64_t>((progress_.toDownload - progress_.downloaded) /
                                                       static_cast<uint64_t>(progress_.bytesPerSecond))
                                : -1;
    if (report_) report_(progress_);
  }

  // Writes the chunk's bytes to each of its places not written yet. A file
  // made anew reads as zeros already: a chunk of zeros (a sparse or padded
  // file) is not written there.
  bool WritePlaces(size_t c, const uint8_t* bytes) {
    const core::PlannedChunk& chunk = plan_.chunks[c];
    const bool zeros = std::all_of(bytes, bytes + chunk.size, [](uint8_t byte) { return byte == 0; });
    for (size_t p = 0; p < chunk.places.size(); ++p) {
      if (done_[c][p]) continue;
      const core::ChunkPlace& place = chunk.places[p];
      const bool readsAsIs = zeros && !kept_[place.file];
      if (DWORD error = readsAsIs ? ERROR_SUCCESS : staged_->Write(place.file, place.offset, bytes, chunk.size)) {
        Fail(FailureOfWrite(error), ErrorText("cannot write", staged_->PathOf(place.file), error));
        return false;
      }
      done_[c][p] = true;
      written_ += chunk.size;
      if (--placesLeft_[place.file] == 0 && !FinishFile(place.file)) return false;
    }
    return true;
  }

  // The file has all its chunks: flushed and closed now, while others are
  // still downloading, so that the commit need not.
  bool FinishFile(size_t file) {
    if (DWORD error = staged_->Done(file)) {
      Fail(FailureOfWrite(error), ErrorText("cannot flush", staged_->PathOf(file), error));
      return false;
    }
    return true;
  }

  // The chunks an interrupted run wrote into staged files that kept their size.
  void VerifyKept() {
    std::vector<uint8_t> bytes;
    for (size_t c = 0; c < plan_.chunks.size() && !Stopped(); ++c) {
      const core::PlannedChunk& chunk = plan_.chunks[c];
      bytes.resize(chunk.size);
      for (size_t p = 0; p < chunk.places.size(); ++p) {
        const core::ChunkPlace& place = chunk.places[p];
        if (!kept_[place.file] || !staged_->Read(place.file, place.offset, bytes.data(), bytes.size()) ||
            core::Sha256Hex(bytes.data(), bytes.size()) != chunk.sha256)
          continue;
        done_[c][p] = true;
        written_ += chunk.size;
        if (--placesLeft_[place.file] == 0) FinishFile(place.file);
      }
      Report();
    }
  }

  // Fills the places of every chunk that a staged place or an installed file
  // already holds (checked by its digest as it is read); returns the chunks
  // left to download.
  std::vector<size_t> CopyLocalChunks() {
    std::vector<size_t> toFetch;
    std::mutex toFetchLock;
    std::atomic<size_t> copying{0};
    {
      WorkerPool pool(PoolSize());
      for (size_t c = 0; c < plan_.chunks.size(); ++c) {
        const auto& places = done_[c];
        const size_t written = static_cast<size_t>(std::count(places.begin(), places.end(), true));
        if (written == places.size()) continue;
        if (written == 0 && plan_.chunks[c].seeds.empty()) {
          toFetch.push_back(c);
          continue;
        }
        ++copying;
        pool.Add([this, c, &toFetch, &toFetchLock, &copying] {
          if (!Stopped() && !CopyChunk(c)) {
            std::lock_guard<std::mutex> hold(toFetchLock);
            toFetch.push_back(c);
          }
          --copying;
        });
      }
      while (copying.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Report();
      }
    }
    std::sort(toFetch.begin(), toFetch.end());
    return toFetch;
  }

  bool CopyChunk(size_t c) {
    const core::PlannedChunk& chunk = plan_.chunks[c];
    std::vector<uint8_t> bytes(chunk.size);
    bool found = false;
    for (size_t p = 0; p < chunk.places.size() && !found; ++p) {
      found = done_[c][p] && staged_->Read(chunk.places[p].file, chunk.places[p].offset, bytes.data(), bytes.size());
    }
    for (size_t s = 0; s < chunk.seeds.size() && !found; ++s) {
      found = ReadFileRange(InFolder(settings_.folder, chunk.seeds[s].path), chunk.seeds[s].offset, bytes.data(),
                            bytes.size()) &&
              core::Sha256Hex(bytes.data(), bytes.size()) == chunk.sha256;
    }
    return found && WritePlaces(c, bytes.data());
  }

  void Download(const std::vector<size_t>& toFetch) {
    std::vector<ChunkToFetch> chunks;
    for (size_t c : toFetch) {
      const core::PlannedChunk& chunk = plan_.chunks[c];
      chunks.push_back({core::ChunkName(chunk.sha256), chunk.packedSize, chunk.size});
    }
    ByteBudget budget(kChunkMemory);
    ChunkDownloads downloads(settings_, BaseUrlsOf(mirrors_));
    WorkerPool pool(PoolSize());
    // One unpacker per pool thread would need thread-local state; a small
    // free list keeps one per chunk being unpacked instead.
    std::mutex unpackersLock;
    std::vector<std::unique_ptr<core::ChunkUnpacker>> unpackers;
    auto deliver = [&](size_t i, std::vector<uint8_t> packed) {
      pool.Add([&, i, packed = std::move(packed)] {
        const size_t c = toFetch[i];
        const core::PlannedChunk& chunk = plan_.chunks[c];
        std::unique_ptr<core::ChunkUnpacker> unpacker;
        {
          std::lock_guard<std::mutex> hold(unpackersLock);
          if (!unpackers.empty()) {
            unpacker = std::move(unpackers.back());
            unpackers.pop_back();
          }
        }
        if (!unpacker) unpacker = std::make_unique<core::ChunkUnpacker>();
        std::vector<uint8_t> bytes;
        const bool good =
            !Stopped() && unpacker->Unpack(packed.data(), packed.size(), chunk.size, chunk.sha256, &bytes);
        if (good && WritePlaces(c, bytes.data()))
          downloads.Confirm(i);
        else if (!good && !Stopped())
          downloads.Reject(i);
        budget.Give(uint64_t{chunk.packedSize} + chunk.size);
        std::lock_guard<std::mutex> hold(unpackersLock);
        unpackers.push_back(std::move(unpacker));
      });
    };
    std::string detail;
    const UpdateFailure failure = downloads.Run(
        chunks, budget, deliver,
        [this] {
          Report();
          return !Stopped();
        },
        downloaded_, &detail);
    pool.Finish();
    if (failure != UpdateFailure::kNone && failure != UpdateFailure::kCancelled) Fail(failure, detail);
  }

  const UpdateSettings& settings_;
  const std::vector<std::string> mirrors_;  // manifest URLs, the one that served it first
  const core::UpdatePlan& plan_;
  const std::atomic<bool>& cancel_;
  const ProgressReport& report_;
  std::unique_ptr<StagedFiles> staged_;
  std::vector<bool> kept_;  // per file: left by an earlier run with its size, not made anew
  // Per chunk, per place: written. A chunk is worked on by one thread at a time.
  std::vector<std::vector<bool>> done_;
  std::unique_ptr<std::atomic<size_t>[]> placesLeft_;  // per file
  std::atomic<uint64_t> downloaded_{0};
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> failed_{false};
  std::mutex failureLock_;
  UpdateOutcome failure_;
  UpdateProgress progress_;
  core::SpeedMeter speed_;
  uint64_t lastReportMs_ = 0;
};

UpdateFailure FailureOfCommit(CommitFailure failure) {
  switch (failure) {
    case CommitFailure::kNone: return UpdateFailure::kNone;
    case CommitFailure::kManifest: return UpdateFailure::kManifest;
    case CommitFailure::kSignature: return UpdateFailure::kSignature;
    case CommitFailure::kRollback: return UpdateFailure::kRollback;
    case CommitFailure::kSameVersion: return UpdateFailure::kSameVersion;
    case CommitFailure::kStaged:
    case CommitFailure::kFile: return UpdateFailure::kFile;
  }
  return UpdateFailure::kFile;
}

std::string PathTooLongDetail(const core::UpdatePathLength& longest) {
  return "staging " + longest.releasePath + " takes a path of " + std::to_string(longest.length) +
         " characters, more than the " + std::to_string(core::kMaxPathLength) + " of MAX_PATH";
}

// What both commands do first: an earlier commit finished, the release
// fetched and checked against the installed one, and the plan.
struct Prepared {
  SignedRelease release;
  InstalledRelease installed;
  core::UpdatePlan plan;
  bool unfinished = false;  // an earlier commit's journal is left or was set aside
};

// An earlier commit that cannot be finished does not stop the update: its
// commit replaces the journal, and the plan trusts no record of the folder.
std::optional<Prepared> Prepare(const UpdateSettings& settings, const std::atomic<bool>& cancel,
                                const SignedRelease* fetched, UpdateOutcome* why) {
  const CommitOutcome pending = FinishPendingCommit(settings.folder);
  const std::string notice = pending.failure != CommitFailure::kNone
                                 ? "an earlier commit cannot be finished: " + pending.detail
                                 : pending.notice;
  auto refuse = [&](UpdateFailure failure, std::string detail) {
    *why = Failed(failure, std::move(detail));
    why->notice = notice;
    return std::nullopt;
  };
  InstalledRelease installed = ReadInstalledRelease(settings.folder, settings.keys);
  std::optional<SignedRelease> release = fetched ? *fetched : FetchRelease(settings, installed, cancel, why);
  why->notice = notice;
  if (!release) return std::nullopt;
  const core::UpdatePathLength longest = core::LongestUpdatePath(settings.folder, release->manifest);
  if (!longest.Fits()) return refuse(UpdateFailure::kPathTooLong, PathTooLongDetail(longest));
  Prepared prepared{std::move(*release), std::move(installed), {}, pending.unfinished};
  const uint64_t version = prepared.release.manifest.version;
  if (version < prepared.installed.version) {
    return refuse(UpdateFailure::kRollback, "version " + std::to_string(version) + " is older than " +
                                                std::to_string(prepared.installed.version));
  }
  // One version, one content: a release published again takes a new number.
  if (version == prepared.installed.version && prepared.installed.manifest &&
      prepared.installed.manifestText != prepared.release.text)
    return refuse(UpdateFailure::kSameVersion, "version " + std::to_string(version) + " is installed with other content");
  prepared.installed.manifestText = std::string();  // only the fetch unpacks against it
  prepared.plan = PlanFor(settings.folder, prepared.release.manifest, prepared.installed, prepared.unfinished);
  return prepared;
}

// The folder's update lock, or why not.
std::optional<UpdateOutcome> LockProblem(const FolderLock& lock, const std::string& folder) {
  if (lock.held()) return std::nullopt;
  if (lock.busy()) return Failed(UpdateFailure::kBusy, "another update of " + folder + " runs");
  return Failed(UpdateFailure::kFile, ErrorText("cannot lock", folder, lock.error()));
}

void Describe(const Prepared& prepared, const std::string& folder, UpdateOutcome* outcome) {
  outcome->version = prepared.release.manifest.version;
  outcome->installedVersion = prepared.installed.version;
  outcome->downloadBytes = prepared.plan.downloadBytes;
  outcome->writeBytes = prepared.plan.writeBytes;
  outcome->neededBytes = NeededBytes(folder, prepared.plan);
  outcome->freeBytes = FreeSpaceOfVolume(folder).value_or(0);
}

// The staging folder holds this release's manifest and signature; anything
// staged for another release goes first.
DWORD StageManifest(const std::string& folder, const SignedRelease& release) {
  const std::string manifest = InFolder(folder, core::kStagedManifest);
  std::string present;
  const std::string staging = InFolder(folder, core::kStagingFolder);
  if (!ReadSmallFile(manifest, core::kMaxManifestSize, &present) || present != release.text) RemoveTree(staging);
  // A link that stays (a system that removes none) would take the staged
  // files out of the game folder.
  if (IsLink(AttributesOf(staging))) return ERROR_CANT_ACCESS_FILE;
  CreateDirectoryPath(manifest);
  if (DWORD error = WriteFileAtomically(manifest + core::kSignatureSuffix, release.signature)) return error;
  return WriteFileAtomically(manifest, release.text);
}

}  // namespace

const char* UpdateFailureWord(UpdateFailure failure) {
  switch (failure) {
    case UpdateFailure::kNone: return "";
    case UpdateFailure::kManifest: return "MANIFEST";
    case UpdateFailure::kFormat: return "FORMAT";
    case UpdateFailure::kSignature: return "SIGNATURE";
    case UpdateFailure::kRollback: return "ROLLBACK";
    case UpdateFailure::kSameVersion: return "SAME_VERSION";
    case UpdateFailure::kNotFound: return "NOT_FOUND";
    case UpdateFailure::kNetwork: return "NETWORK";
    case UpdateFailure::kDigest: return "DIGEST";
    case UpdateFailure::kTooLarge: return "TOO_LARGE";
    case UpdateFailure::kTimeout: return "TIMEOUT";
    case UpdateFailure::kTooSlow: return "TOO_SLOW";
    case UpdateFailure::kDiskFull: return "DISK_FULL";
    case UpdateFailure::kFile: return "FILE";
    case UpdateFailure::kPathTooLong: return "PATH_TOO_LONG";
    case UpdateFailure::kCancelled: return "CANCELLED";
    case UpdateFailure::kBusy: return "BUSY";
  }
  return "FILE";
}

const char* UpdatePhaseWord(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::kManifest: return "MANIFEST";
    case UpdatePhase::kVerify: return "VERIFY";
    case UpdatePhase::kCopy: return "COPY";
    case UpdatePhase::kDownload: return "DOWNLOAD";
    case UpdatePhase::kCommit: return "COMMIT";
  }
  return "";
}

UpdateOutcome CheckUpdate(const UpdateSettings& settings, const std::atomic<bool>& cancel,
                          SignedRelease* fetched) {
  const FolderLock lock = FolderLock::Take(settings.folder, kLockWaitMs);
  if (std::optional<UpdateOutcome> busy = LockProblem(lock, settings.folder)) return *busy;
  UpdateOutcome outcome;
  const std::optional<Prepared> prepared = Prepare(settings, cancel, nullptr, &outcome);
  if (!prepared) return outcome;
  Describe(*prepared, settings.folder, &outcome);
  if (fetched) *fetched = prepared->release;
  return outcome;
}

UpdateOutcome ApplyUpdate(const UpdateSettings& settings, const std::atomic<bool>& cancel,
                          const ProgressReport& report, const SignedRelease* fetched) {
  if (report) report(UpdateProgress{});
  const FolderLock lock = FolderLock::Take(settings.folder, kLockWaitMs);
  if (std::optional<UpdateOutcome> busy = LockProblem(lock, settings.folder)) return *busy;
  UpdateOutcome outcome;
  std::optional<Prepared> prepared = Prepare(settings, cancel, fetched, &outcome);
  if (!prepared) return outcome;
  Describe(*prepared, settings.folder, &outcome);
  // The release is there already, file for file: nothing is staged, and
  // what a staging folder holds is of no use. A journal left behind still
  // needs the commit that replaces it.
  if (prepared->plan.files.empty() && prepared->release.manifest.version == prepared->installed.version &&
      !prepared->unfinished) {
    RemoveTree(InFolder(settings.folder, core::kStagingFolder));
    return outcome;
  }
  if (outcome.neededBytes > outcome.freeBytes) {
    return Failed(UpdateFailure::kDiskFull, std::to_string(outcome.neededBytes) + " bytes needed, " +
                                                std::to_string(outcome.freeBytes) + " free");
  }
  if (DWORD error = StageManifest(settings.folder, prepared->release)) {
    UpdateOutcome failed = Failed(FailureOfWrite(error), ErrorText("cannot stage the manifest in", settings.folder, error));
    failed.notice = outcome.notice;
    return failed;
  }

  {
    Application application(settings, prepared->release.mirrors, prepared->plan, cancel, report);
    UpdateOutcome applied = application.Run();
    if (applied.failure != UpdateFailure::kNone) {
      applied.notice = outcome.notice;
      return applied;
    }
  }
  // Every chunk of every staged file was checked against its digest as it
  // was written (or found written), and the file flushed: the commit need
  // not read or flush them again.
  std::set<std::string> checked;
  for (const core::ReleaseFile* file : prepared->plan.files) checked.insert(file->path);
  // The commit puts in place the manifest these files were checked against,
  // never one read back from the disk. It reads the installed manifest
  // again: the parsed ones in hand go first, so that the largest memory of
  // a run is not both at once.
  const ManifestBytes verified{std::move(prepared->release.text), std::move(prepared->release.signature)};
  prepared.reset();
  const CommitOutcome committed = CommitStagedRelease(settings.folder, settings.keys, checked, &verified);
  if (committed.failure != CommitFailure::kNone) {
    UpdateOutcome failed = Failed(FailureOfCommit(committed.failure), committed.detail);
    failed.notice = outcome.notice;
    return failed;
  }
  outcome.version = committed.version;
  return outcome;
}

}  // namespace update
