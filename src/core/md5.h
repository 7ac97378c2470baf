// The MD5 message digest (RFC 1321) and the digest of a file's content, with
// which the movie checks the files it has downloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kMd5DigestSize = 16;

// The text of a file that cannot be opened: no digest exists, so the text
// is 32 zeros.
inline constexpr char kMd5HexOfUnopenableFile[] = "00000000000000000000000000000000";

struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits modulo 2^64, low word first
  uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t size);
// Pads, appends the length and writes the 16 digest bytes; the context is
// then all zeros.
void Md5Final(uint8_t digest[kMd5DigestSize], Md5Context* context);

// The digest of the file's bytes, read in 1024-byte blocks. When the file
// cannot be opened, "Can not find the file!" and the system's error text go
// to stderr and digest is left untouched. After a read error ("Read error"
// on stderr) the digest covers the bytes read before it.
void Md5OfFile(const std::string& path, uint8_t digest[kMd5DigestSize]);

// The digest as 32 lower-case hexadecimal digits; kMd5HexOfUnopenableFile
// when the file cannot be opened.
std::string Md5HexOfFile(const std::string& path);
