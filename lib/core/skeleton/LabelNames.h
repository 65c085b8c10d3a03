#pragma once
// The body label table: names of the identifiers the image analysis labels
// with, and the reverse lookups that give a joint its label code.
#include <cstdint>
#include <string>

// Name of a label identifier; empty for identifiers without a name.
std::string labelName(unsigned identifier);
// Smallest identifier 0..630 whose name equals the text byte for byte; -1 when none.
int16_t labelIndex(const std::string& name);
// Label code of a joint or marker name, trying the name, the name without its
// last two characters, and for "...Scale" names the stem followed by "_".
int16_t jointLabelCode(const std::string& name);
inline int16_t jointLabelIndex(const std::string& name) { return jointLabelCode(name); }
