/*
 * Serves prepared HTTP replies on the loopback address, with one accept thread and one thread per
 * connection. Serve reads a request head, records it, picks the reply for its path and lets Answer
 * send it, then goes on with the same connection for as long as Answer returns true. lock_ guards
 * the routes, the request records and the lists of connections and threads. Waits watch the stop
 * flag or the stop event, so Stop can join the threads without waiting for a client.
 */
#include "loopback_http_server.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace testing_support {
namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

// "GET /path HTTP/1.1" gives "/path".
std::string RequestPath(const std::string& head) {
  const size_t start = head.find(' ');
  if (start == std::string::npos) return {};
  const size_t end = head.find(' ', start + 1);
  // With no second space, the rest of the head after the first one is returned.
  return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The value of a request header, names compared without case; empty when absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
  size_t start = 0;
  // The search begins at the first line break, which skips the request line.
  while ((start = head.find("\r\n", start)) != std::string::npos) {
    start += 2;
    // The head is cut before its blank line, so the last header has no line break after it; find
    // then gives npos and min turns that into the end of the head.
    const size_t end = std::min(head.find("\r\n", start), head.size());
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    // Equal lengths rule out a header that merely starts with the name, and guarantee that the
    // line is long enough for the comparison.
    if (colon != std::string::npos && colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      return line.substr(value);
    }
  }
  return {};
}

}  // namespace

std::string StallingHostName(const LoopbackHttpServer& server) {
  // Port 5000 gives "port-5000.stall.invalid". The .invalid domain is reserved and never resolves
  // in public DNS, and the port in the name tells which server it belongs to.
  return "port-" + std::to_string(server.port()) + ".stall.invalid";
}

bool IsResolving(const LoopbackHttpServer& server) {
  const std::vector<std::string> requests = server.Requests();
  // Turns true once a request for this path has been recorded, and stays true, since the record is
  // never emptied.
  return std::find(requests.begin(), requests.end(), "/resolving/" + StallingHostName(server)) != requests.end();
}

bool LoopbackHttpServer::WaitReady(SOCKET connection, bool forWriting) const {
  // Short waits, so that a stop is seen: Wine does not end a blocked recv
  // when another thread shuts the socket down.
  while (!stopping_) {
    // select overwrites the set with its result, so it has to be filled again for each wait.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(connection, &set);
    timeval wait = {0, 20 * 1000};
    const int ready = forWriting ? ::select(0, nullptr, &set, nullptr, &wait)
                                 : ::select(0, &set, nullptr, nullptr, &wait);
    // Zero is a timeout, which leads back to the stop check; a negative result is a socket error
    // and counts as not ready.
    if (ready != 0) return ready > 0;
  }
  return false;
}

int LoopbackHttpServer::Receive(SOCKET connection, char* buffer, int size) const {
  // A stop and a socket error both give -1 and a client that closed gives 0, so callers take
  // anything not above zero as the end.
  return WaitReady(connection, false) ? ::recv(connection, buffer, size, 0) : -1;
}

bool LoopbackHttpServer::ReadRequestHead(SOCKET connection, std::string& received,
                                         std::string& head) const {
  size_t end;
  while ((end = received.find("\r\n\r\n")) == std::string::npos) {
    char buffer[4096];
    const int n = Receive(connection, buffer, sizeof buffer);
    if (n <= 0) return false;
    received.append(buffer, static_cast<size_t>(n));
  }
  head = received.substr(0, end);
  // Bytes after the blank line stay in received for the next call, so a client may send its next
  // request before this one is answered.
  received.erase(0, end + 4);
  return true;
}

char PatternByte(long long offset) {
  // The second term keeps the pattern from repeating every 256 bytes: offset 0 gives 0, but offset
  // 256 gives 1792 + 1, which is 1 in the low byte. Data written at the wrong offset can thus be
  // noticed.
  return static_cast<char>((offset * 7 + offset / 251) & 0xFF);
}

std::string PatternBytes(long long offset, size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = PatternByte(offset + static_cast<long long>(i));
  return bytes;
}

// The event is manual-reset: once set it stays set, so one signal ends the waits of all threads,
// present and later. When a step below fails, the constructor returns without an accept thread.
LoopbackHttpServer::LoopbackHttpServer(DWORD lifetimeMs)
    : stopEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  others_.status = 404;
  others_.body = "no route";
  WSADATA data;
  wsaStarted_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!wsaStarted_ || !stopEvent_) return;
  UniqueSocket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other address
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  int length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
  // Has to be in place before the thread starts, since AcceptLoop uses listener_ from its first
  // turn.
  listener_ = std::move(listener);
  acceptThread_ = std::thread(&LoopbackHttpServer::AcceptLoop, this, lifetimeMs);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Joins the threads and releases the listener first, because their socket calls need Winsock
  // still started.
  Stop();
  if (wsaStarted_) ::WSACleanup();
}

void LoopbackHttpServer::Route(const std::string& path, const HttpReply& reply) {
  std::lock_guard<std::mutex> hold(lock_);
  // A list of one reply, which Serve never removes, so it answers every request for the path.
  routes_[path] = {reply};
}

void LoopbackHttpServer::RouteSequence(const std::string& path, const std::vector<HttpReply>& replies) {
  std::lock_guard<std::mutex> hold(lock_);
  // Replies A and B answer A, B, B and so on, as the last one stays. An empty list acts like a
  // path without a route.
  routes_[path] = replies;
}

std::vector<std::string> LoopbackHttpServer::RequestHeads(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> heads;
  for (const auto& entry : heads_)
    if (entry.first == path) heads.push_back(entry.second);
  return heads;
}

void LoopbackHttpServer::RouteOthers(const HttpReply& reply) {
  std::lock_guard<std::mutex> hold(lock_);
  others_ = reply;
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

LoopbackHttpServer::Clock::time_point LoopbackHttpServer::LastRequestTime() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastRequest_;
}

void LoopbackHttpServer::SignalStop() {
  // The flag changes under lock_, so that AcceptLoop either sees it or has already listed its
  // connection for the shutdown below. The caller must not hold lock_, which is not recursive.
  std::lock_guard<std::mutex> hold(lock_);
  stopping_ = true;
  if (stopEvent_) ::SetEvent(stopEvent_.get());
  // Ends what the clients are doing; each connection's thread closes its own
  // socket once it sees the stop.
  for (SOCKET connection : connections_) ::shutdown(connection, SD_BOTH);
}

void LoopbackHttpServer::Stop() {
  // Comes before the join, which would otherwise last until the lifetime runs out. A second Stop
  // finds nothing left to join.
  SignalStop();
  if (acceptThread_.joinable()) acceptThread_.join();
  // The accept loop is over: no thread is added any more.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Moved out so that the joins run without lock_: Serve needs that lock to unlist its
    // connection, and holding it here would deadlock.
    threads.swap(connectionThreads_);
  }
  for (std::thread& thread : threads) thread.join();
  listener_.reset();
}

bool LoopbackHttpServer::StopsWithin(DWORD milliseconds) const {
  // Serves as a sleep that a stop can cut short: true means stopped, false that the full time has
  // passed.
  return ::WaitForSingleObject(stopEvent_.get(), milliseconds) == WAIT_OBJECT_0;
}

void LoopbackHttpServer::AcceptLoop(DWORD lifetimeMs) {
  const ULONGLONG deadline = ::GetTickCount64() + lifetimeMs;
  while (!stopping_) {
    // A server that nobody stops ends by itself after its lifetime. The threads are still joined
    // in Stop, since this one cannot join itself.
    if (::GetTickCount64() >= deadline) {
      SignalStop();
      break;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener_.get(), &readable);
    timeval wait = {0, 20 * 1000};
    // A timeout or an error goes back to the top, where the stop flag and the deadline are looked
    // at again.
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
    const SOCKET connection = ::accept(listener_.get(), nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    std::lock_guard<std::mutex> hold(lock_);
    // Checked again under lock_, because a stop may have come during accept. SignalStop has then
    // already gone through the list and would miss this connection.
    if (stopping_) {
      ::closesocket(connection);
      break;
    }
    connections_.push_back(connection);
    connectionThreads_.emplace_back(&LoopbackHttpServer::Serve, this, connection);
  }
}

void LoopbackHttpServer::Serve(SOCKET connection) {
  std::string received;
  std::string head;
  while (ReadRequestHead(connection, received, head)) {
    const std::string path = RequestPath(head);
    // Filled with a copy, so Answer can wait and send without holding lock_, and a route changed
    // meanwhile does not disturb a reply under way.
    HttpReply reply;
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(path);
      heads_.emplace_back(path, head);
      lastRequest_ = Clock::now();
      auto route = routes_.find(path);
      // "/file?v=2" is looked up whole first and then as "/file", so a route with a query wins
      // over the plain one.
      if (route == routes_.end()) route = routes_.find(path.substr(0, path.find('?')));
      if (route != routes_.end() && !route->second.empty()) {
        reply = route->second.front();
        if (route->second.size() > 1) route->second.erase(route->second.begin());
      } else {
        reply = others_;
      }
    }
    if (!Answer(connection, reply, head)) break;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Unlisted before it is closed: Windows may reuse the handle value at once, and SignalStop
    // would then shut down a stranger's socket.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
  }
  ::closesocket(connection);
}

// Returns true when the connection can carry another request, false when Serve must close it.
bool LoopbackHttpServer::Answer(SOCKET connection, const HttpReply& reply, const std::string& requestHead) {
  if (reply.delayMs && StopsWithin(reply.delayMs)) return false;
  // A size of zero or more means a generated pattern body of that length; otherwise the body text
  // is sent.
  const long long whole = reply.size >= 0 ? reply.size : static_cast<long long>(reply.body.size());
  // Where the body starts: a range request the reply honours.
  long long first = 0;
  int status = reply.status;
  const std::string range = HeaderValue(requestHead, "Range");
  // Only the open form "bytes=N-" is honoured; "bytes=0-99" gets the whole body with status 200.
  if (reply.ranges && status == 200 && range.rfind("bytes=", 0) == 0 && range.back() == '-') {
    const std::string ifRange = HeaderValue(requestHead, "If-Range");
    const bool sameVersion = ifRange.empty() || ifRange == reply.etag || ifRange == reply.lastModified;
    const long long asked = std::atoll(range.c_str() + 6);
    // For a whole of 1000 bytes, "bytes=400-" gives 206 with 600 bytes and "Content-Range: bytes
    // 400-999/1000", while "bytes=1000-" gives 416. An If-Range that matches neither validator
    // leaves status 200 and the whole body.
    if (sameVersion && asked < whole) {
      first = asked;
      status = 206;
    } else if (sameVersion) {
      status = 416;
    }
  }
  const long long length = status == 416 ? 0 : whole - first;
  char line[256];
  std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", status, ReasonPhrase(status));
  std::string head = line;
  // False when the length is left out or replaced by an announced one. The client then cannot tell
  // where the body ends, so the connection is not reused.
  const bool lengthTrue = !reply.withoutLength && reply.announcedLength < 0;
  if (!reply.withoutLength) {
    std::snprintf(line, sizeof line, "Content-Length: %lld\r\n", lengthTrue ? length : reply.announcedLength);
    head += line;
  }
  if (status == 206) {
    std::snprintf(line, sizeof line, "Content-Range: bytes %lld-%lld/%lld\r\n", first, whole - 1, whole);
    head += line;
  }
  if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
  if (!reply.etag.empty()) head += "ETag: " + reply.etag + "\r\n";
  if (!reply.lastModified.empty()) head += "Last-Modified: " + reply.lastModified + "\r\n";
  if (!reply.retryAfter.empty()) head += "Retry-After: " + reply.retryAfter + "\r\n";
  if (reply.ranges) head += "Accept-Ranges: bytes\r\n";
  head += "Content-Type: application/octet-stream\r\n\r\n";
  if (!SendAll(connection, head.data(), head.size())) return false;

  // Both limits count from the start of this reply's body, not of the whole: a range from 400 with
  // closeAfter 100 sends bytes 400 to 499.
  long long end = length;
  if (reply.closeAfter >= 0) end = std::min(end, reply.closeAfter);
  if (reply.stallAfter >= 0) end = std::min(end, reply.stallAfter);
  // At least one byte, as a chunk of zero would never move the loop forward.
  const size_t chunk = std::max<size_t>(reply.chunkBytes, 1);
  for (long long sent = 0; sent < end;) {
    // The pause falls between chunks, so the first one leaves right after the head.
    if (sent > 0 && reply.chunkDelayMs && StopsWithin(reply.chunkDelayMs)) return false;
    const size_t count = static_cast<size_t>(std::min<long long>(static_cast<long long>(chunk), end - sent));
    const long long at = first + sent;
    // Offsets are those of the whole, so a resumed body continues the same bytes. A patternShift
    // gives other content at the same length.
    const std::string bytes = reply.size >= 0 ? PatternBytes(at + reply.patternShift, count)
                                              : reply.body.substr(static_cast<size_t>(at), count);
    if (!SendAll(connection, bytes.data(), bytes.size())) return false;
    sent += static_cast<long long>(count);
    bodyBytesSent_ += static_cast<long long>(count);
  }
  if (end < length && reply.stallAfter >= 0) {
    // Silence: wait for the client to leave (recv ends with 0 or an error),
    // or for the stop.
    char ignored[256];
    while (Receive(connection, ignored, sizeof ignored) > 0) {
    }
    return false;
  }
  // A body cut short, or one whose length the head did not tell, ends the
  // connection.
  return end == length && lengthTrue;
}

bool LoopbackHttpServer::SendAll(SOCKET connection, const char* data, size_t size) {
  while (size > 0) {
    // Waiting for room first lets a stop be noticed while a client has ceased to read.
    if (!WaitReady(connection, true)) return false;
    // The cap of 1 MiB keeps the size within an int. send may take fewer bytes than offered, so
    // the loop goes on from where it ended.
    const int n = ::send(connection, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace testing_support
