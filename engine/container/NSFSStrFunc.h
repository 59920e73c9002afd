// Name comparison for the container's directory: file and folder names are
// compared without regard to case, in the order of the user's locale, and
// matched against find masks with "*" and "?". Serves the directory layer
// (NSFSEngine) of the single-file container.
#pragma once

#include <string>

namespace smulo {

// Compares two Windows-1252 names without regard to case, in the engine's
// string order (the locale order of the whole engine). Negative, 0 or
// positive. Equal names (0) are the same directory entry.
int NSFSCompareText(const std::string &a, const std::string &b);

// NSFSCompareText(a, b) == 0.
bool NSFSSameText(const std::string &a, const std::string &b);

// True when `name` matches the find mask `pattern`: "*.*" matches every name;
// "*" matches any run of characters, "?" any one character; letters match
// their other case.
bool NSFSMatchesMask(const std::string &name, const std::string &pattern);

} // namespace smulo
