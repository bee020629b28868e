/*
 * Finds a shared module beside the running program, or in the build folder for a program inside
 * it, and gives the address of one function in it. moduleFolders() lists the folders in order,
 * moduleEntry() settles on the first that has the file, moduleFileProblem() judges the file and
 * its folder, and only then does openModule() load it and compare build stamps. The check has to
 * come before the load, because dlopen runs a module's initialisers at once. A failure reaches the
 * caller as a null pointer with a sentence in problem.
 */
#include "platform/runtime_module.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace slscan {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, not characters: /a/build2 is not inside /a/build, while a folder
// does count as inside itself.
bool isInside(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// Whether the group of st is its owner's private group: the owner's primary
// group, of the owner's name, with no other member listed.
bool ownersPrivateGroup(const struct stat& st) {
  std::vector<char> userText(16384), groupText(16384);
  passwd user{};
  passwd* foundUser = nullptr;
  group userGroup{};
  group* foundGroup = nullptr;
  // A failed lookup, a missing entry or one too long for the buffers counts as not private, so
  // group write is then refused.
  if (getpwuid_r(st.st_uid, &user, userText.data(), userText.size(), &foundUser) != 0 ||
      foundUser == nullptr || user.pw_gid != st.st_gid ||
      getgrgid_r(st.st_gid, &userGroup, groupText.data(), groupText.size(), &foundGroup) != 0 ||
      foundGroup == nullptr || std::strcmp(userGroup.gr_name, user.pw_name) != 0) {
    return false;
  }
  // gr_mem ends with a null pointer. The owner may be listed in the group too; any other name
  // makes it shared.
  for (char** member = userGroup.gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, user.pw_name) != 0) return false;
  }
  return true;
}

// How a user other than root and the running one could change the file or
// folder st describes, e.g. "is writable by others (mode 0777)"; empty when
// none can.
std::string changeableByOthers(const struct stat& st) {
  const uid_t running = geteuid();
  if (st.st_uid != 0 && st.st_uid != running) {
    return "belongs to the user with id " + std::to_string(st.st_uid) +
           ", neither root nor the running user (id " + std::to_string(running) + ")";
  }
  // Group write in the owner's private group is let pass, so mode 0775 can be accepted. Write for
  // others is refused even with the sticky bit set, as in 1777.
  const bool byGroup = (st.st_mode & S_IWGRP) != 0 && !ownersPrivateGroup(st);
  const bool byOthers = (st.st_mode & S_IWOTH) != 0;
  if (!byGroup && !byOthers) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string("is writable by ") +
         (byGroup && byOthers ? "its group and others"
          : byGroup           ? "its group"
                              : "others") +
         " (mode " + mode + ")";
}

void* openModule(const std::string& path, const char* entry, std::string& problem) {
  // dlopen keeps one handle per file, so a second call finds the module
  // already open.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    problem = "the module " + path + " cannot be loaded: " + dlerror();
    return nullptr;
  }
  // Compared as bytes, at most the length of ours: a foreign module's symbol
  // may be anything.
  const auto* stamp = static_cast<const char*>(dlsym(handle, kModuleStampSymbol));
  // The length includes our terminating zero, so a longer stamp that merely begins with ours
  // differs too: against "abc", "abcd" fails at the fourth byte.
  if (stamp == nullptr || std::strncmp(stamp, moduleStamp(), std::strlen(moduleStamp()) + 1)) {
    dlclose(handle);
    problem = "the module " + path + " belongs to another build of slscan (" +
              (stamp == nullptr ? "it carries no build stamp" : "its build stamp differs") +
              "); use the one built with the program";
    return nullptr;
  }
  void* address = dlsym(handle, entry);
  if (address == nullptr) problem = "the module " + path + " has no " + entry;
  return address;
}

}  // namespace

const char* moduleStamp() { return SLSCAN_MODULE_STAMP; }

ModuleFolders moduleFolders(const std::string& programLink) {
  ModuleFolders where;
  std::error_code error;
  const fs::path folder = fs::read_symlink(programLink, error).parent_path();
  if (error) {
    where.whyNone = "the running program's folder is unknown (" + programLink +
                    " cannot be read: " + error.message() + ")";
    return where;
  }
  where.folders.push_back(folder.string());
  const fs::path build = fs::weakly_canonical(SLSCAN_MODULE_BUILD_FOLDER, error);
  // A program in build/tests/x gets that folder first and then build; one directly in build gets
  // build once, not twice.
  if (!error && folder != build && isInside(folder, build)) where.folders.push_back(build.string());
  return where;
}

// The file is examined with lstat, so a link is seen as a link and refused, but the folder with
// stat, so a linked folder is judged by the owner and mode of its target. The first problem found
// is the one reported.
std::string moduleFileProblem(const std::string& path) {
  struct stat file {};
  if (lstat(path.c_str(), &file) != 0) {
    return std::string("it cannot be checked: ") + std::strerror(errno);
  }
  if (S_ISLNK(file.st_mode)) return "it is a symbolic link, not a regular file";
  if (!S_ISREG(file.st_mode)) return "it is not a regular file";
  if (const std::string how = changeableByOthers(file); !how.empty()) return "it " + how;
  const std::string folder = fs::path(path).parent_path().string();
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) {
    return "its folder " + folder + " cannot be checked: " + std::strerror(errno);
  }
  if (const std::string how = changeableByOthers(dir); !how.empty()) {
    return "its folder " + folder + " " + how;
  }
  return {};
}

// The first folder that has the file decides: when that file is refused or fails to load, the
// search ends there with the reason instead of falling back to a later folder.
void* moduleEntry(const ModuleFolders& where, const std::string& fileName, const char* entry,
                  std::string& problem) {
  if (where.folders.empty()) {
    problem = "the module " + fileName + " cannot be looked for: " + where.whyNone;
    return nullptr;
  }
  for (const std::string& folder : where.folders) {
    const std::string path = (fs::path(folder) / fileName).string();
    struct stat file {};
    // Only a file that is absent sends the search on. Any other error, such as a folder that may
    // not be searched, goes to moduleFileProblem(), which reports it.
    if (lstat(path.c_str(), &file) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    if (const std::string why = moduleFileProblem(path); !why.empty()) {
      problem = "the module " + path + " is refused: " + why +
                "; modules are loaded only from files and folders of root or of the running "
                "user that no one else can change";
      return nullptr;
    }
    return openModule(path, entry, problem);
  }
  std::string folders = where.folders.front();
  for (std::size_t i = 1; i < where.folders.size(); ++i) folders += ", " + where.folders[i];
  problem = "the module " + fileName +
            (where.folders.size() == 1 ? " is not in " : " is in none of ") + folders;
  return nullptr;
}

void* moduleEntry(const std::string& fileName, const char* entry, std::string& problem) {
  return moduleEntry(moduleFolders(), fileName, entry, problem);
}

}  // namespace slscan
