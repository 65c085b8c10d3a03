#pragma once
// Text files of a skeleton: the skeleton file (".skel", "Skeleton v0.13"), the
// dof-parameter file (".dofs", "Dofs v0.5") with the one-line constraint text of
// its named poses, and BVH import. The Skeleton members that read and write
// these files are declared in Skeleton.h.
#include <string>
#include <vector>

#include "core/skeleton/Constraint.h"
#include "core/skeleton/SkeletonTypes.h"

class Skeleton;
class VellimIStream;
class VellimOStream;

// Reads one skeleton file into a newly constructed skeleton, every length times
// scale, and runs the steps that complete a read skeleton (grid validation,
// finalize, left/right analysis, rest positions, standard markers).
void loadSkeleton(Skeleton& skeleton, VellimIStream& in, float scale);

// The constraint text of a named pose; joint names are looked up in the
// skeleton. A text that does not parse gives type 255.
Constraint parseConstraint(const std::string& text, const Skeleton& skeleton);
// The constraint text, or "INVALID".
std::string formatConstraint(const Constraint& constraint, const Skeleton& skeleton);

// Appends the records of one BVH joint (one per channel, or one rotation record
// when it has no channels).
void loadBVHAddJoints(Skeleton& skeleton, const std::string& jointName, const std::vector<std::string>& channels,
                      const Float3& offset, int parent);
