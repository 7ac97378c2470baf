// A small HTTP/1.1 server on 127.0.0.1 for the tests of the HTTP transfers,
// after curl's own test server: every path has a scripted reply that can be
// delayed, slow (down to a trickle), cut short, stalled, redirected, an
// error, a large or endless body made while it is sent, or a body whose
// length the head misstates. Connections are kept alive as HTTP/1.1 wants.
// It stops by itself when its lifetime is over, so a test that goes wrong
// never hangs on it; everything it waits for also ends when it stops.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "winlib/handle.h"

namespace testing_support {

struct HttpReply {
  int status = 200;
  std::string body;               // sent as it stands, unless size is set
  long long size = -1;            // >= 0: a body of that many PatternBytes
  std::string location;           // a Location header, for redirects
  DWORD delayMs = 0;              // before the status line
  size_t chunkBytes = 64 * 1024;  // body bytes per send
  DWORD chunkDelayMs = 0;         // between two sends: a slow body
  long long closeAfter = -1;      // >= 0: the connection ends after that many body bytes
  long long stallAfter = -1;      // >= 0: silence after that many body bytes, until the client leaves
  // Range requests ("Range: bytes=N-") are answered with 206 and the rest,
  // unless an If-Range names another version than etag (or lastModified):
  // then the whole body comes with 200, as a server whose file changed does.
  bool ranges = false;
  std::string etag;          // sent when set
  std::string lastModified;  // sent when set
  std::string retryAfter;    // a Retry-After header, when set
  long long patternShift = 0;  // another content: PatternBytes from this offset on
  // What the head says of the body's length, as a hostile server may lie:
  // >= 0 is sent as Content-Length whatever the body is (the connection
  // ends after the body); withoutLength sends none, and the body ends only
  // when the connection does (with a huge size: an endless body).
  long long announcedLength = -1;
  bool withoutLength = false;
};

// Byte `offset` of a generated body. Its period is not a power of two, so a
// block written at the wrong place shows.
char PatternByte(long long offset);
std::string PatternBytes(long long offset, size_t count);

struct SocketTraits {
  using Type = SOCKET;
  static Type Invalid() { return INVALID_SOCKET; }
  static void Close(Type socket) { ::closesocket(socket); }
};
using UniqueSocket = winlib::UniqueAny<SocketTraits>;

class LoopbackHttpServer;

// A host name that the stalling resolver (stalling_resolver.c, preloaded
// into Wine) does not resolve until `server` ends its connection, that is
// until the server stops.
std::string StallingHostName(const LoopbackHttpServer& server);
// True once the stalling resolver has begun on that name: it tells the
// server so with a request.
bool IsResolving(const LoopbackHttpServer& server);

class LoopbackHttpServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens on 127.0.0.1 at a port of the system's choice.
  explicit LoopbackHttpServer(DWORD lifetimeMs = 60000);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool listening() const { return static_cast<bool>(listener_); }
  unsigned short port() const { return port_; }
  // A path (with its query) and its reply; a route of a path without a
  // query also answers that path with any query that has no route of its
  // own. Paths without a route are answered with 404, or as RouteOthers says.
  void Route(const std::string& path, const HttpReply& reply);
  void RouteOthers(const HttpReply& reply);
  // Replies for the requests of a path in turn; the last one stays.
  void RouteSequence(const std::string& path, const std::vector<HttpReply>& replies);
  // The request heads of a path so far, in order (the first line included).
  std::vector<std::string> RequestHeads(const std::string& path) const;
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  // The paths asked for so far, in order of arrival.
  std::vector<std::string> Requests() const;
  // When the last request arrived; the epoch when none has.
  Clock::time_point LastRequestTime() const;
  // Body bytes handed to the system so far, over all replies.
  long long BodyBytesSent() const { return bodyBytesSent_.load(); }
  // Ends every connection and waits for the server's threads.
  void Stop();

 private:
  void AcceptLoop(DWORD lifetimeMs);
  void Serve(SOCKET connection);
  // False when the connection must end after this reply.
  bool Answer(SOCKET connection, const HttpReply& reply, const std::string& requestHead);
  bool SendAll(SOCKET connection, const char* data, size_t size);
  // Waits until the socket can be read (or written); false when the server
  // stops first or the socket failed.
  bool WaitReady(SOCKET connection, bool forWriting) const;
  // recv after WaitReady; -1 when the server stops.
  int Receive(SOCKET connection, char* buffer, int size) const;
  // Reads until the end of the next request's head and takes the head out of
  // `received`; false when the client left or the server stops.
  bool ReadRequestHead(SOCKET connection, std::string& received, std::string& head) const;
  // True when the server stops within the time.
  bool StopsWithin(DWORD milliseconds) const;
  void SignalStop();

  bool wsaStarted_ = false;
  UniqueSocket listener_;
  unsigned short port_ = 0;
  winlib::UniqueHandle stopEvent_;  // manual reset: every wait ends when set
  std::atomic<bool> stopping_{false};
  std::atomic<long long> bodyBytesSent_{0};

  mutable std::mutex lock_;  // guards everything below
  std::map<std::string, std::vector<HttpReply>> routes_;  // the last reply stays
  std::vector<std::pair<std::string, std::string>> heads_;  // path, request head
  HttpReply others_;  // for paths without a route
  std::vector<std::string> requests_;
  Clock::time_point lastRequest_{};
  std::vector<SOCKET> connections_;  // open; shut down by a stop
  std::vector<std::thread> connectionThreads_;

  std::thread acceptThread_;  // last: started when all else is ready
};

}  // namespace testing_support
