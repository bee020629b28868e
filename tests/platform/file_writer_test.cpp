#include "platform/file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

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
