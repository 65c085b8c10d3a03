#pragma once
// A named, locked collection of DataBuffer tracks, stored in and loaded from a
// serialized-block file. Every operation holds the collection's lock; what it
// hands out is shared, so it stays valid after the lock is released.
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/DataBuffer.h"
#include "core/misc/VellimMutex.h"

class DataTrack {
public:
    explicit DataTrack(std::string name = std::string());

    // Index of the new track, or -1 when a track of that name exists. lock false:
    // the caller already holds the lock.
    int addBufferTrack(int32_t typeId, const std::string& name, Rational frameRate, int64_t baseOffset,
                       bool lock = true);
    int findTrack(const std::string& name);
    std::shared_ptr<DataBuffer> getBuffer(int index);
    std::shared_ptr<const Buffer> getFrameBuffer(const std::string& name, int32_t frame);
    std::shared_ptr<const Buffer> getFrameBuffer(int index, int32_t frame);
    bool addBuffer(int index, std::unique_ptr<Buffer>& buffer);
    bool addFrameBuffer(int index, std::unique_ptr<Buffer>& buffer);
    bool consolidate(int index, bool lock = true);
    bool consolidateAll();
    void clearFrames(int index, int32_t first, int32_t last, bool compact);
    // True when no track holds a buffer (also without tracks).
    bool isEmpty();
    int trackCount();
    // Drops every track with its buffers (a recording starts afresh).
    void removeAllTracks();

    bool serialize(DataBlockWriter& writer, int32_t in, int32_t out);
    bool deserialize(DataBlockReader& reader);
    // What the last deserialize found damaged, as one clause naming the first
    // damaged track and entry (with the number of damaged tracks when there are
    // more); empty when every track read whole. Readers that know the file put
    // its name in front.
    std::string readDamage();
    // The digests of every track (DataBuffer::contentDigest) and their names, in order.
    uint64_t contentDigest();

    std::string getName();

private:
    std::shared_ptr<DataBuffer> trackAt(int index) const;

    std::string name;
    std::vector<std::shared_ptr<DataBuffer>> tracks;
    std::string damage;
    VellimMutex mutex;
};
