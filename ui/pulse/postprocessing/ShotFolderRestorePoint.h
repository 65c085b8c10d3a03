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
// beside them. Our writers replace a file by renaming a complete new one over
// it, so the old bytes live on under the second name. A restore puts back every
// file the job replaced or removed, and removes the files it added and the
// staging folders its failed saves left (whose records would otherwise complete
// those saves the next time the shot opens). A point that is kept simply drops
// the second names.
//
// The staging folder is never committed: should the process die mid-job, the
// next open or save of the shot removes it (as any unfinished set), and the
// folder keeps what the job had written until then.
//
// "meta.txt" is left out: the jobs change their keys of it through the key
// edit, and what others wrote there while the job ran stays.
//
// One thread uses a point; other writers must leave the folder alone while the
// job runs (the job's folder claim, and the queue's one job per shot, see to it).
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>

class ActorFileSet;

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
    // when a file could not be put back.
    bool restore();
    // The job succeeded: what it wrote stays.
    void keep();

private:
    struct Kept {
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::string directory_;
    std::string staging_;
    std::unique_ptr<ActorFileSet> set_;
    std::map<std::string, Kept> files_; // by name, as found at take()
    std::set<std::string> others_;      // names of the other entries at take()
    bool open_ = false;
};
