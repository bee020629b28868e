// makeModel's checks before any work: an output that cannot be written stops
// it at once, says where and what to do, and writes nothing.

#include "model/model_task.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace slscan {
namespace {

TEST(MakeModel, OutputsThatCannotBeWrittenStopItBeforeTheViewsAreRead) {
  TempFolder folder;
  writeFile(folder.file("file"), "x");
  const struct {
    std::string outFolder;
    std::string reportPath;
    std::string message;
  } cases[] = {
      {folder.file("file/model"), "",
       "Error: the output folder " + folder.file("file/model") + " cannot be written: " +
           folder.file("file") + " is a file, not a folder; choose another with --out.\n"},
      {folder.file("model"), folder.file("file/report.txt"),
       "Error: the report " + folder.file("file/report.txt") + " cannot be written: " +
           folder.file("file") + " is a file, not a folder; choose another with --report.\n"},
      // The output folder is made; the report's is not.
      {folder.file("model"), folder.file("reports/report.txt"),
       "Error: the report " + folder.file("reports/report.txt") +
           " cannot be written: the folder " + folder.file("reports") +
           " does not exist; choose another with --report.\n"},
  };
  for (const auto& c : cases) {
    ModelOptions options;
    options.views = {folder.file("missing_a"), folder.file("missing_b")};
    options.outFolder = c.outFolder;
    options.reportPath = c.reportPath;
    std::ostringstream out;
    EXPECT_EQ(makeModel(options, out), kModelFailed);
    EXPECT_EQ(out.str(), c.message + "Nothing was written.\n");
    EXPECT_EQ(listFolder(folder.path()), std::vector<std::string>{"file"});
  }
}

}  // namespace
}  // namespace slscan
