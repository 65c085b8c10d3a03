#pragma once
// Names of the temporary files and staging folders our writers leave beside
// their targets until a write is complete, and whether their writer still runs.
//
// A name carries its writer: "<target>.tmp<pid>-<start>-<boot>-<machine>_<n>",
// with the process id, the process's start time (clock ticks after boot, from
// /proc/<pid>/stat), the first eight hex digits of the boot id, the first
// eight of the machine id (/etc/machine-id) and a counter of the process.
// Process ids are reused within minutes on a busy machine: a name that held
// the pid alone let a stranger that got the same pid pass for the writer, so
// a killed save was left waiting and then completed over a newer one. The
// start time pins one process within one boot, the boot tag one boot (a
// program started at login can get the same pid at the same tick after a
// reboot), the machine tag one computer: a project folder on a share is
// written by several, a writer on another computer is never in our process
// table and its boot tag is not ours, so without the tag its names looked
// like this computer's of an earlier boot and were removed under it. A lock
// held by the writer would need a descriptor open for every temporary file
// for its whole life, across the gap between closing and renaming it, and
// leaves a window between creating and locking in which a cleaner sees an
// unlocked file; the name needs nothing from the writer.
//
// Names of earlier versions are still recognised: "<target>.tmp<pid>-<start>-<boot>_<n>"
// (also this version's on a machine without an id), taken as this
// computer's, and "<target>.tmp<pid>_<n>" (also this version's where the
// start time or the boot id cannot be read), for which only the pid can be
// asked. Anyone may name a file that way: a cleaner takes the short form only
// for the names its own writers give.
#include <cstdint>
#include <string>

namespace platform {

struct TemporaryOwner {
    long pid = 0;
    bool pinned = false;    // start time and boot tag known (the current form)
    uint64_t startTime = 0; // clock ticks after boot
    std::string boot;       // eight lower-case hex digits
    std::string machine;    // eight lower-case hex digits; empty when the name (or the machine) has none
};

// This process as it signs its temporary names.
const TemporaryOwner& currentTemporaryOwner();

// The mark this process puts after a target's name: ".tmp<pid>-<start>-<boot>-<machine>_<n>",
// a new n on every call (the counter is process-wide).
std::string temporarySuffix();
// target + temporarySuffix().
std::string temporaryPath(const std::string& target);

// Whether a file name ends in a temporary mark of ours (either form); owner
// receives its writer, stem (when given) the name before the mark.
bool parseTemporaryName(const std::string& name, TemporaryOwner& owner, std::string* stem = nullptr);

// Whether the writer of a temporary name may still be running: an owner on
// another computer always (its processes cannot be asked); a pinned owner of
// this computer only while a process of that id, start time and boot exists
// and is not a zombie; an owner of the short form while any process has its
// id. Where the process table cannot be read the answer errs towards running.
bool temporaryOwnerRunning(const TemporaryOwner& owner);

// Whether owner is this process.
bool isCurrentTemporaryOwner(const TemporaryOwner& owner);

// The start time (clock ticks after boot) of process pid and whether it has
// ended but is not yet reaped; false when the process table has no such entry.
bool processStartTime(long pid, uint64_t& startTime, bool* zombie = nullptr);

} // namespace platform
