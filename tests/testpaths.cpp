#include "testpaths.h"

#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <unistd.h>

namespace orvanti_test {

const std::string& binaryDir() {
    static const std::string dir = [] {
        char buf[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        if (n <= 0) return std::string(".");
        std::string exe(buf, static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    }();
    return dir;
}

const std::string& sourceDir() {
    static const std::string dir = [] {
        if (const char* env = std::getenv("ORVANTI_SOURCE_DIR")) return std::string(env);
        std::ifstream in(binaryDir() + "/orvanti_source_dir.txt");
        std::string line;
        std::getline(in, line);
        return line.empty() ? std::string(".") : line;
    }();
    return dir;
}

const std::string& externalDir() {
    static const std::string dir = [] {
        if (const char* env = std::getenv("ORVANTI_EXTERNAL_DIR"); env && *env) return std::string(env);
        return sourceDir() + "/../shared/external";
    }();
    return dir;
}

bool underCI() {
    const char* ci = std::getenv("CI");
    if (!ci) return false;
    const std::string v(ci);
    return !v.empty() && v != "0" && v != "false" && v != "FALSE" && v != "False";
}

bool pythonHas(const std::string& modules) {
    const std::string command = "/usr/bin/python3 -c 'import " + modules + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

} // namespace orvanti_test
