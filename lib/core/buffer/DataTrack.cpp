/*
 * Holds an ordered list of named DataBuffer tracks and guards it with one mutex, which the methods
 * take for their whole run. Tracks are addressed by index or by name, and an index that does not
 * exist yields null or false instead of failing. Methods that already hold the mutex use trackAt,
 * which does not lock, or pass false for lock. serialize and deserialize nest one "Track" group
 * per track inside a "DataTrack" group, and a damaged track does not keep the others from being
 * read.
 */
#include "core/buffer/DataTrack.h"

#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <optional>

DataTrack::DataTrack(std::string n) : name(std::move(n)) {}

// Does not lock, so the caller must hold the mutex. The -1 that findTrack and addBufferTrack
// answer on failure is accepted and gives null.
std::shared_ptr<DataBuffer> DataTrack::trackAt(int index) const {
    if (index < 0 || index >= static_cast<int>(tracks.size())) return nullptr;
    return tracks[static_cast<size_t>(index)];
}

// Answers the new track's index, or -1 when the name is taken. Pass lock as false only with the
// mutex already held, as deserialize does.
int DataTrack::addBufferTrack(int32_t typeId, const std::string& trackName, Rational frameRate, int64_t baseOffset,
                              bool lock) {
    std::optional<VellimMutexLocker> guard;
    if (lock) guard.emplace(mutex);
    for (const auto& t : tracks)
        if (t->name == trackName) return -1;
    tracks.push_back(std::make_shared<DataBuffer>(typeId, trackName, frameRate, baseOffset));
    return static_cast<int>(tracks.size()) - 1;
}

int DataTrack::findTrack(const std::string& trackName) {
    VellimMutexLocker guard(mutex);
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i]->name == trackName) return static_cast<int>(i);
    return -1;
}

// The pointer keeps the track alive even after removeAllTracks, but the mutex is released on
// return, so calls made through it are not guarded.
std::shared_ptr<DataBuffer> DataTrack::getBuffer(int index) {
    VellimMutexLocker guard(mutex);
    return trackAt(index);
}

std::shared_ptr<const Buffer> DataTrack::getFrameBuffer(const std::string& trackName, int32_t frame) {
    VellimMutexLocker guard(mutex);
    for (const auto& t : tracks)
        if (t->name == trackName) return t->getFrame(frame);
    return nullptr;
}

std::shared_ptr<const Buffer> DataTrack::getFrameBuffer(int index, int32_t frame) {
    VellimMutexLocker guard(mutex);
    auto t = trackAt(index);
    return t ? t->getFrame(frame) : nullptr;
}

// The buffer waits in the track's pending list until a consolidate call; addFrameBuffer makes it
// visible at once. When the answer is false, the caller still owns the buffer.
bool DataTrack::addBuffer(int index, std::unique_ptr<Buffer>& buffer) {
    VellimMutexLocker guard(mutex);
    auto t = trackAt(index);
    return t && t->addBuffer(buffer);
}

bool DataTrack::addFrameBuffer(int index, std::unique_ptr<Buffer>& buffer) {
    VellimMutexLocker guard(mutex);
    auto t = trackAt(index);
    return t && t->setBuffer(buffer);
}

// False can mean a bad index or simply that nothing was pending.
bool DataTrack::consolidate(int index, bool lock) {
    std::optional<VellimMutexLocker> guard;
    if (lock) guard.emplace(mutex);
    auto t = trackAt(index);
    return t && t->consolidate();
}

// Visits every track even after one answers false. True therefore means that each track had
// something pending, which also holds for an empty list.
bool DataTrack::consolidateAll() {
    VellimMutexLocker guard(mutex);
    bool all = true;
    for (const auto& t : tracks)
        if (!t->consolidate()) all = false;
    return all;
}

void DataTrack::clearFrames(int index, int32_t first, int32_t last, bool compact) {
    VellimMutexLocker guard(mutex);
    if (auto t = trackAt(index)) t->clearFrames(first, last, compact);
}

bool DataTrack::isEmpty() {
    VellimMutexLocker guard(mutex);
    for (const auto& t : tracks)
        if (!t->isEmpty()) return false;
    return true;
}

int DataTrack::trackCount() {
    VellimMutexLocker guard(mutex);
    return static_cast<int>(tracks.size());
}

std::string DataTrack::getName() {
    VellimMutexLocker guard(mutex);
    return name;
}

// The mutex is held for the whole write, so other callers wait until it ends. After a track fails
// the rest are still written and the group is closed, but the answer is false.
bool DataTrack::serialize(DataBlockWriter& writer, int32_t in, int32_t out) {
    VellimMutexLocker guard(mutex);
    if (!writer.beginGroup("DataTrack", name)) return false;
    bool ok = true;
    for (const auto& t : tracks) {
        logNote("serializing %s (frame %d - %d)%s", t->name.c_str(), t->frameOffset, t->frameOffset + t->size() - 1,
                t->isEmpty() ? " empty" : "");
        if (!t->serialize(writer, in, out)) ok = false;
    }
    writer.endGroup();
    return ok;
}

// Replaces all tracks with those in the group. The answer is true even when tracks were damaged;
// readDamage tells about that.
bool DataTrack::deserialize(DataBlockReader& reader) {
    DataBlockGroup* group = reader.currentGroup();
    VELLIM_CHECK(group != nullptr);
    VELLIM_CHECK(group->type == "DataTrack");
    VellimMutexLocker guard(mutex);
    tracks.clear();
    damage.clear();
    name = group->name;
    int damagedTracks = 0;
    for (const auto& child : group->children) {
        if (child->type != "Track") continue;
        if (!reader.openGroup(child->name)) continue;
        // The placeholder name lasts until DataBuffer::deserialize takes the group's name, which
        // frees it for the next track. The mutex is already held here, hence no locking.
        const int index = addBufferTrack(0, "invalid", Rational{50, 1}, 0, false);
        auto t = trackAt(index);
        std::string trackDamage;
        // An exception ends only this track, which stays in the list with whatever it had read.
        // closeGroup below runs either way, so the next openGroup starts from the right level.
        try {
            if (t) t->deserialize(reader);
            if (t) trackDamage = t->readDamageText();
        } catch (const VellimException& e) {
            logWarning("failed to deserialize %s: %s", child->name.c_str(), e.what());
            trackDamage = formatString("track '%s' does not read: %s", child->name.c_str(), e.what());
        }
        // Only the first damaged track is described, and the others are just counted: three
        // damaged tracks give the first one's text followed by " (3 tracks damaged)".
        if (!trackDamage.empty() && damagedTracks++ == 0) damage = trackDamage;
        reader.closeGroup();
    }
    if (damagedTracks > 1) damage += formatString(" (%d tracks damaged)", damagedTracks);
    return true;
}

// Combines the track digests in list order, low byte first, so reordering tracks changes the
// result. The name of this object is not included.
uint64_t DataTrack::contentDigest() {
    VellimMutexLocker guard(mutex);
    uint64_t value = 1469598103934665603ull;
    auto add = [&value](uint64_t v) {
        for (int i = 0; i < 8; ++i) value = (value ^ ((v >> (8 * i)) & 0xff)) * 1099511628211ull;
    };
    add(tracks.size());
    for (const auto& t : tracks) add(t ? t->contentDigest() : 0);
    return value;
}

std::string DataTrack::readDamage() {
    VellimMutexLocker guard(mutex);
    return damage;
}

// Tracks handed out by getBuffer live on with their holders, and the damage text of the last read
// is kept.
void DataTrack::removeAllTracks() {
    VellimMutexLocker guard(mutex);
    tracks.clear();
}
