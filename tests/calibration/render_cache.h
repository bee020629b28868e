#pragma once

// Renders that several test processes share, made once per build: ctest
// runs every test in a process of its own, so a set rendered in
// SetUpTestSuite would be rendered again for each test.

#include <functional>
#include <string>

namespace slscan {

// The folder of the render called name: made by render(folder) the first
// time, in the build tree's cache (SLSCAN_RENDER_CACHE, keyed by
// SLSCAN_RENDER_KEY, a hash of the sources that render), and returned as it
// is afterwards. Callers only read it.
std::string sharedRender(const std::string& name,
                         const std::function<void(const std::string& folder)>& render);

}  // namespace slscan
