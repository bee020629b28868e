#pragma once

#include <cstddef>
#include <string>

namespace slscan {

// Writes a whole file so that a reader never sees it half written and a failed
// write leaves the old file as it was: the bytes go to a temporary file in the
// same folder, which is synced to disk and renamed over the target only when
// complete; the folder is synced after the rename. A new file gets the mode
// 0666 less the process umask, which is never changed (threads share it).
// Returns an empty text on success, otherwise the reason ("No such file or
// directory", ...).
std::string writeFileAtomically(const std::string& path, const char* data, std::size_t size);

inline std::string writeFileAtomically(const std::string& path, const std::string& bytes) {
  return writeFileAtomically(path, bytes.data(), bytes.size());
}

// Why files cannot be written into folder, which is made when missing: it, or
// the nearest folder above it that exists, is a file or not writable. Empty
// when they can. Programs check their outputs with it before the work starts,
// so that nothing is made in vain.
std::string writableFolderProblem(const std::string& folder);

}  // namespace slscan
