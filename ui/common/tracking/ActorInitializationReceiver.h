#pragma once
// Holds the result of a finished snap for a thread that waits for it: the
// snap's slot stores it under the receiver's lock and sets finished.
#include <cstdint>
#include <memory>

#include <QObject>

#include "core/misc/VellimMutex.h"
#include "opt/actorinit/ActorInitializationTypes.h"

class Skeleton;
using Skeleton_p = std::shared_ptr<Skeleton>;
using shotid_t = uint64_t;

class ActorInitializationReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int id_ = 0;
    Skeleton_p outputSkeleton;
    multiposeData_t snappedPoseData;
    bool finished = false;
    VellimMutex mutex;

public slots:
    void snapPoseFinished(int id, shotid_t shotId, Skeleton_p outputSkeleton_, multiposeData_t snappedPoseData_);
};

// Makes multiposeData_t (and the snap slot's other argument types) usable in
// queued connections under their names.
void registerActorInitializationMetaTypes();
