// The program a user builds comes with its plug-ins: building the target
// OrvantiViewer alone (as tools/run does) builds the remote-streaming module
// into the plugins folder beside it. Asked of the build tool itself, from the
// build folder's own rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(PluginBuild, BuildingTheProgramBuildsTheRemoteStreamingModule) {
    const std::string build = orvanti_test::binaryDir() + "/..";
    struct stat st;
    if (::stat((build + "/build.ninja").c_str(), &st) != 0) {
        if (orvanti_test::underCI()) FAIL() << "no build.ninja in " << build;
        GTEST_SKIP() << "not a Ninja build folder: " << build;
    }
    // Every command the target needs, its order-only dependencies included.
    const std::string command = "ninja -C '" + build + "' -t commands ui/pulse/OrvantiViewer 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ninja not found on PATH (tools/packages.txt installs it): the check is not run";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out.substr(0, 2000);
    EXPECT_NE(out.find("-o ui/pulse/plugins/RemoteOrvantiViewerPlugin.so"), std::string::npos)
        << "building OrvantiViewer does not build the remote-streaming module";
}
