#pragma once
// A character stored as a set of files sharing one base name: ".skel", ".dofs",
// the mesh as ".obj" (with ".mtl") or ".skel.fbx", the weights as ".skin" and an
// optional ".png" texture.
#include <memory>
#include <string>
#include <vector>

class Character;

// path names any file of the set (its extension after the file name's last '.'
// is cut off). dofs receives the dof values of the set's ".dofs" file. Empty when
// the skeleton or dof file is missing or malformed; a character without mesh
// when the mesh or its weights are missing.
std::shared_ptr<Character> loadCharacter(const std::string& path, std::vector<float>& dofs, float scale);

// Writes the set beside path (its extension replaced): skeleton and dofs (dofs
// when it has one value per dof, else zeros), and with a mesh the OBJ, MTL, PNG
// and skin files. False when a file could not be written.
bool exportCharacter(const std::string& path, const std::shared_ptr<Character>& character,
                     const std::vector<float>& dofs);
