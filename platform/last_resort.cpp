#include "platform/last_resort.h"

#include <exception>
#include <iostream>
#include <new>
#include <opencv2/core.hpp>
#include <string>

namespace slscan {

namespace {

void reportUnexpected(const char* program, const std::string& what) {
  std::cout.flush();  // what the run printed comes first
  std::cerr << program << ": the run stopped on an unexpected error: " << what << "\n";
}

}  // namespace

int runGuarded(const char* program, const std::function<int()>& run) {
  try {
    return run();
  } catch (const cv::Exception& e) {
    // what() spans lines and the source path; err and func say it in one.
    reportUnexpected(program, "OpenCV: " + e.err + (e.func.empty() ? "" : " (in " + e.func + ")"));
  } catch (const std::bad_alloc&) {
    reportUnexpected(program, "out of memory");
  } catch (const std::exception& e) {
    reportUnexpected(program, e.what());
  } catch (...) {
    reportUnexpected(program, "an exception of unknown type");
  }
  return 1;
}

}  // namespace slscan
