// What a member name must be to land as the file it names on Windows, and when two names are
// the same file there. Internal to the ZIP kit; exposed for its tests and the fuzz targets.
#pragma once

#include <string>

namespace zipkit {

// Why the relative name (parts separated by '/') cannot be created as it stands on Windows, or
// empty when it can: a part that is a device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, in
// any case, also with an extension or trailing dots and blanks), or a part holding a control
// character or one of : < > " | ? * (a ':' would open an alternate data stream).
std::string windows_name_problem(const std::string& relative);

// The name as Windows compares names: letters folded to one case (ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic) and trailing dots and blanks of each part dropped, as Windows
// drops them when it opens a path.
std::string windows_name_key(const std::string& relative);

}  // namespace zipkit
