/*
 * Gives time-stamped items their identity and 12-byte header form, and turns packed bytes back
 * into objects. unpackBuffer reads the type id from the header, findBufferUnpacker fetches the
 * function registered for it, and that function gets the bytes from the header on. The registry is
 * shared by the whole process and guarded by its lock.
 */
#include "core/buffer/Buffer.h"
#include "core/buffer/BufferUnpackers.h"

#include "core/misc/StringUtils.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

#include <atomic>
#include <map>

namespace {

// Unsigned, so wrapping is well defined; the first serial handed out is 1, because fetch_add
// returns the old value 0.
std::atomic<uint32_t> serialCounter{0};

struct UnpackerRegistry {
    VellimMutex lock;
    std::map<int32_t, BufferUnpacker> map;
};

// Created on first use and never deleted, so registering and looking up also work during static
// initialisation and at exit.
UnpackerRegistry& unpackers() {
    static UnpackerRegistry* r = new UnpackerRegistry;
    return *r;
}

} // namespace

int32_t nextBufferSerialNumber() { return static_cast<int32_t>(serialCounter.fetch_add(1) + 1); }

Buffer::Buffer(int32_t id, int64_t ts) : typeId(id), timestamp(ts), serialNumber(nextBufferSerialNumber()) {}

Buffer::Buffer(const Buffer& other)
    : typeId(other.typeId), timestamp(other.timestamp), serialNumber(nextBufferSerialNumber()) {}

// The target becomes a new item: it takes a fresh serial number and an open end timestamp, not
// those of other.
Buffer& Buffer::operator=(const Buffer& other) {
    typeId = other.typeId;
    timestamp = other.timestamp;
    endTimestamp = std::numeric_limits<int64_t>::max();
    serialNumber = nextBufferSerialNumber();
    return *this;
}

Buffer::~Buffer() = default;

std::string Buffer::getTextDescription() const {
    char text[2000];
    std::snprintf(text, sizeof(text),
                  "This is a default text description for base Buffer class. Overload the 'getTextDescription' "
                  "for your buffer type in order to get more informative description!\n\nTimestamp = %s\n",
                  formatTimestamp(timestamp).c_str());
    return text;
}

uint32_t Buffer::getPackedSize() const { return HEADER_SIZE; }

// Bytes 0 to 3 hold the type id and 4 to 11 the timestamp. The pointer is passed by value, so
// callers skip HEADER_SIZE themselves.
void Buffer::packHeader(uint8_t* d) const {
    packed::putI32(d, typeId);
    packed::putI64(d, timestamp);
}

void Buffer::unpackHeader(const uint8_t* s) {
    typeId = packed::getI32(s);
    timestamp = packed::getI64(s);
}

uint32_t Buffer::pack(uint8_t* destination, uint32_t capacity) const {
    if (capacity < getPackedSize()) return 0;
    packHeader(destination);
    return HEADER_SIZE;
}

uint32_t Buffer::unpack(const uint8_t* source, uint32_t size) {
    if (size < getPackedSize()) return 0;
    unpackHeader(source);
    return HEADER_SIZE;
}

std::unique_ptr<Buffer> Buffer::copy() const { return std::make_unique<Buffer>(typeId, timestamp); }

void registerBufferUnpacker(int32_t typeId, BufferUnpacker unpacker) {
    UnpackerRegistry& r = unpackers();
    VellimMutexLocker lock(r.lock);
    r.map[typeId] = std::move(unpacker);
}

BufferUnpacker findBufferUnpacker(int32_t typeId) {
    // Runs once, before the lock is taken, because each registration takes that same lock. A core
    // id registered earlier by other code is replaced here.
    static const bool coreTypes = (registerCoreBufferTypes(), true);
    (void)coreTypes;
    UnpackerRegistry& r = unpackers();
    VellimMutexLocker lock(r.lock);
    auto it = r.map.find(typeId);
    // The function is copied out, so it runs after the lock is released.
    return it != r.map.end() ? it->second : BufferUnpacker();
}

std::unique_ptr<Buffer> unpackBuffer(const uint8_t* source, uint32_t size) {
    if (!source || size < Buffer::HEADER_SIZE) return nullptr;
    const uint8_t* p = source;
    const int32_t id = packed::getI32(p);
    BufferUnpacker fn = findBufferUnpacker(id);
    if (!fn) {
        logWarning("unknown buffer type %d", id);
        return nullptr;
    }
    return fn(source, size);
}
