#pragma once
// An actor's files (skeleton, dofs, mesh, skin, metadata, motion) must never be
// seen half old and half new: a skeleton with 66 dofs beside a motion of 74 is
// an actor without motion. They are therefore saved as one set:
//
//   1. every file of the set is written into a staging folder
//      "<base>.tmp<writer>_<n>" beside the actor's files (each file itself
//      through a temporary file, synced; the writer mark is the process's,
//      see platform/TemporaryFiles.h);
//   2. the record "complete", written last and synced, lists the set and,
//      with each file, the file it replaces: from here on the save is as good
//      as done;
//   3. the files are renamed into the shot directory, the directory is synced,
//      and the record and the staging folder go.
//
// A save stopped before step 2 leaves the previous files untouched; one stopped
// after it is rolled forward, unless a later save has replaced its files since
// (its writer looked alive then): several such sets are completed newest record
// first, each only over the files its record found. `recoverInterruptedSaves`
// does this the next time the directory is opened or saved, and removes every
// other temporary file an interrupted write left ("<file>.tmp<writer>_<n>"),
// except those of a process that is still running (it may be writing them
// right now). Whatever a writer that still runs owns is never touched.
//
// Before that it completes the restore points of interrupted jobs (see
// ShotFolderRestorePoint): a folder "restore point.tmp<writer>_<n>" whose record
// "restore" lists the folder's files as the job found them, kept under second
// names beside it. The record is written and synced before the job's first
// write; a job that succeeds removes the record first and then the folder. So
// a folder with its record and without its writer belongs to a job that did
// not finish, whether it was killed while working or while restoring: the
// folder is put back as the record found it. Every step of that looks at what
// is there first, so a completion stopped anywhere and run again converges.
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

// Completes or removes what interrupted saves and jobs left in directory (see
// above). Messages name each file that was completed or removed.
void recoverInterruptedSaves(const std::string& directory);

// The stem of a job's restore point folder.
constexpr const char* RESTORE_POINT_NAME = "restore point";

// Creates the staging folder "<directory>/<name>.tmp<writer>_<n>"; empty (with
// a warning) when it cannot. This process leaves it alone until released.
std::string createStagingFolder(const std::string& directory, const std::string& name);
void releaseStagingFolder(const std::string& path);

// Writes and syncs a restore point's record: files are the names of the
// folder's regular files, each already kept under its second name in staging;
// others the folder's other entries. False (with a warning) when it cannot.
bool writeRestorePointRecord(const std::string& directory, const std::string& staging,
                             const std::vector<std::string>& files, const std::vector<std::string>& others);
// meta.txt (and the key edit's temporary files beside it) is no part of a
// restore point: its keys change one by one through the key edit, and a rating
// given while a job ran must outlive the job's failure.
bool leftToTheKeyEdit(const std::string& name);
// Puts directory back as the record in staging found it and removes the
// restore point; false (with a warning per file) when something could not be
// put back, the record then staying for the next open.
bool restoreFromRecord(const std::string& directory, const std::string& staging);
// The job is kept: the record goes first, then the second names.
void dropRestorePoint(const std::string& directory, const std::string& staging);
// Called with a description before every change a restore makes (tests stop
// a restore at each of its steps through it); empty to remove.
void setRestorePointStepHook(std::function<void(const std::string& step)> hook);

// Syncs a directory's entries (after renames into it).
void syncDirectory(const std::string& directory);

// The names in a directory but "." and "..", in the order the system gives
// them; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& directory);
