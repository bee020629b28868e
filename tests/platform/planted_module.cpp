// A module planted where the programs look for theirs, with the file names of
// the real ones: loading it at all runs its constructor, which leaves a mark
// (the file named by SLSCAN_PLANTED_MARK), and its entries have other types
// than the programs call, as in a module of another build. Built with the
// programs' stamp, without one and with another (tests/platform/CMakeLists.txt).

#include <cstdio>
#include <cstdlib>

namespace slscan {
namespace {

__attribute__((constructor)) void leaveMark() {
  const char* mark = std::getenv("SLSCAN_PLANTED_MARK");
  if (mark == nullptr) return;
  if (std::FILE* file = std::fopen(mark, "a")) {
    std::fputs("planted module loaded\n", file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" {
int slscanReadImage() { return 42; }
int slscanHighguiBackEnd() { return 42; }
#ifdef PLANTED_STAMP
extern const char slscanModuleStamp[];
const char slscanModuleStamp[] = PLANTED_STAMP;
#endif
}

}  // namespace slscan
