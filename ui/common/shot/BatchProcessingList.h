#pragma once
// The process-wide queue of shots waiting for batch post-processing. The GUI
// thread and the directory scanner add to it; the post-processing side works it
// off. Every access to the list holds the queue's mutex; listChanged is emitted
// after the mutex is released.
#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

#include "core/misc/VellimMutex.h"

class BatchProcessingList : public QObject {
    Q_OBJECT
public:
    enum QuestType : int32_t {
        QUEST_REPLACE = 0,
        QUEST_RESCALE = 1,
        QUEST_RETRACK = 2,
        QUEST_RECUT = 3,
        QUEST_QUIT = 4,
        QUEST_LOAD_SKELETON = 5,
        QUEST_EXPORT = 6,
        QUEST_DOWNLOAD = 7,
        QUEST_REEXPORT = 8
    };
    enum Status : int32_t { STATUS_FAILED = 0, STATUS_PROCESSING = 1, STATUS_WAITING = 2, STATUS_FINISHED = 3 };

    struct Entry {
        int32_t questType = 0;
        int32_t id = 0;
        uint64_t shotId = 0;
        int32_t priority = 0;
        std::string directory;
        std::string name;
        std::string message;
        int32_t status = STATUS_WAITING;
    };

    static BatchProcessingList& instance();

    // Queues the directory for a quest, or puts an entry already queued for it
    // back to waiting at the given priority (an entry being processed stays as
    // it is). shotId 0: the id of the directory's path. Trailing separators of
    // the directory are dropped, so "a/b/" finds the entry of "a/b".
    void add(uint64_t shotId, const std::string& directory, int32_t questType, int32_t priority, bool notify);
    // Index of the first entry of that directory (trailing separators ignored)
    // and quest, or -1.
    int find(const std::string& directory, int32_t questType);
    // A copy of the entries, in queue order.
    std::vector<Entry> entries();
    // Empties the queue (tests; the post-processing side).
    void clear();

    // The post-processing side's operations. Each changes the list under the
    // mutex, re-sorts and saves it, and emits listChanged after the mutex is
    // released.
    //
    // Removes the entry with that id; false (nothing saved or emitted) when
    // no entry has it.
    bool remove(int32_t entryId);
    // Sets status (and message, when not null) of the first entry of the shot
    // that is neither Failed nor Finished. An entry that already has the
    // status is left alone and nothing is saved or emitted; without such an
    // entry the queue is still re-sorted, saved and signalled. True when an
    // entry was found.
    bool setShotStatus(uint64_t shotId, int32_t status, const char* message);
    // Puts the entries with these ids back to Waiting with an empty message
    // (an entry being processed stays as it is); the number changed.
    int resetToWaiting(const std::vector<int32_t>& entryIds);
    // The entry of that shot and quest being processed, else the first of
    // them in queue order; false when the queue holds none.
    bool findShot(uint64_t shotId, int32_t questType, Entry& entry);

    static const char* questName(int32_t questType);
    // The quest type of a saved name; -1 for a name no quest has.
    static int32_t questType(const std::string& name);
    static const char* statusName(int32_t status);
    // The saved text of a list of entries.
    static std::string savedText(const std::vector<Entry>& entries);

signals:
    void listChanged();

private:
    BatchProcessingList() = default;
    // Writes the queue to the settings store; the mutex is held.
    void save();
    int findLocked(const std::string& directory, int32_t questType) const;
    void sortLocked();

    VellimMutex mutex;
    std::vector<Entry> list;
    int32_t nextId = 0;
};
