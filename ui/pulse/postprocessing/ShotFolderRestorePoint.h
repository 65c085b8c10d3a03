#pragma once
// A job that rewrites several files of a shot folder (videos, calibration, an
// actor's skeleton and motion, exports) must leave the folder as it
// found it when any step fails: a skeleton replaced beside an export that was
// never written, or new videos beside the old motion, is a shot that no longer
// matches itself.
//
// Before its first write the job takes a restore point: every regular file of
// the folder gets a second name (a hard link: no bytes are copied; a copy where
// the file system has no links) in a staging folder of the shot file sets
// beside them, and a record of what the folder held, written and synced before
// the job goes on. Our writers replace a file by renaming a complete new one
// over it, so the old bytes live on under the second name. From take() on,
// the thread that took the point notes each file it writes into the folder in
// the point's journal before writing it. A restore puts back every file the
// job replaced or removed, and removes the files it added and the staging
// folders its failed saves left (whose records would otherwise complete those
// saves the next time the shot opens); what others wrote into the folder
// meanwhile (a file added, another copy's save) stays. A point that is kept
// drops its record first, then the second names.
//
// Should the process die mid-job or mid-restore, the record outlives it: the
// next open or save of the shot finds it without its writer and finishes the
// restore (recoverInterruptedSaves), so the folder is as it was before the job
// or, once the point was kept, as the job left it; never half of each.
//
// "meta.txt" is left out: the jobs change their keys of it through the key
// edit, and what others wrote there while the job ran stays.
//
// One thread uses a point, and only that thread's writes are the job's.
#include <string>

class ShotFolderRestorePoint {
public:
    explicit ShotFolderRestorePoint(std::string directory);
    // Restores when the point was taken and neither kept nor restored yet.
    ~ShotFolderRestorePoint();
    ShotFolderRestorePoint(const ShotFolderRestorePoint&) = delete;
    ShotFolderRestorePoint& operator=(const ShotFolderRestorePoint&) = delete;

    // Records the folder's files; false (with a warning naming the file) when
    // one of them cannot be kept.
    bool take();
    // Puts the folder back as it was at take(); false (with a warning per file)
    // when a file could not be put back, failure() then saying which and why.
    bool restore();
    // For the job's message: what stopped the last restore, and that the next
    // open of the shot finishes it; empty after a whole restore.
    const std::string& failure() const { return failure_; }
    // The job succeeded: what it wrote stays.
    void keep();

private:
    std::string directory_;
    std::string staging_;
    std::string failure_;
    bool open_ = false;
};
