// Which Windows paths name a whole drive or share rather than a folder on it.
// The movie may ask for folders to be emptied; a path that reaches the root
// of a drive or a share must never be.
#pragma once

#include <string_view>

namespace core {

// True when the path, as given or as the system resolved it, names nothing
// below a root: an empty text; a bare drive ("C:"); a drive's root ("C:\",
// "C:/"); the current drive's root ("\", "/"); a share or its server
// ("\\server\share", "\\server"); the same behind the device prefixes
// "\\?\", "\\.\" and "\??\"; and every other device path (volumes by
// name, devices). Both separators count; "." stays and ".." goes up one
// level (never above the root); a name of dots and blanks only counts as
// none, as the system drops such names. A relative path ("a", "C:a", "..")
// is a root only when empty: its resolved form decides.
bool IsRootPath(std::string_view path);

}  // namespace core
