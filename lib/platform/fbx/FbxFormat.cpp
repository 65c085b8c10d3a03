/*
 * Turns the bytes of an FBX 7 file, binary or ASCII, into a tree of records and writes such a tree
 * back in either form. parse looks at the leading magic and hands the bytes to the binary or the
 * ASCII reader; both throw Failure on bad input, which parse turns into false, a message and an
 * emptied File. Inside the tree an object name has the binary form, name first and class after a
 * two-byte separator, so the ASCII side swaps it on the way in and out. saveFile serialises the
 * whole tree in memory, writes it to a temporary file and renames that over the target once its
 * size has been checked.
 */
#include "platform/fbx/FbxFormat.h"

#include "platform/TemporaryFiles.h"
#include "platform/PlatformFiles.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <limits>

namespace fbx {

namespace {

// Exactly 20 characters before the terminator. The reader compares 20 bytes and the writer puts
// 20, then adds the three bytes that follow by itself.
const char BINARY_MAGIC[] = "Kaydara FBX Binary  ";
// 20 bytes of magic, three bytes (0, 0x1a, 0) and a 4-byte version at offset 23: 20 + 3 + 4 = 27.
// The first record starts here.
constexpr size_t BINARY_HEADER_SIZE = 27;
// Closes the file for readers that look for it; its content is not checked on reading.
const uint8_t FOOTER_MAGIC[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                  0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
// Written right after the null record that ends the top-level list. Reading stops at that record,
// so these bytes are not looked at.
const uint8_t FOOTER_ID[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                               0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};

// Thrown by both readers at any depth and caught in parse, so it does not leave this translation
// unit.
struct Failure {
    std::string message;
};

// Values lie at arbitrary offsets, so they are copied out instead of being read through a cast
// pointer. The bytes are taken in host order, which requires a little-endian host.
template <class T> T readLE(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Bytes per element as stored in the file, not in the Value, which holds doubles or 64-bit
// integers. Codes that are not arrays give 0.
size_t elementSize(char code) {
    switch (code) {
    case 'f': case 'i': return 4;
    case 'd': case 'l': return 8;
    case 'b': return 1;
    default: return 0;
    }
}

// The buffer has room for the words and the 20 digits of the largest 64-bit offset.
std::string at(uint64_t offset) {
    char buf[48];
    std::snprintf(buf, sizeof(buf), " at byte %" PRIu64, offset);
    return buf;
}

// ---------------------------------------------------------------- binary reading

class BinaryReader {
public:
    // Bounds come with each list: the whole file's size is the top list's end.
    BinaryReader(const uint8_t* data, uint32_t version) : data_(data), wide_(version >= WIDE_HEADER_VERSION) {}

    // Records from pos up to end (exclusive); stops after a zero header.
    void readList(uint64_t pos, uint64_t end, std::vector<Record>& out, int depth, bool topLevel) {
        // Bounds the recursion before anything is read, so deeply nested input ends in a message
        // and not in a stack overflow. The top list is depth 0.
        if (depth > MAX_RECORD_DEPTH) throw Failure{"records nested deeper than 64 levels" + at(pos)};
        // Three 8-byte or three 4-byte fields plus one byte of name length: 3 * 8 + 1 = 25, 3 * 4
        // + 1 = 13.
        const uint64_t headerSize = wide_ ? 25 : 13;
        while (true) {
            // Room is tested by subtraction: pos never passes end, so end - pos cannot wrap, while
            // pos plus a size taken from the file could.
            if (end - pos < headerSize) {
                // The top level may end without its zero header in files cut after the last record.
                if (topLevel && end - pos == 0) return;
                // A nested list has to close with its zero header; running out of bytes exactly at
                // the end is accepted for the top list only.
                throw Failure{"record header past the end of its parent" + at(pos)};
            }
            const uint8_t* p = data_ + pos;
            uint64_t endOffset, count, listLength;
            if (wide_) {
                endOffset = readLE<uint64_t>(p);
                count = readLE<uint64_t>(p + 8);
                listLength = readLE<uint64_t>(p + 16);
            } else {
                endOffset = readLE<uint32_t>(p);
                count = readLE<uint32_t>(p + 4);
                listLength = readLE<uint32_t>(p + 8);
            }
            const uint8_t nameLength = p[headerSize - 1];
            // A zero end offset marks the end of the list, and then the other fields must be zero
            // as well. Bytes between this marker and the parent's end are skipped, because the
            // caller goes on from its own end offset.
            if (endOffset == 0) {
                if (count != 0 || listLength != 0 || nameLength != 0)
                    throw Failure{"malformed end-of-list record" + at(pos)};
                return;
            }
            // Offsets count from the start of the file. In the narrow form a record at 27 named
            // "A" with one 'I' value has its name at 40, its values from 41 to 46 (type byte plus
            // 4) and the end offset 46.
            const uint64_t nameStart = pos + headerSize;
            // The record must at least hold its own header, or the sizes below underflow.
            if (endOffset <= pos || endOffset > end || endOffset - pos < headerSize)
                throw Failure{"record end offset out of range" + at(pos)};
            // endOffset is at least nameStart after the check above, so this difference and the
            // next one cannot wrap.
            if (nameLength > endOffset - nameStart) throw Failure{"record name past the record's end" + at(pos)};
            const uint64_t valuesStart = nameStart + nameLength;
            if (listLength > endOffset - valuesStart) throw Failure{"value list past the record's end" + at(pos)};
            // Each value takes at least its type byte.
            if (count > listLength) throw Failure{"more values than the value list can hold" + at(pos)};
            out.emplace_back(std::string(reinterpret_cast<const char*>(data_ + nameStart), nameLength));
            // The reference stays valid for the rest of the pass: the recursion grows
            // record.children, not out.
            Record& record = out.back();
            // count is at most the byte length of the list by now, so a wrong count cannot cause a
            // reservation out of proportion to the file.
            record.values.reserve(static_cast<size_t>(count));
            const uint64_t valuesEnd = valuesStart + listLength;
            uint64_t q = valuesStart;
            for (uint64_t k = 0; k < count; ++k) record.values.push_back(readValue(q, valuesEnd));
            // readValue moves q along, and the values must end exactly where the list does;
            // otherwise the child records would be read from the wrong place.
            if (q != valuesEnd) throw Failure{"value list length does not match its values" + at(valuesStart)};
            // Whatever is left between the values and the record's end is the child list. With
            // nothing left the record simply has no children.
            if (valuesEnd < endOffset) readList(valuesEnd, endOffset, record.children, depth + 1, false);
            pos = endOffset;
        }
    }

private:
    // Reads one value at q and leaves q just behind it. end is the end of the value list, so a
    // value cannot reach into the child records.
    Value readValue(uint64_t& q, uint64_t end) {
        if (q >= end) throw Failure{"value past the end of its list" + at(q)};
        Value v;
        v.type = static_cast<char>(data_[q]);
        // Kept so that messages point at the type byte even after q has moved on.
        const uint64_t start = q++;
        auto need = [&](uint64_t n) {
            if (end - q < n) throw Failure{std::string("value of type '") + v.type + "' past its list's end" + at(start)};
        };
        switch (v.type) {
        // Integers of every width are sign-extended into v.i, and floats are widened into v.d. The
        // type code remembers the stored width for writing.
        case 'Y': need(2); v.i = readLE<int16_t>(data_ + q); q += 2; break;
        // Any non-zero byte becomes 1.
        case 'C': need(1); v.i = data_[q] != 0; q += 1; break;
        case 'I': need(4); v.i = readLE<int32_t>(data_ + q); q += 4; break;
        case 'L': need(8); v.i = readLE<int64_t>(data_ + q); q += 8; break;
        case 'F': need(4); v.d = readLE<float>(data_ + q); q += 4; break;
        case 'D': need(8); v.d = readLE<double>(data_ + q); q += 8; break;
        case 'S':
        case 'R': {
            need(4);
            const uint32_t n = readLE<uint32_t>(data_ + q);
            q += 4;
            need(n);
            // Assigned with an explicit length because the text may hold NUL bytes; the separator
            // in object names begins with one.
            v.s.assign(reinterpret_cast<const char*>(data_ + q), n);
            q += n;
            break;
        }
        case 'f': case 'd': case 'l': case 'i': case 'b': readArray(v, q, end, start); break;
        default: {
            char buf[64];
            std::snprintf(buf, sizeof(buf), "unknown value type 0x%02x", static_cast<unsigned>(data_[start]));
            throw Failure{buf + at(start)};
        }
        }
        return v;
    }

    // An array is a 12-byte header (element count, encoding, stored byte size) followed by the
    // data, raw for encoding 0 and a zlib stream for 1.
    void readArray(Value& v, uint64_t& q, uint64_t end, uint64_t start) {
        if (end - q < 12) throw Failure{"array header past its list's end" + at(start)};
        const uint32_t length = readLE<uint32_t>(data_ + q);
        const uint32_t encoding = readLE<uint32_t>(data_ + q + 4);
        const uint32_t stored = readLE<uint32_t>(data_ + q + 8);
        q += 12;
        if (stored > end - q) throw Failure{"array data past its list's end" + at(start)};
        const size_t elem = elementSize(v.type);
        if (length > MAX_ARRAY_ELEMENTS) throw Failure{"array of more than 2^28 elements" + at(start)};
        // The product is formed in 64 bits. With the 2^28 elements named in the message and 8
        // bytes each it reaches at most 2^31, which still fits the 32-bit avail_out of zlib below.
        const uint64_t bytes = uint64_t(length) * elem;
        const uint8_t* src = data_ + q;
        std::vector<uint8_t> inflated;
        if (encoding == 0) {
            if (stored != bytes) throw Failure{"raw array length does not match its element count" + at(start)};
        } else if (encoding == 1) {
            // Tested before the buffer is allocated: a few stored bytes must not be able to claim
            // gigabytes. The 64 extra bytes leave some slack for very small streams.
            if (bytes > uint64_t(stored) * MAX_ZLIB_RATIO + 64)
                throw Failure{"compressed array claims more elements than its data can hold" + at(start)};
            inflated.resize(static_cast<size_t>(bytes));
            z_stream zs{};
            if (inflateInit(&zs) != Z_OK) throw Failure{"zlib cannot be initialised" + at(start)};
            zs.next_in = const_cast<Bytef*>(src);
            zs.avail_in = stored;
            zs.next_out = inflated.data();
            zs.avail_out = static_cast<uInt>(bytes);
            // Input and output are both present in full, so one call with Z_FINISH must reach the
            // end of the stream. A stream that is cut, or that yields more or fewer bytes than the
            // element count asks for, is refused.
            const int rc = inflate(&zs, Z_FINISH);
            const uint64_t produced = zs.total_out;
            inflateEnd(&zs);
            if (rc != Z_STREAM_END || produced != bytes)
                throw Failure{"broken zlib stream in array" + at(start)};
            src = inflated.data();
        } else {
            throw Failure{"unknown array encoding " + std::to_string(encoding) + at(start)};
        }
        // Moves over the bytes stored in the file, which for a compressed array differ from the
        // element bytes. From here on src is either the file data or the inflated buffer, and the
        // decoding below is the same for both.
        q += stored;
        switch (v.type) {
        case 'f':
            v.reals.resize(length);
            // Floats are held as doubles; the type stays 'f', so writing narrows them again.
            for (uint32_t k = 0; k < length; ++k) v.reals[k] = readLE<float>(src + 4 * size_t(k));
            break;
        case 'd': {
            const double* p = reinterpret_cast<const double*>(src);
            // Elements in memory match the file's layout, so aligned data is copied straight into
            // the vector. Raw data in the file can start at any offset and then goes through
            // memcpy.
            if (reinterpret_cast<uintptr_t>(src) % alignof(double) == 0) {
                v.reals.assign(p, p + length);
            } else {
                v.reals.resize(length);
                // An empty vector may have a null data pointer, which memcpy must not be given.
                if (length) std::memcpy(v.reals.data(), src, size_t(bytes));
            }
            break;
        }
        case 'l': {
            const int64_t* p = reinterpret_cast<const int64_t*>(src);
            if (reinterpret_cast<uintptr_t>(src) % alignof(int64_t) == 0) {
                v.ints.assign(p, p + length);
            } else {
                v.ints.resize(length);
                if (length) std::memcpy(v.ints.data(), src, size_t(bytes));
            }
            break;
        }
        case 'i':
            v.ints.resize(length);
            for (uint32_t k = 0; k < length; ++k) v.ints[k] = readLE<int32_t>(src + 4 * size_t(k));
            break;
        // What is left here is 'b', with one byte per element normalised to 0 or 1.
        default:
            v.ints.resize(length);
            for (uint32_t k = 0; k < length; ++k) v.ints[k] = src[k] != 0;
            break;
        }
    }

    // Start of the whole file, not of a list, since record offsets are absolute.
    const uint8_t* data_;
    bool wide_;
};

// ---------------------------------------------------------------- ASCII reading

class AsciiReader {
public:
    // The text needs no terminator; every access is checked against end_.
    AsciiReader(const char* text, size_t size) : p_(text), end_(text + size) {}

    // readList stops at the first token that is not a key. Anything still left at the top level,
    // such as a stray '}', is therefore an error.
    void readAll(std::vector<Record>& out) {
        readList(out, 0);
        skipSpace();
        if (p_ != end_) fail("expected a record name");
    }

private:
    // KEY is a word ending in ':', COUNT is '*' with digits, WORD is any other unquoted text, and
    // END is the end of the input.
    enum Kind { END, KEY, STRING, WORD, COUNT, OPEN, CLOSE };
    struct Token {
        Kind kind = END;
        std::string text;
        uint64_t count = 0;
    };

    [[noreturn]] void fail(const std::string& what) {
        throw Failure{what + " at line " + std::to_string(line_)};
    }

    // Commas count as white space, so "1,2" and "1 2" give the same tokens. A ';' comment stops
    // before its newline, which the next round then counts.
    void skipSpace() {
        while (p_ < end_) {
            const char c = *p_;
            if (c == '\n') {
                ++line_;
                ++p_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
                ++p_;
            } else if (c == ';') {
                while (p_ < end_ && *p_ != '\n') ++p_;
            } else {
                break;
            }
        }
    }

    // Reads a token and restores both the position and the line number. Restoring only the
    // position would count newlines twice and put wrong lines into messages.
    Token peek() {
        const char* save = p_;
        const int line = line_;
        Token t = next();
        p_ = save;
        line_ = line;
        return t;
    }

    // The bare-word branch always consumes at least one character, since the characters that end a
    // word are skipped or handled before it. That keeps the loops of the callers moving.
    Token next() {
        skipSpace();
        Token t;
        if (p_ >= end_) return t;
        const char c = *p_;
        if (c == '{') {
            ++p_;
            t.kind = OPEN;
        } else if (c == '}') {
            ++p_;
            t.kind = CLOSE;
        } else if (c == '"') {
            // Strings may span lines, so newlines inside them are counted too.
            const char* q = ++p_;
            while (p_ < end_ && *p_ != '"') {
                if (*p_ == '\n') ++line_;
                ++p_;
            }
            if (p_ >= end_) fail("unterminated string");
            t.kind = STRING;
            t.text.assign(q, p_);
            ++p_;
            // The one escape handled in strings: appendString writes a quote as &quot; and it is
            // turned back here.
            size_t k;
            while ((k = t.text.find("&quot;")) != std::string::npos) t.text.replace(k, 6, "\"");
        } else if (c == '*') {
            ++p_;
            const char* q = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            // Twelve digits at most, so the conversion below cannot overflow 64 bits.
            if (p_ == q || p_ - q > 12) fail("malformed array count");
            t.kind = COUNT;
            t.count = std::strtoull(std::string(q, p_).c_str(), nullptr, 10);
        } else {
            const char* q = p_;
            while (p_ < end_) {
                const char d = *p_;
                if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == ',' || d == '{' || d == '}' || d == '"' ||
                    d == ';')
                    break;
                ++p_;
                // The colon belongs to the word and ends it, so "a:1" gives the key "a" and then
                // the word "1".
                if (d == ':') break;
            }
            t.text.assign(q, p_);
            if (!t.text.empty() && t.text.back() == ':') {
                t.kind = KEY;
                t.text.pop_back();
            } else {
                t.kind = WORD;
            }
        }
        return t;
    }

    // Only a first guess. A word like "Shade" passes because of its 'e', fails to convert in
    // wordValue and ends up as a string.
    static bool looksReal(const std::string& w) {
        return w.find_first_of(".eE") != std::string::npos || w == "nan" || w == "inf" || w == "-inf";
    }

    // Types an unquoted word: a number if the whole word converts, then a one-letter boolean, else
    // a string. "12" is an integer, "12.0" a real and "12abc" a string. Quoted text does not come
    // through here, so "T" in quotes stays a string.
    Value wordValue(const std::string& w) {
        Value v;
        if (w.empty()) fail("empty value");
        const char* b = w.data();
        const char* e = b + w.size();
        if (looksReal(w)) {
            double d = 0;
            auto r = std::from_chars(b, e, d);
            if (r.ec == std::errc() && r.ptr == e) return Value::makeDouble(d);
            if (w == "nan") return Value::makeDouble(std::numeric_limits<double>::quiet_NaN());
            if (w == "inf") return Value::makeDouble(std::numeric_limits<double>::infinity());
            if (w == "-inf") return Value::makeDouble(-std::numeric_limits<double>::infinity());
        } else {
            int64_t i = 0;
            // from_chars does not accept a leading plus sign, so it is stepped over.
            const char* start = (*b == '+') ? b + 1 : b;
            auto r = std::from_chars(start, e, i);
            if (r.ec == std::errc() && r.ptr == e) return Value::makeInt(i);
        }
        if (w == "T" || w == "Y") return Value::makeBool(true);
        if (w == "F" || w == "N") return Value::makeBool(false);
        return Value::makeString(w);
    }

    // Called after the "*count" token; takes the braces, the "a:" key and the elements. The number
    // of elements must match the announced count exactly.
    void readArray(Record& record, uint64_t count) {
        if (next().kind != OPEN) fail("array without '{'");
        Token key = next();
        if (key.kind != KEY || key.text != "a") fail("array without 'a:'");
        // Every element takes at least two characters ("0,"), so the count cannot exceed the text left.
        if (count > MAX_ARRAY_ELEMENTS || count > static_cast<uint64_t>(end_ - p_))
            fail("array count larger than the file");
        std::vector<Value> items;
        // The count was compared with the text that is left, so this reservation is bounded by the
        // size of the file.
        items.reserve(static_cast<size_t>(count));
        bool real = false;
        while (true) {
            Token t = next();
            if (t.kind == CLOSE) break;
            // Also catches the end of the text, which would otherwise keep the loop running for
            // ever.
            if (t.kind != WORD) fail("unterminated array");
            if (items.size() >= count) fail("more array elements than announced");
            items.push_back(wordValue(t.text));
            if (items.back().isString()) fail("non-numeric array element");
            // One real makes the whole array real: 1, 2.5, 3 is stored as three doubles of type
            // 'd'.
            real = real || items.back().isReal();
        }
        if (items.size() != count) fail("fewer array elements than announced");
        if (real) {
            std::vector<double> r(items.size());
            for (size_t k = 0; k < items.size(); ++k) r[k] = items[k].toDouble();
            record.values.push_back(Value::makeReals(std::move(r), 'd'));
        } else {
            std::vector<int64_t> r(items.size());
            // ASCII does not state the integer width, so the values decide it: 3000000000 is above
            // INT32_MAX and makes the array 'l', while 1, 2, 3 stay 'i'. An empty array has no
            // values to go by and also becomes 'i'.
            bool wide = false;
            for (size_t k = 0; k < items.size(); ++k) {
                r[k] = items[k].i;
                wide = wide || r[k] < INT32_MIN || r[k] > INT32_MAX;
            }
            record.values.push_back(Value::makeInts(std::move(r), wide ? 'l' : 'i'));
        }
    }

    // A record is a key, its values and an optional block of children. Line breaks do not end a
    // record; the next key, a brace or the end of the text does.
    void readList(std::vector<Record>& out, int depth) {
        if (depth > MAX_RECORD_DEPTH) fail("records nested deeper than 64 levels");
        while (peek().kind == KEY) {
            out.emplace_back(next().text);
            Record& record = out.back();
            while (true) {
                Token t = peek();
                if (t.kind == STRING) {
                    next();
                    record.values.push_back(Value::makeString(t.text));
                } else if (t.kind == WORD) {
                    next();
                    record.values.push_back(wordValue(t.text));
                } else if (t.kind == COUNT) {
                    next();
                    readArray(record, t.count);
                } else {
                    break;
                }
            }
            // The brace of an array was already consumed by readArray along with its count, so a
            // brace seen here opens the children.
            if (peek().kind == OPEN) {
                next();
                readList(record.children, depth + 1);
                if (next().kind != CLOSE) fail("expected '}'");
            }
        }
    }

    const char* p_;
    const char* end_;
    int line_ = 1;
};

// Object records under "Objects" store "Class::Name" in ASCII; keep the binary form inside.
void canonicaliseAsciiNames(File& file) {
    Record* objects = file.find("Objects");
    if (!objects) return;
    for (Record& r : objects->children) {
        // The name is the second value, after the id. Records without a string there are left as
        // they are.
        if (r.values.size() < 2 || r.values[1].type != 'S') continue;
        std::string& s = r.values[1].s;
        // Split at the first "::", so "Model::a::b" becomes the class "Model" and the name "a::b".
        // The name is then stored first, as in binary files.
        const size_t k = s.find("::");
        if (k == std::string::npos) continue;
        s = objectName(s.substr(k + 2), s.substr(0, k));
    }
}

// Returns 0 when there is no usable version. The range test comes before the cast so that a
// negative or huge number cannot wrap into a plausible one; parse checks the supported range
// afterwards.
uint32_t asciiVersion(const File& file) {
    const Record* header = file.find("FBXHeaderExtension");
    const Record* v = header ? header->child("FBXVersion") : nullptr;
    if (!v || v->values.empty() || !v->values[0].isNumber()) return 0;
    const int64_t version = v->values[0].toInt();
    return version < 0 || version > 100000 ? 0 : static_cast<uint32_t>(version);
}

// ---------------------------------------------------------------- binary writing

class BinaryWriter {
public:
    // minCompress is a size in raw bytes; arrays below it are stored uncompressed.
    BinaryWriter(bool wide, size_t minCompress) : wide_(wide), minCompress_(minCompress) {}

    std::vector<uint8_t> out;

    template <class T> void put(T v) {
        const size_t n = out.size();
        out.resize(n + sizeof(T));
        std::memcpy(out.data() + n, &v, sizeof(T));
    }
    // Overwrites bytes already written. Positions are kept as indexes because out may reallocate
    // while it grows.
    template <class T> void patch(size_t at, T v) { std::memcpy(out.data() + at, &v, sizeof(T)); }
    void putBytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }

    // Leaves out the name length, which belongs to the header as well: the caller has to put that
    // byte next.
    void putHeader(uint64_t endOffset, uint64_t count, uint64_t listLength) {
        if (wide_) {
            put<uint64_t>(endOffset);
            put<uint64_t>(count);
            put<uint64_t>(listLength);
        } else {
            put<uint32_t>(static_cast<uint32_t>(endOffset));
            put<uint32_t>(static_cast<uint32_t>(count));
            put<uint32_t>(static_cast<uint32_t>(listLength));
        }
    }
    // 13 or 25 zero bytes, the form that BinaryReader::readList takes as the end of a list.
    void putNullRecord() {
        putHeader(0, 0, 0);
        put<uint8_t>(0);
    }
    // The value count between the two fields is known from the start and is not touched.
    void patchHeader(size_t at, uint64_t endOffset, uint64_t listLength) {
        if (wide_) {
            patch<uint64_t>(at, endOffset);
            patch<uint64_t>(at + 16, listLength);
        } else {
            patch<uint32_t>(at, static_cast<uint32_t>(endOffset));
            patch<uint32_t>(at + 8, static_cast<uint32_t>(listLength));
        }
    }

    // The end offset and list length are known only once the contents are out, so the header is
    // written with zeros first and patched last. The offsets are positions in out, so out must
    // already hold the file header when the first record is put.
    void putRecord(const Record& r) {
        const size_t start = out.size();
        putHeader(0, r.values.size(), 0);
        // The length field is a single byte, so longer names are cut to 255 bytes.
        const std::string name = r.name.substr(0, 255);
        put<uint8_t>(static_cast<uint8_t>(name.size()));
        putBytes(name.data(), name.size());
        const size_t valuesStart = out.size();
        for (const Value& v : r.values) putValue(v);
        const size_t listLength = out.size() - valuesStart;
        // Records without values get the closing header too, as other writers do.
        if (!r.children.empty() || r.values.empty()) {
            for (const Record& c : r.children) putRecord(c);
            putNullRecord();
        }
        // Taken after the children and their null record, both of which lie inside the record's
        // end offset.
        patchHeader(start, out.size(), listLength);
    }

    // Writes the type byte, then the payload that readValue expects for it. Any code not listed is
    // treated as an array.
    void putValue(const Value& v) {
        put<char>(v.type);
        switch (v.type) {
        case 'Y': put<int16_t>(static_cast<int16_t>(v.i)); break;
        case 'C': put<uint8_t>(v.i ? 1 : 0); break;
        case 'I': put<int32_t>(static_cast<int32_t>(v.i)); break;
        case 'L': put<int64_t>(v.i); break;
        case 'F': put<float>(static_cast<float>(v.d)); break;
        case 'D': put<double>(v.d); break;
        case 'S':
        case 'R':
            put<uint32_t>(static_cast<uint32_t>(v.s.size()));
            putBytes(v.s.data(), v.s.size());
            break;
        default: putArray(v); break;
        }
    }

    void putArray(const Value& v) {
        const size_t n = v.arraySize();
        // The elements are narrowed to their stored size in one block first, since both the
        // threshold and the compression work on the raw bytes.
        std::vector<uint8_t> raw(n * elementSize(v.type));
        for (size_t k = 0; k < n; ++k) {
            uint8_t* dst = raw.data() + k * elementSize(v.type);
            switch (v.type) {
            case 'f': { const float f = static_cast<float>(v.reals[k]); std::memcpy(dst, &f, 4); break; }
            case 'd': std::memcpy(dst, &v.reals[k], 8); break;
            case 'l': std::memcpy(dst, &v.ints[k], 8); break;
            case 'i': { const int32_t i = static_cast<int32_t>(v.ints[k]); std::memcpy(dst, &i, 4); break; }
            default: *dst = v.ints[k] ? 1 : 0; break;
            }
        }
        put<uint32_t>(static_cast<uint32_t>(n));
        // The fastest level: exports of long takes are dominated by their curve
        // arrays, and a stronger level saves little on them.
        if (raw.size() >= minCompress_ && !raw.empty()) {
            // compressBound gives the worst case, so the buffer cannot be too small. packedSize
            // goes in as the capacity and comes back as the size used.
            uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
            std::vector<uint8_t> packed(packedSize);
            if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) ==
                Z_OK) {
                put<uint32_t>(1);
                put<uint32_t>(static_cast<uint32_t>(packedSize));
                putBytes(packed.data(), packedSize);
                return;
            }
        }
        // Raw storage for small and empty arrays, and the fallback when zlib reports an error.
        // Nothing but the count has been written by then, so falling through is possible.
        put<uint32_t>(0);
        put<uint32_t>(static_cast<uint32_t>(raw.size()));
        putBytes(raw.data(), raw.size());
    }

private:
    bool wide_;
    size_t minCompress_;
};

// ---------------------------------------------------------------- ASCII writing

void appendNumber(std::string& out, double d) {
    // Handled apart because these words have no '.' or exponent of a number; looksReal knows them
    // by name.
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "inf" : "-inf";
        return;
    }
    char buf[40];
    // The shortest text that reads back to the same double: 0.1 gives "0.1", while 3 gives "3" and
    // gets ".0" added below.
    auto r = std::to_chars(buf, buf + sizeof(buf), d);
    std::string s(buf, r.ptr);
    // A real keeps a mark of being one, so it reads back as a real.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    out += s;
}

void appendInt(std::string& out, int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof(buf), i);
    out.append(buf, r.ptr);
}

void appendString(std::string& out, const std::string& s) {
    std::string name, cls;
    const std::string* text = &s;
    std::string joined;
    // A stored object name is turned into "Class::Name", which also keeps its NUL byte out of the
    // text. The length 2 is needed: without it the literal would end at its first byte and the
    // search string would be empty.
    if (s.find(std::string("\0\x01", 2)) != std::string::npos) {
        splitObjectName(s, name, cls);
        joined = cls + "::" + name;
        text = &joined;
    }
    out += '"';
    for (char c : *text) {
        if (c == '"') out += "&quot;";
        else out += c;
    }
    out += '"';
}

// depth is that of the record holding the value and sets the indentation of an array's lines.
// Integer widths are not marked in the text, so 'Y', 'I' and 'L' look alike.
void appendValue(std::string& out, const Value& v, int depth) {
    switch (v.type) {
    case 'C': out += v.i ? 'T' : 'F'; break;
    case 'Y': case 'I': case 'L': appendInt(out, v.i); break;
    case 'F': case 'D': appendNumber(out, v.d); break;
    case 'S': case 'R': appendString(out, v.s); break;
    default: {
        // Three integers at depth 0 give "*3 {", a line with a tab and "a: 1,2,3", and a closing
        // brace, which is the shape AsciiReader::readArray asks for.
        const size_t n = v.arraySize();
        out += '*';
        appendInt(out, static_cast<int64_t>(n));
        out += " {\n";
        out.append(static_cast<size_t>(depth + 1), '\t');
        out += "a: ";
        for (size_t k = 0; k < n; ++k) {
            if (k) out += ',';
            if (v.type == 'f' || v.type == 'd') appendNumber(out, v.reals[k]);
            else appendInt(out, v.ints[k]);
        }
        out += '\n';
        out.append(static_cast<size_t>(depth), '\t');
        out += '}';
        break;
    }
    }
}

void appendRecord(std::string& out, const Record& r, int depth) {
    out.append(static_cast<size_t>(depth), '\t');
    out += r.name;
    out += ": ";
    for (size_t k = 0; k < r.values.size(); ++k) {
        if (k) out += ", ";
        appendValue(out, r.values[k], depth);
    }
    // The same rule as in putRecord: a record with neither values nor children still gets an empty
    // block.
    if (!r.children.empty() || r.values.empty()) {
        out += " {\n";
        for (const Record& c : r.children) appendRecord(out, c, depth + 1);
        out.append(static_cast<size_t>(depth), '\t');
        out += '}';
    }
    out += '\n';
}

} // namespace

// The type code decides which member of a Value counts: i for integers and booleans, d for reals,
// s for strings, and reals or ints for arrays. These makers fill that one member and do not check
// that the code fits it.
Value Value::makeInt(int64_t v, char code) {
    Value r;
    r.type = code;
    r.i = v;
    return r;
}
Value Value::makeDouble(double v, char code) {
    Value r;
    r.type = code;
    r.d = v;
    return r;
}
Value Value::makeBool(bool v) { return makeInt(v ? 1 : 0, 'C'); }
Value Value::makeString(std::string v, char code) {
    Value r;
    r.type = code;
    r.s = std::move(v);
    return r;
}
Value Value::makeReals(std::vector<double> v, char code) {
    Value r;
    r.type = code;
    r.reals = std::move(v);
    return r;
}
Value Value::makeInts(std::vector<int64_t> v, char code) {
    Value r;
    r.type = code;
    r.ints = std::move(v);
    return r;
}

// Strings are passed over, and a record without numbers gives true. Arrays are tested element by
// element and the first misfit ends the search.
bool holdsIntegers(const Record& record) {
    for (const Value& v : record.values) {
        if (v.isString()) continue;
        if (!v.isArray()) {
            if (!v.holdsInt()) return false;
            continue;
        }
        for (size_t k = 0; k < v.arraySize(); ++k)
            if (!v.holdsIntAt(k)) return false;
    }
    return true;
}

// Gives the first child of that name; repeated names have to be walked through children. The
// pointer goes stale when children is added to.
const Record* Record::child(const std::string& childName) const {
    for (const Record& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}
Record* Record::child(const std::string& childName) {
    for (Record& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}
// The reference is good until the next add to the same record, which may move the children.
Record& Record::add(const std::string& childName) {
    children.emplace_back(childName);
    return children.back();
}
Record& Record::add(Record record) {
    children.push_back(std::move(record));
    return children.back();
}

// Looks at top-level records only, first match or null.
const Record* File::find(const std::string& name) const {
    for (const Record& r : records)
        if (r.name == name) return &r;
    return nullptr;
}
Record* File::find(const std::string& name) {
    for (Record& r : records)
        if (r.name == name) return &r;
    return nullptr;
}

// Without a class the name stands alone and gets no separator. The explicit length keeps the
// leading NUL byte of the separator.
std::string objectName(const std::string& name, const std::string& className) {
    if (className.empty()) return name;
    return name + std::string("\0\x01", 2) + className;
}

// The binary separator is tried first, so a name that itself contains "::" survives: "a::b",
// separator, "Model" gives the name "a::b". Only without it is the text read as "Class::Name", and
// with neither form the class is empty.
void splitObjectName(const std::string& stored, std::string& name, std::string& className) {
    const size_t k = stored.find(std::string("\0\x01", 2));
    if (k != std::string::npos) {
        name = stored.substr(0, k);
        className = stored.substr(k + 2);
        return;
    }
    const size_t c = stored.find("::");
    if (c != std::string::npos) {
        className = stored.substr(0, c);
        name = stored.substr(c + 2);
        return;
    }
    name = stored;
    className.clear();
}

// out is cleared at the start and again on failure, so the caller does not see a half-read tree.
bool parse(const uint8_t* data, size_t size, File& out, std::string& error) {
    out = File();
    error.clear();
    try {
        if (!data || size == 0) throw Failure{"empty file"};
        if (size >= BINARY_HEADER_SIZE && std::memcmp(data, BINARY_MAGIC, 20) == 0) {
            out.binary = true;
            // The three bytes between the magic and the version are not checked.
            out.version = readLE<uint32_t>(data + 23);
            if (out.version < MIN_VERSION || out.version > MAX_VERSION)
                throw Failure{"FBX version " + std::to_string(out.version) + " is not supported (7000 to 7999 are)"};
            BinaryReader reader(data, out.version);
            // Starts behind the file header with the full size as the end, as the record offsets
            // are absolute. The footer behind the closing null record is ignored.
            reader.readList(BINARY_HEADER_SIZE, size, out.records, 0, true);
        } else {
            // Reached by a file that starts like a binary one but is shorter than its header or
            // differs after the 18th character. It is refused here and not tried as text.
            if (size >= 20 && std::memcmp(data, "Kaydara FBX Binary", 18) == 0) throw Failure{"truncated binary header"};
            // A binary-looking file is not read as text.
            for (size_t k = 0; k < std::min<size_t>(size, 4096); ++k)
                if (data[k] == 0) throw Failure{"not an FBX file (NUL byte in text)" + at(k)};
            out.binary = false;
            AsciiReader reader(reinterpret_cast<const char*>(data), size);
            reader.readAll(out.records);
            // In ASCII the version is itself a record, so it can be checked only after the whole
            // text has been read.
            out.version = asciiVersion(out);
            if (out.version == 0) throw Failure{"not an FBX file (no FBXHeaderExtension with FBXVersion)"};
            if (out.version < MIN_VERSION || out.version > MAX_VERSION)
                throw Failure{"FBX version " + std::to_string(out.version) + " is not supported (7000 to 7999 are)"};
            canonicaliseAsciiNames(out);
        }
    } catch (const Failure& f) {
        out = File();
        error = f.message;
        return false;
    } catch (const std::bad_alloc&) {
        out = File();
        error = "out of memory";
        return false;
    }
    return true;
}

// Reads the whole file into memory and passes it to parse. An empty file gets its message from
// there.
bool parseFile(const std::string& path, File& out, std::string& error) {
    out = File();
    int err = 0;
    FILE* f = platform::openRegularStream(path, err);
    if (!f) {
        error = err < 0 ? platform::fileErrorText(err) : "cannot open file";
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // A short read means either the end or an error; the stream has to be asked before it is
    // closed.
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        error = "cannot read file";
        return false;
    }
    return parse(bytes.data(), bytes.size(), out, error);
}

// File header, records, null record and footer, in that order. Compression applies to arrays of at
// least minCompressBytes raw bytes.
std::vector<uint8_t> writeBinary(const File& file, size_t minCompressBytes) {
    BinaryWriter w(file.version >= WIDE_HEADER_VERSION, minCompressBytes);
    w.putBytes(BINARY_MAGIC, 20);
    w.put<uint8_t>(0);
    w.put<uint8_t>(0x1a);
    w.put<uint8_t>(0);
    w.put<uint32_t>(file.version);
    for (const Record& r : file.records) w.putRecord(r);
    w.putNullRecord();
    w.putBytes(FOOTER_ID, 16);
    // Four zero bytes, then zeros up to a multiple of 16. From a size of 100 that is 12 more to
    // 112; the version, 120 zeros and the closing 16 bytes then end the file at 252.
    w.put<uint32_t>(0);
    while (w.out.size() % 16) w.put<uint8_t>(0);
    w.put<uint32_t>(file.version);
    for (int k = 0; k < 120; ++k) w.put<uint8_t>(0);
    w.putBytes(FOOTER_MAGIC, 16);
    // out is a member of w and not a local variable, so without the move it would be copied.
    return std::move(w.out);
}

std::string writeAscii(const File& file) {
    std::string out;
    char head[96];
    // 7400 prints as "7.4.0". The line is a comment to readers; parse takes the version from the
    // FBXVersion record, so the tree has to contain one.
    std::snprintf(head, sizeof(head), "; FBX %u.%u.0 project file\n", file.version / 1000, (file.version % 1000) / 100);
    out += head;
    out += "; ----------------------------------------------------\n\n";
    for (const Record& r : file.records) {
        appendRecord(out, r, 0);
        out += '\n';
    }
    return out;
}

namespace {

// Written in pieces, so that a watcher of the progress sees the file grow.
constexpr size_t SAVE_CHUNK_BYTES = 64 * 1024;

// Stops at the first short write and leaves errno for the caller. A size of 0 succeeds without
// writing.
bool writeAll(FILE* f, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(SAVE_CHUNK_BYTES, size - done);
        if (std::fwrite(bytes + done, 1, n, f) != n) return false;
        done += n;
    }
    return true;
}

} // namespace

// The target keeps its old content until the final rename, so a failure before that leaves it as
// it was. Each step is allowed to matter only if the earlier ones succeeded, except for closing,
// which happens in any case.
bool saveFile(const File& file, const std::string& path, std::string& error) {
    // The temporary name carries this process, so that what a killed export
    // leaves is recognised and removed when the folder is next opened.
    const std::string temp = platform::temporaryPath(path);
    // O_EXCL refuses a temporary file that already exists, so nobody else's file is written over.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // Saved first, because close and unlink may change errno. The file is removed only if open
        // created it here.
        const int reason = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
        }
        error = "cannot create " + temp + ": " + std::strerror(reason);
        return false;
    }
    bool ok;
    size_t expected;
    if (file.binary) {
        const std::vector<uint8_t> bytes = writeBinary(file);
        expected = bytes.size();
        ok = writeAll(f, bytes.data(), bytes.size());
    } else {
        const std::string text = writeAscii(file);
        expected = text.size();
        ok = writeAll(f, text.data(), text.size());
    }
    // The first error met is the reason the user is told (a full disk, say).
    int reason = ok ? 0 : errno;
    // The argument is evaluated before the call, so errno still belongs to that step. Once ok is
    // false it stays false, and the first recorded reason is kept.
    const auto step = [&reason, &ok](bool done) {
        if (!done && !reason) reason = errno;
        ok = ok && done;
    };
    // The stream's buffer has to reach the kernel before fsync can push it to the disk, and the
    // close after it can still report a late write error.
    step(std::fflush(f) == 0);
    if (ok) step(::fsync(::fileno(f)) == 0);
    step(std::fclose(f) == 0);
    if (ok) {
        // The temporary file must hold everything before it replaces the target.
        FILE* check = std::fopen(temp.c_str(), "rb");
        // A size that differs sets no reason, which is how the message below comes to say that the
        // file came out short.
        ok = check && std::fseek(check, 0, SEEK_END) == 0 && static_cast<size_t>(std::ftell(check)) == expected;
        if (check) std::fclose(check);
    }
    // rename puts the new file in place of the old one in a single step, so a reader of path finds
    // one or the other complete.
    if (ok) step(std::rename(temp.c_str(), path.c_str()) == 0);
    if (!ok) {
        std::remove(temp.c_str());
        error = "cannot write " + path + ": " + (reason ? std::strerror(reason) : "the file came out short");
        return false;
    }
    return true;
}

} // namespace fbx
