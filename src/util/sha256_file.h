// The SHA-256 of a file through libsodium, read in large blocks (its
// portable code keeps up with sha256sum; Wine's CNG reached 0.8 of it).
// Runs on any thread; a transfer's worker checks a finished
// download with it, and the movie's checksum command runs it off the UI
// thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>

// 64 lower-case hexadecimal digits; nothing when the file cannot be read or
// `stop` was set before the end.
std::optional<std::string> Sha256HexOfFile(const std::string& path, const std::atomic<bool>* stop = nullptr);
