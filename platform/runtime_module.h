#pragma once

// Shared modules the programs open only when a task first needs them, so that
// the libraries behind them (windows, camera, image formats) cost nothing at
// start-up. A module is built and installed beside the programs.
//
// A module runs with the rights of whoever runs the program, root included,
// so it is loaded only from where no other user can put one: the running
// program's own folder and, for a program inside the build tree (the tests in
// build/tests/<module>/), the build folder, fixed when the program is built.
// The file must be a regular file (not a link) owned by root or by the
// running user and writable by no one else, in a folder with the same
// property; group write is allowed only for the owner's private group (the
// group of the owner's name with no other member, which umask 002 gives every
// file; Debian's OpenSSH accepts it for the same reason).
//
// Each module carries the build stamp of the programs it was built with (the
// C string kModuleStampSymbol; platform/CMakeLists.txt derives it from the
// module interfaces, the compiler, OpenCV and the sanitizer setting). A module
// of another build is refused before any of its functions is called with
// types it does not have.

#include <string>
#include <vector>

namespace slscan {

inline constexpr const char* kModuleStampSymbol = "slscanModuleStamp";

// The build stamp of this program, which its modules carry too.
const char* moduleStamp();

// Where modules are looked for, in order; whyNone says why there is no folder.
struct ModuleFolders {
  std::vector<std::string> folders;
  std::string whyNone;
};

// The folder of the program that programLink links to (the running one by
// default), then the build folder when that folder lies inside it.
ModuleFolders moduleFolders(const std::string& programLink = "/proc/self/exe");

// Why the existing file at path may not be loaded as a module (see above),
// e.g. "its folder /tmp is writable by others (mode 1777)"; empty when it may.
std::string moduleFileProblem(const std::string& path);

// The address of the function `entry` in the module file `fileName` of the
// first folder that has it, opened on first use and kept open; nullptr, with
// the reason in problem, when the module is in no folder, is refused, cannot
// be loaded, belongs to another build or lacks the function.
void* moduleEntry(const ModuleFolders& where, const std::string& fileName, const char* entry,
                  std::string& problem);

// The same in moduleFolders() of the running program.
void* moduleEntry(const std::string& fileName, const char* entry, std::string& problem);

}  // namespace slscan
