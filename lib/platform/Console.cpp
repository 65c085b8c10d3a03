/*
 * Translates classic console colour attributes into ANSI escapes and writes them only to streams
 * that are terminals, so redirected output stays plain text.
 */
#include "platform/Console.h"

#include <unistd.h>

namespace platform {

namespace {
// Windows colour bits are BGR; ANSI colour numbers are RGB.
int ansiColour(int bits) {
    const int r = (bits & 4) ? 1 : 0, g = (bits & 2) ? 1 : 0, b = (bits & 1) ? 1 : 0;
    return r | (g << 1) | (b << 2);
}
} // namespace

std::string ansiForAttribute(int attribute) {
    if (attribute == 7) return "\x1b[0m";
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x0F;
    std::string s = "\x1b[0";
    // Intensity picks the bright range: attribute 0x1C has foreground 12, giving 90 + 1 = 91, and
    // background 1, giving 40 + 4 = 44, hence "0;91;44".
    s += ";" + std::to_string(((fg & 8) ? 90 : 30) + ansiColour(fg & 7));
    if (bg) s += ";" + std::to_string(((bg & 8) ? 100 : 40) + ansiColour(bg & 7));
    s += "m";
    return s;
}

void setConsoleAttribute(std::FILE* stream, int attribute) {
    if (!stream || !isatty(fileno(stream))) return;
    const std::string s = ansiForAttribute(attribute);
    std::fputs(s.c_str(), stream);
}

void openConsole() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

} // namespace platform
