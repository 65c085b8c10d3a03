/*
 * Defines the shared instance pointer, which starts out as null.
 */
#include "tracking/ActorInitializationLive.h"

std::atomic<ActorInitializationLive*> ActorInitializationLive::instance_{nullptr};
