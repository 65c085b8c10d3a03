#pragma once
// File name patterns of numbered image sequences. A pattern comes from outside
// input (".pattern" files, project files, paths typed by the user), so it is never
// handed to printf or scanf: it holds exactly one integer conversion, "%d" or a
// zero-padded "%0Nd", and every other character stands for itself.
#include <cstdint>
#include <string>

struct SequencePattern {
    std::string text;   // the pattern as given
    std::string prefix; // everything before the conversion
    std::string suffix; // everything after it
    int width = 0;      // 0 for "%d", N for "%0Nd"

    static constexpr int kMaxWidth = 10; // enough for any non-negative int32

    // False, with the reason in error, unless the text holds exactly one usable
    // conversion.
    static bool parse(const std::string& text, SequencePattern& out, std::string* error);

    // The file name of a number (numbers are never negative; a negative one gives "").
    std::string format(int64_t number) const;
    // The number whose formatted name is exactly `name`.
    bool match(const std::string& name, int32_t& number) const;
    // Like match, but any number of digits is accepted (for "%d" patterns).
    bool matchDigits(const std::string& name, int32_t& number, size_t& digits) const;
};

// The probe test of the sequence loaders: the text holds "%d" or "%0".
bool looksLikeSequencePattern(const std::string& text);

// Directory part of a pattern or path: up to and including the last '/' or '\'
// (the longer prefix of the two), or "./" when it has neither.
std::string sequenceDirectory(const std::string& pattern);

// Smallest and largest number whose formatted name exists in the pattern's
// directory; -1, -1 when none does. Raises "The directory %s could not be read: %s"
// when the directory cannot be listed, and refuses a pattern that parse refuses.
void findImageSequenceRange(const std::string& pattern, int32_t& first, int32_t& last);
// For a "%d" pattern: the digit count of the entry with the smallest number (0
// when nothing matches).
void findImageSequencePadding(const std::string& pattern, int32_t& digits);
