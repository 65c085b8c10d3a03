#pragma once
// Checks of the small text files of a shot directory ("meta.txt", an actor's
// ".meta", "annotations.txt"). Their readers skip what they cannot use; these
// checks say what was wrong, so that a damaged file is reported with its name
// instead of opening as if it were merely short.
#include <string>
#include <vector>

// A file the readers read whole must stay below this.
constexpr size_t MAX_SHOT_TEXT_FILE_BYTES = size_t(64) << 20;

// Whether the shot's file is a regular file to be read. A FIFO, socket,
// device or folder in its place is named in a warning and taken as absent:
// the open goes on without it.
bool readableShotFile(const std::string& path);

// Reads the file whole into bytes. False when it cannot be opened or holds more
// than maxBytes (tooLarge then set).
bool readWholeFile(const std::string& path, std::string& bytes, size_t maxBytes, bool& tooLarge);

// What is wrong with bytes as text written by this program: NUL bytes ("holds
// binary data"), byte sequences that are not UTF-8, a last line without its line
// feed (the file was cut short). Empty when none.
std::vector<std::string> textProblems(const std::string& bytes);

// What is wrong with a key/value file: the text problems, an empty file, lines
// without the TAB between key and value. Empty when the file is sound or missing.
std::string keyValueFileDamage(const std::string& path);

// What is wrong with a shot folder's meta.txt: what the key edit, through
// which the program changes the file, would refuse (a NUL byte, a camera list
// that is none), or that it cannot be read whole. A text as editors and sync
// tools save it (no final line feed, lines without a TAB, CR LF, a byte-order
// mark, an empty file) is sound. Empty when sound or missing.
std::string metaTxtDamage(const std::string& path);

// The problems joined into one sentence ("a; b; c").
std::string joinProblems(const std::vector<std::string>& problems);
