/*
 * Keeps buffers of one type in a slot table indexed by frame: slot k holds frame frameOffset + k,
 * and a null pointer marks a frame without data. A buffer's timestamp decides its frame; setBuffer
 * places it at once, while addBuffer parks it in pending until consolidate grows the table once
 * and places the whole batch. setBuffer, consolidate and clearFrames resize the table through
 * setFrameRange, which refuses a range longer than MAX_TRACK_FRAMES. serialize and deserialize
 * share one field order, so a change to either needs the same change in the other. Nothing here
 * locks; DataTrack holds its mutex around the calls it makes.
 */
#include "core/buffer/DataBuffer.h"

#include "core/buffer/BufferUnpackers.h"
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <algorithm>
#include <limits>

namespace {

// A track never spans more frames than this: a buffer whose timestamp lies
// further away (an unset or corrupt timestamp) is dropped instead of making the
// track allocate billions of slots.
constexpr int64_t MAX_TRACK_FRAMES = int64_t(1) << 25;
// Lines logged for entries whose flag is neither 0 nor 1 before they are only counted.
constexpr int64_t MAX_BAD_ENTRY_LINES = 3;

// Saturates instead of wrapping, so a far-off timestamp lands at the extreme frame and the span
// checks can then reject it.
int32_t clampFrame(int64_t f) {
    if (f > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (f < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(f);
}

// Both ends count: 10 to 12 gives 3. Callers pass values that fit in 32 bits, so the 64-bit
// arithmetic cannot overflow.
int64_t spanOf(int64_t first, int64_t last) { return last - first + 1; }

} // namespace

DataBuffer::DataBuffer(int32_t id, std::string n, Rational rate, int64_t base)
    : typeId(id), name(std::move(n)), frameRate(rate), baseOffset(base) {}

// A track without a usable frame rate (from a damaged file) keeps everything in frame 0.
static bool usableRate(const Rational& r) { return r.num > 0 && r.den > 0; }

// Slots are chosen by this value everywhere, so two timestamps that fall within the same frame
// compete for one slot.
int32_t DataBuffer::frameOf(int64_t t) const {
    if (!usableRate(frameRate)) return 0;
    return clampFrame(frameOfTimestamp(baseOffset, frameRate, t));
}

// Time of a frame relative to frame 0, in microseconds (truncated).
static int64_t frameTime(const Rational& rate, int32_t frame) {
    // Leaves before the inversion, which would otherwise put a zero numerator into the
    // denominator.
    if (!usableRate(rate)) return 0;
    const Rational period = invertRational(rate);
    // At 50/1 the period is 1/50 s, so frame 3 gives 3/50, and times 1000000 that is 60000
    // microseconds.
    return rationalToInteger(multiplyRationalByInteger(multiplyRationalByInteger(period, frame), 1000000));
}

// Timestamps from damaged files may be anything; wrap instead of overflowing.
static int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }

int64_t DataBuffer::timestampOf(int32_t frame) const { return wrapAdd(baseOffset, frameTime(frameRate, frame)); }

// Null means either a frame outside the table or an empty slot; callers cannot tell the two apart.
// The subtraction is done in 64 bits because two extreme 32-bit frames could overflow.
std::shared_ptr<const Buffer> DataBuffer::getFrame(int32_t frame) const {
    const int64_t k = int64_t(frame) - frameOffset;
    if (k < 0 || k >= static_cast<int64_t>(data.size())) return nullptr;
    return data[static_cast<size_t>(k)];
}

// Only queues the buffer: getFrame, size, isEmpty and serialize do not see it until consolidate
// has run.
bool DataBuffer::addBuffer(std::unique_ptr<Buffer>& buffer) {
    if (!buffer || buffer->typeId != typeId) return false;
    pending.push_back(std::shared_ptr<const Buffer>(std::move(buffer)));
    return true;
}

// Expects the table to cover the frame already, since a frame outside it is silently ignored. A
// buffer already in the slot is released by the track but lives on for anyone still holding it.
void DataBuffer::place(int32_t frame, std::shared_ptr<const Buffer> buffer) {
    const int64_t k = int64_t(frame) - frameOffset;
    if (k < 0 || k >= static_cast<int64_t>(data.size())) return;
    data[static_cast<size_t>(k)] = std::move(buffer);
}

// Widens the table to cover both the stored frames and the new one, then stores the buffer,
// replacing one at the same frame.
bool DataBuffer::setBuffer(std::unique_ptr<Buffer>& buffer) {
    if (!buffer || buffer->typeId != typeId) return false;
    const int32_t f = frameOf(buffer->timestamp);
    int64_t lo = f, hi = f;
    if (!data.empty()) {
        lo = std::min<int64_t>(lo, frameOffset);
        hi = std::max<int64_t>(hi, int64_t(frameOffset) + size() - 1);
    }
    // Checked before the table grows, because setFrameRange would merely refuse and place would
    // then lose the buffer without a word. The answer is still true: the buffer was taken, even
    // though it was dropped.
    if (spanOf(lo, hi) > MAX_TRACK_FRAMES) {
        logWarning("track %s: dropping buffer of frame %d, too far from the stored frames", name.c_str(), f);
        buffer.reset();
        return true;
    }
    setFrameRange(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
    place(f, std::shared_ptr<const Buffer>(std::move(buffer)));
    return true;
}

// Works in two passes, first finding the range that covers all accepted buffers and then placing
// them, so the table is rebuilt at most once for a batch. When several buffers share a frame, the
// one added last wins. False means nothing was pending; true does not promise that each buffer was
// kept.
bool DataBuffer::consolidate() {
    if (pending.empty()) return false;
    std::vector<int32_t> frames(pending.size());
    std::vector<bool> dropped(pending.size(), false);
    // These start values describe an empty range, so the first buffer of an empty track sets both
    // ends.
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    if (!data.empty()) {
        lo = frameOffset;
        hi = int64_t(frameOffset) + size() - 1;
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        const int32_t f = frameOf(pending[i]->timestamp);
        frames[i] = f;
        const int64_t nlo = std::min<int64_t>(lo, f), nhi = std::max<int64_t>(hi, f);
        // A rejected buffer leaves lo and hi alone, so it cannot push out the ones after it. On an
        // empty track the first buffer anchors the range: after frame 0, frame 33554431 still fits
        // (span 33554432), but frame 33554432 is dropped.
        if (spanOf(nlo, nhi) > MAX_TRACK_FRAMES) {
            logWarning("track %s: dropping buffer of frame %d, too far from the stored frames", name.c_str(), f);
            dropped[i] = true;
            continue;
        }
        lo = nlo;
        hi = nhi;
    }
    // lo stays above hi only when the table was empty and no buffer was accepted; calling
    // setFrameRange then would pass it meaningless limits.
    if (lo <= hi) setFrameRange(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
    for (size_t i = 0; i < pending.size(); ++i)
        if (!dropped[i]) place(frames[i], std::move(pending[i]));
    pending.clear();
    return true;
}

// Makes the table cover exactly first to last: new frames start empty and stored buffers outside
// the range are dropped. A reversed range empties the table but still sets frameOffset to first; a
// range that is too long changes nothing.
void DataBuffer::setFrameRange(int32_t first, int32_t last) {
    if (last < first) {
        data.clear();
        frameOffset = first;
        return;
    }
    if (spanOf(first, last) > MAX_TRACK_FRAMES) {
        logWarning("track %s: frame range %d - %d is too long", name.c_str(), first, last);
        return;
    }
    // The range it already has: nothing to move (adding to a long track would
    // otherwise rebuild its whole slot table every time).
    if (first == frameOffset && static_cast<size_t>(spanOf(first, last)) == data.size()) return;
    // With frames 10 to 12 stored and a new range of 11 to 14, frame 10 is dropped, 11 and 12 move
    // to slots 0 and 1, and slots 2 and 3 stay empty.
    std::vector<std::shared_ptr<const Buffer>> range(static_cast<size_t>(spanOf(first, last)));
    for (size_t k = 0; k < data.size(); ++k) {
        const int64_t f = int64_t(frameOffset) + int64_t(k);
        if (f >= first && f <= last) range[static_cast<size_t>(f - first)] = std::move(data[k]);
    }
    data.swap(range);
    frameOffset = first;
}

// Moves the whole table by changing frameOffset, then stamps each stored buffer with the exact
// time of its new frame, so any offset within the frame is lost. baseOffset and the pending
// buffers are not touched.
void DataBuffer::shiftFrames(int32_t delta) {
    frameOffset += delta;
    for (size_t k = 0; k < data.size(); ++k) {
        if (!data[k]) continue;
        const int64_t t = timestampOf(frameOffset + static_cast<int32_t>(k));
        // A buffer another thread still holds is replaced by a re-stamped copy, so
        // that thread never sees it change.
        if (data[k].use_count() > 1) {
            std::unique_ptr<Buffer> c = data[k]->copy();
            c->timestamp = t;
            c->endTimestamp = data[k]->endTimestamp;
            data[k] = std::move(c);
        } else {
            const_cast<Buffer&>(*data[k]).timestamp = t;
        }
    }
}

// Empties the slot but keeps the table's range; clearFrames with compact set is what trims it.
// False means there was no buffer to remove.
bool DataBuffer::removeFrame(int32_t frame) {
    const int64_t k = int64_t(frame) - frameOffset;
    if (k < 0 || k >= static_cast<int64_t>(data.size()) || !data[static_cast<size_t>(k)]) return false;
    data[static_cast<size_t>(k)].reset();
    return true;
}

void DataBuffer::clearFrames(int32_t first, int32_t last, bool compact) {
    // The counter is 64 bits wide so that the loop also ends when last is the largest 32-bit
    // frame.
    for (int64_t f = std::max<int64_t>(first, frameOffset); f <= last && f < int64_t(frameOffset) + size(); ++f)
        data[static_cast<size_t>(f - frameOffset)].reset();
    if (!compact) return;
    // Trims empty slots at both ends only; gaps between stored buffers remain. With frames 10 to
    // 14 full and 10 to 11 cleared, a is 2 and b is 5, so the range becomes 12 to 14. b is one
    // past the last kept slot.
    size_t a = 0, b = data.size();
    while (a < b && !data[a]) ++a;
    while (b > a && !data[b - 1]) --b;
    if (a == b) {
        data.clear();
        frameOffset = 0;
        return;
    }
    setFrameRange(frameOffset + static_cast<int32_t>(a), frameOffset + static_cast<int32_t>(b) - 1);
}

// Consolidates this track first, so pending buffers are included and the source itself may change.
// The target receives deep copies and takes over this track's type, name, rate and base.
std::shared_ptr<DataBuffer> DataBuffer::copyRange(int32_t first, int32_t last, std::shared_ptr<DataBuffer> target) {
    consolidate();
    if (!target) target = std::make_shared<DataBuffer>(typeId, name, frameRate, baseOffset);
    target->typeId = typeId;
    target->name = name;
    target->frameRate = frameRate;
    target->baseOffset = baseOffset;
    target->frameOffset = 0;
    // The ends may come in either order and are cut to the stored range. For an empty table hi is
    // frameOffset - 1, below lo, so the loop does not run.
    const int64_t lo = std::max<int64_t>(std::min(first, last), frameOffset);
    const int64_t hi = std::min<int64_t>(std::max(first, last), int64_t(frameOffset) + size() - 1);
    for (int64_t f = lo; f <= hi; ++f) {
        const auto& b = data[static_cast<size_t>(f - frameOffset)];
        // Goes through pending, so consolidate places each copy by its own timestamp, not by the
        // slot it came from.
        if (b) target->pending.push_back(std::shared_ptr<const Buffer>(b->copy()));
    }
    target->consolidate();
    return target;
}

// Type, name, frame rate and the last read damage are kept.
void DataBuffer::clear() {
    baseOffset = 0;
    frameOffset = 0;
    data.clear();
    pending.clear();
}

// Looks at the stored slots only: a table full of empty slots counts as empty, and so does a track
// whose buffers are all still pending.
bool DataBuffer::isEmpty() const {
    for (const auto& b : data)
        if (b) return false;
    return true;
}

// Pending buffers are not written, so consolidate has to come first. A frame that fails to pack
// makes the answer false but does not stop the rest from being written.
bool DataBuffer::serialize(DataBlockWriter& w, int32_t in, int32_t out) const {
    DataBlockGroup* g = w.beginGroup("Track", name);
    if (!g) return false;
    w.beginChunk(g);
    const int32_t a = std::max(in, 0);
    bool ok = true;
    ok &= w.writeI64(static_cast<int64_t>(typeId));
    ok &= w.writeString(name);
    ok &= w.writeI64(frameRate.num);
    ok &= w.writeI64(frameRate.den);
    // The stored track is rebased so that frame a becomes frame 0. With frames 10 to 14 stored, in
    // 12 and out 13 give the time of frame 12 as base, offset 0, first 2, last 3 and count 2; in 0
    // keeps offset 10 and starts at slot 0.
    ok &= w.writeI64(timestampOf(a));
    ok &= w.writeI64(frameOffset > a ? int64_t(frameOffset) - a : 0);
    const int64_t n = size();
    const int64_t first = std::max<int64_t>(int64_t(a) - frameOffset, 0);
    int64_t last = out < in ? n - 1 : int64_t(out) - frameOffset;
    last = std::min(last, n - 1);
    const uint64_t count = (n == 0 || first > last) ? 0 : static_cast<uint64_t>(last - first + 1);
    ok &= w.writeU64(count);
    std::vector<uint8_t> scratch;
    for (uint64_t i = 0; i < count; ++i) {
        const auto& b = data[static_cast<size_t>(first) + i];
        if (!b) {
            // Empty frames still take an entry, because the reader derives the frame from the
            // entry's position.
            ok &= w.writeU64(0);
            continue;
        }
        uint32_t packedSize = 0;
        try {
            packedSize = b->getPackedSize();
            scratch.assign(packedSize, 0);
            // A class that stores nothing (pack answers 0) still leaves its header,
            // so that reading gives back an object of its class.
            if (b->pack(scratch.data(), packedSize) != packedSize && b->Buffer::pack(scratch.data(), packedSize) == 0)
                packedSize = 0;
        } catch (const VellimException&) {
            packedSize = 0;
        }
        if (packedSize == 0) {
            // A buffer that cannot be packed is stored as an empty frame.
            logWarning("track %s: frame %d cannot be stored", name.c_str(), int(frameOffset + first + int64_t(i)));
            // Writing the empty flag keeps the number of entries equal to the count already
            // written.
            ok &= w.writeU64(0);
            ok = false;
            continue;
        }
        ok &= w.writeU64(1);
        ok &= w.writeBlob(scratch.data(), packedSize);
    }
    w.endChunk(g);
    w.endGroup();
    return ok;
}

// Joins up to three clauses, and whichever comes first carries the track name. Two bad flags from
// entry 4 on and a break at 7 of 10 give "track 'x': entry 4 is neither active nor inactive (2
// such entries), and the entries break off at entry 7 of 10".
std::string DataBuffer::readDamageText() const {
    std::string text;
    if (readDamage.badEntries > 0) {
        text = formatString("track '%s': entry %lld is neither active nor inactive", name.c_str(),
                            static_cast<long long>(readDamage.firstBadEntry));
        if (readDamage.badEntries > 1)
            text += formatString(" (%lld such entries)", static_cast<long long>(readDamage.badEntries));
    }
    if (readDamage.unreadableEntries > 0) {
        text += text.empty() ? formatString("track '%s': ", name.c_str()) : std::string(", and ");
        text += formatString("entry %lld does not unpack", static_cast<long long>(readDamage.firstUnreadableEntry));
        if (readDamage.unreadableEntries > 1)
            text += formatString(" (%lld such entries)", static_cast<long long>(readDamage.unreadableEntries));
    }
    if (readDamage.brokenAt >= 0) {
        text += text.empty() ? formatString("track '%s': ", name.c_str()) : std::string(", and ");
        text += formatString("the entries break off at entry %lld of %llu", static_cast<long long>(readDamage.brokenAt),
                             static_cast<unsigned long long>(readDamage.expectedEntries));
    }
    return text;
}

// Damage in the header fields throws, while damage among the entries is recorded in readDamage and
// still answers true with the frames that could be read. False means the group is not a track or
// has no chunk.
bool DataBuffer::deserialize(DataBlockReader& r) {
    DataBlockGroup* g = r.currentGroup();
    if (!g || g->type != "Track") return false;
    name = g->name;
    data.clear();
    pending.clear();
    readDamage = ReadDamage();
    if (g->chunks.empty()) {
        logWarning("track %s holds no data", name.c_str());
        return false;
    }
    // Runs on every way out, including the throws below, so the chunk's read range does not
    // outlast this call.
    struct RangeReset {
        DataBlockReader& r;
        ~RangeReset() { r.setReadRange(0, 0); }
    } reset{r};
    r.setReadRange(g->chunks[0].offset, g->chunks[0].offset + g->chunks[0].size);

    // The writer widened the signed id to 64 bits; keeping the low 32 bits restores it, negative
    // values included.
    typeId = static_cast<int32_t>(static_cast<uint32_t>(r.readU64()));
    name = r.readString();
    const int64_t num = r.readI64();
    const int64_t den = r.readI64();
    frameRate = Rational{num, den};
    baseOffset = r.readI64();
    frameOffset = static_cast<int32_t>(static_cast<uint32_t>(r.readU64()));
    // The writer never stores a negative offset, and the subtraction from the 32-bit maximum below
    // relies on that to stay in range.
    VELLIM_CHECK(frameOffset >= 0);

    // The count comes from the file, so it is checked against the bytes left and the track limit
    // before it sizes the table.
    const uint64_t count = r.readU64();
    // Every entry takes at least its 8-byte flag.
    if (count > (r.readEnd() - r.readPosition()) / 8 || count > uint64_t(MAX_TRACK_FRAMES))
        throw VellimException(VELLIM_DATA_BLOCK_CODE, "End of data chunk reached while deserializing");
    // Keeps the last frame number within 32 bits: an offset of 2147483000 leaves room for at most
    // 647 entries.
    if (count > uint64_t(std::numeric_limits<int32_t>::max() - frameOffset))
        throw VellimException(VELLIM_DATA_BLOCK_CODE, "End of data chunk reached while deserializing");
    data.resize(static_cast<size_t>(count));
    // A track holds buffers of one type: its unpacker is looked up once a run of
    // equal type ids, not once a frame.
    int32_t unpackerId = 0;
    BufferUnpacker unpacker;
    auto unpackFrame = [&](const uint8_t* bytes, uint32_t size) -> std::unique_ptr<Buffer> {
        if (size < Buffer::HEADER_SIZE) return nullptr;
        const uint8_t* p = bytes;
        const int32_t id = packed::getI32(p);
        if (!unpacker || id != unpackerId) {
            unpacker = findBufferUnpacker(id);
            unpackerId = id;
        }
        if (!unpacker) {
            logWarning("unknown buffer type %d", id);
            return nullptr;
        }
        return unpacker(bytes, size);
    };
    // Declared outside the try block because the handler needs the index of the entry that failed.
    uint64_t j = 0;
    try {
        for (; j < count; ++j) {
            const uint64_t flag = r.readU64();
            if (flag == 1) {
                uint64_t length;
                const uint8_t* bytes = r.readBlobInPlace(length);
                // Unpackers take a 32-bit size; without this check the cast would silently cut a
                // longer length.
                if (length > std::numeric_limits<uint32_t>::max())
                    throw VellimException(VELLIM_DATA_BLOCK_CODE, "End of data reached while deserializing");
                data[j] = unpackFrame(bytes, static_cast<uint32_t>(length));
                // An active entry that does not unpack was written whole and
                // damaged since: the frame is lost to the reader, not to the file.
                if (!data[j]) {
                    if (readDamage.unreadableEntries == 0) readDamage.firstUnreadableEntry = int64_t(j);
                    ++readDamage.unreadableEntries;
                }
            } else if (flag != 0) {
                // Once the entries lose their framing every later read is out of
                // step and fails the same way: the first few are told, the rest
                // counted.
                if (readDamage.badEntries == 0) readDamage.firstBadEntry = int64_t(j);
                if (++readDamage.badEntries <= MAX_BAD_ENTRY_LINES)
                    logWarning("weird entry %d is neither active nor inactive is %zd", int(j),
                               static_cast<ssize_t>(flag));
            }
        }
    } catch (const VellimException&) {
        logWarning("archive is broken. found only %u entries, expected %lu", unsigned(j + 1),
                   static_cast<unsigned long>(count));
        // Entry j is the one that failed, so it keeps an empty slot as the last one. A break at
        // entry 7 of 10 leaves 8 slots with slot 7 empty.
        data.resize(static_cast<size_t>(j + 1));
        data[j].reset();
        readDamage.brokenAt = int64_t(j);
    }
    readDamage.expectedEntries = count;
    if (readDamage.badEntries > MAX_BAD_ENTRY_LINES)
        logWarning("%lld more entries of track '%s' are neither active nor inactive",
                   static_cast<long long>(readDamage.badEntries - MAX_BAD_ENTRY_LINES), name.c_str());
    // Aligns the base with the first stored buffer, so that timestampOf(frameOffset) gives exactly
    // its timestamp. At 50/1 with offset 5 and timestamp 1100000, the base becomes 1100000 -
    // 100000 = 1000000. If the first slot is empty, the base from the file stays.
    if (!data.empty() && data[0]) baseOffset = static_cast<int64_t>(static_cast<uint64_t>(data[0]->timestamp) - static_cast<uint64_t>(frameTime(frameRate, frameOffset)));
    return true;
}

namespace {

// FNV-1a, 64 bits: a change-detection digest, not a safeguard against anyone.
struct TrackDigest {
    uint64_t value = 1469598103934665603ull;
    void add(const void* bytes, size_t size) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
    // Hashes the value's bytes as they lie in memory, so T must have no padding, and digests are
    // only comparable between machines of the same byte order.
    template <class T> void add(const T& v) { add(&v, sizeof v); }
};

// The leading 0 or 1 tells an empty slot from a buffer, and the size ahead of the bytes keeps
// neighbouring buffers from running together. A buffer that does not pack counts with size 0, its
// type id and its timestamp.
void addToDigest(TrackDigest& d, const std::shared_ptr<const Buffer>& b, std::vector<uint8_t>& scratch) {
    if (!b) {
        d.add(uint8_t(0));
        return;
    }
    d.add(uint8_t(1));
    uint32_t size = 0;
    try {
        size = b->getPackedSize();
        scratch.assign(size, 0);
        if (b->pack(scratch.data(), size) != size) size = 0;
    } catch (const VellimException&) {
        size = 0;
    }
    d.add(size);
    d.add(scratch.data(), size);
    // What the packed form may leave out.
    d.add(b->getTypeId());
    d.add(b->getTimestamp());
}

} // namespace

// Stored and pending buffers are hashed as separate counted lists, so consolidate changes the
// digest even though no buffer was edited. readDamage is not part of it.
uint64_t DataBuffer::contentDigest() const {
    TrackDigest d;
    d.add(typeId);
    d.add(uint64_t(name.size()));
    d.add(name.data(), name.size());
    d.add(frameRate.num);
    d.add(frameRate.den);
    d.add(baseOffset);
    d.add(frameOffset);
    std::vector<uint8_t> scratch;
    d.add(uint64_t(data.size()));
    for (const auto& b : data) addToDigest(d, b, scratch);
    d.add(uint64_t(pending.size()));
    for (const auto& b : pending) addToDigest(d, b, scratch);
    return d.value;
}
