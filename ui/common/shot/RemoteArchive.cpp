/*
 * Keeps the process-wide list of archives behind its own lock; null archives are ignored, and
 * readers get a copy they can walk without holding that lock.
 */
#include "common/shot/RemoteArchive.h"

namespace {

struct ArchiveList {
    VellimMutex lock;
    std::vector<std::shared_ptr<RemoteArchive>> archives;
};

ArchiveList& archiveList() {
    static ArchiveList* list = new ArchiveList();
    return *list;
}

} // namespace

std::vector<std::shared_ptr<RemoteArchive>> remoteArchives() {
    ArchiveList& l = archiveList();
    VellimMutexLocker hold(l.lock);
    return l.archives;
}

void addRemoteArchive(std::shared_ptr<RemoteArchive> archive) {
    if (!archive) return;
    ArchiveList& l = archiveList();
    VellimMutexLocker hold(l.lock);
    l.archives.push_back(std::move(archive));
}

void clearRemoteArchives() {
    ArchiveList& l = archiveList();
    // Declared outside the locked block, so archives whose last reference was the list are
    // destroyed after the lock is free.
    std::vector<std::shared_ptr<RemoteArchive>> gone;
    {
        VellimMutexLocker hold(l.lock);
        gone.swap(l.archives);
    }
}
