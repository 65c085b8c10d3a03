#pragma once
// The retargeting mapping file: the joint pairs of one mapping as text.
//
//   ov retargetingMapping v0.2
//   <source joint> <target joint> <rot weight> <rot x> <rot y> <rot z>
//       <pos weight> <pos x> <pos y> <pos z> <factor x> <factor y> <factor z>
//
// One pair per line, 13 columns separated by spaces, tabs or carriage
// returns; a token beginning with "#" or "//" ends the line. Lines with
// another number of columns are skipped. Lines are read in pieces of at most
// MAX_LINE_BYTES - 1 characters; a longer line is taken as several.
#include <string>
#include <vector>

#include "opt/retargeting/Retargeting.h"

class Skeleton;
class VellimIStream;
class VellimOStream;

constexpr int RETARGETING_MAPPING_MAX_LINE_BYTES = 33000;
constexpr int RETARGETING_MAPPING_COLUMNS = 13;

// Cuts a line into tokens; a comment token and everything after it are dropped.
std::vector<std::string> tokenizeRetargetingMappingLine(const char* line);

// Writes the header and one line per constraint; fileLabel names the file in
// the warning about a joint name that the reader cannot take back (white
// space, a leading "#" or "//").
void writeRetargetingMapping(VellimOStream& out, const std::vector<RetargetingConstraint>& constraints,
                             const std::string& fileLabel = std::string());

// Reads a mapping text from in; fileLabel names it in messages. Pairs whose
// joints are missing from either skeleton, and lines whose numbers are not
// finite numbers, are dropped with a warning, and so are pairs whose joint
// names hold white space (more columns than 13, the last 11 numbers). Accepted pairs are appended to
// out, with their target record indices to mappedTargets when it is given.
// A missing or wrong header and read errors raise VellimException.
void readRetargetingMapping(VellimIStream& in, const std::string& fileLabel, const Skeleton& sourceSkel,
                            const Skeleton& targetSkel, std::vector<RetargetingConstraint>& out,
                            std::vector<int>* mappedTargets = nullptr);
