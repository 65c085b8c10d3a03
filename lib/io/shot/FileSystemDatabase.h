#pragma once
// The key/value text files of shot storage ("meta.txt", actor ".meta" files and
// the ".pattern" files of image-sequence cameras) and the process-wide registry
// of every known shot's metadata.
//
// File format: one entry per line, the key, one TAB, the value, a line feed.
// There is no escaping, so a key never holds a TAB or a line break and a value
// never holds a line break; the writer turns such characters into blanks rather
// than let one value start a new entry.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using shotid_t = uint64_t;

// Ordered by unsigned byte comparison of the keys (std::string's order), so
// capitalised keys precede lower-case ones.
struct ShotMetaData : std::map<std::string, std::string> {
    using std::map<std::string, std::string>::map;
    ShotMetaData() = default;
    ShotMetaData(const std::map<std::string, std::string>& m) : std::map<std::string, std::string>(m) {}

    // The value of "Name", empty when missing; the map is not changed.
    static std::string getName(const std::map<std::string, std::string>& data);
};

class FileSystemDatabase {
public:
    // A line longer than this is no entry of ours: it is skipped with a warning
    // instead of being held in memory whole.
    static constexpr size_t MAX_LINE_BYTES = size_t(1) << 24;

    // Reads the file's entries into the map (keys already there and not in the
    // file stay; a key found again replaces the earlier value; "Servers" and
    // "CameraCount" are dropped). False, with a warning and the map unchanged,
    // when the file cannot be opened.
    static bool readMetaData(const std::string& path, std::map<std::string, std::string>& data);
    // Writes every entry but "Filename", "Servers" and "CameraCount" (and an empty
    // "Name" when skipEmptyName is set) in map order, through a temporary file
    // beside the target: a failed write leaves the previous file and answers false.
    static bool writeMetaDataFile(const std::string& path, const std::map<std::string, std::string>& data,
                                  bool skipEmptyName);
    // writeMetaDataFile to directory + "/meta.txt".
    static bool writeMetaData(const std::string& directory, const std::map<std::string, std::string>& data,
                              bool skipEmptyName);

    // Whether the key edit can take a text as the whole file: it cannot when
    // the text holds a NUL byte (no line reader sees past it) or a "CameraUids"
    // value that is no list of hexadecimal ids. Everything else the readers
    // read is whole: a last line without a line feed, lines without a TAB
    // (kept as they are), CR LF line ends, a byte-order mark, an empty file.
    // Whether another program is still writing the file is a question of time,
    // not of its text (see updateMetaDataFile). Empty answer: whole; otherwise
    // what is wrong, for a message.
    static std::string metaTextDamage(const std::string& bytes);

    // Whether bytes just read from the file may be a part of it that another
    // program is still writing in place: the text is empty or ends without a
    // line feed, and a program holds the file open for writing. False where
    // the kernel cannot say.
    static bool stillBeingWritten(const std::string& path, const std::string& bytes);

    // The bytes of a file of at most limit bytes, as one read found them.
    enum class FileRead { Missing, Read, Unreadable, TooLarge };
    static FileRead readFileBytes(const std::string& path, size_t limit, std::string& bytes, int& error);

    // Writes the map like writeMetaDataFile, but only over what was read: when
    // expectMissing is set the file is created only where none exists; else it
    // replaces the file only while the file still holds exactly expectedBytes.
    // False with reason (nothing written) when the file changed meanwhile or
    // the write failed.
    static bool writeMetaDataFileOver(const std::string& path, const std::map<std::string, std::string>& data,
                                      bool skipEmptyName, bool expectMissing, const std::string& expectedBytes,
                                      std::string& reason);

    // An edit of some keys of a meta.txt: the file is read afresh, only the
    // lines of these keys change (a key it lacks is added in key order), every
    // other byte stays (a byte-order mark, the CR of a CR LF line, the missing
    // line feed of a last line), and the result replaces the file through a
    // temporary file beside it, only while the file is still as read (else it
    // is read again). A file that does not exist is created from createWith
    // plus the changes when createWith is given.
    //
    // Every copy of the program takes an advisory lock (flock) on the file's
    // folder for the read-edit-rename, and the threads of one copy take turns
    // at each folder, waiting at most LOCK_WAIT_MILLISECONDS for both; edits
    // of other folders go on meanwhile. Where the file system gives no such
    // lock (ENOLCK, or EBADF from a network file system) the edit is left to
    // the content check alone. A program that writes the file in place takes
    // no lock: no edit is put over the file while a program holds it open for
    // writing (asked once more under a read lease just before the rename);
    // where the kernel cannot say, a text that may be cut short (empty, or
    // without a final line feed) is taken once it has not changed for
    // SETTLE_MILLISECONDS. A file still being written after
    // CHANGING_WAIT_MILLISECONDS is left alone.
    //
    // The edited file keeps its mode, owner and group, and a symbolic link
    // is edited where it points. Where a new file renamed over it could not
    // keep what the file is (another name links to it, an owner this process
    // may not give, a folder that takes no new file), the edit is written
    // into the file itself after the same check. False with reason, the file
    // untouched, when the file cannot be read whole or written, or the lock
    // cannot be had.
    static bool updateMetaDataFile(const std::string& path, const std::map<std::string, std::string>& changes,
                                   const std::map<std::string, std::string>* createWith, std::string& reason);
    // The same edit, decided on what the file holds at the moment it is read
    // (null: there is no file, and createWith makes one): the keys to set and
    // the keys to remove. It may run more than once when the file changes
    // under it; a key that already holds its value keeps its line.
    struct MetaEdit {
        std::map<std::string, std::string> set;
        std::set<std::string> remove;
    };
    using MetaEditFunction = std::function<MetaEdit(const std::map<std::string, std::string>* current)>;
    static bool updateMetaDataFile(const std::string& path, const MetaEditFunction& edit,
                                   const std::map<std::string, std::string>* createWith, std::string& reason);
    // The largest meta.txt that is read or edited.
    static constexpr size_t MAX_META_FILE_BYTES = size_t(4) << 20;
    static constexpr int64_t LOCK_WAIT_MILLISECONDS = 1000;
    static constexpr int64_t SETTLE_MILLISECONDS = 50;
    static constexpr int64_t CHANGING_WAIT_MILLISECONDS = 2000;
    // Deletes a directory and everything below it. A symbolic link is removed
    // itself, never followed. The empty path answers true and touches nothing;
    // the first entry that cannot be removed stops the walk with false.
    static bool deleteTree(const std::string& path);
    // Every byte that is not an ASCII letter or digit, '-', '_' or '.' becomes
    // '_' (one for one: the length stays).
    static std::string escapeName(const std::string& name);
};

// The metadata of every shot the program knows, keyed by shot id. The GUI
// thread, exports and batch jobs use it at once, so every access holds the
// registry's lock and hands out copies; `with` runs a function on an entry under
// the lock for read-modify-write. Looking an id up creates an empty entry.
//
// The entry is this process's view of the shot's meta.txt, and the file has
// other writers: another copy of the program, a sync tool, a job on another
// thread. So the entry is never written over the file. Each entry knows which
// of its keys this process changed since it read them (setValue, set, with);
// writeFile puts just those into the file through the key edit, and every other
// line of the file stays as it is. Values the program derives for its own use
// (setMemoryValue) stay in memory.
class ShotMetaDataRegistry {
public:
    static ShotMetaDataRegistry& instance();

    ShotMetaData get(shotid_t id);
    // Replaces the entry; the keys whose values differ from the entry's count
    // as changed.
    void set(shotid_t id, const ShotMetaData& data);
    // Replaces the entry with what was read from the shot's file: nothing of it
    // counts as changed.
    void setFromFile(shotid_t id, const ShotMetaData& data);
    // The value of key; empty (and present false) when the entry lacks it. The
    // entry itself is created when missing, the key is not.
    std::string value(shotid_t id, const std::string& key, bool* present = nullptr);
    bool has(shotid_t id, const std::string& key);
    // Sets a value that belongs in the file: the key counts as changed when its
    // value does.
    void setValue(shotid_t id, const std::string& key, const std::string& value);
    // Sets a value the program derived (a frame count, a rate, a stand-in): it
    // never reaches the file.
    void setMemoryValue(shotid_t id, const std::string& key, const std::string& value);
    bool contains(shotid_t id);
    void erase(shotid_t id);
    // Runs fn on the entry with the lock held; fn must not call back into the
    // registry. Keys it sets to another value, adds or removes count as changed.
    void with(shotid_t id, const std::function<void(ShotMetaData&)>& fn);
    // Reads a file into the entry (its other keys stay); the keys read are the
    // file's and count as unchanged. With keepEntryValues a key the entry holds
    // already keeps its value (and its mark).
    bool readFile(shotid_t id, const std::string& path, bool keepEntryValues = false);
    // The keys of the entry changed since they were read, and not written yet.
    std::set<std::string> changedKeys(shotid_t id);
    // What writeFile would put into the file for those keys (the keys that
    // never reach a file left out): their values, and the keys the entry no
    // longer holds (an empty "Name" among them when skipEmptyName is set).
    FileSystemDatabase::MetaEdit pendingEdit(shotid_t id, bool skipEmptyName);
    // Puts this process's changes of the entry into the file through the key
    // edit (FileSystemDatabase::updateMetaDataFile): the changed keys (the
    // entry's values of the keys in `only` instead, when given: an action's own
    // keys), plus what more adds on the file as it is
    // read. Every other line stays byte for byte. A missing file is made from
    // the entry (its memory values left out), unless the entry is incomplete.
    // False with a warning naming the file, and the keys still marked, when the
    // file cannot be read whole or written.
    using MoreEdits = std::function<void(const std::map<std::string, std::string>* file,
                                         FileSystemDatabase::MetaEdit& edit)>;
    bool writeFile(shotid_t id, const std::string& path, bool skipEmptyName, const MoreEdits& more = nullptr,
                   const std::set<std::string>* only = nullptr);
    // An edit decided on the file alone (not on changed keys): the keys it sets
    // land in the entry too, unmarked, once the file holds them.
    bool editFile(shotid_t id, const std::string& path, const FileSystemDatabase::MetaEditFunction& edit);

    // An entry whose meta.txt could not be read whole holds only a part of the
    // shot's keys: writing it would put that part over the file. It is marked
    // with the reason, and whole-entry writes refuse it.
    void markIncomplete(shotid_t id, const std::string& reason);
    void clearIncomplete(shotid_t id);
    // Empty when the entry is not marked.
    std::string incompleteReason(shotid_t id);
    bool isIncomplete(shotid_t id) { return !incompleteReason(id).empty(); }
    // For a marked entry: reads the file again and, when it is whole now,
    // merges its keys into the entry (the file's values win) and clears the
    // mark. True when the entry is not marked (any more).
    bool refreshIncomplete(shotid_t id, const std::string& path);
    // Puts a key of the entry back to what its file holds (null: the file
    // lacks it), after this process's change of it could not be written: the
    // key no longer counts as changed.
    void revertKey(shotid_t id, const std::string& key, const std::string* fileValue);
    // Why the last write of the id's file (writeFile, editFile) failed: the
    // file's path, ": " and the reason; empty once a write succeeded.
    std::string writeFailure(shotid_t id);
    // Empties the registry (shut-down and tests).
    void clear();

private:
    ShotMetaDataRegistry() = default;
    struct State;
    State& state();
};

// Puts the changed keys of the id's entry into "meta.txt" in the directory held
// by the entry's "Filename" (writeFile), skipping an empty name; false without a
// "Filename".
bool writeMetaDataForShot(shotid_t id);
