#pragma once
// The shot's "PoseFilter" worker: one thread at a time per shot runs the
// motion filter over every actor and, on request, writes the actors' motion
// files back into the shot directory. Playback goes on meanwhile.
class Shot;

// Starts the worker over frames first..last (-1, -1: the whole shot) unless a
// filter already runs on the shot ("PoseFilter is already running."). The
// shot is marked as filtering before the thread starts, so two requests in a
// row start one thread.
void startPoseFilter(Shot& shot, int first, int last, bool writeBack);

// The thread body: builds the filter from the settings, runs it over every
// actor into "filteredPoses" and, when writeBack is set and the run was not
// cancelled, rewrites every actor's motion file. Nothing escapes it.
void runPoseFilter(Shot* shot, int first, int last, bool writeBack);
