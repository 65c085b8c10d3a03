#pragma once
// The FBX file format at the level of node records, read and written.
//
// An FBX file is a tree of named records, each with a list of typed values and
// a list of child records. Two encodings exist:
//
// Binary: the 23-byte magic "Kaydara FBX Binary  \0\x1a\0", a little-endian
// uint32 version, then records. A record header is (end offset, value count,
// value-list byte length, name length: u8) with 32-bit fields below version
// 7500 and 64-bit fields from 7500; the name follows, then the values, then,
// when the end offset lies beyond the values, the child records closed by an
// all-zero header (13 or 25 bytes). A value is a type code and its data:
// 'Y' int16, 'C' bool byte, 'I' int32, 'F' float, 'D' double, 'L' int64,
// 'S' string and 'R' raw bytes (uint32 length + bytes), and the arrays 'f' 'd'
// 'l' 'i' 'b' (uint32 element count, uint32 encoding 0 raw / 1 zlib, uint32
// byte length + data). The top-level list ends with a zero header and a footer.
//
// ASCII: lines "Name: value, value {" ... "}", strings in double quotes
// (a quote inside is written &quot;), arrays as "*N { a: v,v,v }", comments
// after ';'. Object names appear as "Class::Name" where the binary form stores
// "Name\0\x01Class"; the reader turns both into the binary form, the ASCII
// writer back into "Class::Name".
//
// Files before version 7000 are refused: their object model differs. Every
// count and length is checked against the bytes that remain before anything is
// allocated, nesting is bounded, and errors say at which byte or line they
// occurred.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fbx {

// Limits of what the reader accepts.
constexpr int MAX_RECORD_DEPTH = 64;
// No array may claim more elements than this (2^28, 2 GiB of doubles).
constexpr uint64_t MAX_ARRAY_ELEMENTS = uint64_t(1) << 28;
// zlib cannot expand data by more than about 1032:1; a larger claim is a lie.
constexpr uint64_t MAX_ZLIB_RATIO = 1032;
constexpr uint32_t MIN_VERSION = 7000;
constexpr uint32_t MAX_VERSION = 7999;
// From this version the binary record headers have 64-bit fields.
constexpr uint32_t WIDE_HEADER_VERSION = 7500;

struct Value {
    // One of Y C I F D L S R f d l i b (the binary type codes).
    char type = 'L';
    int64_t i = 0;
    double d = 0.0;
    // 'S' and 'R'.
    std::string s;
    // 'f' and 'd'.
    std::vector<double> reals;
    // 'l', 'i' and 'b'.
    std::vector<int64_t> ints;

    bool isArray() const { return type >= 'a' && type <= 'z'; }
    bool isString() const { return type == 'S' || type == 'R'; }
    bool isNumber() const { return !isArray() && !isString(); }
    bool isReal() const { return type == 'F' || type == 'D'; }
    // A real is an integer of the file only when it is finite and inside the
    // int64 range; converting any other real is undefined, so toInt() and
    // intAt() give 0 for it and readers that need the number refuse the record
    // (holdsInt, holdsIntAt, holdsIntegers).
    static bool realFitsInt(double v) { return v >= -9223372036854775808.0 && v < 9223372036854775808.0; }
    bool holdsInt() const { return !isReal() || realFitsInt(d); }
    bool holdsIntAt(size_t k) const { return (type != 'f' && type != 'd') || realFitsInt(reals[k]); }
    int64_t toInt() const { return isReal() ? (realFitsInt(d) ? static_cast<int64_t>(d) : 0) : i; }
    double toDouble() const { return isReal() ? d : static_cast<double>(i); }
    // Element count of an array, 0 for a scalar.
    size_t arraySize() const { return (type == 'f' || type == 'd') ? reals.size() : ints.size(); }
    double realAt(size_t k) const {
        return (type == 'f' || type == 'd') ? reals[k] : static_cast<double>(ints[k]);
    }
    int64_t intAt(size_t k) const {
        if (type != 'f' && type != 'd') return ints[k];
        return realFitsInt(reals[k]) ? static_cast<int64_t>(reals[k]) : 0;
    }

    static Value makeInt(int64_t v, char code = 'L');
    static Value makeDouble(double v, char code = 'D');
    static Value makeBool(bool v);
    static Value makeString(std::string v, char code = 'S');
    static Value makeReals(std::vector<double> v, char code = 'd');
    static Value makeInts(std::vector<int64_t> v, char code = 'i');
};

struct Record {
    std::string name;
    std::vector<Value> values;
    std::vector<Record> children;

    Record() = default;
    explicit Record(std::string n) : name(std::move(n)) {}

    // First child of that name, or null.
    const Record* child(const std::string& childName) const;
    Record* child(const std::string& childName);
    Record& add(const std::string& childName);
    Record& add(Record record);
};

// Whether every number among the record's values (scalars and array elements)
// can be read as an integer.
bool holdsIntegers(const Record& record);

struct File {
    uint32_t version = 7400;
    bool binary = true;
    std::vector<Record> records;

    const Record* find(const std::string& name) const;
    Record* find(const std::string& name);
};

// Parses a binary or ASCII FBX file image. On failure returns false, out is
// left empty and error holds a message naming the byte offset or line.
bool parse(const uint8_t* data, size_t size, File& out, std::string& error);
bool parseFile(const std::string& path, File& out, std::string& error);

// Binary form of file.version (32-bit headers below 7500, 64-bit from 7500).
// Arrays of at least minCompressBytes bytes are zlib-compressed (encoding 1);
// pass SIZE_MAX to write every array raw.
std::vector<uint8_t> writeBinary(const File& file, size_t minCompressBytes = 128);
// ASCII form with the "; FBX 7.x.0 project file" header line.
std::string writeAscii(const File& file);
// Writes either form to a temporary file beside path, then renames it over path;
// false (and the previous file untouched) on any failure.
bool saveFile(const File& file, const std::string& path, std::string& error);

// "Name\0\x01Class": the stored form of an object's name.
std::string objectName(const std::string& name, const std::string& className);
// Splits the stored form (or the "Class::Name" form); a name without a class
// gives an empty className.
void splitObjectName(const std::string& stored, std::string& name, std::string& className);

} // namespace fbx
