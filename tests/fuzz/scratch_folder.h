#pragma once

// The fuzz targets' loaders read fixed file names in the working folder: each
// target works in a private folder, made and entered on the first call.

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace slscan {

// Enters a fresh folder /tmp/<prefix>-XXXXXX once per process; aborts when it
// cannot, since every input would then touch the caller's folder.
inline void enterScratchFolder(const char* prefix) {
  static const bool entered = [prefix] {
    std::string folder = std::string("/tmp/") + prefix + "-XXXXXX";
    return mkdtemp(folder.data()) != nullptr && chdir(folder.c_str()) == 0;
  }();
  if (!entered) std::abort();
}

}  // namespace slscan
