#pragma once
// An actor's files (skeleton, dofs, mesh, skin, metadata, motion) must never be
// seen half old and half new: a skeleton with 66 dofs beside a motion of 74 is
// an actor without motion. They are therefore saved as one set:
//
//   1. every file of the set is written into a staging folder
//      "<base>.tmp<pid>_<n>" beside the actor's files (each file itself through
//      a temporary file, synced);
//   2. the record "complete", written last and synced, lists the set: from
//      here on the save is as good as done;
//   3. the files are renamed into the shot directory, the directory is synced,
//      and the record and the staging folder go.
//
// A save stopped before step 2 leaves the previous files untouched; one stopped
// after it is rolled forward. `recoverInterruptedSaves` does both the next time
// the directory is opened or saved, and removes every other temporary file an
// interrupted write left ("<file>.tmp<pid>_<n>"), except those of a process that
// is still running (it may be writing them right now).
#include <functional>
#include <string>
#include <vector>

class ActorFileSet {
public:
    // Called with each file's final path just before it is renamed into place.
    using BeforeRename = std::function<void(const std::string& path)>;

    // directory: where the files end up; name: their common file name without
    // extension ("bob" for bob.skel, bob.motion ...).
    ActorFileSet(std::string directory, std::string name);
    // Removes an unfinished staging folder, or finishes the renames once the
    // record is written.
    ~ActorFileSet();
    ActorFileSet(const ActorFileSet&) = delete;
    ActorFileSet& operator=(const ActorFileSet&) = delete;

    // Creates the staging folder; false (with a warning) when it cannot.
    bool open();
    // The path to write the set's files under, without extension
    // ("<staging>/bob").
    std::string stagingBase() const;
    // Steps 2 and 3. False when the set is empty, the record cannot be written
    // (the previous files stay) or a rename fails (the record stays, so the next
    // open completes the set).
    bool commit(const BeforeRename& beforeRename);
    // Steps 2 and 3 for a caller that writes more files into the directory and
    // syncs it once at the end: the files are renamed into place, but the
    // directory is not synced and the staging folder keeps its record until
    // removeAfterSync. A crash before the caller's sync thus finds either the
    // renames on disk or the record that completes them. Same answers as commit.
    bool commitBeforeSync(const BeforeRename& beforeRename);
    // After the caller synced the directory: the record and the staging folder
    // go (without another sync: a folder left by a crash now is completed again,
    // which changes nothing). The destructor syncs and removes when this was
    // not called.
    void removeAfterSync();

private:
    bool record();
    bool moveFilesIntoPlace(const BeforeRename& beforeRename, bool syncAndRemove);
    void discard();

    std::string directory_;
    std::string name_;
    std::string staging_;
    bool recorded_ = false;
    bool finished_ = false;
    bool awaitingSync_ = false; // moved into place, the staging folder not removed yet
};

// Completes or removes what interrupted saves left in directory (see above).
// Messages name each file that was completed or removed.
void recoverInterruptedSaves(const std::string& directory);

// Syncs a directory's entries (after renames into it).
void syncDirectory(const std::string& directory);

// The names in a directory but "." and "..", in the order the system gives
// them; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& directory);
