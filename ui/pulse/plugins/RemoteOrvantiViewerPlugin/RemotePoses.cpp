// Actor definitions, poses, joint angles, latency figures and actor modes.
#include "RemotePlugin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace remote_orvanti {

namespace {

std::string boundedText(const char* text, size_t width) { return std::string(text, ::strnlen(text, width)); }

// The joints of an actor record as they go on the wire: removed names left
// out, the extra "Root" in front when asked for.
struct SentSkeleton {
    std::vector<int> sentIndex;  // per record joint: its index on the wire, -1 when removed
    std::vector<int> recordOf;   // per wire joint: the record joint, -1 for the added root
    // Per record joint: the wire index that a child of it names as its
    // parent. A removed joint stands for the last joint sent before it (the
    // added root, or -1 when nothing was).
    std::vector<int> asParent;
    int count = 0;

    int announcedParent(int parent) const {
        return parent >= 0 && parent < int(asParent.size()) ? asParent[size_t(parent)] : -1;
    }
};

SentSkeleton sentSkeleton(const OrvantiActor& actor, int recordJoints, const std::set<std::string>& removed,
                          bool addRoot) {
    SentSkeleton s;
    const int r = addRoot ? 1 : 0;
    s.sentIndex.assign(size_t(recordJoints), -1);
    s.asParent.assign(size_t(recordJoints), -1);
    if (addRoot) s.recordOf.push_back(-1);
    int removedSoFar = 0;
    int lastSent = r - 1;
    for (int c = 0; c < recordJoints; ++c) {
        const OrvantiJoint& j = actor.joints[c];
        if (removed.count(boundedText(j.name, sizeof j.name))) {
            ++removedSoFar;
            s.asParent[size_t(c)] = lastSent;
            continue;
        }
        s.sentIndex[size_t(c)] = c + r - removedSoFar;
        lastSent = s.sentIndex[size_t(c)];
        s.asParent[size_t(c)] = lastSent;
        s.recordOf.push_back(c);
    }
    s.count = int(s.recordOf.size());
    return s;
}

bool validActor(const OrvantiActor* a) { return a && a->numJoints >= 0 && (a->numJoints == 0 || a->joints); }

const char* modeName(int mode) {
    switch (mode) {
    case 0:
        return "scaling";
    case 1:
        return "tracking";
    case 3:
        return "deleted";
    default:
        return "stopped";
    }
}

} // namespace

std::vector<const OrvantiActor*> RemotePlugin::currentActors() {
    int32_t ids[kMaxActors] = {};
    const int32_t n = std::max(0, std::min<int32_t>(kMaxActors, host_.getActorIds(kMaxActors, ids, useLive_)));
    std::vector<const OrvantiActor*> records;
    for (int32_t i = 0; i < n; ++i) {
        if (ids[i] == 0) continue;
        const OrvantiActor* a = host_.getActorRecord(ids[i]);
        if (!a) {
            warn("RemoteOrvanti: no actor %x", unsigned(ids[i]));
            continue;
        }
        records.push_back(a);
    }
    return records;
}

void RemotePlugin::sendActors(const ConnectionPtr& connection, const sockaddr_in* address, bool extended,
                              bool boneTypes) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sendActorRecords(connection, address, extended, boneTypes, currentActors());
}

void RemotePlugin::sendActorRecords(const ConnectionPtr& connection, const sockaddr_in* address, bool extended,
                                    bool boneTypes, const std::vector<const OrvantiActor*>& records) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::set<const OrvantiActor*>& sent = sentActorSets_[connection.get()];
    std::vector<const OrvantiActor*> list;
    for (const OrvantiActor* a : records) {
        if (!sent.insert(a).second) continue;
        if (onlyRetracked_ && boundedText(a->name, sizeof a->name).find("_original") != std::string::npos) continue;
        if (validActor(a)) list.push_back(a);
    }
    const auto send = [&](const Bytes& packet) {
        if (address)
            sendUdp(*address, packet);
        else
            sendTcp(connection, packet);
    };
    if (address) send(encodeCount(kActors, int32_t(list.size())));
    const bool addRoot = add2DRoot_ != 0;
    for (const OrvantiActor* a : list) {
        const SentSkeleton s = sentSkeleton(*a, a->numJoints, removedNames_, addRoot);
        std::vector<DefinitionJoint> joints;
        bool shortNames = true;
        for (int w = 0; w < s.count; ++w) {
            DefinitionJoint d;
            const int c = s.recordOf[size_t(w)];
            if (c < 0) {
                d.name = "Root";
            } else {
                const OrvantiJoint& j = a->joints[c];
                d.name = boundedText(j.name, sizeof j.name);
                d.parent = s.announcedParent(j.parent);
                std::memcpy(d.offset, j.offset, sizeof d.offset);
                std::memcpy(d.orientation, j.orientation, sizeof d.orientation);
                std::memcpy(d.scale, j.scale, sizeof d.scale);
            }
            if (d.name.size() >= 24) shortNames = false;
            joints.push_back(std::move(d));
        }
        const JointForm form = (!extended && address && shortNames) ? JointForm::Fixed
                               : extended                          ? JointForm::Extended
                                                                   : JointForm::Variable;
        const std::string name = boundedText(a->name, sizeof a->name);
        const std::vector<Bytes> packets = encodeActorDefinition(form, name.c_str(), a->id, joints, packetLimit_,
                                                                 address == nullptr);
        for (const Bytes& p : packets)
            send(p);
        // The joints the first packet holds, from its size.
        int inFirst = 0;
        if (!packets.empty()) {
            size_t used = 48;
            for (const DefinitionJoint& d : joints) {
                const size_t record = form == JointForm::Fixed      ? 52
                                      : form == JointForm::Extended ? 41 + d.name.size()
                                                                    : 29 + d.name.size();
                if (used + record > packets.front().size()) break;
                used += record;
                ++inFirst;
            }
        }
        info("RemoteOrvanti: sending actor (%x size %d, %d joints) %d/%d joints", unsigned(a->id),
             packets.empty() ? 0 : int(packets.front().size()), s.count, inFirst, s.count);
        if (a->numBlendShapes > 0 && a->blendShapes) {
            std::vector<std::string> names;
            for (int32_t i = 0; i < std::min<int32_t>(a->numBlendShapes, ORVANTI_NUM_BLEND_SHAPES); ++i)
                names.push_back(boundedText(a->blendShapes[i], 64));
            send(encodeBlendShapeNames(a->id, names));
            info("RemoteOrvanti: sending actor %x %d blendshapes", unsigned(a->id), int(names.size()));
        }
        if (boneTypes) {
            // One type per joint of the record, in its order: removed joints
            // keep their place and the added root has none, so that a client
            // reads the types by the record's joint numbers.
            std::vector<int8_t> types;
            types.reserve(size_t(a->numJoints));
            for (int32_t c = 0; c < a->numJoints; ++c)
                types.push_back(a->joints[c].type);
            send(encodeBoneTypes(a->id, types));
            info("RemoteOrvanti: sending actor %x bone types", unsigned(a->id));
        }
    }
    if (!address && connection && !list.empty()) {
        std::lock_guard<std::mutex> sending(connection->sendMutex);
        connection->definitionsEnd = connection->handed;
    }
    if (!list.empty()) info("RemoteOrvanti: sent %d actors", int(list.size()));
}

void RemotePlugin::onPose(const OrvantiPose* pose, int32_t q) {
    if (!pose) return;
    const int32_t actorId = pose->actor;
    if (actorId == 0) {
        warn("RemoteOrvanti: received pose for invalid actor id 0. skipping.");
        return;
    }
    const OrvantiActor* actor = host_.getActorRecord(actorId);
    if (!validActor(actor)) {
        warn("RemoteOrvanti: no actor for pose with id 0x%x. skipping.", unsigned(actorId));
        return;
    }
    const int transforms = pose->transforms ? std::max(0, pose->numTransforms) : 0;
    bool emptied = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const int recordJoints = std::min(actor->numJoints, transforms);
        const bool addRoot = add2DRoot_ != 0;
        const SentSkeleton s = sentSkeleton(*actor, recordJoints, removedNames_, addRoot);

        std::vector<PoseJoint> joints(size_t(s.count));
        for (int w = 0; w < s.count; ++w) {
            const int c = s.recordOf[size_t(w)];
            PoseJoint& p = joints[size_t(w)];
            if (c < 0) continue;
            p.transform = pose->transforms[c];
            p.recordIndex = c;
            // Compressed translations are relative to the joint's parent in the
            // actor record. A parent left out by "Remove Bones" counts as the
            // origin, whatever parent the definition announces for the joint:
            // that is what the peers decode by, so such a joint is coded
            // absolute (and clamps beyond 2048 mm, with the warning).
            const int parent = actor->joints[c].parent;
            p.parent = parent >= 0 && parent < recordJoints ? s.sentIndex[size_t(parent)] : -1;
        }
        if (addRoot && s.count > 1) {
            // The 2D root: the first joint's position on the floor and its
            // heading, so that a client can move and turn the character
            // without its tilt.
            const OrvantiTransform& first = joints[1].transform;
            joints[0].transform.translation[0] = first.translation[0];
            joints[0].transform.translation[2] = first.translation[2];
            joints[0].transform.rotation[1] = first.rotation[1];
        }
        // Behind the added root, the record's parentless joint that follows it
        // (the hips) is coded against the root, which stands right below it (a
        // difference to the origin would clamp once the actor is two metres
        // away). A joint whose record parent was left out is not such a joint:
        // it stays coded against the origin.
        if (addRoot && s.count > 1) {
            const int first = s.recordOf[1];
            if (first >= 0 && actor->joints[first].parent < 0) joints[1].parent = 0;
        }
        PoseHeader header;
        header.actorId = actorId;
        header.timestamp = pose->timestamp;
        header.compressed = compression_;
        header.extended = extendedHeader_;
        header.callbackArgument = uint8_t(q & 0xff);
        header.reserved = uint8_t(pose->reserved & 0xff);
        if (header.extended) header.scalingProgress = uint8_t(host_.getScalingProgress(actorId, useLive_));
        const int weights =
            (blendShapes_ && pose->blendShapes) ? std::min(std::max(0, pose->numBlendShapes), ORVANTI_NUM_BLEND_SHAPES) : 0;
        const WarnFn warnFn = [this](const std::string& text) { warn("%s", text.c_str()); };
        Bytes packet = encodePose(header, joints, weights ? pose->blendShapes : nullptr, weights, warnFn);

        const int delay = delay_;
        if (delay > 0) {
            delayQueue_.push_back(std::move(packet));
            if (delayQueue_.size() <= size_t(delay)) return;
            packet = std::move(delayQueue_.front());
            delayQueue_.pop_front();
        }
        bool latencyDue = false;
        int64_t l1 = 0, l2 = 0, l3 = 0;
        if (latencyCounter_ != 0) {
            ++latencyCounter_;
            if (latencyCounter_ >= 100) {
                latencyDue = true;
                host_.getLatency(&l1, &l2, &l3);
                info("RemoteOrvanti: getting latency %ld, %ld, %ld", long(l1), long(l2), long(l3));
            }
        }
        const int64_t timestamp = header.timestamp;
        const bool live = purgeExpired();
        std::vector<Bytes> cut = cutPose(packet, packetLimit_);
        // The continuations' type follows what each stream asked for.
        std::vector<Bytes> cutOther = cut;
        for (size_t i = 1; i < cutOther.size(); ++i) {
            const int32_t t = packetType(cutOther[i].data()) == kPoseContinuation ? kPoseCompressedContinuation
                                                                                   : kPoseContinuation;
            std::memcpy(cutOther[i].data(), &t, 4);
        }
        std::map<int32_t, float> angles;
        for (const StreamEntry& e : std::vector<StreamEntry>(streams_)) {
            if (!e.angleIds.empty()) {
                std::vector<std::pair<int32_t, float>> values;
                for (int32_t id : e.angleIds) {
                    auto it = angles.find(id);
                    if (it == angles.end()) it = angles.emplace(id, host_.getJointAngle(actorId, id)).first;
                    values.emplace_back(id, it->second);
                }
                sendToEntry(e, encodeJointAngles(actorId, timestamp, values));
            }
            if (e.connection) sendActors(e.connection, nullptr, true, true);
            if (e.flags & kFlagPoses) {
                const bool wantsCompressed = (e.flags & kFlagCompressed) != 0;
                const bool cutIsCompressed =
                    cut.size() > 1 && packetType(cut[1].data()) == kPoseCompressedContinuation;
                const std::vector<Bytes>& use = (cut.size() < 2 || wantsCompressed == cutIsCompressed) ? cut : cutOther;
                // A pose that goes by UDP to a client whose definitions are
                // still on their way over its connection would overtake them:
                // it waits, the newest of its actor, until the client's system
                // has taken them (a round trip and an acknowledgement's delay),
                // and the server thread sends it then. Over the connection the
                // pose follows them anyway.
                if (e.connection && streamTcp_ == 0 && !definitionsTaken(e.connection)) {
                    e.connection->heldPoses[actorId] = Connection::HeldPose{e.address, use};
                } else {
                    if (e.connection) e.connection->heldPoses.erase(actorId);
                    for (const Bytes& p : use)
                        sendToEntry(e, p);
                }
            }
            if (latencyDue && (e.flags & kFlagLatency))
                sendToEntry(e, encodeLatency(l1, l2, l3, host_.getTime(), timestamp));
        }
        if (latencyDue) latencyCounter_ = 1;
        if (!live && !streams_.empty()) streams_.clear();
        emptied = !live;
    }
    if (emptied) unregisterStreamCallbacks();
}

void RemotePlugin::onActorModeChanged(int32_t actorId, int32_t mode) {
    int32_t translated = 2;
    switch (mode) {
    case 4:
        translated = 0;
        break;
    case 5:
    case 6:
        translated = 1;
        break;
    case 0:
        translated = 3;
        break;
    case 1:
    case 2:
    case 3:
        translated = 2;
        if (deleteStopped_) {
            host_.deleteActor(actorId);
            translated = 3;
        }
        break;
    default:
        translated = 2;
        break;
    }
    info("RemoteOrvanti: actor mode for %x is now %s (%d<-%d)", unsigned(actorId), modeName(translated), translated,
         mode);
    bool emptied = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const Bytes packet = encodeActorMode(actorId, translated);
        const bool live = purgeExpired();
        for (const StreamEntry& e : streams_)
            sendToEntry(e, packet, true);
        emptied = !live;
        for (const ConnectionPtr& c : std::vector<ConnectionPtr>(connections_))
            sendActors(c, nullptr, true, true);
    }
    if (emptied) unregisterStreamCallbacks();
}

} // namespace remote_orvanti
