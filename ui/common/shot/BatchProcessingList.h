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
        QUEST_DOWNLOAD = 7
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

    static const char* questName(int32_t questType);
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

    VellimMutex mutex;
    std::vector<Entry> list;
    int32_t nextId = 0;
};
