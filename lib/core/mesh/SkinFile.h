#pragma once
// The skinning-weight file (".skin"): the sectioned text "Skin v0.2" that the
// program writes, and three foreign layouts it reads (a "Maya" weight table, a
// Maya-style XML weights export and a headerless table of numbers).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/mesh/Character.h"
#include "core/skeleton/SkeletonTypes.h"

class Skeleton;
class VellimIStream;
class VellimOStream;

// Records of a file are bounded by this many vertices unless the caller knows
// the mesh's own vertex count.
constexpr int64_t SKIN_DEFAULT_VERTEX_LIMIT = 16 * 1024 * 1024;

// Reads one skin file. Joint names resolve against skeleton, else through the
// reference skeleton (its nearest ancestor that skeleton has). Joint indices of
// the result are indices into skeleton. vertexLimit bounds the vertex indices
// that the XML layout may name (the mesh's vertex count when it is known).
std::vector<VertexSkinning> readSkinning(VellimIStream& in, const std::shared_ptr<const Skeleton>& skeleton,
                                         const std::shared_ptr<const Skeleton>& referenceSkeleton,
                                         std::vector<std::string>* blendShapeNames = nullptr,
                                         std::vector<std::vector<Float3>>* blendShapes = nullptr,
                                         int64_t vertexLimit = SKIN_DEFAULT_VERTEX_LIMIT);

// As readSkinning on a file; every failure gives a warning and an empty result.
std::vector<VertexSkinning> readSkinningFile(const std::string& path, const std::shared_ptr<const Skeleton>& skeleton,
                                             const std::shared_ptr<const Skeleton>& referenceSkeleton,
                                             std::vector<std::string>* blendShapeNames = nullptr,
                                             std::vector<std::vector<Float3>>* blendShapes = nullptr,
                                             int64_t vertexLimit = SKIN_DEFAULT_VERTEX_LIMIT);

std::vector<VertexSkinning> readMayaXmlSkinning(VellimIStream& in, const std::shared_ptr<const Skeleton>& skeleton,
                                                int64_t vertexLimit = SKIN_DEFAULT_VERTEX_LIMIT);

// Writes weights (and the base mesh's blend shapes) as "Skin v0.2". Nothing is
// written without a character.
void WriteCharacter(VellimOStream& out, const Character* character, const std::vector<VertexSkinning>& weights);
