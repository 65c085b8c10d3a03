// libFuzzer target: the start-up options. The input is the argument list, one
// argument per line. "--vrkCSV=" runs a whole batch mode over files it names and
// "--projectDir=" writes the user's settings, so both are left out.
// needs: orvanti_pulse
// seeds-from: command_line
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/Program.h"
#include "core/misc/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    std::vector<std::string> args{"orvanti"};
    std::string current;
    for (size_t k = 0; k <= size; ++k) {
        if (k == size || data[k] == '\n' || data[k] == 0) {
            if (current.rfind("--vrkCSV=", 0) != 0 && current.rfind("--projectDir=", 0) != 0) args.push_back(current);
            current.clear();
            if (args.size() > 64) break;
        } else {
            current += char(data[k]);
        }
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    fuzzsupport::refusalsAreFine([&] {
        CommandLineRequests requests;
        parseCommandLine(int(args.size()), argv.data(), requests);
    });
    return 0;
}
