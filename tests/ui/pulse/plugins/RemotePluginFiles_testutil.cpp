/*
 * Derives the module's path from the test binary directory without checking that it exists, and
 * finds the walk by searching the project tree.
 */
#include "ui/pulse/plugins/RemotePluginFiles.h"

#include <filesystem>

#include "testpaths.h"

namespace fs = std::filesystem;

namespace remote_test {

std::string modulePath() {
    return orvanti_test::binaryDir() + "/../ui/pulse/plugins/RemoteOrvantiViewerPlugin.so";
}

std::string walkFolder(const std::string& project) {
    // Throws if project cannot be opened; among several "walk" folders the first met wins, in
    // unspecified order.
    for (const auto& e : fs::recursive_directory_iterator(project))
        if (e.is_directory() && e.path().filename() == "walk") return e.path().string();
    return {};
}

} // namespace remote_test
