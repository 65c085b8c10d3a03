/*
 * Wraps the dynamic loader and directory reading. Loads and lookups leave their outcome in a
 * per-thread error text, which lastLibraryError returns.
 */
#include "platform/SharedLibrary.h"

#include <dirent.h>
#include <dlfcn.h>

namespace platform {

namespace {
thread_local std::string libraryError;

void keepError() {
    const char* text = dlerror();
    // dlerror answers null when nothing failed, as for a symbol that exists with a null address;
    // the text is then empty.
    libraryError = text ? text : "";
}

EntryType entryType(unsigned char type) {
    switch (type) {
    // Some file systems do not report types, so the caller has to find out itself. A symbolic link
    // is not followed and comes out as Other.
    case DT_UNKNOWN:
        return EntryType::NotReported;
    case DT_REG:
        return EntryType::RegularFile;
    case DT_DIR:
        return EntryType::Directory;
    default:
        return EntryType::Other;
    }
}
} // namespace

LibraryHandle loadLibrary(const std::string& path) {
    // Drops any older pending error, so that keepError picks up only this call's.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle)
        keepError();
    else
        libraryError.clear();
    return handle;
}

void* findSymbol(LibraryHandle library, const char* name) {
    // Null arguments return early and leave the previous error text in place.
    if (!library || !name) return nullptr;
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol)
        keepError();
    else
        libraryError.clear();
    return symbol;
}

void releaseLibrary(LibraryHandle library) {
    if (library) dlclose(library);
}

std::string lastLibraryError() { return libraryError; }

bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({name, entryType(entry->d_type)});
    }
    closedir(dir);
    return true;
}

} // namespace platform
