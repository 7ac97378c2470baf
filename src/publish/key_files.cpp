/*
 * Writes and reads the publisher's small and critical files with system calls, in a Win32 and a
 * POSIX variant that give the same results. Both kinds of write go through one loop that ends with
 * a flush to the disk; one then keeps a newly created private file, the other renames a temporary
 * file over its target. A file must be closed before it is renamed, and a failure on the way
 * removes what was written. Reading a key goes through a fixed stack buffer that is wiped after
 * the hex is parsed.
 */
#include "publish/key_files.h"

#include <sodium.h>

#include <string_view>

#include "core/release_signature.h"
#include "core/text.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "winlib/handle.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace publish {
namespace {

// A key file holds one line of hex: a secret key's 128 digits and a line end.
constexpr size_t kLongestKeyFile = 1024;

#ifdef _WIN32

// Every byte, then flushed to the disk.
bool WriteFlushed(HANDLE file, const char* data, size_t size) {
  // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
  // at least three calls. A call may write less than asked, so the loop advances by what was
  // written.
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return ::FlushFileBuffers(file) != 0;
}

// A security descriptor whose list grants the process's user everything and
// nobody else anything, inheriting nothing from the folder.
class OwnerOnlySecurity {
 public:
  // Fills in the buffers that the descriptor points to, so the object must stay alive and in place
  // until the file is created. Call it, and check its result, before Attributes.
  bool Build() {
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
    const winlib::UniqueHandle token(rawToken);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // The first query has no buffer and fails as intended; it only tells how many bytes the user's
    // record needs.
    if (size == 0) return false;
    user_.resize(size);
    if (!::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return false;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // Room for the list's header and its one entry. The entry's struct already counts the first
    // four bytes of the SID, so the sum is slightly more than needed, which InitializeAcl accepts.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    return ::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
           ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
           ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  SECURITY_ATTRIBUTES* Attributes() {
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return &attributes_;
  }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;  // DWORD-aligned by the allocator
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
};

#else

bool WriteFlushed(int file, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(file, data, size);
    // A signal may interrupt the call before anything is written; that is no failure, so it is
    // tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return ::fsync(file) == 0;
}

// Owns a file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // False when the close reports a failed write.
  bool Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same number again after an
    // explicit Close.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

#endif

}  // namespace

#ifdef _WIN32

bool CreateOwnerOnlyFile(const std::string& path, const char* text, size_t size) {
  OwnerOnlySecurity security;
  if (!security.Build()) return false;
  // CREATE_NEW fails when the file exists, and share mode 0 keeps others from opening it while the
  // key is being written.
  winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const bool written = WriteFlushed(file.get(), text, size);
  // The file was opened without sharing, so it has to be closed before DeleteFileA can remove it.
  file.reset();
  if (!written) ::DeleteFileA(path.c_str());
  return written;
}

bool WriteReplacing(const std::string& target, const void* data, size_t size) {
  const std::string partial = target + ".partial";
  winlib::UniqueFileHandle file(::CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const bool written = WriteFlushed(file.get(), static_cast<const char*>(data), size);
  // Closed first, because Windows does not rename a file that is open without delete sharing.
  file.reset();
  if (!written || !::MoveFileExA(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileA(partial.c_str());
    return false;
  }
  return true;
}

namespace {

// Reads the whole file into buffer; false when it is longer than capacity
// or cannot be read.
bool ReadSmallFile(const std::string& path, char* buffer, size_t capacity, size_t* length) {
  winlib::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  *length = 0;
  for (;;) {
    DWORD got = 0;
    // One byte more than a file may hold shows a longer one.
    if (!::ReadFile(file.get(), buffer + *length, static_cast<DWORD>(capacity + 1 - *length), &got, nullptr))
      return false;
    // A read of 0 bytes is the end of the file. A 129-byte key file ends on the call after its
    // bytes are in; a file of 1025 bytes passes the capacity of 1024 and is refused.
    if (got == 0) return true;
    *length += got;
    if (*length > capacity) return false;
  }
}

}  // namespace

#else

bool CreateOwnerOnlyFile(const std::string& path, const char* text, size_t size) {
  // O_EXCL: never over an existing file; mode 0600 from the first moment.
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (file.get() < 0) return false;
  // Close counts as part of the write, since some file systems report a failed write only then.
  const bool written = WriteFlushed(file.get(), text, size) && file.Close();
  if (!written) ::unlink(path.c_str());
  return written;
}

bool WriteReplacing(const std::string& target, const void* data, size_t size) {
  const std::string partial = target + ".partial";
  Descriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return false;
  const bool written = WriteFlushed(file.get(), static_cast<const char*>(data), size) && file.Close();
  // rename swaps the name in one step, so a reader opening the target gets the old file or the new
  // one.
  if (!written || ::rename(partial.c_str(), target.c_str()) != 0) {
    ::unlink(partial.c_str());
    return false;
  }
  return true;
}

namespace {

bool ReadSmallFile(const std::string& path, char* buffer, size_t capacity, size_t* length) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  *length = 0;
  for (;;) {
    // One byte more than a file may hold shows a longer one.
    const ssize_t got = ::read(file.get(), buffer + *length, capacity + 1 - *length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    *length += static_cast<size_t>(got);
    if (*length > capacity) return false;
  }
}

}  // namespace

#endif

bool ReadKeyFile(const std::string& path, uint8_t* key, size_t size) {
  // One byte more than the limit, as ReadSmallFile may fill capacity + 1 bytes before it sees that
  // the file is too long.
  char text[kLongestKeyFile + 1];
  size_t length = 0;
  const bool read = ReadSmallFile(path, text, kLongestKeyFile, &length) &&
                    core::ParseHexBytes(core::Trim(std::string_view(text, length)), key, size);
  // Wiped on failure too, because a file that is refused may still have left key text in the
  // buffer.
  sodium_memzero(text, sizeof text);
  return read;
}

}  // namespace publish
