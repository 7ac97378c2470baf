#include "http/capped_download.h"

#include <curl/curl.h>

#include <chrono>

#include "core/retrieval_watch.h"
#include "core/transfer_protocols.h"
#include "http/curl_handle.h"
#include "http/transfer_rules.h"

namespace http {
namespace {

constexpr long kMaxRedirects = 10;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct Transfer {
  std::string* body;
  size_t cap;
  const std::atomic<bool>* stopping;
  core::RetrievalWatch watch;
  bool tooLarge = false;
  core::RetrievalVerdict givenUp = core::RetrievalVerdict::kGoOn;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The body never exceeds the cap, so the subtraction cannot wrap. With a cap of 100 and 90 bytes
  // held, 10 more fit, while 11 return 0, a short count that libcurl treats as a write error.
  if (bytes > transfer->cap - transfer->body->size()) {
    transfer->tooLarge = true;
    return 0;  // ends the transfer before a byte beyond the cap is kept
  }
  transfer->body->append(data, bytes);
  return bytes;
}

// libcurl calls it about once a second however slow the transfer, so a
// trickle or a silent server is given up in time.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->stopping->load()) return 1;
  transfer->givenUp = transfer->watch.Check(NowMs(), static_cast<int64_t>(transfer->body->size()));
  return transfer->givenUp == core::RetrievalVerdict::kGoOn ? 0 : 1;
}

core::FetchedBytes Failed(std::string detail) {
  core::FetchedBytes failed;
  failed.detail = std::move(detail);
  return failed;
}

}  // namespace

core::FetchedBytes DownloadCapped(const std::string& url, size_t cap, const core::ProxyChoice& proxy,
                                  const TransferLimits& limits, const std::atomic<bool>& stopping) {
  using Outcome = core::FetchedBytes::Outcome;
  UniqueCurlEasy curl(curl_easy_init());
  if (!curl) return Failed("curl_easy_init failed");
  CURL* easy = curl.get();
  if (!SetTransferRules(easy, limits, kMaxRedirects) ||
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, core::RedirectProtocolsFor(url)) != CURLE_OK)
    return Failed("cannot restrict the URL schemes");
  // libcurl copies both texts; an empty proxy also keeps it from the
  // environment's proxy variables.
  const std::string proxyUrl = core::CurlProxyFor(proxy, url);
  const std::string noProxy = core::CurlNoProxy(proxy);
  core::FetchedBytes fetched;
  const uint64_t startMs = NowMs();
  Transfer transfer{&fetched.bytes, cap, &stopping,
                    core::RetrievalWatch(core::CappedFetchLimits(limits, cap), startMs)};
  transfer.watch.StartAttempt(startMs, 0);
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.empty() ? nullptr : noProxy.c_str());
  // A declared length beyond the cap ends the transfer before its body.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    fetched.outcome = Outcome::kTooLarge;
    fetched.detail = "larger than " + std::to_string(cap) + " bytes";
  } else if (code != CURLE_OK) {
    fetched.outcome = Outcome::kTransferFailed;
    if (transfer.givenUp == core::RetrievalVerdict::kTooSlow)
      fetched.detail = "below the minimum speed";
    else if (transfer.givenUp == core::RetrievalVerdict::kPastDeadline)
      fetched.detail = "past its deadline";
    else
      fetched.detail = errorText[0] ? errorText : curl_easy_strerror(code);
  } else if (status == 404 || status == 410) {
    fetched.outcome = Outcome::kMissing;
    fetched.detail = "HTTP " + std::to_string(status);
  } else if (status >= 400) {
    fetched.detail = "HTTP " + std::to_string(status);
  } else {
    fetched.outcome = Outcome::kOk;
    return fetched;
  }
  fetched.bytes.clear();
  return fetched;
}

}  // namespace http
