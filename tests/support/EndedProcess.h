// The id of a process that has ended and been reaped: what a folder left by a
// crashed or killed writer carries in its name. No process holds it now (until
// the kernel hands it out again, far later than any test looks).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvanti_test {

inline pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace orvanti_test
