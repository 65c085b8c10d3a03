#pragma once
// Runs tests/tools/filter_reference.py (numpy and scipy) over a list of
// numbers and reads its answer; the filter tests compare against it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "testpaths.h"

namespace filtertest {

inline bool haveScipy() {
    static const bool have = std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") == 0;
    return have;
}

// Empty on failure of the script.
inline std::vector<double> reference(const std::string& mode, const std::vector<double>& in) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    static int serial = 0;
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(++serial);
    const std::filesystem::path inPath = dir / ("orvanti_filter_in_" + tag + ".txt");
    const std::filesystem::path outPath = dir / ("orvanti_filter_out_" + tag + ".txt");
    {
        std::ofstream f(inPath);
        f.precision(17);
        for (double v : in) f << v << "\n";
    }
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/filter_reference.py' " + mode +
                            " '" + inPath.string() + "' '" + outPath.string() + "'";
    std::vector<double> out;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(outPath);
        double v;
        while (f >> v) out.push_back(v);
    }
    std::filesystem::remove(inPath);
    std::filesystem::remove(outPath);
    return out;
}

} // namespace filtertest
