// Writing a shot directory.
#include "common/shot/Shot.h"

#include "core/misc/log.h"

bool Shot::write(std::string directory, int firstFrame, int lastFrame) {
    // The shot writer is not part of this build yet: saying so is better than
    // reporting a save that never happened.
    const std::string target = directory.empty() ? (this->directory.empty() ? "." : this->directory) : directory;
    logWarning("Shot::write: writing shot directories is not available yet; %s was not written", target.c_str());
    return false;
}
