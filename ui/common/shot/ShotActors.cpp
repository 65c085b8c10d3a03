// Loading the actors of a shot directory: a skeleton file with its ".meta"
// companion becomes an actor, its ".motion" file its recorded and filtered
// poses; and the mesh of an actor's character.
#include "common/shot/Shot.h"
#include "common/shot/ShotFileChecks.h"

#include "core/buffer/DataBlockReader.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/SkinFile.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "io/fbx/FBXReader.h"
#include "io/mesh/CharacterFiles.h"
#include "io/mesh/ObjFile.h"
#include "io/motion/BVHWriter.h"
#include "io/shot/FileSystemDatabase.h"
#include "platform/PlatformFiles.h"

#include <QFile>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace {

// No joint of a recorded person reaches this far (in millimetres) or turns this
// many radians: a pose value beyond it was not recorded.
constexpr float MAX_POSE_VALUE = 1.0e6f;

// Poses no recording holds: a value that is not finite or beyond any joint's
// reach, or a pose stamped more than a frame away from the frame it fills
// (recorded stamps may lie up to half a frame either way). The motion format
// carries no checksum; these are what a pose overwritten in place gives away.
// Such poses are dropped, their frames read as empty. The answer names the
// track, how many there were and the first frame; empty when there were none.
std::string dropImpossiblePoses(DataBuffer& track) {
    if (track.typeId != BUFFER_TYPE_POSE) return std::string();
    int64_t count = 0, first = -1;
    for (size_t j = 0; j < track.data.size(); ++j) {
        const auto* pose = dynamic_cast<const PoseBuffer*>(track.data[j].get());
        if (!pose) continue;
        const int64_t frame = int64_t(track.frameOffset) + int64_t(j);
        const int64_t stamped = track.frameOf(pose->timestamp);
        bool impossible = stamped > frame + 1 || stamped < frame - 1;
        for (float v : pose->pose)
            if (!std::isfinite(v) || std::fabs(v) > MAX_POSE_VALUE) impossible = true;
        if (!impossible) continue;
        track.data[j].reset();
        if (count++ == 0) first = frame;
    }
    if (count == 0) return std::string();
    return formatString("track '%s': %lld pose%s cannot have been recorded (a value not finite or beyond %g, or a "
                        "stamp of another frame), the first at frame %lld; %s left out",
                        track.name.c_str(), static_cast<long long>(count), count > 1 ? "s" : "",
                        double(MAX_POSE_VALUE), static_cast<long long>(first), count > 1 ? "they are" : "it is");
}

// The process-wide default skeleton: the built-in character's skeleton with
// hands and face, through which a skin file's joints that an actor lacks
// resolve to their nearest ancestor the actor has. Read once from the
// compiled-in resources; null (and retried) while they are not registered.
std::shared_ptr<const Skeleton> defaultSkeleton() {
    static std::mutex lock;
    static std::shared_ptr<const Skeleton> skeleton;
    std::lock_guard<std::mutex> guard(lock);
    if (skeleton) return skeleton;
    QFile f(":/Ravarid/data/defaultLiveHandsFace.skel");
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray all = f.readAll();
    try {
        auto loaded = std::make_shared<Skeleton>();
        VellimIStringStream in(std::string(all.constData(), size_t(all.size())));
        loadSkeleton(*loaded, in, 1.0f);
        skeleton = loaded;
    } catch (const VellimException& e) {
        logWarning("Shot: the built-in default skeleton cannot be read: %s", e.what());
    }
    return skeleton;
}

// FBX weights name joint records of the file's own skeleton; the actor's
// character needs them on the actor's records. Each influence moves to the
// last record (the one that carries the joint's posed frame) of the actor's
// joint whose node the file names: the export's node names ("Hips" for the
// root chain, "LeftForeArm_2" for a second chain of one name) or the plain
// joint name. Influences on joints the actor lacks are dropped and the rest
// normalised again.
std::vector<VertexSkinning> weightsOnActor(const std::vector<VertexSkinning>& weights, const Skeleton& file,
                                           const Skeleton* actor) {
    if (!actor) return weights;
    bool identity = file.joints.size() == actor->joints.size();
    for (size_t j = 0; identity && j < file.joints.size(); ++j) identity = file.joints[j].name == actor->joints[j].name;
    if (identity) return weights;
    const std::vector<std::string> nodeNames = bvhJointNames(*actor);
    std::map<std::string, int32_t> lastRecord, plainLast;
    for (size_t s = 0; s < nodeNames.size(); ++s) {
        if (nodeNames[s].empty()) continue;
        size_t e = s;
        while (e + 1 < nodeNames.size() && nodeNames[e + 1].empty()) ++e;
        lastRecord[nodeNames[s]] = static_cast<int32_t>(e);
        plainLast.emplace(dofNameToJointName(actor->joints[s].name), static_cast<int32_t>(e));
    }
    std::vector<int32_t> map(file.joints.size(), -1);
    for (size_t j = 0; j < file.joints.size(); ++j) {
        const std::string name = dofNameToJointName(file.joints[j].name);
        const auto node = lastRecord.find(name);
        const auto plain = plainLast.find(name);
        if (node != lastRecord.end())
            map[j] = node->second;
        else if (plain != plainLast.end())
            map[j] = plain->second;
    }
    std::vector<VertexSkinning> out(weights.size());
    for (size_t v = 0; v < weights.size(); ++v) {
        const VertexSkinning& w = weights[v];
        float sum = 0;
        for (size_t e = 0; e < w.jointIndices.size() && e < w.weights.size(); ++e) {
            const int32_t j = w.jointIndices[e];
            const int32_t k = j >= 0 && size_t(j) < map.size() ? map[size_t(j)] : -1;
            if (k < 0) continue;
            out[v].jointIndices.push_back(k);
            out[v].weights.push_back(w.weights[e]);
            sum += w.weights[e];
        }
        if (sum > 0)
            for (float& x : out[v].weights) x /= sum;
    }
    return out;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Meshes, materials and skins may be compiled-in resources (":/..."): read
// through QFile, which opens both. A mesh file beyond this is no mesh of ours.
constexpr qint64 MAX_MESH_FILE_BYTES = qint64(1) << 30;

bool readWholeFile(const std::string& path, std::string& bytes) {
    // QFile's open of a FIFO waits for its writer: a file on disk is read
    // only when it is a regular one.
    int error = 0;
    if (path.compare(0, 2, ":/") != 0 && !platform::isRegularFile(path, error)) {
        if (error < 0) logWarning("Shot: %s: %s", path.c_str(), platform::fileErrorText(error).c_str());
        return false;
    }
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return false;
    if (f.size() > MAX_MESH_FILE_BYTES) return false;
    const QByteArray all = f.readAll();
    bytes.assign(all.constData(), size_t(all.size()));
    return true;
}

const PoseBuffer* firstPose(const DataBuffer& track) {
    if (track.data.empty()) return nullptr;
    return dynamic_cast<const PoseBuffer*>(track.data.front().get());
}

// Hue kept, value scaled by factor.
ActorColor scaledValue(const ActorColor& c, float factor) {
    std::array<float, 3> hsv = rgb2hsv(c[0], c[1], c[2]);
    const std::array<float, 3> rgb = hsv2rgb(hsv[0], hsv[1], hsv[2] * factor);
    return {rgb[0], rgb[1], rgb[2]};
}

} // namespace

Skeleton* Shot::loadActor(int id, const std::string& skeletonPath, int mode) {
    logNote("loading skeleton %s", skeletonPath.c_str());
    ShotActor& actor = getActor(id);
    // The character loader names the skeleton file when the set does not load,
    // but not its dof file: a damaged one is told here.
    bool dofsDamaged = false;
    if (skeletonPath.size() > 5) {
        const std::string dofsPath = skeletonPath.substr(0, skeletonPath.size() - 5) + ".dofs";
        std::string bytes;
        bool tooLarge = false;
        if (isRegularFile(dofsPath)) {
            std::vector<std::string> problems;
            if (!readWholeFile(dofsPath, bytes, MAX_SHOT_TEXT_FILE_BYTES, tooLarge))
                problems.push_back(tooLarge ? "it is too large" : "it cannot be read");
            else if (bytes.empty())
                problems.push_back("it is empty");
            else
                problems = textProblems(bytes);
            if (!problems.empty())
                logWarning("Shot: %s is damaged: %s", dofsPath.c_str(), joinProblems(problems).c_str());
            dofsDamaged = !problems.empty();
        }
    }
    std::shared_ptr<Character> character;
    try {
        character = loadCharacter(skeletonPath, actor.fixedPose, 1.0f);
    } catch (const VellimException&) {
        character.reset();
    }
    if (!character || !character->skeleton) {
        skeletons.erase(id);
        return nullptr;
    }
    actor.character = character;
    actor.skeleton = character->skeleton;
    actor.currentPose = actor.fixedPose;
    actor.actorMode = mode;
    // The character loaded with what the dof file gave: a save must not
    // replace that file by it unless the user changed the values.
    const std::string dofsFile = skeletonPath.substr(0, skeletonPath.size() - 5) + ".dofs";
    if (dofsDamaged) notePartlyRead(dofsFile, PartlyRead::ActorDofs, id);
    else noteReadWhole(dofsFile, PartlyRead::ActorDofs, id);
    noteReadWhole(skeletonPath, PartlyRead::ActorCharacter, id);

    const std::string metaPath = skeletonPath.substr(0, skeletonPath.size() >= 4 ? skeletonPath.size() - 4 : 0) + "meta";
    if (readableShotFile(metaPath)) {
        const std::string damage = keyValueFileDamage(metaPath);
        if (!damage.empty()) {
            logWarning("Shot: %s is damaged: %s", metaPath.c_str(), damage.c_str());
            notePartlyRead(metaPath, PartlyRead::ActorMeta, id);
        } else {
            noteReadWhole(metaPath, PartlyRead::ActorMeta, id);
        }
        FileSystemDatabase::readMetaData(metaPath, actor.meta);
    }

    Skeleton& skeleton = *actor.skeleton;
    auto name = actor.meta.find("Name");
    if (name != actor.meta.end()) {
        skeleton.name = name->second;
    } else {
        const size_t slash = skeletonPath.find_last_of("/\\");
        std::string file = slash == std::string::npos ? skeletonPath : skeletonPath.substr(slash + 1);
        file = file.substr(0, file.size() >= 5 ? file.size() - 5 : 0);
        skeleton.name = file;
        actor.meta["Name"] = file;
    }
    auto visible = actor.meta.find("Visible");
    if (visible != actor.meta.end()) actor.visible = visible->second != "0";
    auto enabled = actor.meta.find("Enabled");
    if (enabled != actor.meta.end() && enabled->second == "0") actor.actorMode = ACTOR_MODE_INACTIVE;

    std::string unique = skeleton.name;
    if (makeUniqueActorName(unique, id)) {
        skeleton.name = unique;
        actor.meta["Name"] = unique;
    }
    actor.meta["Filename"] = skeletonPath;
    restoreOriginalSkeletons();

    float rgb[3];
    auto color = actor.meta.find("Color");
    if (color != actor.meta.end() && std::sscanf(color->second.c_str(), "%f,%f,%f", &rgb[0], &rgb[1], &rgb[2]) == 3) {
        actor.color = {rgb[0], rgb[1], rgb[2]};
    } else {
        const std::string& own = actor.meta["Name"];
        std::string partner;
        float factor = 1.0f;
        if (actor.isOriginalCopy && own.size() >= 9) {
            partner = own.substr(0, own.size() - 9);
            factor = 0.5f;
        } else if (actor.replacesOriginal) {
            partner = own + "_original";
            factor = 2.0f;
        }
        const ShotActor* partnerActor = nullptr;
        if (!partner.empty())
            for (const auto& entry : skeletons) {
                if (entry.first == id) continue;
                auto n = entry.second.meta.find("Name");
                if (n != entry.second.meta.end() && n->second == partner) {
                    partnerActor = &entry.second;
                    break;
                }
            }
        if (partnerActor) {
            actor.color = scaledValue(partnerActor->color, factor);
        } else {
            actor.color = getDefaultActorColor();
            if (actor.isOriginalCopy) actor.color = scaledValue(actor.color, 0.5f);
        }
        actor.meta["Color"] = formatString("%g,%g,%g", actor.color[0], actor.color[1], actor.color[2]);
    }

    actor.skeletonData->addBufferTrack(BUFFER_TYPE_POSE, "poses", framerate, 0, true);
    needsSaving = true;
    return actor.skeleton.get();
}

bool Shot::loadActorMotion(int id, const std::string& motionPath) {
    auto it = skeletons.find(id);
    if (it == skeletons.end() || !it->second.skeleton) return false;
    ShotActor& actor = it->second;
    DataTrack& data = *actor.skeletonData;
    try {
        if (!isRegularFile(motionPath)) return false;
        DataBlockReader reader(motionPath);
        DataBlockGroup* root = reader.getRoot();
        if (!root || root->children.size() != 1 || root->children.front()->type != "DataTrack") return false;
        if (!reader.openGroup(root->children.front()->name)) return false;
        if (!data.deserialize(reader)) return false;
        reader.closeGroup();
        // The track reader tells damaged entries without knowing the file.
        std::string damage = data.readDamage();
        for (const char* name : {"poses", "filteredPoses"})
            if (std::shared_ptr<DataBuffer> track = data.getBuffer(data.findTrack(name))) {
                const std::string impossible = dropImpossiblePoses(*track);
                if (!impossible.empty()) damage += (damage.empty() ? "" : "; ") + impossible;
            }
        if (!damage.empty()) {
            logWarning("Shot: %s is damaged: %s", motionPath.c_str(), damage.c_str());
            // The entries after the damage may be lost to the reader, not to the file.
            notePartlyRead(motionPath, PartlyRead::ActorMotion, id);
        } else {
            noteReadWhole(motionPath, PartlyRead::ActorMotion, id);
        }
    } catch (const VellimException& e) {
        logWarning("Shot: could not read motion! Error with code '%d' and message '%s'", e.getCode(), e.what());
        if (!data.isEmpty()) notePartlyRead(motionPath, PartlyRead::ActorMotion, id);
        return false;
    } catch (const std::exception&) {
        logWarning("Shot: could not read motion!");
        if (!data.isEmpty()) notePartlyRead(motionPath, PartlyRead::ActorMotion, id);
        return false;
    }

    std::shared_ptr<DataBuffer> poses = data.getBuffer(data.findTrack("poses"));
    if (!poses) {
        logWarning("%s: .motion file does not contain a track 'poses'", motionPath.c_str());
        return false;
    }
    if (poses->isEmpty()) {
        logWarning("%s: track 'poses' is empty", motionPath.c_str());
        return false;
    }
    const int skeletonDofs = actor.skeleton->getNumDofs();
    const PoseBuffer* first = firstPose(*poses);
    // A track whose first frame holds no pose cannot be checked against the
    // skeleton: it counts as not matching.
    const int poseDofs = first ? static_cast<int>(first->pose.size()) : -1;
    if (poses->getTypeId() != BUFFER_TYPE_POSE || poseDofs != skeletonDofs) {
        logWarning("%s: .motion file does not match .skel file: .motion file has %d dofs and skeleton has %d",
                   motionPath.c_str(), poseDofs, skeletonDofs);
        poses->clear();
        return false;
    }
    // Every pose of the track must fit the skeleton, not only the first: later
    // readers index the values by the skeleton's dofs.
    for (const auto& b : poses->data) {
        const auto* p = dynamic_cast<const PoseBuffer*>(b.get());
        if (b && (!p || static_cast<int>(p->pose.size()) != skeletonDofs)) {
            logWarning("%s: .motion file does not match .skel file: .motion file has %d dofs and skeleton has %d",
                       motionPath.c_str(), p ? static_cast<int>(p->pose.size()) : -1, skeletonDofs);
            poses->clear();
            return false;
        }
    }

    std::shared_ptr<DataBuffer> filtered = data.getBuffer(data.findTrack("filteredPoses"));
    if (!filtered || filtered->isEmpty()) return true;
    const PoseBuffer* ff = firstPose(*filtered);
    bool bad = true;
    if (!ff) {
        logWarning("%s: something is fishy with the .motion file. clearing filtered poses.", motionPath.c_str());
    } else if (static_cast<int>(ff->pose.size()) != skeletonDofs) {
        logWarning("%s: .motion file does not match .skel file: .motion file has %d filtered dofs and skeleton has %d",
                   motionPath.c_str(), static_cast<int>(ff->pose.size()), skeletonDofs);
    } else if (filtered->getBaseOffset() != poses->getBaseOffset()) {
        logWarning("%s: filtered poses track has different base offset than unfiltered track: %zd != %zd (oh no). "
                   "resetting.",
                   motionPath.c_str(), static_cast<ssize_t>(filtered->getBaseOffset()),
                   static_cast<ssize_t>(poses->getBaseOffset()));
    } else {
        bad = false;
        for (const auto& b : filtered->data) {
            const auto* p = dynamic_cast<const PoseBuffer*>(b.get());
            if (b && (!p || static_cast<int>(p->pose.size()) != skeletonDofs)) {
                logWarning("%s: .motion file does not match .skel file: .motion file has %d filtered dofs and "
                           "skeleton has %d",
                           motionPath.c_str(), p ? static_cast<int>(p->pose.size()) : -1, skeletonDofs);
                bad = true;
                break;
            }
        }
    }
    if (bad) {
        filtered->clear();
        filtered->baseOffset = poses->getBaseOffset();
    }
    return true;
}

bool Shot::loadMesh(const std::string& meshPathIn, const std::shared_ptr<Skeleton>& skeleton,
                    std::shared_ptr<MeshBuffer>& mesh, std::vector<VertexSkinning>& weights) {
    std::string meshPath = meshPathIn;
    if (skeleton && skeleton->getJointIndex("LeftHandThumbEE") >= 0 && meshPath.find("Hands") == std::string::npos &&
        endsWith(meshPath, ".obj")) {
        const std::string candidate = meshPath.substr(0, meshPath.size() - 4) + "Hands.obj";
        if (QFile::exists(QString::fromStdString(candidate))) meshPath = candidate;
    }
    logNote("using mesh %s", meshPath.c_str());
    std::string bytes;
    if (!readWholeFile(meshPath, bytes)) {
        logWarning("Shot: Cannot open the mesh file %s!", meshPath.c_str());
        return false;
    }
    if (!endsWith(meshPath, ".obj")) {
        // Any other mesh file is read as FBX; the reader holds the global FBX
        // lock until it is dropped here.
        std::shared_ptr<Character> read;
        {
            std::shared_ptr<FBXReader> reader = loadFbxFileFromMemory(bytes.data(), bytes.size(), true);
            read = reader ? reader->getMesh(-1, true) : nullptr;
        }
        if (!read || !read->baseMesh) {
            logWarning("Shot: Cannot open the mesh file %s!", meshPath.c_str());
            return false;
        }
        weights = weightsOnActor(read->skinningWeights, *read->skeleton, skeleton.get());
        mesh = read->baseMesh;
        return true;
    }
    const std::string base = meshPath.substr(0, meshPath.size() - 4);
    std::string material;
    if (!readWholeFile(base + ".mtl", material)) {
        logWarning("Shot: Cannot open the mesh material file %s!", (base + ".mtl").c_str());
        material.clear();
    }
    VellimIStringStream objStream(bytes);
    VellimIStringStream mtlStream(material);
    ObjReadReport report;
    std::shared_ptr<MeshBuffer> loaded = ReadOBJ(objStream, &mtlStream, 1.0f, &report);
    if (!loaded) {
        logWarning("Shot: Cannot open the mesh file %s!", meshPath.c_str());
        return false;
    }
    if (report.earlierLayout) logEarlierObjLayout(meshPath);
    // Told once each, naming the file, however many statements were affected.
    if (report.droppedFaces > 0)
        logWarning("Shot: %s is damaged: %lld faces name vertices it does not hold", meshPath.c_str(),
                   static_cast<long long>(report.droppedFaces));
    if (!report.missingMaterials.empty() && !material.empty())
        logWarning("Shot: %s lacks %zu material%s that %s uses (the first is '%s'); they get default materials",
                   (base + ".mtl").c_str(), report.missingMaterials.size(),
                   report.missingMaterials.size() > 1 ? "s" : "", meshPath.c_str(),
                   report.missingMaterials.front().c_str());
    std::vector<VertexSkinning> loadedWeights;
    std::string skin;
    if (readWholeFile(base + ".skin", skin)) {
        VellimIStringStream skinStream(skin);
        std::vector<std::string> names;
        std::vector<std::vector<Float3>> shapes;
        loadedWeights = readSkinning(skinStream, skeleton, defaultSkeleton(), &names, &shapes,
                                     static_cast<int64_t>(loaded->vertices.size()));
        for (size_t i = 0; i < shapes.size(); ++i)
            loaded->addBlendShape(shapes[i], i < names.size() ? names[i] : std::string());
    } else {
        logWarning("Shot: Cannot open the skinning file %s!", (base + ".skin").c_str());
    }
    mesh = std::move(loaded);
    weights = std::move(loadedWeights);
    return true;
}

bool Shot::setActorMesh(int actorId, const std::string& meshPath) {
    auto it = skeletons.find(actorId);
    if (it == skeletons.end() || !it->second.character) return false;
    ShotActor& actor = it->second;
    std::shared_ptr<MeshBuffer> mesh;
    std::vector<VertexSkinning> weights;
    try {
        if (!loadMesh(meshPath, actor.skeleton, mesh, weights)) return false;
        auto character = std::make_shared<Character>(mesh, actor.skeleton, actor.character->getName());
        if (weights.size() == mesh->vertices.size()) character->setSkinningWeights(weights);
        actor.character = character;
    } catch (const VellimException& e) {
        logWarning("Shot: failed to use the mesh %s: %s", meshPath.c_str(), e.what());
        return false;
    }
    needsSaving = true;
    return true;
}

std::shared_ptr<Character> Shot::meshCharacter(const std::shared_ptr<Skeleton>& skeleton, const std::string& meshFile,
                                               const std::string& name) {
    std::shared_ptr<MeshBuffer> mesh;
    std::vector<VertexSkinning> weights;
    bool loaded = false;
    if (skeleton && skeleton->getNumJoints() > 0 && !meshFile.empty()) {
        try {
            loaded = loadMesh(meshFile, skeleton, mesh, weights);
        } catch (const VellimException& e) {
            logWarning("Shot: failed to load the mesh %s: %s", meshFile.c_str(), e.what());
            loaded = false;
        }
    }
    if (!loaded || !mesh) return makeCharacter(skeleton, std::make_shared<MeshBuffer>(), name);
    auto character = makeCharacter(skeleton, mesh, name);
    try {
        if (weights.size() == mesh->vertices.size()) character->setSkinningWeights(weights);
    } catch (const VellimException& e) {
        logWarning("Shot: the skinning of %s does not fit the skeleton: %s", meshFile.c_str(), e.what());
    }
    return character;
}
