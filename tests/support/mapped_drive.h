// A drive letter of its own for a folder, for the life of the object. Tests of
// commands that resolve paths themselves (an empty path, the current drive's
// root, a bare drive) run from a current folder on such a drive, so that even
// a fault can reach nothing but that folder: under Wine the drive Z: is the
// whole Linux file system.
#pragma once

#include <string>

namespace testing_support {

class MappedDrive {
 public:
  // Maps the first free letter from Q: on to the folder. Under Wine the drive
  // is a link in the prefix's dosdevices folder, as Wine keeps its drives,
  // made and removed by Unix ln and rm (Wine's own calls make no Unix links);
  // elsewhere nothing is mapped.
  explicit MappedDrive(const std::string& folder);
  ~MappedDrive();
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;

  // True once the drive shows the folder's own files.
  bool mapped() const { return mapped_; }
  // "Q:", without a separator.
  std::string drive() const { return std::string(1, letter_) + ":"; }

 private:
  std::string link_;  // the link's Unix path, once made
  char letter_ = 0;
  bool mapped_ = false;
};

// The process's current folder set for the life of the object, then restored.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder);
  ~CurrentFolder();
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

  bool set() const { return set_; }

 private:
  std::string previous_;
  bool set_ = false;
};

// Makes `link` a link to the folder `target` (both DOS paths), as a
// junction or a directory symbolic link would be: under Wine a Unix link,
// which Wine shows as a reparse point (its own calls make none). True once
// the link answers.
bool MakeFolderLink(const std::string& link, const std::string& target);

}  // namespace testing_support
