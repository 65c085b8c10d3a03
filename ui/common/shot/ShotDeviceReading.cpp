// Reading the shot-level recorded data of a shot directory: the data-track files
// of force plates, analog boards, IMUs, EMG sensors and AR tags, and the
// annotations. Each reader reports with a bool; the shot reader creates the
// device objects from what the data tracks hold afterwards.
#include "common/shot/Shot.h"
#include "common/shot/ShotFileChecks.h"

#include "core/buffer/Buffer.h"
#include "core/buffer/DataBlockReader.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

enum class GroupRule { ExactlyOne, FirstOfAny };

// Reads the file's "DataTrack" group into target. False, silently, when the
// file is missing; with a warning naming the file when it exists but is no
// data-track file or its tracks do not read. A damaged file may also throw
// VellimException from the block reader.
bool readTrackFile(const std::string& path, DataTrack& target, GroupRule rule) {
    if (!readableShotFile(path)) return false;
    DataBlockReader reader(path);
    DataBlockGroup* root = reader.getRoot();
    if (!root || root->children.empty()) {
        logWarning("Shot: %s is no data-track file (no group in it)", path.c_str());
        return false;
    }
    if (rule == GroupRule::ExactlyOne && root->children.size() != 1) {
        logWarning("Shot: %s is no data-track file (%zu groups at its top)", path.c_str(), root->children.size());
        return false;
    }
    const DataBlockGroup* group = root->children.front().get();
    if (group->type != "DataTrack" || !reader.openGroup(group->name)) {
        logWarning("Shot: %s is no data-track file (its group is a '%s')", path.c_str(), group->type.c_str());
        return false;
    }
    const bool ok = target.deserialize(reader);
    reader.closeGroup();
    if (!ok) {
        logWarning("Shot: the tracks of %s do not read", path.c_str());
        return false;
    }
    // The track reader tells damaged entries without knowing the file.
    const std::string damage = target.readDamage();
    if (!damage.empty()) logWarning("Shot: %s is damaged: %s", path.c_str(), damage.c_str());
    return true;
}

// Moves the track's frames so that its first stored frame is frame 0. A track
// that claims to start at the lowest 32-bit frame cannot be moved (the shift
// does not fit): the file is damaged.
void shiftToZero(DataBuffer& track) {
    const int32_t offset = track.getFrameOffset();
    if (offset == std::numeric_limits<int32_t>::min())
        throw VellimException(-1, "track '" + track.name + "' starts at frame " + std::to_string(offset) +
                                      ", outside the frame range");
    if (offset != 0) track.shiftFrames(-offset);
}

// The checks shared by the force-plate, IMU and EMG tracks: every track i named
// by the pattern exists, is shifted to frame 0, has the type and holds data.
struct TrackMessages {
    const char* missing;
    const char* wrongType;
    const char* empty;
};

bool checkNumberedTracks(DataTrack& target, const std::string& shotPath, const char* pattern, int32_t type,
                         const TrackMessages& m) {
    for (int i = 0; i < target.trackCount(); ++i) {
        const std::string name = formatString(pattern, i);
        const int index = target.findTrack(name);
        std::shared_ptr<DataBuffer> track = target.getBuffer(index);
        if (index < 0 || !track) {
            logWarning(m.missing, shotPath.c_str(), name.c_str());
            return false;
        }
        shiftToZero(*track);
        if (track->getTypeId() != type) {
            logWarning(m.wrongType, shotPath.c_str(), name.c_str());
            return false;
        }
        if (track->isEmpty()) {
            logWarning(m.empty, shotPath.c_str(), name.c_str());
            return false;
        }
    }
    return true;
}

// Reads one annotation line the way " %d %[^\r\n\t]%d%f%f%f" does: start frame,
// text up to CR, LF or TAB, then optional length and point. Returns how many of
// the six values were read.
int parseAnnotationLine(const std::string& line, int& start, std::string& text, int& length,
                        std::array<float, 3>& point) {
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    char* end = nullptr;
    errno = 0;
    const long s = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || s < INT32_MIN || s > INT32_MAX) return 0;
    start = static_cast<int>(s);
    p = end;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    const char* t = p;
    while (*p && *p != '\r' && *p != '\n' && *p != '\t') ++p;
    if (p == t) return 1;
    text.assign(t, size_t(p - t));
    int count = 2;
    errno = 0;
    const long len = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || len < INT32_MIN || len > INT32_MAX) return count;
    length = static_cast<int>(len);
    ++count;
    p = end;
    for (int k = 0; k < 3; ++k) {
        const float v = std::strtof(p, &end);
        if (end == p) return count;
        point[size_t(k)] = v;
        ++count;
        p = end;
    }
    return count;
}

} // namespace

void Shot::notePartlyReadTrack(const std::string& path, PartlyRead kind, DataTrack& track, bool readWhole) {
    // A file that did not read whole but left data in the shot: a save would
    // write only that data over it.
    if (!isRegularFile(path) || track.isEmpty()) return;
    if (!readWhole || !track.readDamage().empty()) notePartlyRead(path, kind);
    else noteReadWhole(path, kind);
}

bool Shot::readForcePlateData(const std::string& shotPath) {
    const bool ok = [&] {
        try {
            if (!readTrackFile(shotPath + "/forcePlate.data", forcePlateTrack, GroupRule::ExactlyOne)) return false;
            return checkNumberedTracks(forcePlateTrack, shotPath, "ForcePlate%d", BUFFER_TYPE_FORCE_PLATE,
                                       {"%s/forcePlate.data does not contain a track '%s'",
                                        "%s/forcePlate.data track '%s' has wrong type",
                                        "%s/forcePlate.data track '%s' is empty"});
        } catch (const VellimException& e) {
            logWarning("Failed to read force plate data: %s", (shotPath + "/forcePlate.data: " + e.what()).c_str());
            return false;
        }
    }();
    notePartlyReadTrack(shotPath + "/forcePlate.data", PartlyRead::ForcePlates, forcePlateTrack, ok);
    return ok;
}

bool Shot::readIMUData(const std::string& shotPath) {
    const bool ok = [&] {
        try {
            if (!readTrackFile(shotPath + "/imu.data", imuTrack, GroupRule::ExactlyOne)) return false;
            return checkNumberedTracks(imuTrack, shotPath, "IMU%d", BUFFER_TYPE_IMU,
                                       {"%s/imu.data does not contain a track '%s'", "%s/imu.data track '%s' has wrong type",
                                        "%s/imu.data track '%s' is empty"});
        } catch (const VellimException& e) {
            logWarning("Failed to read IMU data from %s/imu.data: %s", shotPath.c_str(), e.what());
            return false;
        }
    }();
    notePartlyReadTrack(shotPath + "/imu.data", PartlyRead::IMUs, imuTrack, ok);
    return ok;
}

bool Shot::readEMGData(const std::string& shotPath) {
    const bool ok = [&] {
        try {
            if (!readTrackFile(shotPath + "/emg.data", emgTrack, GroupRule::FirstOfAny)) return false;
            return checkNumberedTracks(emgTrack, shotPath, "EMG%d", BUFFER_TYPE_ANALOG,
                                       {"%s/emg.data does not contain a track '%s'", "%s/emg.data track '%s' has wrong type",
                                        "%s/emg.data track '%s' is empty"});
        } catch (const VellimException& e) {
            logWarning("Failed to read EMG data from %s/emg.data: %s", shotPath.c_str(), e.what());
            return false;
        }
    }();
    notePartlyReadTrack(shotPath + "/emg.data", PartlyRead::EMGs, emgTrack, ok);
    return ok;
}

bool Shot::readADBoardData(const std::string& shotPath) {
    const bool ok = [&] {
        try {
            if (!readTrackFile(shotPath + "/adBoard.data", adBoardTrack, GroupRule::ExactlyOne)) return false;
            std::shared_ptr<DataBuffer> track = adBoardTrack.getBuffer(adBoardTrack.findTrack("ADBoard0"));
            if (!track) {
                logWarning("%s/adBoard.data does not contain a track 'ADBoard0'", shotPath.c_str());
                return false;
            }
            shiftToZero(*track);
            if (track->getTypeId() != BUFFER_TYPE_ANALOG) {
                logWarning("%s/adBoard.data track 'ADBoard0' has wrong type", shotPath.c_str());
                return false;
            }
            if (track->isEmpty()) {
                logWarning("%s/adBoard.data track 'ADBoard0' is empty", shotPath.c_str());
                return false;
            }
            return true;
        } catch (const VellimException& e) {
            logWarning("Failed to read analog digital board data: %s", (shotPath + "/adBoard.data: " + e.what()).c_str());
            return false;
        }
    }();
    notePartlyReadTrack(shotPath + "/adBoard.data", PartlyRead::ADBoards, adBoardTrack, ok);
    return ok;
}

bool Shot::readARTagData(const std::string& shotPath) {
    // The shot has an "artags" track even when there is no file to read.
    defaultTrack.addBufferTrack(BUFFER_TYPE_ARTAG, "artags", framerate, 0, true);
    const bool ok = [&] {
        try {
            if (!readTrackFile(shotPath + "/arTag.data", defaultTrack, GroupRule::ExactlyOne)) return false;
            std::shared_ptr<DataBuffer> track = defaultTrack.getBuffer(defaultTrack.findTrack("artags"));
            if (!track) {
                logWarning("%s/arTag.data does not contain a track 'artags'", shotPath.c_str());
                return false;
            }
            if (track->getTypeId() != BUFFER_TYPE_ARTAG) {
                logWarning("%s/arTag.data track 'artags' has wrong type", shotPath.c_str());
                return false;
            }
            if (track->isEmpty()) {
                logWarning("%s/arTag.data track 'artags' is empty", shotPath.c_str());
                return false;
            }
            return true;
        } catch (const VellimException& e) {
            logWarning("Failed to read ar-tag data: %s", (shotPath + "/arTag.data: " + e.what()).c_str());
            return false;
        }
    }();
    notePartlyReadTrack(shotPath + "/arTag.data", PartlyRead::ARTags, defaultTrack, ok);
    return ok;
}

bool Shot::readAnnotations(const std::string& dir) {
    std::string d = dir;
    if (d.empty()) d = directory.empty() ? defaultPath : directory;
    const std::string path = formatString("%s/annotations.txt", d.c_str());
    if (!readableShotFile(path)) return false;
    std::string bytes;
    bool tooLarge = false;
    if (!readWholeFile(path, bytes, MAX_SHOT_TEXT_FILE_BYTES, tooLarge)) {
        if (tooLarge)
            logWarning("Shot: %s is damaged: it is larger than %zu bytes", path.c_str(), MAX_SHOT_TEXT_FILE_BYTES);
        return false;
    }
    // Lines are read whole (a long text must not spill into a second annotation),
    // up to a bound far beyond any annotation; longer lines are skipped. What
    // cannot be read is told once, in one warning naming the file.
    constexpr size_t MAX_LINE = size_t(1) << 20;
    std::vector<std::string> problems = textProblems(bytes);
    const bool binary = !problems.empty() && problems.front() == "it holds binary data";
    int lineNumber = 0, skipped = 0, firstSkipped = 0, tooLong = 0;
    size_t begin = 0;
    while (begin < bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string::npos) end = bytes.size();
        ++lineNumber;
        const size_t length = end - begin;
        if (length > MAX_LINE) {
            ++tooLong;
        } else {
            const std::string line = bytes.substr(begin, length);
            int start = 0, frames = 0;
            std::string text;
            std::array<float, 3> point{0, 0, 0};
            if (parseAnnotationLine(line, start, text, frames, point) >= 2) {
                if (point[0] == 0 && point[1] == 0 && point[2] == 0) point = {1, 1, 1};
                addAnnotation(start, text, frames, point);
                logNote("reading annotation: %s at %d", text.c_str(), start);
            } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
                if (!skipped) firstSkipped = lineNumber;
                ++skipped;
            }
        }
        begin = end + 1;
    }
    if (tooLong) problems.push_back(formatString("%d line%s of more than %zu bytes skipped", tooLong,
                                                 tooLong > 1 ? "s" : "", MAX_LINE));
    if (skipped && !binary)
        problems.push_back(skipped == 1 ? formatString("line %d is no annotation", firstSkipped)
                                        : formatString("%d lines are no annotation (the first is line %d)", skipped,
                                                       firstSkipped));
    if (!problems.empty()) {
        logWarning("Shot: %s is damaged: %s", path.c_str(), joinProblems(problems).c_str());
        // A save must not replace the file by the lines that could be read.
        notePartlyRead(path, PartlyRead::Annotations);
    } else {
        noteReadWhole(path, PartlyRead::Annotations);
    }
    return true;
}
