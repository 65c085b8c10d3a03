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
// Other tools' files: $ORVANTI_EXTERNAL_DIR, else ../shared/external beside the
// source tree (see its README).
const std::string& externalDir();
// True when the environment says this is a CI run (CI set, not "", "0" or "false").
bool underCI();
// True when /usr/bin/python3 imports every module of <modules> ("numpy, cv2").
bool pythonHas(const std::string& modules);
// The modules of <modules> ("numpy, scipy" or "numpy scipy") that /usr/bin/python3 cannot
// import, comma-separated; "" when it imports them all.
std::string pythonMissing(const std::string& modules);
// True when a program <name> ("ffprobe") is found on PATH as the shell finds
// it (a name with a slash is taken as a path).
bool haveProgram(const std::string& name);
// The programs of <names> ("ffmpeg ffprobe") not found on PATH, space-separated;
// "" when every one is there.
std::string programsMissing(const std::string& names);
// True when <path> names a file this process can read.
bool readable(const std::string& path);
} // namespace orvanti_test

// tests/data, the external files and tests/tools of the source tree.
#define ORVANTI_TEST_DATA ((orvanti_test::sourceDir() + "/tests/data").c_str())
#define ORVANTI_EXTERNAL_DATA (orvanti_test::externalDir().c_str())
#define ORVANTI_TEST_TOOLS ((orvanti_test::sourceDir() + "/tests/tools").c_str())

// For what a CI machine is meant to have: the external files and the tools that
// tools/packages.txt installs. Streams its reason like GTEST_SKIP(): the case is
// skipped (and counted as skipped) where they are missing, and fails under CI,
// where a missing one means the machine is set up wrongly and the check would
// silently not run. What is optional anywhere (an X display, a user other than
// root, a locale, a program not in tools/packages.txt) stays GTEST_SKIP().
#define ORVANTI_SKIP_OR_FAIL_UNDER_CI()                                                                   \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__,                                                      \
                             orvanti_test::underCI() ? "needed under CI, which fails without it:" : "", \
                             orvanti_test::underCI() ? ::testing::TestPartResult::kFatalFailure       \
                                                     : ::testing::TestPartResult::kSkip)

// Skips (or fails under CI) unless every program of <names> ("ffmpeg ffprobe"),
// which tools/packages.txt installs, is on PATH; the reason names the missing ones.
#define ORVANTI_REQUIRE_PROGRAMS(names)                                                                  \
    do {                                                                                                \
        const std::string orvanti_missing_programs_ = orvanti_test::programsMissing(names);              \
        if (!orvanti_missing_programs_.empty())                                                         \
            ORVANTI_SKIP_OR_FAIL_UNDER_CI() << orvanti_missing_programs_ << " not found on PATH"          \
                                            << " (tools/packages.txt installs it): the check is not run"; \
    } while (0)

// Skips (or fails under CI) unless /usr/bin/python3 imports every module of
// <modules> ("numpy, scipy"); the reason names the modules it cannot import.
#define ORVANTI_REQUIRE_PYTHON(modules)                                                                   \
    do {                                                                                                 \
        const std::string orvanti_missing_modules_ = orvanti_test::pythonMissing(modules);                \
        if (!orvanti_missing_modules_.empty())                                                           \
            ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 cannot import " << orvanti_missing_modules_       \
                                            << " (tools/packages.txt installs it): the check is not run"; \
    } while (0)

// Skips (or fails under CI) unless the external file <path> can be read.
#define ORVANTI_REQUIRE_EXTERNAL(path)                                                      \
    do {                                                                                   \
        const std::string orvanti_external_path_ = (path);                                 \
        if (!orvanti_test::readable(orvanti_external_path_))                               \
            ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "the external file " << orvanti_external_path_ \
                                            << " is missing";                              \
    } while (0)
