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
#include <string>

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
class ShotMetaDataRegistry {
public:
    static ShotMetaDataRegistry& instance();

    ShotMetaData get(shotid_t id);
    void set(shotid_t id, const ShotMetaData& data);
    // The value of key; empty (and present false) when the entry lacks it. The
    // entry itself is created when missing, the key is not.
    std::string value(shotid_t id, const std::string& key, bool* present = nullptr);
    bool has(shotid_t id, const std::string& key);
    void setValue(shotid_t id, const std::string& key, const std::string& value);
    bool contains(shotid_t id);
    void erase(shotid_t id);
    // Runs fn on the entry with the lock held; fn must not call back into the registry.
    void with(shotid_t id, const std::function<void(ShotMetaData&)>& fn);
    // Reads a file into the entry (its other keys stay).
    bool readFile(shotid_t id, const std::string& path);
    // Writes a copy of the entry, taken under the lock, to the file.
    bool writeFile(shotid_t id, const std::string& path, bool skipEmptyName);
    // Empties the registry (shut-down and tests).
    void clear();

private:
    ShotMetaDataRegistry() = default;
    struct State;
    State& state();
};

// Writes the registry entry of the id to "meta.txt" in the directory held by the
// entry's "Filename", skipping an empty name; false without a "Filename".
bool writeMetaDataForShot(shotid_t id);
