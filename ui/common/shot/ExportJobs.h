#pragma once
// What every export job shares, whichever thread runs it: the driver that
// exports one shot, and the rule that one export at a time writes into a
// folder.
//
// The driver writes fixed file names through temporary files beside them, so
// two exports into one folder would replace each other's files half-way. A
// job therefore holds a FolderClaim on the folder it writes into for as long
// as it calls the driver (and writes anything else there). A claim waits
// while another claim holds the same folder, spelt in whatever way (relative,
// with "." or "..", through a link); claims of different folders never wait
// for each other. Claims are not re-entrant: a thread holding a folder must
// not claim it again, and a claim must never wait for the GUI thread while
// the GUI thread may be waiting for that folder.
#include <functional>
#include <string>

class Shot;

// Exports a shot in every enabled format: with or without its actors, into
// directory (empty: the shot's own directory), every file name beginning with
// prefix. True when every enabled export was written.
using ExportDriver =
    std::function<bool(Shot& shot, bool withActors, const std::string& directory, const std::string& prefix)>;

// The driver every export job calls; Shot::exportData unless a test has put
// one of its own here. Jobs take a copy when they are made (on the GUI
// thread); replace it only while no export runs.
ExportDriver& exportDriver();

// The folder a job writes into, held from construction to destruction.
class FolderClaim {
public:
    explicit FolderClaim(const std::string& folder);
    ~FolderClaim();
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

private:
    std::string key_;
};

// Claims waiting at this moment for a folder another claim holds.
int exportsWaitingForFolder();

// Export jobs running on threads of their own, counted from the GUI thread's
// start of each (before its thread exists) to the end of its body. The
// program's shut-down waits for them before the shots and the registries their
// cameras are entered in go: an export cut off there would leave its files
// unwritten and free the shot it holds after those registries.
void exportJobStarted();
void exportJobEnded();
// Waits until no export job runs or the seconds have passed; the number of
// jobs still running.
int waitForExportJobs(double seconds);
