#pragma once
// Little-endian fields of C3D records, appended to a byte string: the width of
// every field is in the function's name, the byte order is always Intel.
#include <cstdint>
#include <cstring>
#include <string>

namespace c3d {

inline void putU8(std::string& b, uint8_t v) { b.push_back(static_cast<char>(v)); }
inline void putI8(std::string& b, int8_t v) { b.push_back(static_cast<char>(v)); }
inline void putU16(std::string& b, uint16_t v) {
    const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    b.append(bytes, 2);
}
inline void putI16(std::string& b, int16_t v) { putU16(b, static_cast<uint16_t>(v)); }
// The four bytes go in with one append: point data are millions of these.
inline void putU32(std::string& b, uint32_t v) {
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    b.append(bytes, 4);
}
inline void putI32(std::string& b, int32_t v) { putU32(b, static_cast<uint32_t>(v)); }
// Stores v's four bytes at p, low byte first; for frames sized up front. On a
// little-endian host that is the float's own memory, copied in one store (the
// compiler keeps the four byte stores of the general form apart).
inline char* storeF32(char* p, float v) {
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 4);
#else
    uint32_t u;
    std::memcpy(&u, &v, 4);
    p[0] = static_cast<char>(u & 0xFF);
    p[1] = static_cast<char>((u >> 8) & 0xFF);
    p[2] = static_cast<char>((u >> 16) & 0xFF);
    p[3] = static_cast<char>(u >> 24);
#endif
    return p + 4;
}
inline void putF32(std::string& b, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    putU32(b, u);
}

} // namespace c3d
