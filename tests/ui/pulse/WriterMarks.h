#pragma once
// The temporary-name marks of two other processes: one that has ended and one
// that runs until this object goes. What a dead writer left and what a live
// one is still writing are told apart by these marks.
#include <string>
#include <sys/types.h>

namespace pulse_test {

class WriterMarks {
public:
    // Forks both writers; ok() is false when either could not be made. Call it
    // before the process has a display or threads of its own.
    WriterMarks();
    // Lets the running writer end and waits for it.
    ~WriterMarks();
    WriterMarks(const WriterMarks&) = delete;
    WriterMarks& operator=(const WriterMarks&) = delete;
    bool ok() const { return !ended.empty() && !running.empty(); }
    std::string ended, running;

private:
    int hold_ = -1;
    pid_t runner_ = -1;
};

} // namespace pulse_test
