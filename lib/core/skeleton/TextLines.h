#pragma once
// Line splitting shared by the skeleton's text readers (not a public header).
#include <cstring>
#include <vector>

namespace textlines {

inline bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits line in place at runs of space, tab, line feed and carriage return.
// A token starting with "//" (slashComments) or "#" (hashComments) ends the line.
inline void split(char* line, std::vector<char*>& tokens, bool slashComments, bool hashComments) {
    tokens.clear();
    char* p = line;
    for (;;) {
        while (*p && isSeparator(*p)) ++p;
        if (!*p) break;
        char* start = p;
        while (*p && !isSeparator(*p)) ++p;
        const bool last = *p == 0;
        *p = 0;
        if ((slashComments && start[0] == '/' && start[1] == '/') || (hashComments && start[0] == '#')) break;
        tokens.push_back(start);
        if (last) break;
        ++p;
    }
}

inline bool is(const char* token, const char* word) { return std::strcmp(token, word) == 0; }

} // namespace textlines
