#pragma once
// Where tests find their fixtures. Paths are looked up at run time (from a small
// file CMake writes beside the test binaries) instead of being compiled in, so
// the same commit compiles to the same objects in any checkout folder.
#include <string>

namespace orvanti_test {
// Absolute path of the source tree.
const std::string& sourceDir();
// Folder of the running test binary.
const std::string& binaryDir();
} // namespace orvanti_test

// tests/data, ../shared/external and tests/tools of the source tree.
#define ORVANTI_TEST_DATA ((orvanti_test::sourceDir() + "/tests/data").c_str())
#define ORVANTI_EXTERNAL_DATA ((orvanti_test::sourceDir() + "/../shared/external").c_str())
#define ORVANTI_TEST_TOOLS ((orvanti_test::sourceDir() + "/tests/tools").c_str())
