/*
 * Reads text by scanf formats or by lines, from a FILE or from a private copy of a string. Both
 * scanf variants gather the caller's pointers into a fixed array through collectTargets, pass
 * every slot to the C library under a ScopedCNumericLocale, and compare the number of assignments
 * with count. A match leaves the stream behind the consumed text, while a mismatch sends it back
 * to the start. The string variant has no FILE to keep its place, so it tracks position itself.
 */
#include "core/stream/VellimIStream.h"

#include "core/misc/VellimException.h"
#include "core/stream/CNumericLocale.h"
#include "platform/PlatformFiles.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr int MAX_TARGETS = 15;
constexpr int STRING_SCAN_WINDOW = 500;
constexpr size_t MAX_FORMAT = 509; // plus "%n" and the terminator: 512 bytes

// Collects the caller's target pointers so that they can be passed on (with one
// more behind them for the string variant).
void collectTargets(int count, va_list ap, void* targets[MAX_TARGETS + 1]) {
    // va_arg reads exactly this many pointers, so count must not exceed the number of targets the
    // caller really passed.
    const int n = count < 0 ? 0 : (count > MAX_TARGETS ? MAX_TARGETS : count);
    for (int i = 0; i < MAX_TARGETS + 1; ++i) targets[i] = nullptr;
    for (int i = 0; i < n; ++i) targets[i] = va_arg(ap, void*);
}

} // namespace

VellimIStream::~VellimIStream() = default;
void VellimIStream::close() {}

// ---------------------------------------------------------------- file variant

VellimIFileStream::VellimIFileStream(const std::string& p) : VellimIStream(FILE_STREAM), path(p) {
    // Only a regular file: a FIFO in the file's place would hold the reader
    // until some program writes to it.
    int error = 0;
    file = platform::openRegularStream(path, error);
    if (!file && error < 0)
        throw VellimException(VELLIM_ERROR_CODE, "VellimInput: cannot open file " + path + ": " +
                                                     platform::fileErrorText(error));
    if (!file) throw VellimException(VELLIM_ERROR_CODE, "VellimInput: cannot open file " + path);
}

VellimIFileStream::VellimIFileStream(const char* p) : VellimIFileStream(std::string(p ? p : "")) {}

// close sets file to null, so an explicit close beforehand leaves nothing to do here.
VellimIFileStream::~VellimIFileStream() { close(); }

void VellimIFileStream::close() {
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

bool VellimIFileStream::scanf(int count, const char* format, ...) {
    if (!file) return false;
    void* t[MAX_TARGETS + 1];
    va_list ap;
    va_start(ap, format);
    collectTargets(count, ap, t);
    va_end(ap);
    // Clears flags left by earlier reads, so that the ferror test below speaks only for this call.
    std::clearerr(file);
    int assigned;
    {
        ScopedCNumericLocale c;
        // All fifteen slots are passed whatever count is; scanf ignores arguments beyond those its
        // format uses.
        assigned = std::fscanf(file, format, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10],
                               t[11], t[12], t[13], t[14]);
    }
    if (assigned == count) return true;
    // fseek keeps the error indicator, so a read error is still visible after it.
    std::fseek(file, 0, SEEK_SET);
    if (std::ferror(file)) raiseError("VellimIFileStream scanf: error occured while reading from file %s!", path.c_str());
    return false;
}

char* VellimIFileStream::gets(char* buffer, int size) {
    if (!buffer || size <= 0) return nullptr;
    if (!file) {
        buffer[0] = 0;
        return nullptr;
    }
    char* r = std::fgets(buffer, size, file);
    if (!r) {
        if (std::ferror(file)) raiseError("VellimIFileStream gets: error occured while reading from file %s!", path.c_str());
        buffer[0] = 0;
        return nullptr;
    }
    return r;
}

// True only once a read has run into the end: after the last line was read with its newline, this
// still answers false until the next gets returns null.
bool VellimIFileStream::eof() { return !file || std::feof(file) != 0; }

void VellimIFileStream::seek(int64_t offset) {
    if (!file || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        raiseError("VellimIFileStream seek: error occured on file %s!", path.c_str());
}

void VellimIFileStream::rewind() {
    if (file) std::rewind(file);
}

int64_t VellimIFileStream::tell() { return file ? static_cast<int64_t>(ftello(file)) : 0; }

// -------------------------------------------------------------- string variant

VellimIStringStream::VellimIStringStream(const char* text, int64_t len) : VellimIStream(STRING_STREAM) {
    // A null text becomes an empty stream, whatever length was passed with it.
    if (!text) len = 0;
    else if (len < 0) len = static_cast<int64_t>(std::strlen(text));
    length = len;
    data.reset(new char[static_cast<size_t>(length) + 1]);
    if (length > 0) std::memcpy(data.get(), text, static_cast<size_t>(length));
    data[static_cast<size_t>(length)] = 0;
}

// Passing the size keeps embedded NULs in the copy, but gets, scanf and eof still treat the first
// one they meet as the end.
VellimIStringStream::VellimIStringStream(const std::string& text)
    : VellimIStringStream(text.data(), static_cast<int64_t>(text.size())) {}

VellimIStringStream::~VellimIStringStream() = default;

bool VellimIStringStream::scanf(int count, const char* format, ...) {
    const size_t flen = format ? std::strlen(format) : 0;
    if (!format || flen > MAX_FORMAT) raiseError("VellimIStringStream scanf: format longer than %d characters", int(MAX_FORMAT));
    char fmt[MAX_FORMAT + 3];
    std::memcpy(fmt, format, flen);
    // The three bytes are the two characters and the terminator. The appended %n reports how far
    // sscanf got, which position needs in order to advance.
    std::memcpy(fmt + flen, "%n", 3);

    void* t[MAX_TARGETS + 1];
    va_list ap;
    va_start(ap, format);
    collectTargets(count, ap, t);
    va_end(ap);
    int consumed = 0;
    const int slot = count < 0 ? 0 : (count > MAX_TARGETS ? MAX_TARGETS : count);
    // The extra pointer goes right behind the caller's own, where %n looks for it: with count 2
    // the targets are t[0] and t[1], and t[2] receives the length.
    t[slot] = &consumed;

    // One call sees at most the next 500 characters.
    char saved = 0;
    // A temporary NUL at cut ends the scan there and is put back before either return. With
    // position 200 and length 1000, cut is 700; with length 700 the text's own terminator already
    // stands there and nothing is changed.
    const int64_t cut = position + STRING_SCAN_WINDOW;
    const bool windowed = cut < length;
    if (windowed) {
        saved = data[cut];
        data[cut] = 0;
    }
    int assigned;
    {
        ScopedCNumericLocale c;
        assigned = std::sscanf(data.get() + position, fmt, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                               t[10], t[11], t[12], t[13], t[14], t[15]);
    }
    if (windowed) data[cut] = saved;
    if (assigned == count) {
        // consumed keeps its 0 when sscanf stops before reaching %n, and position then stays where
        // it was.
        if (consumed > 0) position += consumed;
        if (position > length) position = length;
        return true;
    }
    position = 0;
    return false;
}

char* VellimIStringStream::gets(char* buffer, int size) {
    if (!buffer || size <= 0) return nullptr;
    int copied = 0;
    // One byte is held back for the terminator. From "ab\ncd" with size 10 the calls give "ab\n",
    // then "cd", then null.
    while (copied < size - 1 && position < length) {
        const char c = data[position];
        if (c == 0) break;
        buffer[copied++] = c;
        ++position;
        if (c == '\n') break;
    }
    buffer[copied] = 0;
    return copied > 0 ? buffer : nullptr;
}

bool VellimIStringStream::eof() { return position >= length || data[position] == 0; }

void VellimIStringStream::seek(int64_t offset) {
    // The offset must name an existing byte, so length itself is refused, and an empty text
    // accepts no seek at all; rewind works there.
    if (offset < 0 || offset >= length)
        raiseError("VellimIStringStream seek: out of range on file (%d > %d)!", int(offset), int(length));
    position = offset;
}

void VellimIStringStream::rewind() { position = 0; }

int64_t VellimIStringStream::tell() { return position; }
