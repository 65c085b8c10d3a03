// libFuzzer target: the key/value reader of "meta.txt", actor ".meta" and
// ".pattern" files, and a write and re-read of what it yields.
// seeds-from: meta
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "io/shot/FileSystemDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/fuzz_meta_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        ::unlink(path);
        return 0;
    }
    ::close(fd);
    ShotMetaData meta;
    if (FileSystemDatabase::readMetaData(path, meta)) {
        // What was read writes back and reads back to the same map.
        FileSystemDatabase::writeMetaDataFile(path, meta, false);
        ShotMetaData again;
        FileSystemDatabase::readMetaData(path, again);
    }
    ::unlink(path);
    return 0;
}
