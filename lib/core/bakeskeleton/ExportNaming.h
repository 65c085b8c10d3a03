#pragma once
// Joint names for export: the naming schemes other animation tools and body
// models expect, and the renaming of foreign skeletons to our own names.
#include <string>
#include <utility>
#include <vector>

class Skeleton;

// One row of a scheme: a prefix of our joint names and what replaces it.
using NamingSchemeRow = std::pair<std::string, std::string>;

// Number of export naming schemes ("recording/namingConvention" 0 to 6).
constexpr int NUM_EXPORT_NAMING_SCHEMES = 7;

// The rows of scheme (taken as unsigned); empty above 6.
std::vector<NamingSchemeRow> exportNamingScheme(int scheme);

// The label of each scheme in the export dialog, in scheme order.
const std::vector<std::string>& exportNamingSchemeLabels();

// Gives every joint record whose name begins with a row's prefix (the longest
// matching row wins) the scheme's name, keeping the rest of the record's name
// ("Root_tx" is "pelvis_tx" under a row "Root_" -> "pelvis": a row for one
// joint's records keeps the separator of their dof suffix).
// Dof records are not changed; an unknown scheme changes nothing.
void renameJoint(Skeleton& skeleton, int scheme);

// The name one of our names (a joint record "LeftArm_rx", a joint "Spine1", a
// marker "LeftArm_" named after its joint) takes under the rows: the longest
// matching prefix replaced, the rest kept; unchanged when no row matches.
std::string exportNameOf(const std::string& name, const std::vector<NamingSchemeRow>& rows);

// Gives the joints of a foreign skeleton our own names ("LeftArm_rx" ...) from
// the joint-name classification, and the dofs named like a joint record the
// record's new name.
void renameJointsForExport(Skeleton& skeleton);
