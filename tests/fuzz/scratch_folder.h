#pragma once

// The fuzz targets' loaders read fixed file names in the working folder: each
// target works in a private folder, made and entered on the first call.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace slscan {

// Enters a fresh folder <prefix>-XXXXXX in the temporary folder ($TMPDIR, else
// /tmp) once per process; aborts when it cannot, since every input would then
// touch the caller's folder.
inline void enterScratchFolder(const char* prefix) {
  static const bool entered = [prefix] {
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    std::string folder = (temporary / (std::string(prefix) + "-XXXXXX")).string();
    return !error && mkdtemp(folder.data()) != nullptr && chdir(folder.c_str()) == 0;
  }();
  if (!entered) std::abort();
}

}  // namespace slscan
