#include "platform/runtime_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/image_file.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

const char* const kAdvice =
    "; modules are loaded only from files and folders of root or of the running user that no one "
    "else can change";

// The group "users" of Debian (id 100): a group that is no one's private group.
constexpr gid_t kSharedGroup = 100;
constexpr uid_t kOtherUser = 65534;  // nobody

// The test runs from build/tests/platform/; the modules lie in build/.
TEST(ModuleEntry, FindsTheModuleInTheBuildFolderAndNamesWhatFails) {
  std::string problem;
  EXPECT_NE(moduleEntry(kImageCodecsModule, kImageCodecsEntry, problem), nullptr) << problem;
  // Opened once: the second look-up finds the same function.
  EXPECT_EQ(moduleEntry(kImageCodecsModule, kImageCodecsEntry, problem),
            moduleEntry(kImageCodecsModule, kImageCodecsEntry, problem));

  EXPECT_EQ(moduleEntry(kImageCodecsModule, "noSuchEntry", problem), nullptr);
  EXPECT_THAT(problem, HasSubstr("/slscan-imgcodecs.so has no noSuchEntry"));

  EXPECT_EQ(moduleEntry("no-such-module.so", "entry", problem), nullptr);
  const fs::path program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(problem, "the module no-such-module.so is in none of " +
                         program.parent_path().string() + ", " +
                         fs::canonical(SLSCAN_BUILD_DIR).string());
}

// Only the program's own folder, and the build folder for a program inside
// it: never the folders above (a program copied to /tmp/app/bin must not load
// what another user put in /tmp/app or /tmp).
TEST(ModuleFolders, AreTheProgramsFolderAndForTheBuildTreeTheBuildFolder) {
  const std::string build = fs::canonical(SLSCAN_BUILD_DIR).string();
  const std::string self = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(moduleFolders().folders, (std::vector<std::string>{self, build}));

  TempFolder folder;
  fs::create_symlink(build + "/slscan", folder.file("in-build"));
  EXPECT_EQ(moduleFolders(folder.file("in-build")).folders, std::vector<std::string>{build});
  const std::string outside = folder.file("app/bin/slscan");
  makeFolders(folder.file("app/bin"));
  writeFile(outside, "");
  fs::create_symlink(outside, folder.file("outside"));
  EXPECT_EQ(moduleFolders(folder.file("outside")).folders,
            std::vector<std::string>{folder.file("app/bin")});

  // Without /proc the program cannot know its folder: the message says so
  // instead of listing no folder.
  const ModuleFolders none = moduleFolders(folder.file("no-proc/self/exe"));
  EXPECT_TRUE(none.folders.empty());
  std::string problem;
  EXPECT_EQ(moduleEntry(none, kImageCodecsModule, kImageCodecsEntry, problem), nullptr);
  EXPECT_EQ(problem,
            "the module slscan-imgcodecs.so cannot be looked for: the running "
            "program's folder is unknown (" +
                folder.file("no-proc/self/exe") + " cannot be read: No such file or directory)");
}

// One module file in a folder of its own, as a row below leaves it; the
// planted modules leave a mark when they are loaded at all.
struct ModuleCase {
  const char* name;
  const char* module;  // the file copied in as slscan-imgcodecs.so
  void (*plant)(const std::string& folder, const std::string& module);
  // The reason after "the module <folder>/slscan-imgcodecs.so is refused: ",
  // with %F for the folder; "" when it loads, or the whole message after
  // "the module <folder>/slscan-imgcodecs.so " when it is not refused for
  // where it lies.
  const char* refusal;
  const char* otherProblem;
  bool loaded;     // its constructor runs
  bool needsRoot;  // to give the file to another user or group
};

void setMode(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0); }
void setOwner(const std::string& path, uid_t user, gid_t group) {
  ASSERT_EQ(lchown(path.c_str(), user, group), 0) << path;
}

const ModuleCase kModuleCases[] = {
    {"a module of this build in a folder of the running user", SLSCAN_PLANTED_MODULE,
     [](const std::string&, const std::string&) {}, "", "", true, false},
    {"group-writable in the owner's private group (umask 002)", SLSCAN_PLANTED_MODULE,
     [](const std::string& folder, const std::string& module) {
       setMode(module, 0775);
       setMode(folder, 0775);
     },
     "", "", true, true},
    {"writable by others", SLSCAN_PLANTED_MODULE,
     [](const std::string&, const std::string& module) { setMode(module, 0757); },
     "it is writable by others (mode 0757)", "", false, false},
    {"writable by a shared group", SLSCAN_PLANTED_MODULE,
     [](const std::string&, const std::string& module) {
       setOwner(module, 0, kSharedGroup);
       setMode(module, 0775);
     },
     "it is writable by its group (mode 0775)", "", false, true},
    {"another user's", SLSCAN_PLANTED_MODULE,
     [](const std::string&, const std::string& module) {
       setOwner(module, kOtherUser, kOtherUser);
     },
     "it belongs to the user with id 65534, neither root nor the running user (id 0)", "", false,
     true},
    {"in a sticky folder that others can write, as /tmp", SLSCAN_PLANTED_MODULE,
     [](const std::string& folder, const std::string&) { setMode(folder, 01757); },
     "its folder %F is writable by others (mode 1757)", "", false, false},
    {"in a folder writable by a shared group", SLSCAN_PLANTED_MODULE,
     [](const std::string& folder, const std::string&) {
       setOwner(folder, 0, kSharedGroup);
       setMode(folder, 0775);
     },
     "its folder %F is writable by its group (mode 0775)", "", false, true},
    {"in another user's folder", SLSCAN_PLANTED_MODULE,
     [](const std::string& folder, const std::string&) {
       setOwner(folder, kOtherUser, kOtherUser);
     },
     "its folder %F belongs to the user with id 65534, neither root nor the running user (id 0)",
     "", false, true},
    {"a link to a module elsewhere", SLSCAN_PLANTED_MODULE,
     [](const std::string& folder, const std::string& module) {
       fs::rename(module, folder + "/../elsewhere.so");
       fs::create_symlink(folder + "/../elsewhere.so", module);
     },
     "it is a symbolic link, not a regular file", "", false, false},
    {"a folder", SLSCAN_PLANTED_MODULE,
     [](const std::string&, const std::string& module) {
       fs::remove(module);
       makeFolders(module);
     },
     "it is not a regular file", "", false, false},
    {"a FIFO, which would block the loader", SLSCAN_PLANTED_MODULE,
     [](const std::string&, const std::string& module) {
       fs::remove(module);
       ASSERT_EQ(mkfifo(module.c_str(), 0644), 0);
     },
     "it is not a regular file", "", false, false},
    {"no build stamp", SLSCAN_UNSTAMPED_MODULE, [](const std::string&, const std::string&) {}, "",
     "belongs to another build of slscan (it carries no build stamp); use the one built with the "
     "program",
     true, false},
    {"another build's stamp", SLSCAN_FOREIGN_MODULE, [](const std::string&, const std::string&) {},
     "",
     "belongs to another build of slscan (its build stamp differs); use the one built with the "
     "program",
     true, false},
};

TEST(ModuleEntry, LoadsOnlyTrustedFilesOfThisBuild) {
  for (const ModuleCase& c : kModuleCases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] row \"" << c.name << "\": only root can give files away\n";
      continue;
    }
    TempFolder base;
    const std::string folder = base.file("modules");
    const std::string module = folder + "/" + kImageCodecsModule;
    makeFolders(folder);
    setMode(folder, 0755);
    fs::copy_file(c.module, module);
    setMode(module, 0755);
    c.plant(folder, module);
    const std::string mark = base.file("mark");
    setenv("SLSCAN_PLANTED_MARK", mark.c_str(), 1);

    std::string problem;
    void* entry =
        moduleEntry(ModuleFolders{{folder}, ""}, kImageCodecsModule, kImageCodecsEntry, problem);
    std::string expected;
    if (*c.refusal != '\0') {
      std::string reason = c.refusal;
      if (const std::size_t at = reason.find("%F"); at != std::string::npos) {
        reason.replace(at, 2, folder);
      }
      expected = "the module " + module + " is refused: " + reason + kAdvice;
    } else if (*c.otherProblem != '\0') {
      expected = "the module " + module + " " + c.otherProblem;
    }
    EXPECT_EQ(problem, expected);
    EXPECT_EQ(entry != nullptr, expected.empty());
    EXPECT_EQ(fileExists(mark), c.loaded) << "the planted module's constructor ran: " << c.loaded;
    EXPECT_EQ(moduleFileProblem(module).empty(), *c.refusal == '\0');
  }
  unsetenv("SLSCAN_PLANTED_MARK");
}

// The first folder that has the module decides: one refused there is not
// passed over for another further on.
TEST(ModuleEntry, TheFirstFolderWithTheModuleDecides) {
  TempFolder folder;
  for (const char* sub : {"first", "second"}) {
    makeFolders(folder.file(sub));
    setMode(folder.file(sub), 0755);
    fs::copy_file(SLSCAN_BUILD_DIR "/slscan-imgcodecs.so",
                  folder.file(std::string(sub) + "/slscan-imgcodecs.so"));
  }
  setMode(folder.file("first/slscan-imgcodecs.so"), 0777);
  std::string problem;
  const ModuleFolders both{{folder.file("first"), folder.file("second")}, ""};
  EXPECT_EQ(moduleEntry(both, kImageCodecsModule, kImageCodecsEntry, problem), nullptr);
  EXPECT_THAT(problem, HasSubstr(folder.file("first/slscan-imgcodecs.so") + " is refused"));

  const ModuleFolders second{{folder.file("none"), folder.file("second")}, ""};
  EXPECT_NE(moduleEntry(second, kImageCodecsModule, kImageCodecsEntry, problem), nullptr)
      << problem;
}

}  // namespace

}  // namespace slscan
