#include "platform/runtime_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace slscan {

namespace fs = std::filesystem;

namespace {

// The program's folder and the two above it: a program in a subfolder of the
// build, such as a test in build/tests/<module>/, finds the modules too.
std::vector<fs::path> moduleFolders() {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
  for (int up = 0; !error && up < 3 && !folder.empty(); ++up) {
    folders.push_back(folder);
    if (folder == folder.root_path()) break;
    folder = folder.parent_path();
  }
  return folders;
}

}  // namespace

void* moduleEntry(const std::string& fileName, const char* entry, std::string& problem) {
  std::string tried;
  for (const fs::path& folder : moduleFolders()) {
    const fs::path path = folder / fileName;
    std::error_code error;
    if (!fs::exists(path, error)) {
      tried += (tried.empty() ? "" : ", ") + folder.string();
      continue;
    }
    // dlopen keeps one handle per file, so a second call finds the module
    // already open.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      problem = "the module " + path.string() + " cannot be loaded: " + dlerror();
      return nullptr;
    }
    void* address = dlsym(handle, entry);
    if (address == nullptr) {
      problem = "the module " + path.string() + " has no " + entry;
      return nullptr;
    }
    return address;
  }
  problem = "the module " + fileName + " is in none of " + tried;
  return nullptr;
}

}  // namespace slscan
