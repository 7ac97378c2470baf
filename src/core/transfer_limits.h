// When a transfer that makes no progress is given up: settings of
// config.txt, handed to the HTTP task manager's workers. A stalled server or
// a host that accepts and never answers would otherwise hold a worker, and
// every task queued behind it, for ever.
#pragma once

#include <cstdint>

struct TransferLimits {
  // Seconds to connect, the TLS handshake included.
  int32_t ConnectTimeout = 15;
  // A transfer fails once it has moved fewer than LowSpeedLimit bytes a
  // second (averaged by libcurl over the last few seconds) for LowSpeedTime
  // seconds in a row: a slow but steady one goes on.
  int32_t LowSpeedLimit = 1;
  int32_t LowSpeedTime = 30;
  // The resumable downloads of the movie (FETCH_FILE) alone: seconds the
  // whole download may take, every mirror, attempt and wait included (time
  // the movie holds it by a pause or the bandwidth limit left out), and the
  // bytes a second each attempt must average over every DownloadSpeedWindow
  // seconds. A server that trickles bytes passes the stall rule above; these
  // end it.
  int32_t DownloadDeadline = 4 * 3600;
  int32_t DownloadMinimumSpeed = 1024;
  int32_t DownloadSpeedWindow = 60;
};

// The longest time setting accepted, in seconds; libcurl counts them in
// milliseconds in a 32-bit long.
constexpr int32_t kLongestTransferLimit = 3600;
// The longest deadline of a download: a week.
constexpr int32_t kLongestDownloadDeadline = 7 * 24 * 3600;

// A setting below 1 would switch its limit off: it takes the default. Times
// above kLongestTransferLimit become that, a deadline above
// kLongestDownloadDeadline that.
void ClampTransferLimits(TransferLimits& limits);
