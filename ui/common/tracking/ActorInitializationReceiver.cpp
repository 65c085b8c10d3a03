/*
 * Stores a finished snap for a waiting thread and registers the types Qt must know to copy them
 * into queued calls.
 */
#include "common/tracking/ActorInitializationReceiver.h"

#include <QMetaType>

void ActorInitializationReceiver::snapPoseFinished(int id, shotid_t, Skeleton_p outputSkeleton_,
                                                   multiposeData_t snappedPoseData_) {
    VellimMutexLocker lock(mutex);
    // A later report overwrites an earlier one.
    id_ = id;
    outputSkeleton = std::move(outputSkeleton_);
    snappedPoseData = std::move(snappedPoseData_);
    finished = true;
}

void registerActorInitializationMetaTypes() {
    qRegisterMetaType<multiposeData_t>("multiposeData_t");
    qRegisterMetaType<Skeleton_p>("Skeleton_p");
    qRegisterMetaType<shotid_t>("shotid_t");
}
