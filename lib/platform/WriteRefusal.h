#pragma once
// The first write the system refused, kept per thread for the work that asked.
//
// A piece of work that writes many files as one (a save of a whole shot) must
// know whether the system refused any of them (a full disk, a quota, a
// read-only mount, an I/O error, a folder it may not write) to decide whether
// the set may go into place at all, and must be able to tell the user which
// file it was and why. Each writer's own answer (false) says neither, and a
// writer that leaves a file alone on purpose answers false too. So the writers
// at the bottom (SafeFileWriter and the few that create, rename or sync around
// it) note every refusal here, and the work watches its own thread: what other
// threads write meanwhile is never counted as its refusal.
#include <string>

namespace platform {

struct WriteRefusal {
    std::string path; // the file the write was for (its target, not its temporary name)
    int error = 0;    // the system's errno; 0 when nothing was refused
    bool refused() const { return error != 0; }
    // "<path>: <the system's text for error>".
    std::string text() const;
};

// Notes that the system refused a write for path with error (0 counts as
// EIO: the writer saw a failure but the system named none). Only the calling
// thread's watches hear of it; each keeps the first it hears.
void noteWriteRefusal(const std::string& path, int error);

// Watches the calling thread from construction to destruction. Watches nest:
// a refusal reaches every watch of the thread that has none yet.
class WriteRefusalWatch {
public:
    WriteRefusalWatch();
    ~WriteRefusalWatch();
    WriteRefusalWatch(const WriteRefusalWatch&) = delete;
    WriteRefusalWatch& operator=(const WriteRefusalWatch&) = delete;

    const WriteRefusal& first() const { return first_; }
    bool refused() const { return first_.refused(); }

private:
    friend void noteWriteRefusal(const std::string& path, int error);
    WriteRefusal first_;
    WriteRefusalWatch* outer_;
};

} // namespace platform
