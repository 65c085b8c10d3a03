#pragma once
// Where the remote plug-in's tests find the module the build made and the
// demo project's walk.
#include <string>

namespace remote_test {

// The remote plug-in module the build made.
std::string modulePath();
// The folder of the demo project's walk shot; empty when it holds none.
std::string walkFolder(const std::string& project);

} // namespace remote_test
