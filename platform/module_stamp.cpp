// Linked into every run-time module: the build stamp that the loader compares
// with the program's own before it calls the module (runtime_module.h).

namespace slscan {

extern "C" {
extern const char slscanModuleStamp[];
const char slscanModuleStamp[] = SLSCAN_MODULE_STAMP;
}

}  // namespace slscan
