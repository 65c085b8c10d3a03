// Files the open read, whole or in part. A save rewrites a file from what the
// shot holds. For a file read whole and not changed since, that would at best
// write the same bytes and at worst other ones (numbers the writer derives and
// rounds anew, lines in another order): such a file is left as it is. For a
// damaged file what the shot holds is only what could be read, so writing it
// would throw away the rest (entries after an overwritten one, a cut-off tail,
// a calibration that did not parse). Such a file is therefore left on disk as
// it is while the shot's data from it is unchanged; once the user changed that
// data, the new file is written and the damaged one kept beside it.
#include "common/shot/Shot.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "core/camera/Camera.h"
#include "core/devices/ForcePlate.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/SafeFileWriter.h"
#include "core/stream/VellimOStream.h"
#include "io/calibration/CalibrationFile.h"
#include "io/video/VideoLoader.h"
#include "platform/PlatformFiles.h"

namespace {

// Names tried for the kept damaged file: "<file>.damaged", then numbered.
constexpr int MAX_KEPT_COPIES = 100;

// FNV-1a, 64 bits: tells changed data from unchanged, nothing more.
struct ChangeDigest {
    uint64_t value = 1469598103934665603ull;
    void add(const void* bytes, size_t size) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
    void add(const std::string& s) {
        add(uint64_t(s.size()));
        add(s.data(), s.size());
    }
    void add(uint64_t v) { add(&v, sizeof v); }
};

bool regularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Folder (canonical when it exists) and file name: two spellings of one file compare equal.
std::string comparablePath(const std::string& path) {
    const size_t sep = path.find_last_of('/');
    const std::string folder = sep == std::string::npos ? "." : (sep == 0 ? "/" : path.substr(0, sep));
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    std::string canonical = folder;
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        canonical = resolved;
        std::free(resolved);
    }
    return canonical + "/" + name;
}

// Both are read only when they are regular files: a stream's open of a FIFO
// waits for its writer.
bool regular(const std::string& path) {
    int error = 0;
    return platform::isRegularFile(path, error);
}

bool sameBytes(const std::string& a, const std::string& b) {
    if (!regular(a) || !regular(b)) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    char ba[65536], bb[65536];
    for (;;) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        const std::streamsize na = fa.gcount(), nb = fb.gcount();
        if (na != nb || std::memcmp(ba, bb, size_t(na)) != 0) return false;
        if (na == 0) return true;
    }
}

bool copyFile(const std::string& from, const std::string& to) {
    if (!regular(from)) return false;
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    SafeFileWriter out;
    if (!out.open(to)) return false;
    char buffer[65536];
    for (;;) {
        in.read(buffer, sizeof buffer);
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        if (std::fwrite(buffer, 1, size_t(n), out.file()) != size_t(n)) {
            out.markFailed();
            break;
        }
    }
    if (in.bad()) out.markFailed();
    return out.commit();
}

// A copy of path beside it under a name of its own; empty when none could be made.
std::string keepDamagedCopy(const std::string& path) {
    for (int n = 1; n <= MAX_KEPT_COPIES; ++n) {
        const std::string name = n == 1 ? path + ".damaged" : formatString("%s.damaged%d", path.c_str(), n);
        if (exists(name)) {
            // Kept by an earlier save that failed afterwards: the same bytes need no second copy.
            if (sameBytes(path, name)) return name;
            continue;
        }
        return copyFile(path, name) ? name : std::string();
    }
    return std::string();
}

} // namespace

void Shot::notePartlyRead(const std::string& path, PartlyRead kind, int actorId) {
    forgetPartlyRead(path);
    PartlyReadFile file;
    file.path = path;
    file.kind = kind;
    file.actorId = actorId;
    partlyReadFiles.push_back(file);
}

void Shot::noteReadWhole(const std::string& path, PartlyRead kind, int actorId) {
    const std::string target = comparablePath(path);
    for (const PartlyReadFile& f : partlyReadFiles)
        if (comparablePath(f.path) == target) return;
    PartlyReadFile file;
    file.path = path;
    file.kind = kind;
    file.actorId = actorId;
    file.partly = false;
    partlyReadFiles.push_back(file);
}

void Shot::settlePartlyReadFiles() {
    for (PartlyReadFile& file : partlyReadFiles) {
        if (file.digestTaken) continue;
        file.digest = partlyReadDigest(file.kind, file.actorId, file.partly);
        file.digestTaken = true;
    }
}

uint64_t Shot::partlyReadDigest(PartlyRead kind, int actorId, bool partly) {
    ChangeDigest d;
    d.add(uint64_t(kind));
    switch (kind) {
    case PartlyRead::Annotations:
        // What the annotation writer would write, in its order.
        d.add(uint64_t(annotations.size()));
        for (const auto& entry : annotations) {
            const ShotAnnotation& a = entry.second;
            d.add(uint64_t(uint32_t(a.start)));
            d.add(uint64_t(uint32_t(a.length)));
            d.add(a.text);
            d.add(a.point.data(), sizeof a.point);
        }
        break;
    case PartlyRead::Calibration: {
        // What a save would write into camera.calib: each camera at its place
        // with its records and colour tables, the plates and the two flags.
        d.add(uint64_t(floorNotSet));
        d.add(uint64_t(unscaled));
        d.add(uint64_t(cameras.size()));
        for (size_t i = 0; i < cameras.size(); ++i) {
            d.add(uint64_t(recordedCameraPlace(i)));
            if (!cameras[i]) continue;
            for (int c = 0; c < 3; ++c)
                if (const uint8_t* table = cameras[i]->colorCorrectionTable(c)) d.add(table, 256);
            for (const auto& record : cameras[i]->getCalibrations()) {
                d.add(uint64_t(uint32_t(record.first)));
                d.add(record.second.name);
                d.add(record.second.serialNumber);
                d.add(record.second.cameraModel);
                VellimOStringStream text(4096);
                writeCameraRecord(text, record.second);
                d.add(std::string(text.str(), size_t(text.size())));
            }
        }
        d.add(uint64_t(forcePlates.size()));
        for (ForcePlate* plate : forcePlates) {
            if (!plate) continue;
            d.add(plate->plateToWorld.m, sizeof plate->plateToWorld.m);
            d.add(&plate->coverThickness, sizeof plate->coverThickness);
            d.add(uint64_t(plate->transformSet));
        }
        break;
    }
    case PartlyRead::ActorMeta:
    case PartlyRead::ActorDofs:
    case PartlyRead::ActorMotion:
    case PartlyRead::ActorCharacter: {
        auto it = skeletons.find(actorId);
        if (it == skeletons.end()) return 0;
        ShotActor& actor = it->second;
        if (kind == PartlyRead::ActorMeta) {
            // Where the file lies is not its data. The writer states the
            // visibility and the mode of a hidden or inactive actor even when
            // the file did not: the same holds here, so that stating them is no
            // change.
            std::map<std::string, std::string> meta = actor.meta;
            if (meta.count("Visible") || !actor.visible) meta["Visible"] = actor.visible ? "1" : "0";
            if (meta.count("Enabled") || actor.actorMode == ACTOR_MODE_INACTIVE)
                meta["Enabled"] = actor.actorMode == ACTOR_MODE_INACTIVE ? "0" : "1";
            for (const auto& entry : meta)
                if (entry.first != "Filename") {
                    d.add(entry.first);
                    d.add(entry.second);
                }
        } else if (kind == PartlyRead::ActorCharacter) {
            // The skeleton as the character writer would write it, and which
            // mesh and skin go with it.
            if (!actor.character || !actor.character->skeleton) return 0;
            VellimOStringStream text(4096);
            actor.character->skeleton->writeSkeleton(text, true);
            d.add(std::string(text.str(), size_t(text.size())));
            const MeshBuffer* mesh = actor.character->baseMesh.get();
            d.add(uint64_t(reinterpret_cast<uintptr_t>(mesh)));
            if (mesh) d.add(uint64_t(mesh->vertices.size()));
            d.add(uint64_t(actor.character->skinningWeights.size()));
            for (const VertexSkinning& w : actor.character->skinningWeights) {
                d.add(uint64_t(w.jointIndices.size()));
                d.add(w.jointIndices.data(), w.jointIndices.size() * sizeof(int32_t));
                d.add(uint64_t(w.weights.size()));
                d.add(w.weights.data(), w.weights.size() * sizeof(float));
            }
        } else if (kind == PartlyRead::ActorDofs) {
            // The dof file as the character writer would write it.
            if (!actor.character || !actor.character->skeleton) return 0;
            const Skeleton& skeleton = *actor.character->skeleton;
            const size_t dofCount = size_t(skeleton.getNumDofs());
            VellimOStringStream text(4096);
            skeleton.writeParameters(text, actor.fixedPose.size() == dofCount ? actor.fixedPose
                                                                               : std::vector<float>(dofCount, 0.0f));
            d.add(std::string(text.str(), size_t(text.size())));
        } else if (!partly) {
            // Every track the motion file holds.
            if (!actor.skeletonData) return 0;
            d.add(actor.skeletonData->contentDigest());
        } else {
            // The recorded poses; the filtered ones are derived from them again.
            if (!actor.skeletonData) return 0;
            std::shared_ptr<DataBuffer> poses = actor.skeletonData->getBuffer(actor.skeletonData->findTrack("poses"));
            d.add(poses ? poses->contentDigest() : 0);
        }
        break;
    }
    case PartlyRead::ForcePlates: d.add(forcePlateTrack.contentDigest()); break;
    case PartlyRead::ADBoards: d.add(adBoardTrack.contentDigest()); break;
    case PartlyRead::IMUs: d.add(imuTrack.contentDigest()); break;
    case PartlyRead::EMGs: d.add(emgTrack.contentDigest()); break;
    case PartlyRead::ARTags: d.add(defaultTrack.contentDigest()); break;
    }
    return d.value;
}

Shot::PartlyReadChoice Shot::partlyReadChoice(const std::string& path, PartlyRead kind, int actorId,
                                              bool wholeShot) {
    const std::string target = comparablePath(path);
    const PartlyReadFile* file = nullptr;
    const PartlyReadFile* source = nullptr;
    for (const PartlyReadFile& f : partlyReadFiles) {
        if (f.kind != kind || f.actorId != actorId) continue;
        if (comparablePath(f.path) == target) file = &f;
        else source = &f;
    }
    if (!file) {
        // A copy elsewhere (another folder, a cut) gets what could be read.
        if (source && source->partly)
            logWarning("Shot: %s is written from what could be read of the damaged %s", path.c_str(),
                       source->path.c_str());
        return PartlyReadChoice::Write;
    }
    if (!regularFile(path)) return PartlyReadChoice::Write;
    if (!file->partly)
        return wholeShot && file->digestTaken && partlyReadDigest(kind, actorId, false) == file->digest
                   ? PartlyReadChoice::LeaveAsIs
                   : PartlyReadChoice::Write;
    // A save of part of the frames changes the file even with the data unchanged.
    if (wholeShot && file->digestTaken && partlyReadDigest(kind, actorId) == file->digest) {
        logWarning("Shot: %s could be read only in part when the shot was opened and its data is unchanged; it is "
                   "left on disk as it was",
                   path.c_str());
        return PartlyReadChoice::LeaveAsIs;
    }
    const std::string kept = keepDamagedCopy(path);
    if (kept.empty()) {
        logWarning("Shot: %s could be read only in part when the shot was opened and this save changes it, but the "
                   "damaged file cannot be kept beside it; it is not replaced",
                   path.c_str());
        return PartlyReadChoice::Refuse;
    }
    logWarning("Shot: %s could be read only in part when the shot was opened and this save changes it; it is "
               "written anew and the damaged file is kept as %s",
               path.c_str(), kept.c_str());
    return PartlyReadChoice::Write;
}

void Shot::forgetPartlyRead(const std::string& path) {
    const std::string target = comparablePath(path);
    for (size_t i = partlyReadFiles.size(); i-- > 0;)
        if (comparablePath(partlyReadFiles[i].path) == target) partlyReadFiles.erase(partlyReadFiles.begin() + long(i));
}
