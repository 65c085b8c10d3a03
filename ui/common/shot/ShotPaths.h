#pragma once
// Shot ids from shot directory paths.
#include <cstdint>
#include <string>

// The 32-bit id of a shot or project directory: MurmurHash3 (x86, 32-bit, seed
// 74565) of the path cleaned the way Qt cleans paths (separators made '/',
// redundant separators, "." and ".." resolved), so that two spellings of one
// directory get one id. A cleaned path longer than one character that still
// ends in '/' is warned about.
uint32_t normalizeShotPath(const std::string& path);
