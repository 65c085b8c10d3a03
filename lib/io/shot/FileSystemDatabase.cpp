#include "io/shot/FileSystemDatabase.h"

#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isTrailing(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads one line (its line feed included when there is one) into line. False at
// the end of the file. A line longer than the limit is consumed and reported
// through tooLong with line left empty.
bool readLine(FILE* f, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    char chunk[4096];
    bool any = false;
    while (std::fgets(chunk, sizeof(chunk), f)) {
        any = true;
        const size_t n = std::strlen(chunk);
        if (!tooLong) {
            if (line.size() + n > FileSystemDatabase::MAX_LINE_BYTES) {
                tooLong = true;
                line.clear();
                line.shrink_to_fit();
            } else {
                line.append(chunk, n);
            }
        }
        if (n > 0 && chunk[n - 1] == '\n') break;
    }
    return any;
}

// Characters that would break the line format become blanks.
std::string sanitised(const std::string& text, bool tabToo) {
    std::string s = text;
    for (char& c : s)
        if (c == '\n' || c == '\r' || (tabToo && c == '\t')) c = ' ';
    return s;
}

} // namespace

std::string ShotMetaData::getName(const std::map<std::string, std::string>& data) {
    auto it = data.find("Name");
    return it == data.end() ? std::string() : it->second;
}

bool FileSystemDatabase::readMetaData(const std::string& path, std::map<std::string, std::string>& data) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        const int err = errno;
        logWarning("FileSystemDatabase: couldn't open file to read meta data '%s': %s", path.c_str(),
                   std::strerror(err));
        return false;
    }
    // Lines are read whole: a long value cut into pieces would turn its later
    // pieces into keys of their own.
    std::string line;
    bool tooLong = false;
    while (readLine(f, line, tooLong)) {
        if (tooLong) {
            logWarning("FileSystemDatabase: skipping a line of more than %zu bytes in '%s'", MAX_LINE_BYTES,
                       path.c_str());
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string key = line.substr(0, tab);
        if (key == "Servers" || key == "CameraCount") continue;
        size_t begin = tab + 1;
        size_t end = line.size();
        while (begin < end && isBlank(line[begin])) ++begin;
        while (end > begin && isTrailing(line[end - 1])) --end;
        data[key] = line.substr(begin, end - begin);
    }
    std::fclose(f);
    return true;
}

bool FileSystemDatabase::writeMetaDataFile(const std::string& path, const std::map<std::string, std::string>& data,
                                           bool skipEmptyName) {
    SafeFileWriter out;
    if (!out.open(path)) {
        logWarning("FileSystemDatabase: couldn't open directory to write meta data '%s'", path.c_str());
        return false;
    }
    logNote("writeMetaDataFile: %s", path.c_str());
    for (const auto& entry : data) {
        const std::string& key = entry.first;
        if (key == "Filename" || key == "Servers" || key == "CameraCount") continue;
        if (key == "Name" && entry.second.empty() && skipEmptyName) continue;
        const std::string k = sanitised(key, true);
        const std::string v = sanitised(entry.second, false);
        if (std::fwrite(k.data(), 1, k.size(), out.file()) != k.size() || std::fputc('\t', out.file()) == EOF ||
            std::fwrite(v.data(), 1, v.size(), out.file()) != v.size() || std::fputc('\n', out.file()) == EOF) {
            out.markFailed();
            break;
        }
    }
    if (!out.commit()) {
        logWarning("FileSystemDatabase: failed to write meta data '%s'; the previous file is kept", path.c_str());
        return false;
    }
    return true;
}

bool FileSystemDatabase::writeMetaData(const std::string& directory, const std::map<std::string, std::string>& data,
                                       bool skipEmptyName) {
    return writeMetaDataFile(directory + "/meta.txt", data, skipEmptyName);
}

bool FileSystemDatabase::deleteTree(const std::string& path) {
    if (path.empty()) return true;
    logVerbose("FileSystemDatabase: deleting dir '%s'", path.c_str());
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        logWarning("FileSystemDatabase: directory '%s' is unreadable", path.c_str());
    } else {
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            const std::string entry = path + "/" + e->d_name;
            struct stat st;
            // lstat: a link to a directory is an entry of its own, never the way
            // into another tree.
            if (::lstat(entry.c_str(), &st) != 0) continue;
            const bool ok = S_ISDIR(st.st_mode) ? deleteTree(entry) : ::unlink(entry.c_str()) == 0;
            if (!ok) {
                ::closedir(dir);
                return false;
            }
        }
        ::closedir(dir);
    }
    return ::rmdir(path.c_str()) == 0;
}

std::string FileSystemDatabase::escapeName(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                          u == '_' || u == '.';
        if (!keep) c = '_';
    }
    return s;
}

// ---------------------------------------------------------------- registry

struct ShotMetaDataRegistry::State {
    std::mutex mutex;
    std::map<shotid_t, ShotMetaData> entries;
};

ShotMetaDataRegistry& ShotMetaDataRegistry::instance() {
    static ShotMetaDataRegistry registry;
    return registry;
}

ShotMetaDataRegistry::State& ShotMetaDataRegistry::state() {
    static State s;
    return s;
}

ShotMetaData ShotMetaDataRegistry::get(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entries[id];
}

void ShotMetaDataRegistry::set(shotid_t id, const ShotMetaData& data) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries[id] = data;
}

std::string ShotMetaDataRegistry::value(shotid_t id, const std::string& key, bool* present) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ShotMetaData& e = s.entries[id];
    auto it = e.find(key);
    if (present) *present = it != e.end();
    return it == e.end() ? std::string() : it->second;
}

bool ShotMetaDataRegistry::has(shotid_t id, const std::string& key) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entries[id].count(key) != 0;
}

void ShotMetaDataRegistry::setValue(shotid_t id, const std::string& key, const std::string& value) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries[id][key] = value;
}

bool ShotMetaDataRegistry::contains(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.entries.count(id) != 0;
}

void ShotMetaDataRegistry::erase(shotid_t id) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.erase(id);
}

void ShotMetaDataRegistry::with(shotid_t id, const std::function<void(ShotMetaData&)>& fn) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fn(s.entries[id]);
}

bool ShotMetaDataRegistry::readFile(shotid_t id, const std::string& path) {
    // The file is read outside the lock; its keys are merged in under it.
    ShotMetaData read;
    if (!FileSystemDatabase::readMetaData(path, read)) return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ShotMetaData& e = s.entries[id];
    for (auto& kv : read) e[kv.first] = std::move(kv.second);
    return true;
}

bool ShotMetaDataRegistry::writeFile(shotid_t id, const std::string& path, bool skipEmptyName) {
    return FileSystemDatabase::writeMetaDataFile(path, get(id), skipEmptyName);
}

void ShotMetaDataRegistry::clear() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.clear();
}

bool writeMetaDataForShot(shotid_t id) {
    const ShotMetaData data = ShotMetaDataRegistry::instance().get(id);
    auto it = data.find("Filename");
    if (it == data.end() || it->second.empty()) {
        // Without a directory the file would land in the file-system root.
        logWarning("writeMetaDataForShot: shot %llu has no directory", static_cast<unsigned long long>(id));
        return false;
    }
    return FileSystemDatabase::writeMetaData(it->second, data, true);
}
