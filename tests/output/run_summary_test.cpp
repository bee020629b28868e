/*
 * Pins the exact text of the one-line run summary, built from the pixel and point counts, the
 * output folder and the number of files not written. An optional method name adds a phrase after
 * the folder.
 */
#include "output/run_summary.h"

#include <gtest/gtest.h>

namespace slscan {

TEST(FormatRunSummary, CountsAndFolderInOneLine) {
  // Leaving out the last number drops the clause about unwritten files, while 1 gives "file" and 4
  // gives "files". The counts in the billions exceed a 32-bit int and must print unchanged.
  const struct {
    RunSummary summary;
    const char* line;
  } cases[] = {
      {{1920000, 1432110, 1085123, 1085123, "reconstruction/output/"},
       "Summary: 1920000 camera pixels, 1432110 lit, 1085123 decoded, 1085123 points written to "
       "reconstruction/output/\n"},
      {{12, 0, 0, 0, "out/"},
       "Summary: 12 camera pixels, 0 lit, 0 decoded, 0 points written to out/\n"},
      {{4000000000LL, 3000000000LL, 2500000000LL, 2499999999LL, "o/"},
       "Summary: 4000000000 camera pixels, 3000000000 lit, 2500000000 decoded, 2499999999 points "
       "written to o/\n"},
      {{12, 5, 4, 4, "out/", 1},
       "Summary: 12 camera pixels, 5 lit, 4 decoded, 4 points written to out/; 1 file not "
       "written\n"},
      {{12, 5, 4, 4, "out/", 4},
       "Summary: 12 camera pixels, 5 lit, 4 decoded, 4 points written to out/; 4 files not "
       "written\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRunSummary(c.summary), c.line);
}

// The method phrase must come before the semicolon, with or without unwritten files.
TEST(FormatRunSummary, NamesAMethodBeforeTheFilesNotWritten) {
  EXPECT_EQ(formatRunSummary({12, 5, 4, 4, "out/"}, "precise"),
            "Summary: 12 camera pixels, 5 lit, 4 decoded, 4 points written to out/ by the precise "
            "method\n");
  EXPECT_EQ(formatRunSummary({12, 5, 4, 4, "out/", 2}, "precise"),
            "Summary: 12 camera pixels, 5 lit, 4 decoded, 4 points written to out/ by the precise "
            "method; 2 files not written\n");
}

}  // namespace slscan
