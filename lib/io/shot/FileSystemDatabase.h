#pragma once
// The key/value text files of shot storage ("meta.txt", actor ".meta" files and
// the ".pattern" files of image-sequence cameras): one entry per line, the key,
// a TAB, the value.
#include <map>
#include <string>

// Ordered by unsigned byte comparison of the keys (std::string's order).
using ShotMetaData = std::map<std::string, std::string>;

class FileSystemDatabase {
public:
    // Reads the file's entries into the map (keys already there and not in the
    // file stay; a key found again replaces the earlier value). False, with a
    // warning and the map unchanged, when the file cannot be opened.
    static bool readMetaData(const std::string& path, ShotMetaData& data);
};
