#pragma once
// Before a shot is tracked again, the job prepares the actors of its own copy
// of the shot. A retracked actor (the result of an earlier retrack) that
// never moves is removed; every plain actor's current skeleton and motion is
// written into the shot directory as its backup under the name with
// "_original" appended (the value of its colour halved, so the two are told
// apart); a backup found beside its retracked actor is merged into it (its
// motion becomes the actor's original motion), and a backup without one is
// renamed back.
#include <map>
#include <memory>
#include <string>

class Shot;
class Skeleton;
struct ShotActor;

// A name is a backup's when it ends in this (exact case).
extern const char* const ORIGINAL_NAME_SUFFIX;

bool isBackupName(const std::string& name);

// The actor's name: its "Name" when it has one, else its skeleton's.
std::string actorName(const ShotActor& actor);

// actorId / actor: the actor the job works on (the last one reported counts;
// untouched when none qualifies). ok: false when a backup could not be
// written (no later backup is then attempted). A merged backup's tracks
// become the retracked actor's secondary data (its original motion), and its
// skeleton is noted in originalSkeletons (when given) under the actor's id.
void prepareRetrackedActors(Shot& shot, int& actorId, ShotActor*& actor, bool& ok,
                            std::map<int, std::shared_ptr<Skeleton>>* originalSkeletons = nullptr);
