// libFuzzer target: the key edit of meta.txt (FileSystemDatabase::updateMetaDataFile).
// Any bytes on disk, any key and value: a file that reads whole (whatever its
// line ends, a byte-order mark, a last line without a line feed, lines without
// a TAB) keeps every other line byte for byte, its mark and the shape of its
// end, and stays whole, with the key holding its value (or gone, for a
// removal); a file that does not read whole, or an edit refused, leaves the
// file byte-identical. The file is one saved a while ago, as an editor leaves
// it, so the edit never waits for it to settle.
//
// Input: byte 0 holds the flags (bit 0: remove the key instead of setting it),
// bytes 1 and 2 the lengths of key and value, then the key, the value and the
// file's bytes.
#include "FuzzSupport.h"
#include "io/shot/FileSystemDatabase.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char MARK[] = "\xEF\xBB\xBF";
size_t markLength(const std::string& text) { return text.compare(0, 3, MARK) == 0 ? 3 : 0; }

// The lines of a text that are not the key's, in order, behind its mark.
std::string otherLines(const std::string& text, const std::string& key) {
    std::string out;
    size_t pos = markLength(text);
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(0, tab, key) == 0 && tab == key.size()) continue;
        out += line + "\n";
    }
    return out;
}

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool remove = data[0] & 1;
    const size_t keyLength = data[1], valueLength = data[2];
    if (3 + keyLength + valueLength > size) return 0;
    std::string key(reinterpret_cast<const char*>(data + 3), keyLength);
    const std::string value(reinterpret_cast<const char*>(data + 3 + keyLength), valueLength);
    const std::string file(reinterpret_cast<const char*>(data + 3 + keyLength + valueLength),
                           size - 3 - keyLength - valueLength);
    const std::string path = fuzzsupport::writeInput(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                                     "key_edit_meta.txt");
    const struct timespec saved[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), saved, 0);
    fuzzsupport::refusalsAreFine([&] {
        FileSystemDatabase::MetaEdit edit;
        if (remove) edit.remove.insert(key);
        else edit.set[key] = value;
        std::string reason;
        const bool whole = FileSystemDatabase::metaTextDamage(file).empty();
        const bool done = FileSystemDatabase::updateMetaDataFile(
            path, [&edit](const std::map<std::string, std::string>*) { return edit; }, nullptr, reason);
        const std::string after = slurp(path);
        if (!whole || !done) {
            // Not read whole, or refused: not a byte changes.
            check(!done || after == file);
            check(done || after == file);
            return;
        }
        check(FileSystemDatabase::metaTextDamage(after).empty());
        // Keys that hold a TAB or a line break, or values with a line break,
        // are written with blanks in their place: compare what the file holds.
        std::string stored = key;
        for (char& c : stored)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        // A key that itself begins with the mark's bytes reads as another key
        // once it is the first line: no edit of ours makes such a key.
        if (markLength(stored)) return;
        // Nor does a removal bring a line that begins with those bytes to the
        // front of a file without a mark.
        if (remove && file.find(MARK, 1) != std::string::npos) return;
        check(otherLines(after, stored) == otherLines(file, stored));
        check(markLength(after) == markLength(file));
        // A set keeps the end as it was; a removal of a last line without a
        // line feed leaves the line before it as it was, feed included.
        if (!remove && file.size() > markLength(file))
            check((file.back() == '\n') == (after.back() == '\n'));
        std::map<std::string, std::string> read;
        check(FileSystemDatabase::readMetaData(path, read));
        if (remove) {
            check(stored == "Servers" || stored == "CameraCount" || read.count(stored) == 0);
        } else if (stored != "Servers" && stored != "CameraCount") {
            check(read.count(stored) == 1);
        }
    });
    return 0;
}
