/*
 * Drives writeFileAtomically and writableFolderProblem on real folders, where an empty string
 * means success and other text is the reason. The tests put obstacles in the way, such as a
 * read-only folder or a file standing where a folder should be, then read the disk back to see
 * that earlier content survived. The last one writes from several threads and checks file modes,
 * so permissions and the process-wide umask are part of the state under test.
 */
#include "platform/file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace slscan {

TEST(WriteFileAtomically, WritesAndReplacesWholeFile) {
  TempFolder folder;
  const std::string path = folder.file("out.txt");
  EXPECT_EQ(writeFileAtomically(path, std::string("first version\n")), "");
  EXPECT_EQ(writeFileAtomically(path, std::string("second\n")), "");
  EXPECT_EQ(readFile(path), "second\n");
  EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{"out.txt"});  // no leftovers
}

TEST(WriteFileAtomically, FailureKeepsOldFileAndSaysWhy) {
  TempFolder folder;
  makeFolders(folder.file("locked"));
  const std::string path = folder.file("locked/out.txt");
  ASSERT_EQ(writeFileAtomically(path, std::string("kept\n")), "");
  // The folder loses its write permission but the file keeps its own, so writing into out.txt in
  // place would normally still succeed. The refusal expected below shows that replacing the file
  // needs a new entry in the folder.
  chmod(folder.file("locked").c_str(), 0555);
  if (geteuid() != 0) {  // root writes into read-only folders regardless
    EXPECT_EQ(writeFileAtomically(path, std::string("lost\n")), "Permission denied");
    EXPECT_EQ(readFile(path), "kept\n");
  }
  EXPECT_NE(
      writeFileAtomically(folder.file("missing/out.txt"), std::string("x")).find("does not exist"),
      std::string::npos);
  makeFolders(folder.file("dir.txt"));
  EXPECT_EQ(writeFileAtomically(folder.file("dir.txt"), std::string("x")),
            "a folder stands in its place");
}

TEST(WriteFileAtomically, FileInPlaceOfTheFolderIsNamed) {
  TempFolder folder;
  writeFile(folder.file("output"), "kept\n");
  EXPECT_EQ(writeFileAtomically(folder.file("output/cloud.txt"), std::string("x")),
            folder.file("output") + " is a file, not a folder");
  EXPECT_EQ(readFile(folder.file("output")), "kept\n");
}

// The folder is made when missing: what counts is the nearest folder above
// it that exists.
TEST(WritableFolderProblem, NamesTheFileOrReadOnlyFolderInTheWay) {
  TempFolder folder;
  writeFile(folder.file("output"), "kept\n");
  makeFolders(folder.file("locked"));
  chmod(folder.file("locked").c_str(), 0555);
  EXPECT_EQ(writableFolderProblem(folder.file("new/deeper")), "");
  EXPECT_EQ(writableFolderProblem(folder.path()), "");
  EXPECT_EQ(writableFolderProblem(folder.file("output")),
            folder.file("output") + " is a file, not a folder");
  // Neither output/sub nor deeper can exist below a file, so the search must climb two levels and
  // name output, not the path it was given.
  EXPECT_EQ(writableFolderProblem(folder.file("output/sub/deeper")),
            folder.file("output") + " is a file, not a folder");
  if (geteuid() != 0) {  // root writes into read-only folders regardless
    EXPECT_EQ(writableFolderProblem(folder.file("locked/sub")),
              folder.file("locked") + " is not writable: Permission denied");
  }
  EXPECT_EQ(readFile(folder.file("output")), "kept\n");
  chmod(folder.file("locked").c_str(), 0755);
}

// Task 2 writes several files at once: no write may widen another's mode or
// leave the process umask changed.
TEST(WriteFileAtomically, ConcurrentWritesKeepTheUmask) {
  constexpr int kThreads = 8;
  constexpr int kFilesPerThread = 40;
  // Expected modes are 0666 without the mask's bits: 022 gives 0644, 077 gives 0600, 002 gives
  // 0664.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    const mode_t previous = umask(mask);
    TempFolder folder;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it; names such as 3-17.txt then never
      // collide between threads.
      writers.emplace_back([&folder, t] {
        for (int i = 0; i < kFilesPerThread; ++i) {
          const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".txt";
          EXPECT_EQ(writeFileAtomically(folder.file(name), name), "");
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    // umask can only be read by setting it, so this call reads and restores at once. It must
    // follow the joins, or running writers would see the old mask, and precede the ASSERTs, which
    // may leave the test early.
    const mode_t after = umask(previous);
    EXPECT_EQ(after, mask) << "the process umask was changed to 0" << std::oct << after;
    const std::vector<std::string> names = listFolder(folder.path());
    ASSERT_EQ(names.size(), std::size_t{kThreads * kFilesPerThread});
    int wrongModes = 0;
    for (const std::string& name : names) {
      struct stat info {};
      ASSERT_EQ(stat(folder.file(name).c_str(), &info), 0);
      const mode_t mode = info.st_mode & 07777;
      if (mode != (0666 & ~mask)) {
        ++wrongModes;
        ADD_FAILURE() << name << " has mode 0" << std::oct << mode << " under umask 0" << mask;
      }
      // The fourth wrong mode ends this mask's check, sparing up to 320 similar failures.
      if (wrongModes > 3) break;
    }
  }
}

}  // namespace slscan
