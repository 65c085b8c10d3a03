#pragma once
// Shared libraries loaded at run time and directory listings with entry types:
// what the plug-in loader needs from the system. On this platform libraries
// are ELF shared objects (".so"); a failed load shows no dialog, so there is
// no error mode to switch.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A loaded library; null when loading failed.
using LibraryHandle = void*;

// Loads the library at the path with every symbol bound at once. Null when it
// cannot be loaded; lastLibraryError() then tells why.
LibraryHandle loadLibrary(const std::string& path);
// The exported symbol of that name; null when the library has none.
void* findSymbol(LibraryHandle library, const char* name);
// Releases one load of the library; null is ignored.
void releaseLibrary(LibraryHandle library);
// The system's text for the last failed load or lookup on this thread; empty
// when there was none.
std::string lastLibraryError();

enum class EntryType { NotReported, RegularFile, Directory, Other };

struct DirectoryEntry {
    std::string name;
    EntryType type = EntryType::NotReported;
};

// The entries of a directory in the order the system lists them, without "."
// and "..". False when it cannot be opened (entries is then empty).
bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

} // namespace platform
