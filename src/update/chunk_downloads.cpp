#include "update/chunk_downloads.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "core/mirror_choice.h"
#include "core/rate_limiter.h"
#include "core/retrieval_watch.h"
#include "core/transfer_protocols.h"
#include "http/curl_handle.h"
#include "http/transfer_rules.h"

namespace update {
namespace {

constexpr long kMaxRedirects = 10;
// Tries of one chunk on each mirror before the update gives up.
constexpr int kTriesPerMirror = 3;
constexpr uint64_t kFirstBackOffMs = 250;
constexpr uint64_t kLongestBackOffMs = 4000;
// Transfers kept going per connection where every mirror is https, and
// HTTP/2 streams may share one. Over plain http each transfer has a
// connection of its own: none waits in libcurl's queue behind a slow one.
constexpr int kStreamsPerConnection = 4;
// The longest sleep between two passes of Run, and so roughly how late a stop, a pause or a new
// bandwidth limit is noticed when nothing else wakes the loop.
constexpr int kLongestPollMs = 100;

enum class TryEnd { kOk, kNotFound, kTooLarge, kWrongBytes, kNetwork, kTooSlow };

UpdateFailure FailureOf(TryEnd end) {
  switch (end) {
    case TryEnd::kOk: return UpdateFailure::kNone;
    case TryEnd::kNotFound: return UpdateFailure::kNotFound;
    case TryEnd::kTooLarge: return UpdateFailure::kTooLarge;
    case TryEnd::kWrongBytes: return UpdateFailure::kDigest;
    case TryEnd::kNetwork: return UpdateFailure::kNetwork;
    case TryEnd::kTooSlow: return UpdateFailure::kTooSlow;
  }
  return UpdateFailure::kNetwork;
}

}  // namespace

// A steady clock, so changing the system time does not stretch or cut back-offs and limits. Only
// differences between two values mean anything.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Takes all the bytes or none. When another thread changes the count in between, the failed
// exchange reloads `left` and the check runs again, so the count cannot wrap below zero: with 100
// left, two requests for 60 give one true and one false.
bool ByteBudget::TryTake(uint64_t bytes) {
  uint64_t left = left_.load();
  do {
    if (left < bytes) return false;
  } while (!left_.compare_exchange_weak(left, left - bytes));
  return true;
}

// Cuts each URL after the last slash of its path and keeps the order. Slashes in a query or
// fragment are ignored: "a/b/list?v=1/2" gives "a/b/". A URL without a slash before that point
// adds no base.
std::vector<std::string> BaseUrlsOf(const std::vector<std::string>& manifestUrls) {
  std::vector<std::string> bases;
  for (const std::string& url : manifestUrls) {
    const size_t query = url.find_first_of("?#");
    const size_t slash = url.find_last_of('/', query == std::string::npos ? std::string::npos : query);
    if (slash != std::string::npos) bases.push_back(url.substr(0, slash + 1));
  }
  return bases;
}

struct ChunkDownloads::Impl {
  // One chunk's state over its tries.
  struct Chunk {
    int tries = 0;
    size_t mirror = core::MirrorChoice::kNone;  // of its last try
    uint64_t notBeforeMs = 0;
    TryEnd lastEnd = TryEnd::kOk;
  };

  // One transfer in flight.
  struct Transfer {
    Impl* owner = nullptr;
    size_t chunk = 0;
    size_t mirror = 0;
    uint32_t packedSize = 0;
    std::vector<uint8_t> body;
    bool tooLarge = false;
    bool heldByLimit = false;
    http::UniqueCurlEasy easy;
    std::string url, proxy, noProxy;
    char error[CURL_ERROR_SIZE] = {};
    // Its speed, from when its request went out (not while it waited for a
    // connection).
    std::optional<core::RetrievalWatch> pace;
  };

  const UpdateSettings& settings;
  std::vector<std::string> bases;
  core::MirrorChoice mirrors;
  // Each transfer's speed rule: its share of the minimum speed over every
  // window of the settings.
  core::RetrievalLimits paceLimits;
  http::UniqueCurlMulti multi{curl_multi_init()};
  std::vector<Chunk> chunks;
  std::deque<size_t> waiting;  // to be fetched, in order
  // Each transfer has its own heap block because libcurl holds pointers to it and to its error
  // buffer, which must stay valid when this vector grows or shrinks.
  std::vector<std::unique_ptr<Transfer>> active;
  core::RateLimiter limiter;
  bool movieHolds = false;
  // Set by Run before the first transfer starts, since Write adds to it.
  std::atomic<uint64_t>* downloaded = nullptr;

  std::mutex inboxLock;  // guards the two lists below
  std::vector<size_t> confirmed, rejected;

  Impl(const UpdateSettings& s, std::vector<std::string> b)
      : settings(s), bases(std::move(b)), mirrors(bases.size()), paceLimits(core::RetrievalLimitsOf(s.limits)) {
    paceLimits.deadlineMs = 0;  // the run's deadline is the whole run's
    const long connections = std::max(1, settings.connections);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, connections);
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }

  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // The body never grows past packedSize, so this subtraction cannot wrap. Returning 0 makes
    // libcurl end the transfer with a write error, and the flag lets EndOf tell this case from a
    // network failure.
    if (bytes > transfer->packedSize - transfer->body.size()) {
      transfer->tooLarge = true;
      return 0;
    }
    Impl& impl = *transfer->owner;
    // The bandwidth limit: the bytes stay with libcurl until it is paid.
    const uint64_t now = NowMs();
    if (impl.limiter.rate() > 0 && impl.limiter.WaitMs(now) > 0) {
      transfer->heldByLimit = true;
      // libcurl delivers the same bytes again after the pause ends, so nothing may be stored or
      // counted before this point.
      return CURL_WRITEFUNC_PAUSE;
    }
    impl.limiter.Take(static_cast<int64_t>(bytes), now);
    transfer->body.insert(transfer->body.end(), data, data + bytes);
    *impl.downloaded += bytes;
    return bytes;
  }

  bool Start(size_t index, const ChunkToFetch& chunk) {
    auto transfer = std::make_unique<Transfer>();
    transfer->owner = this;
    transfer->chunk = index;
    transfer->packedSize = chunk.packedSize;
    transfer->body.reserve(chunk.packedSize);
    transfer->easy.reset(curl_easy_init());
    CURL* easy = transfer->easy.get();
    transfer->mirror = mirrors.Pick(chunks[index].mirror);
    chunks[index].mirror = transfer->mirror;
    transfer->url = bases[transfer->mirror] + chunk.name;
    if (!easy || !http::SetTransferRules(easy, settings.limits, kMaxRedirects) ||
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, core::RedirectProtocolsFor(transfer->url)) != CURLE_OK)
      return false;
    transfer->proxy = core::CurlProxyFor(settings.proxy, transfer->url);
    transfer->noProxy = core::CurlNoProxy(settings.proxy);
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, transfer->proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, transfer->noProxy.empty() ? nullptr : transfer->noProxy.c_str());
    // A declared length beyond the packed size ends the transfer before its body.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(chunk.packedSize));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    // Over TLS, wait for a connection that may carry HTTP/2 streams rather
    // than open one more. Never over plain http: libcurl would let the
    // transfer wait until another on that connection ends.
    if (core::IsHttpsUrl(transfer->url)) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    if (movieHolds) curl_easy_pause(easy, CURLPAUSE_ALL);
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return false;
    active.push_back(std::move(transfer));
    return true;
  }

  // The transfer leaves the multi handle and the list; the caller has it.
  std::unique_ptr<Transfer> Remove(Transfer* transfer) {
    curl_multi_remove_handle(multi.get(), transfer->easy.get());
    const auto owned = std::find_if(active.begin(), active.end(),
                                    [transfer](const auto& candidate) { return candidate.get() == transfer; });
    std::unique_ptr<Transfer> removed = std::move(*owned);
    active.erase(owned);
    return removed;
  }

  // Each transfer whose request went out against its share of the minimum
  // speed, the transfers sending now sharing it: one slow mirror is left
  // while the others keep the run's speed. The movie's hold and the
  // bandwidth limit's do not count. Returns the ones below it.
  std::vector<Transfer*> TooSlow(uint64_t now) {
    int64_t sending = 0;
    for (const auto& transfer : active) {
      if (!transfer->pace) {
        curl_off_t sentAfterUs = 0;
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_PRETRANSFER_TIME_T, &sentAfterUs);
        if (sentAfterUs <= 0) continue;
        transfer->pace.emplace(paceLimits, now);
        transfer->pace->StartAttempt(now, static_cast<int64_t>(transfer->body.size()));
      }
      ++sending;
    }
    std::vector<Transfer*> slow;
    if (sending == 0) return slow;
    const int64_t share = std::max<int64_t>(1, paceLimits.minimumBytesPerSecond / sending);
    for (const auto& transfer : active) {
      if (!transfer->pace) continue;
      if (movieHolds || transfer->heldByLimit)
        transfer->pace->Hold(now);
      else
        transfer->pace->Release(now);
      transfer->pace->SetMinimumSpeed(share);
      if (transfer->pace->Check(now, static_cast<int64_t>(transfer->body.size())) ==
          core::RetrievalVerdict::kTooSlow)
        slow.push_back(transfer.get());
    }
    return slow;
  }

  TryEnd EndOf(Transfer& transfer, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Checked before the general error code, because Write's refusal also arrives as an error and
    // would otherwise pass for a network failure.
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return TryEnd::kTooLarge;
    if (code != CURLE_OK) return TryEnd::kNetwork;
    if (status == 404 || status == 410) return TryEnd::kNotFound;
    if (status != 200) return TryEnd::kNetwork;
    // This compares only the length; the content is judged by whoever receives the chunk, through
    // Confirm or Reject.
    return transfer.body.size() == transfer.packedSize ? TryEnd::kOk : TryEnd::kWrongBytes;
  }

  // A failed try: the chunk waits for its next one, on another mirror than
  // this one's where there is another; false when it has had every try.
  bool Again(size_t index, TryEnd end, uint64_t now) {
    Chunk& chunk = chunks[index];
    chunk.lastEnd = end;
    if (++chunk.tries >= kTriesPerMirror * static_cast<int>(bases.size())) return false;
    // A wait once every mirror has failed it again.
    const int round = chunk.tries / static_cast<int>(bases.size());
    if (chunk.tries % bases.size() == 0)
      chunk.notBeforeMs = now + std::min(kLongestBackOffMs, kFirstBackOffMs << (round - 1));
    waiting.push_back(index);
    return true;
  }

  void SetHold(bool hold) {
    if (hold == movieHolds) return;
    movieHolds = hold;
    // When the hold ends, a transfer that was also stopped by the bandwidth limit keeps its
    // receiving side paused until ReleaseLimitHolds frees it.
    for (const auto& transfer : active) {
      curl_easy_pause(transfer->easy.get(),
                      hold ? CURLPAUSE_ALL : (transfer->heldByLimit ? CURLPAUSE_RECV : CURLPAUSE_CONT));
    }
  }

  // Transfers the bandwidth limit held go on once it allows.
  void ReleaseLimitHolds(uint64_t now) {
    if (movieHolds || limiter.WaitMs(now) > 0) return;
    for (const auto& transfer : active) {
      if (!transfer->heldByLimit) continue;
      // Cleared before the pause is lifted, because curl_easy_pause may call Write at once and
      // Write may set the flag again. Clearing it afterwards would lose that mark and leave the
      // transfer paused.
      transfer->heldByLimit = false;
      curl_easy_pause(transfer->easy.get(), CURLPAUSE_CONT);
    }
  }
};

ChunkDownloads::ChunkDownloads(const UpdateSettings& settings, std::vector<std::string> baseUrls)
    : impl_(new Impl(settings, std::move(baseUrls))) {}

ChunkDownloads::~ChunkDownloads() {
  // Easy handles have to leave the multi handle before either is cleaned up.
  for (const auto& transfer : impl_->active) curl_multi_remove_handle(impl_->multi.get(), transfer->easy.get());
}

void ChunkDownloads::Confirm(size_t chunk) {
  {
    // The lock covers only the list, not the wake-up, so the loop does not wake just to wait for
    // it.
    std::lock_guard<std::mutex> hold(impl_->inboxLock);
    impl_->confirmed.push_back(chunk);
  }
  Wake();
}

void ChunkDownloads::Reject(size_t chunk) {
  {
    std::lock_guard<std::mutex> hold(impl_->inboxLock);
    impl_->rejected.push_back(chunk);
  }
  Wake();
}

void ChunkDownloads::Wake() {
  // libcurl allows this call from any thread. A wake-up sent while Run is not polling makes its
  // next poll return at once, so none is lost.
  if (impl_->multi) curl_multi_wakeup(impl_->multi.get());
}

UpdateFailure ChunkDownloads::Run(const std::vector<ChunkToFetch>& chunks, ByteBudget& budget,
                                  const Deliver& deliver, const std::function<bool()>& keepGoing,
                                  std::atomic<uint64_t>& downloaded, std::string* detail) {
  Impl& impl = *impl_;
  if (!impl.multi || impl.bases.empty()) {
    *detail = "no mirror to download from";
    return UpdateFailure::kNetwork;
  }
  impl.downloaded = &downloaded;
  impl.chunks.assign(chunks.size(), {});
  for (size_t i = 0; i < chunks.size(); ++i) impl.waiting.push_back(i);
  const size_t connections = static_cast<size_t>(std::max(1, impl.settings.connections));
  const bool multiplexing = std::all_of(impl.bases.begin(), impl.bases.end(), core::IsHttpsUrl);
  const size_t maxActive = connections * (multiplexing ? kStreamsPerConnection : 1);
  core::RetrievalWatch watch(core::RetrievalLimitsOf(impl.settings.limits), NowMs());
  watch.StartAttempt(NowMs(), 0);
  size_t done = 0;

  auto fail = [&](UpdateFailure failure, std::string why) {
    *detail = std::move(why);
    return failure;
  };
  // A try that did not bring the chunk: its memory and bytes given back, its
  // mirror judged; false when the chunk has had every try.
  auto retry = [&](const Impl::Transfer& failed, TryEnd end, uint64_t now) {
    const ChunkToFetch& chunk = chunks[failed.chunk];
    budget.Give(uint64_t{chunk.packedSize} + chunk.size);
    downloaded -= failed.body.size();
    impl.mirrors.Ended(failed.mirror, false);
    return impl.Again(failed.chunk, end, now);
  };

  while (done < chunks.size()) {
    if (!keepGoing()) return fail(UpdateFailure::kCancelled, "stopped");
    uint64_t now = NowMs();
    {
      std::lock_guard<std::mutex> hold(impl.inboxLock);
      done += impl.confirmed.size();
      impl.confirmed.clear();
      for (size_t chunk : impl.rejected) {
        downloaded -= chunks[chunk].packedSize;
        impl.mirrors.Refused(impl.chunks[chunk].mirror);
        if (!impl.Again(chunk, TryEnd::kWrongBytes, now))
          return fail(UpdateFailure::kDigest, "every mirror sent other bytes for " + chunks[chunk].name);
      }
      impl.rejected.clear();
    }

    const bool held = impl.settings.paused && impl.settings.paused();
    if (held)
      watch.Hold(now);
    else
      watch.Release(now);
    impl.SetHold(held);
    const int64_t limit = impl.settings.bandwidthLimit ? impl.settings.bandwidthLimit() : 0;
    if (limit != impl.limiter.rate()) impl.limiter.SetRate(limit, now);
    impl.ReleaseLimitHolds(now);
    switch (watch.Check(now, static_cast<int64_t>(downloaded.load()))) {
      case core::RetrievalVerdict::kGoOn: break;
      case core::RetrievalVerdict::kTooSlow:
        // While a mirror is healthy, the slow ones' transfers move to it.
        if (!impl.mirrors.AnyHealthy()) return fail(UpdateFailure::kTooSlow, "below the minimum speed");
        watch.StartAttempt(now, static_cast<int64_t>(downloaded.load()));
        break;
      case core::RetrievalVerdict::kPastDeadline: return fail(UpdateFailure::kTimeout, "past the deadline");
    }
    for (Impl::Transfer* slow : impl.TooSlow(now)) {
      const std::unique_ptr<Impl::Transfer> finished = impl.Remove(slow);
      if (!retry(*finished, TryEnd::kTooSlow, now))
        return fail(UpdateFailure::kTooSlow, finished->url + ": below the minimum speed on every mirror");
    }

    // New transfers, in order, as far as connections and memory allow.
    uint64_t nextReadyMs = 0;
    for (size_t looked = impl.waiting.size(); looked > 0 && !held && impl.active.size() < maxActive; --looked) {
      const size_t index = impl.waiting.front();
      impl.waiting.pop_front();
      const uint64_t readyMs = impl.chunks[index].notBeforeMs;
      if (readyMs > now) {  // waiting out its back-off
        nextReadyMs = nextReadyMs == 0 ? readyMs : std::min(nextReadyMs, readyMs);
        impl.waiting.push_back(index);
        continue;
      }
      const ChunkToFetch& chunk = chunks[index];
      const uint64_t bytes = uint64_t{chunk.packedSize} + chunk.size;
      if (!budget.TryTake(bytes)) {  // no memory: wait for a write
        impl.waiting.push_front(index);
        break;
      }
      if (!impl.Start(index, chunk)) {
        budget.Give(bytes);
        return fail(UpdateFailure::kNetwork, "cannot start a transfer");
      }
    }

    int running = 0;
    curl_multi_perform(impl.multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(impl.multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Impl::Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
      const CURLcode code = message->data.result;
      std::unique_ptr<Impl::Transfer> finished = impl.Remove(transfer);
      const TryEnd end = impl.EndOf(*finished, code);
      now = NowMs();
      if (end == TryEnd::kOk) {
        impl.mirrors.Ended(finished->mirror, true);
        deliver(finished->chunk, std::move(finished->body));
        continue;
      }
      if (!retry(*finished, end, now)) {
        return fail(FailureOf(end), finished->url + ": " +
                                        (finished->error[0] ? std::string(finished->error)
                                                            : std::string("HTTP answer not the chunk")));
      }
    }

    int pollMs = kLongestPollMs;
    if (nextReadyMs > now) pollMs = static_cast<int>(std::min<uint64_t>(pollMs, nextReadyMs - now));
    if (impl.limiter.rate() > 0) {
      const uint64_t wait = impl.limiter.WaitMs(NowMs());
      if (wait > 0) pollMs = static_cast<int>(std::min<uint64_t>(pollMs, wait));
    }
    curl_multi_poll(impl.multi.get(), nullptr, 0, pollMs, nullptr);
  }
  return UpdateFailure::kNone;
}

}  // namespace update
