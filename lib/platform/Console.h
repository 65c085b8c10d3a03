#pragma once
#include <cstdio>
#include <string>

namespace platform {

// Sets the colour of what follows on the stream from a console attribute in the
// classic form (background * 16 | intensity 8 | foreground; blue 1, green 2, red 4).
// On a terminal this writes ANSI escapes; otherwise it writes nothing. Attribute 7
// (grey on black) is the default colour.
void setConsoleAttribute(std::FILE* stream, int attribute);

// ANSI escape text for an attribute (empty for 7, the default colour).
std::string ansiForAttribute(int attribute);

// Gives the process a console. Standard output and error are the terminal already
// here, so this only makes both unbuffered.
void openConsole();

} // namespace platform
