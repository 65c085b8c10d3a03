#pragma once
// File operations that fail on purpose, as full disks, read-only mounts,
// network shares and quotas make them fail, for tests of what the program
// does then.
//
// The library (orvanti_fault_injection) defines the C library's own entry
// points for file changes: open/openat/creat and fopen/fdopen for writing,
// mkdir, write/pwrite/writev, ftruncate, sendfile/copy_file_range, fsync/
// fdatasync, rename/renameat/renameat2, link/linkat/symlink, unlink/unlinkat/
// rmdir/remove, flock/lockf and the lock and lease commands of fcntl. Linked
// into a test binary (or put in LD_PRELOAD of a program started by a test),
// it sits in front of the C library for every caller in the process: our
// code, Qt's files and QSettings, libstdc++, FFmpeg's file protocol,
// OpenCV's and libpng's stdio writes (a stream opened for writing under the
// watched folder is an fopencookie stream whose writes come back through
// write()). Under AddressSanitizer its interceptors reach the C library
// through this library too.
//
// Only calls on paths inside the watched folder count (for a call on a
// descriptor, the path the descriptor is open on). They are numbered from 1
// in the order they happen, over every thread; a plan makes the Nth of them
// (or every one) fail with a chosen errno without reaching the system.
//
// A program started by a test takes one plan from its environment:
//   ORVANTI_FAULT_ROOT=<folder>  ORVANTI_FAULT_OPS=lock,write,...  (default all)
//   ORVANTI_FAULT_ERRNO=EBADF (a name or a number)  ORVANTI_FAULT_AT=<N>|every
#include <functional>
#include <string>
#include <vector>

namespace orvanti_test {
namespace faults {

enum Op : unsigned {
    Create = 1u << 0, // open or fopen for writing (creating or not), mkdir
    Write = 1u << 1,  // write, pwrite, writev, ftruncate, sendfile, copy_file_range
    Sync = 1u << 2,   // fsync, fdatasync
    Rename = 1u << 3, // rename, renameat, renameat2 (either path inside)
    Link = 1u << 4,   // link, linkat, symlink
    Unlink = 1u << 5, // unlink, unlinkat, rmdir, remove
    Lock = 1u << 6,   // flock, lockf, fcntl's record locks and leases
    All = (1u << 7) - 1,
};

struct Call {
    long number = 0; // its place among the counted calls since watch(), from 1
    Op op = Create;
    std::string function; // "write", "renameat2" ...
    std::string path;     // for a rename: the old path, " -> ", the new one
    bool failed = false;
};

// Counts the calls of ops on paths inside folder (made absolute and
// resolved) from here on; forgets earlier counts and plans.
void watch(const std::string& folder, unsigned ops = All);
// The nth counted call from now on (1 = the next one) fails with error;
// sticky: so does every counted call after it, as a disk that is full stays
// full.
void failAt(long nth, int error, bool sticky = false);
// Every counted call fails with error.
void failEvery(int error);
// Runs hook before each counted call from now on, on the thread that makes
// it, before the call reaches the system: a test stops the process there (a
// kill at that moment), takes a look at the folder, or changes the plan, which
// applies to this call already (to a plan made in the hook, the call it runs
// for is the next one). call.failed tells whether the plan as it stood fails
// it. The hook's own file calls pass uncounted and never fail.
// Empty to remove; watch() and stop() remove it too.
using CallHook = std::function<void(const Call& call)>;
void beforeEachCall(CallHook hook);
// Runs hook before the nth counted call from now on (1 = the next one) only.
void beforeCall(long nth, CallHook hook);
// Nothing is counted or failed any more.
void stop();

// Counted calls since watch().
long calls();
// Every counted call since watch(), in order.
std::vector<Call> log();
// Whether a planned failure was given, and the first one given.
bool fired();
Call firstFailure();

const char* opName(Op op);
// "ENOSPC" for ENOSPC, or the number.
std::string errnoName(int error);

// stop() at the end of a scope.
struct Scope {
    Scope() = default;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { stop(); }
};

} // namespace faults
} // namespace orvanti_test
