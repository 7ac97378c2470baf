/*
 * Runs fetches on one worker thread, so that a slow server or disk does not hold up the caller.
 * Fetch queues a tag and a URL, Run takes the oldest, Perform turns it into a FetchResult, and a
 * posted message tells the window that TakeResults has something to collect. The mutex guards both
 * queues and the stop flag but is released before Perform runs, so Fetch and TakeResults do not
 * wait for a transfer. Failures travel the same way as content, as a result with an error text.
 * Destruction sets the stop flag, which both the idle wait and the libcurl progress callback look
 * at.
 */
#include <curl/curl.h>

#include "player/fetcher.h"

#include "core/proxy_choice.h"
#include "core/transfer_protocols.h"
#include "http/system_proxy.h"
#include "player/script_text.h"
#include "player/win_handles.h"

namespace player {
namespace {

// Ties a libcurl handle to a scope, so that the early returns in Perform free it too.
struct CurlEasyTraits {
  using Type = CURL*;
  static Type Invalid() { return nullptr; }
  static void Close(Type easy) { curl_easy_cleanup(easy); }
};
using UniqueCurl = winlib::UniqueAny<CurlEasyTraits>;

// What the two libcurl callbacks share with Perform. It lives on Perform's stack, which is enough
// because the callbacks run only inside curl_easy_perform.
struct Transfer {
  Fetcher* fetcher;
  std::string* body;
  // Tells a stop for size from other write errors, which libcurl reports with the same code.
  bool tooLarge = false;
};

// Called for each piece as it arrives. The limit is checked before the append, so the body does
// not grow past kMaxBody even if the server announced no length; a body of exactly kMaxBody still
// passes.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (transfer->body->size() + bytes > Fetcher::kMaxBody) {
    transfer->tooLarge = true;
    return 0;  // ends the transfer
  }
  transfer->body->append(data, bytes);
  return bytes;
}

// A nonzero answer makes libcurl abort. It also calls this while no data arrives, so a silent
// server does not hold up the destructor.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->fetcher->Stopping() ? 1 : 0;
}

bool ReadLocalFile(const std::string& path, std::string& body, std::string& error) {
  winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = "cannot open " + path + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  LARGE_INTEGER size{};
  // The size is checked before the buffer is allocated for it.
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > static_cast<LONGLONG>(Fetcher::kMaxBody)) {
    error = "cannot read " + path + " (too large or no size)";
    return false;
  }
  body.resize(static_cast<size_t>(size.QuadPart));
  DWORD done = 0;
  // An empty file skips the read and succeeds with an empty body. A short read counts as a
  // failure, since the buffer already has the full size.
  if (!body.empty() &&
      (!::ReadFile(file.get(), &body[0], static_cast<DWORD>(body.size()), &done, nullptr) ||
       done != body.size())) {
    error = "cannot read " + path + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  return true;
}

}  // namespace

Fetcher::Fetcher(HWND window, UINT message)
    : window_(window), message_(message), worker_([this] { Run(); }) {}

Fetcher::~Fetcher() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  // The lock is free again by now: the worker needs it to see the flag, and joining while holding
  // it would deadlock.
  wake_.notify_all();
  worker_.join();
}

bool Fetcher::Stopping() {
  std::lock_guard<std::mutex> guard(lock_);
  return stopping_;
}

void Fetcher::Fetch(uint64_t tag, const std::string& url) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.emplace_back(tag, url);
  }
  wake_.notify_all();
}

std::vector<FetchResult> Fetcher::TakeResults() {
  std::lock_guard<std::mutex> guard(lock_);
  // The move leaves results_ empty. If two fetches finish before the first message is handled, the
  // first call returns both and the second returns none, so callers must accept an empty list.
  return std::move(results_);
}

void Fetcher::Run() {
  for (;;) {
    std::pair<uint64_t, std::string> request;
    {
      std::unique_lock<std::mutex> guard(lock_);
      // The condition is tested before sleeping, so a request queued while the worker was busy is
      // not missed.
      wake_.wait(guard, [this] { return stopping_ || !requests_.empty(); });
      // Stopping comes before the queue: requests still waiting are dropped.
      if (stopping_) return;
      request = std::move(requests_.front());
      requests_.pop_front();
    }
    FetchResult result = Perform(request.first, request.second);
    {
      std::lock_guard<std::mutex> guard(lock_);
      // After a stop the result is dropped and no message is posted.
      if (stopping_) return;
      results_.push_back(std::move(result));
    }
    // The window lives until this worker has been joined, so the post is safe.
    ::PostMessageA(window_, message_, 0, 0);
  }
}

FetchResult Fetcher::Perform(uint64_t tag, const std::string& url) {
  FetchResult result;
  // Set before anything can fail, so that an error result can also be matched to its request. The
  // URL stays the requested one, even after redirects.
  result.tag = tag;
  result.url = url;
  std::string scheme = SchemeOf(url);
  if (scheme == "file") {
    std::string path;
    if (!FileUrlToPath(url, path)) {
      result.error = "not a usable file URL: " + url;
      return result;
    }
    result.ok = ReadLocalFile(path, result.body, result.error);
    return result;
  }
  if (scheme != "http" && scheme != "https") {
    result.error = "unsupported URL: " + url;
    return result;
  }
  UniqueCurl curl(curl_easy_init());
  if (!curl) {
    result.error = "curl_easy_init failed";
    return result;
  }
  Transfer transfer{this, &result.body};
  // Zeroed, so that a first character of 0 means libcurl wrote no details and the general text for
  // the code is used.
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* easy = curl.get();
  // Only the web's schemes, and never from https down to plain http.
  if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, core::kTransferProtocols) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, core::RedirectProtocolsFor(url)) != CURLE_OK) {
    result.error = "cannot restrict the URL schemes: " + url;
    return result;
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The user's proxy settings, as a browser plug-in follows them; read at
  // each request, so that a change holds at once. libcurl copies both texts;
  // an empty proxy also keeps it from the environment's proxy variables.
  const core::ProxyChoice proxy = core::ChooseProxy("", ReadSystemProxy());
  const std::string proxyUrl = core::CurlProxyFor(proxy, url);
  const std::string noProxy = core::CurlNoProxy(proxy);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.empty() ? nullptr : noProxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Stopping does not wait for a name resolution under way.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Limits connecting only. There is no limit on the whole transfer, so a large body may take long
  // as long as bytes keep coming.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 20L);
  // A server that stops sending for a minute is given up.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Without this libcurl does not call the progress function, and Stopping would go unseen.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Tested first: the refused write also makes code an error, whose text would hide the real
  // reason.
  if (transfer.tooLarge) {
    result.error = "too large: " + url;
  } else if (code != CURLE_OK) {
    result.error = std::string(errorText[0] ? errorText : curl_easy_strerror(code)) + ": " + url;
  } else if (status >= 400) {
    // To libcurl a 404 is a completed transfer, so the status has to be tested separately.
    result.error = "HTTP " + std::to_string(status) + ": " + url;
  } else {
    result.ok = true;
    return result;
  }
  // Drops a partial body or the server's error page, so that a failed result carries only its
  // error.
  result.body.clear();
  return result;
}

}  // namespace player
