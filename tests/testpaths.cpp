/*
 * Finds the tests' folders at run time and asks what the machine offers. The folder lookups build
 * on each other: externalDir falls back on sourceDir, which reads a file in binaryDir. Each keeps
 * its first answer in a static, so a later change of the environment does not reach it; the other
 * checks look anew at every call.
 */
#include "testpaths.h"

#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanti_test {

const std::string& binaryDir() {
    static const std::string dir = [] {
        char buf[PATH_MAX];
        // readlink writes no terminating NUL, so the string is built from the returned length.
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
        // A missing or empty file ends up here too and gives the current directory.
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

// One import statement covers the whole list, so a single missing module, or a missing
// interpreter, makes it false; pythonMissing therefore asks module by module.
bool pythonHas(const std::string& modules) {
    const std::string command = "/usr/bin/python3 -c 'import " + modules + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string pythonMissing(const std::string& modules) {
    std::string missing;
    size_t at = 0;
    while (at < modules.size()) {
        size_t end = modules.find_first_of(", \t", at);
        if (end == std::string::npos) end = modules.size();
        const std::string module = modules.substr(at, end - at);
        at = end + 1;
        // "numpy, cv2" splits into "numpy", an empty piece between comma and blank, and "cv2".
        if (module.empty() || pythonHas(module)) continue;
        missing += (missing.empty() ? "" : ", ") + module;
    }
    return missing;
}

bool haveProgram(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    size_t at = 0;
    // The bound is inclusive so that an empty last entry counts: "/bin:" has size 5, and the pass
    // at 5 tries the current directory.
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end == at ? std::string(".") : dirs.substr(at, end - at);
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // Folders can carry the execute bit too, hence the test for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

std::string programsMissing(const std::string& names) {
    std::string missing;
    size_t at = 0;
    while (at < names.size()) {
        size_t end = names.find_first_of(" ,", at);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        if (name.empty() || haveProgram(name)) continue;
        missing += (missing.empty() ? "" : " ") + name;
    }
    return missing;
}

// access judges by the real user id, not the effective one.
bool readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

} // namespace orvanti_test
