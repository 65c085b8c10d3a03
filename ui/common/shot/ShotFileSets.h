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
// A save of the whole shot (Shot::write) goes the same way as one set (one
// class, `StagedFileSet`, serves both): every file of the save (calibration,
// images, every actor's files, annotations, device data) is staged under its
// final name in one folder "shot save.tmp<writer>_<n>"; its record lists them
// with the files the save removes (stale actors' files) and the keys of
// meta.txt it changes.
// Each file keeps its own format; only the record tells that they belong
// together. Once the record is on disk the save is done: whoever finds it
// without its writer renames what is left, makes the removals and puts the
// keys into meta.txt through the key edit (which changes those keys only, so
// what others wrote there meanwhile stays). A save stopped before its record
// leaves every file as it was. So the next open finds all of a save or none
// of it, and says which (`InterruptedSaves`).
//
// Before that it completes the restore points of interrupted jobs (see
// ShotFolderRestorePoint): a folder "restore point.tmp<writer>_<n>" whose record
// "restore" lists the folder's files as the job found them, kept under second
// names beside it. The record is written and synced before the job's first
// write; a job that succeeds removes the record first and then the folder. So
// a folder with its record and without its writer belongs to a job that did
// not finish, whether it was killed while working or while restoring: the
// folder is put back as the record found it, as far as the job changed it.
// Others may write into the folder while a job runs (another copy of the
// program, an editor, a sync tool): the job's own writes are therefore listed,
// each before it happens, in the point's journal "written" (see
// platform/WriteObserver.h), and a restore puts back or removes only what the
// journal names; a file the job removed comes back too. Every step of that
// looks at what is there first, so a completion stopped anywhere and run
// again converges. A record is checked against the folder before it is
// followed: each file it lists must still be kept under its second name (or
// be back in place), or the folder stays as it is; and only entries that came
// after the record can be the job's, so a record that lists no file the
// folder holds removes nothing.
//
// Names of the short form ".tmp<pid>_<n>" are anyone's to give (a user's
// "take.tmp77777_3"): they are taken for ours only where our writers give
// them (a file the program writes, a staging folder of a whole save or a job,
// an actor's staging folder holding that actor's files); names in full carry
// our mark. Another computer's names (a project folder on a share) are left
// to it, see platform/TemporaryFiles.h.
#include <map>
#include <set>
#include <string>
#include <vector>

// A set of files written into a staging folder and put into place together
// (see above): an actor's files, or a save of the whole shot. One thread
// fills it.
class StagedFileSet {
public:
    // A save of the whole shot into directory: its files are staged under
    // their final names in "shot save.tmp<writer>_<n>".
    explicit StagedFileSet(std::string directory);
    // An actor's files in directory, all named actor plus an extension ("bob"
    // for bob.skel, bob.motion ...), staged in "<actor>.tmp<writer>_<n>".
    StagedFileSet(std::string directory, std::string actor);
    // Removes an unfinished staging folder; once recorded, finishes the set.
    ~StagedFileSet();
    StagedFileSet(const StagedFileSet&) = delete;
    StagedFileSet& operator=(const StagedFileSet&) = delete;

    // Creates the staging folder; false (with a warning) when it cannot.
    bool open();
    // Where the set's files are written, each under its final name.
    const std::string& staging() const { return staging_; }
    const std::string& directory() const { return directory_; }
    // An actor's set: the path to write its files under, without extension
    // ("<staging>/bob").
    std::string stagingBase() const;
    // A save of the whole shot only (an actor's record has no place for
    // them): a file of the directory the save removes once the set is whole,
    // and meta.txt's part: keys the save sets, keys it removes, and keys it
    // sets only where the file has none.
    void removeOnCommit(const std::string& name);
    void editMetaOnCommit(const std::map<std::string, std::string>& set, const std::set<std::string>& remove,
                          const std::map<std::string, std::string>& defaults);
    // Steps 2 and 3: writes the record, renames the files into place and
    // makes the removals; the directory is not synced and the record stays
    // until removeAfterSync (the caller writes more, meta.txt say, and syncs
    // once), so that a crash before the caller's sync finds either the
    // renames on disk or the record that completes them. True also for a
    // save of the whole shot with nothing to write; false for an actor's set
    // without files, when the staged files cannot be synced or the record
    // cannot be written (nothing of the set is applied), or when a rename
    // fails (the record stays: the next open completes the set; see
    // recorded). Every refusal of the system is noted for the thread's
    // refusal watch (platform/WriteRefusal.h).
    bool commitBeforeSync();
    // After the caller synced the directory: the record and the staging folder
    // go (without another sync: a folder left by a crash now is completed again,
    // which changes nothing). The destructor syncs and removes when this was
    // not called.
    void removeAfterSync();
    // commitBeforeSync, the directory's sync and removeAfterSync; same answers.
    bool commit();
    // Whether the record is on disk: from then on the set is done, and a
    // set whose renames failed is completed at the next open.
    bool recorded() const { return recorded_; }
    // The path a user knows for a path of the set: a staged file's final
    // path, the directory for the staging folder and its record, any other
    // path as it is.
    std::string finalPath(const std::string& path) const;

private:
    void discard();

    std::string directory_;
    bool wholeShot_;
    std::string actor_; // an actor's set: the files' common name (may be empty)
    std::string staging_;
    std::vector<std::string> removals_;
    std::map<std::string, std::string> metaSet_, metaDefaults_;
    std::set<std::string> metaRemove_;
    bool recorded_ = false;
    bool finished_ = false;
    bool awaitingSync_ = false; // moved into place, the staging folder not removed yet
};

// What the next open made of interrupted saves (sets of the whole shot or of
// one actor, whose writer is gone).
struct InterruptedSaves {
    int completed = 0; // saves completed from their record
    int undone = 0;    // saves stopped before their record, or replaced since by a later save
    bool metaTxtEdited = false;
    // The files the restore of an interrupted job removed or put back, by name.
    std::vector<std::string> jobFilesRemoved, jobFilesPutBack;
    std::string jobRestoreFailure; // a restore that changed files but could not finish: what stopped it
};

// Completes or removes what interrupted saves and jobs left in directory (see
// above). Messages name each file that was completed or removed.
InterruptedSaves recoverInterruptedSaves(const std::string& directory);

// The stem of a job's restore point folder.
constexpr const char* RESTORE_POINT_NAME = "restore point";
// Whether a staging folder holds the record of a set or of a job's restore
// point: the next open of its shot completes or undoes what it left, and
// nothing else may remove it.
bool holdsSetOrRestoreRecord(const std::string& staging);

// Creates the staging folder "<directory>/<name>.tmp<writer>_<n>"; empty (with
// a warning) when it cannot. This process leaves it alone until released.
std::string createStagingFolder(const std::string& directory, const std::string& name);
void releaseStagingFolder(const std::string& path);

// Writes and syncs a restore point's record: files are the names of the
// folder's regular files, each already kept under its second name in staging;
// others the folder's other entries. The point's journal is created empty
// before it. False (with a warning) when it cannot.
bool writeRestorePointRecord(const std::string& directory, const std::string& staging,
                             const std::vector<std::string>& files, const std::vector<std::string>& others);
// From here until stopJournal the calling thread's writes into directory are
// listed in the point's journal, each on disk before its write begins. A line
// that cannot be written removes the journal: a restore without one puts back
// every file of the record, as the job cannot tell its files from others'.
void startJournal(const std::string& directory, const std::string& staging);
void stopJournal();
// meta.txt (and the key edit's temporary files beside it) is no part of a
// restore point: its keys change one by one through the key edit, and a rating
// given while a job ran must outlive the job's failure.
bool leftToTheKeyEdit(const std::string& name);
// What a restore changed, by name, and the first thing it could not do.
struct RestoreOutcome {
    std::vector<std::string> removed, putBack;
    std::string failure; // the path and the reason
};
// Puts directory back as the record in staging found it and removes the
// restore point; false (with a warning per file) when something could not be
// put back, the record then staying for the next open. The record is checked
// against the folder first: one that cannot be read or lists files other
// than those it kept changes nothing (and stays), one that lists no file the
// folder holds removes nothing.
bool restoreFromRecord(const std::string& directory, const std::string& staging, RestoreOutcome* outcome = nullptr);
// The job is kept: the record goes first, then the second names.
void dropRestorePoint(const std::string& directory, const std::string& staging);

// Syncs a directory's entries (after renames into it); false (the system's
// refusal noted, see platform/WriteRefusal.h) when it cannot.
bool syncDirectory(const std::string& directory);

// The names in a directory but "." and "..", in the order the system gives
// them; empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string& directory);
