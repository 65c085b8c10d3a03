#pragma once
// Base of every time-stamped data item, with its packed byte form and the
// factory that turns packed bytes back into objects.
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/misc/VellimTime.h"

enum BufferTypeId : int32_t {
    BUFFER_TYPE_CAMERA = 1,
    BUFFER_TYPE_POSE = 3,
    BUFFER_TYPE_IMAGE = 4,
    BUFFER_TYPE_MESH = 5,
    BUFFER_TYPE_MARKER = 6,
    BUFFER_TYPE_CONSTRAINTS = 7,
    BUFFER_TYPE_SKELETON = 8,
    BUFFER_TYPE_GAUSS_IMAGE = 9,
    BUFFER_TYPE_SIMILARITY = 10,
    BUFFER_TYPE_BACKGROUND_MODEL = 11,
    BUFFER_TYPE_EXTENDED_TRACKING = 12,
    BUFFER_TYPE_DOUBLE = 14,
    BUFFER_TYPE_TEXT = 15,
    BUFFER_TYPE_ARTAG = 21,
    BUFFER_TYPE_FORCE_PLATE = 22,
    BUFFER_TYPE_IMU = 24,
    BUFFER_TYPE_ANALOG = 25
};

class Buffer {
public:
    static constexpr uint32_t HEADER_SIZE = 12;

    Buffer(int32_t typeId, int64_t timestamp);
    Buffer(const Buffer& other);
    Buffer& operator=(const Buffer& other);
    virtual ~Buffer();

    virtual std::string getTextDescription() const;
    virtual uint32_t getPackedSize() const;
    // Writes the packed form; 0 (nothing written) when capacity is too small.
    virtual uint32_t pack(uint8_t* destination, uint32_t capacity) const;
    // Reads the packed form; 0 (nothing read) when size is below getPackedSize()
    // or the body announces more than the bytes hold.
    virtual uint32_t unpack(const uint8_t* source, uint32_t size);
    virtual std::unique_ptr<Buffer> copy() const;
    virtual int reserved() const { return 0; }

    int32_t getTypeId() const { return typeId; }
    int64_t getTimestamp() const { return timestamp; }
    void setTimestamp(int64_t t) { timestamp = t; }
    int64_t getEndTimestamp() const { return endTimestamp; }
    void setEndTimestamp(int64_t t) { endTimestamp = t; }
    int32_t getSerialNumber() const { return serialNumber; }

    int32_t typeId;
    int64_t timestamp;
    int64_t endTimestamp = std::numeric_limits<int64_t>::max();
    int32_t serialNumber;

protected:
    // Header helpers for subclasses: write/read the 12 header bytes.
    void packHeader(uint8_t* destination) const;
    void unpackHeader(const uint8_t* source);
};

// Next value of the process-wide serial counter.
int32_t nextBufferSerialNumber();

// Turns a packed buffer back into an object of the class its type id names;
// none for unknown ids (with a warning) or too short data. Errors raised by
// classes that cannot be unpacked pass to the caller.
std::unique_ptr<Buffer> unpackBuffer(const uint8_t* source, uint32_t size);

// Classes join the factory by registering how an id is unpacked. The function
// receives the whole packed buffer and answers the object or none.
// Classes of lib/core register in registerCoreBufferTypes() (BufferTypes.cpp),
// which unpackBuffer runs once before its first lookup: a class that lands adds
// its line there. Classes of higher libraries register from their own start-up.
using BufferUnpacker = std::function<std::unique_ptr<Buffer>(const uint8_t* source, uint32_t size)>;
void registerBufferUnpacker(int32_t typeId, BufferUnpacker unpacker);

void registerCoreBufferTypes();

// Helper for the common rule "make an empty object, unpack, none when 0".
template <class T> std::unique_ptr<Buffer> unpackInto(std::unique_ptr<T> obj, const uint8_t* s, uint32_t n) {
    if (obj->unpack(s, n) == 0) return nullptr;
    return obj;
}

// Little-endian field access without alignment. Readers check bounds first.
namespace packed {
inline void putU8(uint8_t*& p, uint8_t v) { *p++ = v; }
inline void putU16(uint8_t*& p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p += 2;
}
inline void putU32(uint8_t*& p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    p += 4;
}
inline void putU64(uint8_t*& p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
    p += 8;
}
inline void putI16(uint8_t*& p, int16_t v) { putU16(p, static_cast<uint16_t>(v)); }
inline void putI32(uint8_t*& p, int32_t v) { putU32(p, static_cast<uint32_t>(v)); }
inline void putI64(uint8_t*& p, int64_t v) { putU64(p, static_cast<uint64_t>(v)); }
inline void putF32(uint8_t*& p, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    putU32(p, u);
}
inline void putF64(uint8_t*& p, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    putU64(p, u);
}
inline void putBytes(uint8_t*& p, const void* src, size_t n) {
    if (n) std::memcpy(p, src, n);
    p += n;
}
inline uint8_t getU8(const uint8_t*& p) { return *p++; }
inline uint16_t getU16(const uint8_t*& p) {
    uint16_t v = uint16_t(p[0] | (p[1] << 8));
    p += 2;
    return v;
}
inline uint32_t getU32(const uint8_t*& p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
    p += 4;
    return v;
}
inline uint64_t getU64(const uint8_t*& p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    p += 8;
    return v;
}
inline int16_t getI16(const uint8_t*& p) { return static_cast<int16_t>(getU16(p)); }
inline int32_t getI32(const uint8_t*& p) { return static_cast<int32_t>(getU32(p)); }
inline int64_t getI64(const uint8_t*& p) { return static_cast<int64_t>(getU64(p)); }
inline float getF32(const uint8_t*& p) {
    uint32_t u = getU32(p);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}
inline double getF64(const uint8_t*& p) {
    uint64_t u = getU64(p);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}
inline void getBytes(const uint8_t*& p, void* dst, size_t n) {
    if (n) std::memcpy(dst, p, n);
    p += n;
}
// Runs of floats: one copy on little-endian hosts, byte by byte otherwise.
inline void putF32Array(uint8_t*& p, const float* v, size_t n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    putBytes(p, v, n * 4);
#else
    for (size_t i = 0; i < n; ++i) putF32(p, v[i]);
#endif
}
inline void getF32Array(const uint8_t*& p, float* v, size_t n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    getBytes(p, v, n * 4);
#else
    for (size_t i = 0; i < n; ++i) v[i] = getF32(p);
#endif
}
} // namespace packed
