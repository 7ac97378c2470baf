// The SHA-256 of a file through the system's cryptography (CNG), read in
// large blocks. Runs on any thread; a transfer's worker checks a finished
// download with it, and the movie's checksum command runs it off the UI
// thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>

// 64 lower-case hexadecimal digits; nothing when the file cannot be read,
// the system has no SHA-256, or `stop` was set before the end.
std::optional<std::string> Sha256HexOfFile(const std::string& path, const std::atomic<bool>* stop = nullptr);
