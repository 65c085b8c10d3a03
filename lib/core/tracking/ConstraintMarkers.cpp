/*
 * Converts joint constraints into markers, one at most per constraint and in input order.
 * createPluginConstraints looks up the actors through findActor, starts each marker from the
 * neutral defaults of constraintMarker and then overrides the fields its kind uses. Rotation
 * markers go through addRotationMarker, which other code can also call to append to a buffer of
 * its own. An unresolved actor costs one marker, whereas an unknown type discards the whole
 * buffer.
 */
#include "core/tracking/ConstraintMarkers.h"

#include <limits>

#include "core/buffer/ConstraintsBuffer.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"

namespace {

// Every constraint marker sits in space, carries no marker id and no camera,
// and leaves the trailing stop-joint fields unset.
Marker constraintMarker(int32_t kind, int32_t joint, float weight) {
    // target, offset, size and orientation are not assigned here, so a new kind of marker must set
    // those it relies on.
    Marker m;
    m.type = kind;
    m.joint = joint;
    m.weight = weight;
    m.camera = -1;
    m.pointId = -1;
    m.reserved0 = 0;
    // -1 stands for no second joint; the cases that tie two joints together overwrite it.
    m.otherJoint = -1;
    m.otherPoint = {0, 0, 0};
    m.optimizeOtherJoint = false;
    m.reserved1 = -1;
    m.feature = -1;
    m.stopJoint = -1;
    m.otherStopJoint = -1;
    m.reserved2 = -1;
    return m;
}

Float3 float3(const std::array<float, 3>& v) { return Float3{v[0], v[1], v[2]}; }

// Actor ids are unsigned in the skeleton; a negative id in a constraint names
// the actor with that bit pattern, which normally does not exist.
bool findActor(const Skeleton& skeleton, int32_t actorId, int32_t& firstJoint) {
    // The cast wraps, so -1 is looked up as 4294967295. firstJoint is written only when the actor
    // is found.
    const uint32_t id = static_cast<uint32_t>(actorId);
    if (!skeleton.hasSubSkeleton(id)) return false;
    firstJoint = skeleton.getSubSkeleton(id).jointOffset;
    return true;
}

} // namespace

void addRotationMarker(MarkerBuffer& buffer, const std::array<float, 4>& rotation, int32_t joint, float weight,
                       int32_t otherJoint, bool optimizeOtherJoint) {
    Marker m = constraintMarker(Marker::MARKER_ROTATION, joint, weight);
    // The components are copied in order without normalising, so the caller supplies them in the
    // marker's own order.
    m.orientation = Float4{rotation[0], rotation[1], rotation[2], rotation[3]};
    m.otherJoint = otherJoint;
    m.optimizeOtherJoint = optimizeOtherJoint;
    buffer.markers.push_back(m);
}

std::shared_ptr<MarkerBuffer> createPluginConstraints(const std::shared_ptr<ConstraintsBuffer>& constraints,
                                                      int64_t timestamp, const std::shared_ptr<Skeleton>& skeleton) {
    auto buffer = std::make_shared<MarkerBuffer>(std::vector<Marker>(), timestamp);
    buffer->setEndTimestamp(std::numeric_limits<int64_t>::max());
    // Null inputs give null, but a constraint list that is merely empty gives a valid buffer
    // without markers.
    if (!constraints || !skeleton) return nullptr;

    for (const Constraint& c : constraints->constraints) {
        int32_t firstJoint = 0;
        if (!findActor(*skeleton, c.originActor, firstJoint)) continue;
        int32_t targetFirstJoint = 0;
        switch (static_cast<ConstraintType>(c.type)) {
        case ConstraintType::HALFPLANE: {
            Marker m = constraintMarker(Marker::MARKER_PLANE, c.originJoint, c.weight);
            m.target = float3(c.vector);
            m.offset = float3(c.originOffset);
            m.size = c.value;
            buffer->markers.push_back(m);
            break;
        }
        case ConstraintType::ROTATION: {
            // Stays -1 when the constraint names no target actor. Otherwise the target joint is
            // local to its actor and is shifted into the skeleton's joint list: offset 60 and
            // joint 5 give 65.
            int32_t other = -1;
            if (c.targetActor != -1) {
                if (!findActor(*skeleton, c.targetActor, targetFirstJoint)) {
                    logWarning("cannot create rotation constraint for target character %d. no such skeleton.",
                               c.targetActor);
                    // Leaves the switch only, so the loop goes on with the next constraint.
                    break;
                }
                other = targetFirstJoint + c.targetJoint;
            }
            addRotationMarker(*buffer, c.rotation, c.originJoint, c.weight, other, true);
            break;
        }
        case ConstraintType::FIXED_AXIS: {
            // The axis constraint keeps its anchor in the offset and its
            // direction in the vector; the marker wants them the other way round.
            Marker m = constraintMarker(Marker::MARKER_AXIS, c.originJoint, c.weight);
            m.target = float3(c.originOffset);
            m.offset = float3(c.vector);
            buffer->markers.push_back(m);
            break;
        }
        case ConstraintType::DISTANCE: {
            // A target actor is mandatory here: unlike in the rotation and offset cases, -1 gets
            // no special treatment and goes through the lookup like any other id.
            if (!findActor(*skeleton, c.targetActor, targetFirstJoint)) {
                logWarning("cannot create distance constraint for target character %d. no such skeleton.",
                           c.targetActor);
                break;
            }
            Marker m = constraintMarker(Marker::MARKER_DISTANCE, c.originJoint, c.weight);
            m.offset = float3(c.originOffset);
            m.size = c.value;
            m.otherJoint = targetFirstJoint + c.targetJoint;
            m.otherPoint = float3(c.targetOffset);
            m.optimizeOtherJoint = true;
            buffer->markers.push_back(m);
            break;
        }
        case ConstraintType::OFFSET: {
            // The target actor selects the marker kind. With -1 the joint is tied to the point in
            // vector; with an actor it is tied to a point on that actor's joint, and vector goes
            // along as the target.
            if (c.targetActor == -1) {
                Marker m = constraintMarker(Marker::MARKER_3D, c.originJoint, c.weight);
                m.target = float3(c.vector);
                m.offset = float3(c.originOffset);
                // The identity rotation, with the scalar part last.
                m.orientation = Float4{0, 0, 0, 1};
                buffer->markers.push_back(m);
                break;
            }
            if (!findActor(*skeleton, c.targetActor, targetFirstJoint)) {
                logWarning("cannot create position constraint for target character %d. no such skeleton.",
                           c.targetActor);
                break;
            }
            Marker m = constraintMarker(Marker::MARKER_OFFSET, c.originJoint, c.weight);
            m.target = float3(c.vector);
            m.offset = float3(c.originOffset);
            m.otherJoint = targetFirstJoint + c.targetJoint;
            m.otherPoint = float3(c.targetOffset);
            m.optimizeOtherJoint = true;
            buffer->markers.push_back(m);
            break;
        }
        default:
            logNote("weird constraint type");
            // Markers already converted are dropped with the buffer. The type is examined only
            // after the origin actor was found, so an unknown type on an absent actor is skipped
            // and does not void the set.
            return nullptr;
        }
    }
    return buffer;
}
