/*
 * Keeps a mutex-guarded list of shot jobs, sorted by status, priority and id, and mirrors it as
 * one line of text into the settings. Public operations take the mutex themselves and then call
 * the helpers for lookup, sorting and saving, which rely on it being held. Changes are sorted
 * before they are saved, so the stored text follows queue order. The change signal is emitted
 * outside the locked scope, so a directly connected slot can call back into the queue.
 */
#include "common/shot/BatchProcessingList.h"

#include <algorithm>

#include "common/shot/ShotPaths.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"

namespace {

// Strips every trailing slash or backslash, so "a/b//" becomes "a/b" and a lone "/" becomes empty.
std::string withoutTrailingSeparators(std::string directory) {
    while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    return directory;
}

// Statuses sort by number, so Failed comes first and Finished last. Within a status the lower
// priority number wins: waiting entries with priority 1, id 7 and priority 2, id 3 come out in
// that order. Equal priorities fall back to the id, which is insertion order.
bool entryOrder(const BatchProcessingList::Entry& a, const BatchProcessingList::Entry& b) {
    if (a.status != b.status) return a.status < b.status;
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.id < b.id;
}

// Indexed by QuestType, so the order must match the enum. These names also go into the saved text.
const char* const QUEST_NAMES[] = {"Replace", "Rescale", "Retrack", "Recut",   "Quit",
                                   "LoadSkel", "Export", "Download", "ReExport"};
constexpr int32_t QUEST_NAME_COUNT = int32_t(sizeof(QUEST_NAMES) / sizeof(QUEST_NAMES[0]));

} // namespace

BatchProcessingList& BatchProcessingList::instance() {
    // Allocated once and never deleted, so the queue stays usable while other static objects are
    // destroyed at exit.
    static BatchProcessingList* queue = new BatchProcessingList();
    return *queue;
}

const char* BatchProcessingList::questName(int32_t questType) {
    return questType >= 0 && questType < QUEST_NAME_COUNT ? QUEST_NAMES[questType] : "unknown";
}

// The match is exact and case-sensitive: "Recut" gives 3, while "recut" and the "unknown" of
// questName give -1.
int32_t BatchProcessingList::questType(const std::string& name) {
    for (int32_t i = 0; i < QUEST_NAME_COUNT; ++i)
        if (name == QUEST_NAMES[i]) return i;
    return -1;
}

const char* BatchProcessingList::statusName(int32_t status) {
    static const char* const names[] = {"Failed", "Processing", "Waiting", "Finished"};
    return status >= 0 && status < 4 ? names[status] : "unknown";
}

// The caller holds the mutex and passes a directory already stripped of trailing separators, since
// the comparison is plain string equality.
int BatchProcessingList::findLocked(const std::string& directory, int32_t questType) const {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].questType == questType && list[i].directory == directory) return static_cast<int>(i);
    return -1;
}

int BatchProcessingList::find(const std::string& directory, int32_t questType) {
    const std::string dir = withoutTrailingSeparators(directory);
    // The index describes the list at this moment; once the mutex is released, another thread may
    // sort or erase and shift it.
    VellimMutexLocker lock(mutex);
    return findLocked(dir, questType);
}

void BatchProcessingList::add(uint64_t shotId, const std::string& directory, int32_t questType, int32_t priority,
                              bool notify) {
    // Stored directories never end in a separator: look up the same form.
    const std::string dir = withoutTrailingSeparators(directory);
    bool known = false;
    {
        // Lookup and insertion under one hold of the mutex, so two threads adding
        // the same directory make one entry.
        VellimMutexLocker lock(mutex);
        const int index = findLocked(dir, questType);
        if (index >= 0) {
            known = true;
            Entry& e = list[static_cast<size_t>(index)];
            if (e.status == STATUS_PROCESSING) {
                logNote("Shot '%s' with quest type %d is already being processed! Please wait it to finish or cancel it "
                        "in order to reset!",
                        e.directory.c_str(), e.questType);
            } else {
                e.priority = priority;
                e.status = STATUS_WAITING;
            }
        } else {
            Entry e;
            e.questType = questType;
            e.priority = priority;
            e.status = STATUS_WAITING;
            e.directory = dir;
            e.shotId = shotId != 0 ? shotId : static_cast<uint64_t>(normalizeShotPath(directory));
            // The name is the last path component: "a/b" gives "b", and a path without separators
            // is used whole.
            const size_t sep = dir.find_last_of("/\\");
            e.name = sep == std::string::npos ? dir : dir.substr(sep + 1);
            e.id = nextId++;
            list.push_back(std::move(e));
            sortLocked();
            save();
        }
    }
    // An entry that was already queued is signalled even when notify is false; a new one needs
    // notify.
    if (known || notify) emit listChanged();
}

std::vector<BatchProcessingList::Entry> BatchProcessingList::entries() {
    VellimMutexLocker lock(mutex);
    return list;
}

void BatchProcessingList::clear() {
    {
        VellimMutexLocker lock(mutex);
        list.clear();
        save();
    }
    emit listChanged();
}

// A Recut waiting at priority 2 in "a/b" becomes "dir?a/b|prio?2|quest?Recut|status?Waiting".
// Entries are joined by "*", and an empty list gives an empty text. Ids, names and messages are
// not part of it.
std::string BatchProcessingList::savedText(const std::vector<Entry>& entries) {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) text += "*";
        const Entry& e = entries[i];
        text += formatString("dir?%s|prio?%d|quest?%s|status?%s", e.directory.c_str(), e.priority,
                             questName(e.questType), statusName(e.status));
    }
    return text;
}

void BatchProcessingList::save() { setSettingText("postProcessing/batchProcessingList", savedText(list)); }

void BatchProcessingList::sortLocked() { std::stable_sort(list.begin(), list.end(), entryOrder); }

bool BatchProcessingList::remove(int32_t entryId) {
    {
        VellimMutexLocker lock(mutex);
        const auto it = std::find_if(list.begin(), list.end(), [entryId](const Entry& e) { return e.id == entryId; });
        if (it == list.end()) return false;
        // Erasing leaves the remaining entries in order, so no sort is needed before saving.
        list.erase(it);
        save();
    }
    emit listChanged();
    return true;
}

bool BatchProcessingList::setShotStatus(uint64_t shotId, int32_t status, const char* message) {
    bool found = false;
    {
        VellimMutexLocker lock(mutex);
        // One shot may have entries for several quests; the first unfinished one in list order
        // takes the status.
        const auto it = std::find_if(list.begin(), list.end(), [shotId](const Entry& e) {
            return e.shotId == shotId && e.status != STATUS_FAILED && e.status != STATUS_FINISHED;
        });
        if (it != list.end()) {
            if (it->status == status) return true;
            if (message) it->message = message;
            it->status = status;
            found = true;
        }
        // Sorting moves entries, so the iterator must not be used for the changed entry after this
        // point.
        sortLocked();
        save();
    }
    emit listChanged();
    return found;
}

int BatchProcessingList::resetToWaiting(const std::vector<int32_t>& entryIds) {
    int changed = 0;
    {
        VellimMutexLocker lock(mutex);
        // Looping over the entries rather than the ids means repeated or unknown ids do no harm:
        // {4, 4, 9} with only entry 4 queued and not processing returns 1. An entry that is
        // already waiting counts too.
        for (Entry& e : list) {
            if (e.status == STATUS_PROCESSING) continue;
            if (std::find(entryIds.begin(), entryIds.end(), e.id) == entryIds.end()) continue;
            e.status = STATUS_WAITING;
            e.message.clear();
            ++changed;
        }
        if (changed == 0) return 0;
        sortLocked();
        save();
    }
    emit listChanged();
    return changed;
}

bool BatchProcessingList::findShot(uint64_t shotId, int32_t questType, Entry& entry) {
    VellimMutexLocker lock(mutex);
    const Entry* first = nullptr;
    for (const Entry& e : list) {
        if (e.shotId != shotId || e.questType != questType) continue;
        if (e.status == STATUS_PROCESSING) {
            entry = e;
            return true;
        }
        // The scan continues past the first match because a Failed entry sorts ahead of one being
        // processed. The pointer stays valid because the mutex is held until the entry is copied
        // out.
        if (!first) first = &e;
    }
    if (first) entry = *first;
    return first != nullptr;
}
