#pragma once
// Constant tables shared by several subsystems (one definition for the program).

extern const char* const sagittalAngleNames[5];
extern const char* const coronalAngleNames[3];
extern const char base64Alphabet[65];
