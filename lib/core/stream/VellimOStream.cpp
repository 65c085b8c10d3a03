/*
 * Formats text printf-style into a SafeFileWriter's temporary file or into a growing vector, with
 * a ScopedCNumericLocale around each formatting call. In the file variant, errors in printf and
 * flush are recorded in the writer, so the later commit refuses to replace the target. In the
 * string variant, written marks the end of the text and the place where the next call continues.
 */
#include "core/stream/VellimOStream.h"

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/stream/CNumericLocale.h"
#include "core/stream/SafeFileWriter.h"

#include <cstdarg>
#include <algorithm>
#include <exception>

VellimOStream::~VellimOStream() = default;

// ---------------------------------------------------------------- file variant

VellimOFileStream::VellimOFileStream(const char* p) : file(std::make_unique<SafeFileWriter>()), path(p ? p : "") {
    if (!file->open(path)) {
        file.reset();
        raiseError("VellimOFileStream: cannot open '%s'", path.c_str());
    }
}

VellimOFileStream::~VellimOFileStream() {
    if (!isOpen()) return;
    if (std::uncaught_exceptions() > 0) {
        // The writer failed half-way: keep the previous file.
        file->abandon();
        return;
    }
    // A failure is only logged here, since an exception leaving a destructor would end the
    // program; call close to have it raised.
    if (!file->commit()) logWarning("VellimOFileStream close: error during file closign!");
    file.reset();
}

bool VellimOFileStream::isOpen() const { return file && file->isOpen(); }

void VellimOFileStream::close() {
    if (!isOpen()) return;
    const bool ok = file->commit();
    // Dropped before raising, so the destructor finds the stream closed and does not commit again.
    file.reset();
    if (!ok) raiseError("VellimOFileStream close: error during file closign!");
}

int VellimOFileStream::printf(const char* format, ...) {
    FILE* f = isOpen() ? file->file() : nullptr;
    VELLIM_CHECK(f != nullptr);
    va_list ap;
    va_start(ap, format);
    int n;
    {
        ScopedCNumericLocale c;
        n = std::vfprintf(f, format, ap);
    }
    va_end(ap);
    if (n < 0) {
        // Must come first, while errno still belongs to the failed write.
        file->markFailed();
        raiseError("VellimOFileStream printf: error occured (%d)", n);
    }
    return n;
}

void VellimOFileStream::flush() {
    // A failure is not raised here; it surfaces when close finds that commit refused.
    if (isOpen() && std::fflush(file->file()) != 0) file->markFailed();
}

// -------------------------------------------------------------- string variant

VellimOStringStream::VellimOStringStream(int64_t capacity)
    : data(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1, ' ') {
    data[0] = 0;
}

VellimOStringStream::~VellimOStringStream() { closed = true; }

int VellimOStringStream::printf(const char* format, ...) {
    if (closed) raiseError("VellimOStringStream printf: stream was already closed");
    // data holds the capacity plus one terminator byte that is not counted as room.
    auto capacity = [this] { return static_cast<int64_t>(data.size()) - 1; };
    int64_t room = capacity() - written;
    // Afterwards at least 2000 bytes are free, so the first attempt below has a limit of 1000. A
    // stream made with capacity 100 grows to 2000 on its first call.
    if (room < 2000) {
        const int64_t grown = std::max<int64_t>(capacity() * 2, written + 2000);
        data.resize(static_cast<size_t>(grown) + 1, 0);
        room = capacity() - written;
    }
    int64_t limit = std::min<int64_t>(room, 1000);
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf uses up ap, so a second pass needs its own copy, which must be ended on
    // every way out.
    va_copy(again, ap);
    int n;
    {
        ScopedCNumericLocale c;
        n = std::vsnprintf(data.data() + written, static_cast<size_t>(limit), format, ap);
    }
    va_end(ap);
    if (n < 0) {
        va_end(again);
        raiseError("VellimOStringStream printf: error occured (%d)", n);
    }
    // n is the full length wanted, even if the output was cut. For 1500 characters the first pass
    // stores 999, then the buffer grows by 1501 and the whole text is formatted again from the
    // same start.
    if (n >= limit - 1) {
        data.resize(data.size() + static_cast<size_t>(n) + 1, 0);
        limit = capacity() - written + 1; // the terminator byte may take the NUL
        {
            ScopedCNumericLocale c;
            n = std::vsnprintf(data.data() + written, static_cast<size_t>(limit), format, again);
        }
        if (n < 0) {
            va_end(again);
            raiseError("VellimOStringStream printf: error occured (%d)", n);
        }
    }
    va_end(again);
    // n leaves out the NUL, so the next call overwrites the terminator and the texts join up.
    written += n;
    return n;
}
