#pragma once
// One frame-indexed track of buffers of one type (an actor's poses, the samples
// of one device). At most one buffer per frame; buffers that arrive out of order
// wait in a pending list until consolidate places them.
//
// Stored buffers are shared and read-only: a buffer handed out stays valid after
// the track replaces or drops it, so reader threads never see it change.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/Buffer.h"
#include "core/misc/Rational.h"

class DataBlockReader;
class DataBlockWriter;

class DataBuffer {
public:
    DataBuffer(int32_t typeId, std::string name, Rational frameRate, int64_t baseOffset);

    int32_t frameOf(int64_t timestamp) const;
    int64_t timestampOf(int32_t frame) const;

    // The buffer at the frame of the timestamp when it is of class T, else none.
    template <class T> std::shared_ptr<const T> getBufferAt(int64_t timestamp) const {
        return std::dynamic_pointer_cast<const T>(getFrame(frameOf(timestamp)));
    }
    // The buffer stored at a frame, or none.
    std::shared_ptr<const Buffer> getFrame(int32_t frame) const;

    // Both take the buffer (the pointer is emptied) when its type id is the
    // track's; otherwise they answer false and the caller keeps it.
    bool addBuffer(std::unique_ptr<Buffer>& buffer);
    bool setBuffer(std::unique_ptr<Buffer>& buffer);

    bool consolidate();
    void setFrameRange(int32_t first, int32_t last);
    void shiftFrames(int32_t delta);
    bool removeFrame(int32_t frame);
    void clearFrames(int32_t first, int32_t last, bool compact);
    // Copies frames min(first, last)..max(first, last) into target (a new track
    // when none is given) and answers the target.
    std::shared_ptr<DataBuffer> copyRange(int32_t first, int32_t last, std::shared_ptr<DataBuffer> target = nullptr);
    void clear();
    bool isEmpty() const;

    // Writes frames in..out (out < in: up to the last stored frame) as one "Track" group.
    bool serialize(DataBlockWriter& writer, int32_t in, int32_t out) const;
    // Reads the reader's innermost group, which must be a "Track".
    bool deserialize(DataBlockReader& reader);

    // What the last deserialize met that a sound file does not hold.
    struct ReadDamage {
        int64_t firstBadEntry = -1; // first entry whose flag is neither 0 nor 1
        int64_t badEntries = 0;     // entries with such a flag
        int64_t brokenAt = -1;      // the entry at which the data ran out or did not unpack
        uint64_t expectedEntries = 0;
        int64_t firstUnreadableEntry = -1; // first active entry whose buffer does not unpack
        int64_t unreadableEntries = 0;     // active entries left empty because they do not unpack
    };
    // The damage as one clause naming the track and its first bad entry; empty
    // for a track that read whole. Readers that know the file name it with this.
    std::string readDamageText() const;
    const ReadDamage& getReadDamage() const { return readDamage; }

    // A digest of everything the track holds (its description, every stored and
    // pending buffer in packed form): equal digests taken at two moments mean the
    // track did not change in between, for telling whether data read from a
    // damaged file was edited since.
    uint64_t contentDigest() const;

    int32_t getTypeId() const { return typeId; }
    const std::string& getName() const { return name; }
    const Rational& getFrameRate() const { return frameRate; }
    int64_t getBaseOffset() const { return baseOffset; }
    int32_t getFrameOffset() const { return frameOffset; }
    // Number of frame slots (frames frameOffset .. frameOffset + size - 1).
    int32_t size() const { return static_cast<int32_t>(data.size()); }
    size_t pendingCount() const { return pending.size(); }

    int32_t typeId;
    std::string name;
    Rational frameRate;
    int64_t baseOffset;
    int32_t frameOffset = 0;
    std::vector<std::shared_ptr<const Buffer>> data;
    std::vector<std::shared_ptr<const Buffer>> pending;

private:
    void place(int32_t frame, std::shared_ptr<const Buffer> buffer);

    ReadDamage readDamage;
};
