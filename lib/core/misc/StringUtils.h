#pragma once
// Formatting, tokenisers, colours, hashes, base64 and small file and geometry helpers.
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define VELLIM_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

std::string formatString(const char* format, ...) VELLIM_PRINTF(1, 2);
std::string formatStringV(const char* format, va_list args);
void appendFormat(std::string& s, const char* format, ...) VELLIM_PRINTF(2, 3);
int formatToBuffer(char* buffer, size_t size, const char* format, ...) VELLIM_PRINTF(3, 4);
int vformatToBuffer(char* buffer, size_t size, const char* format, va_list args);

// Splits at every delimiter character. A piece starting with "#" or "//" ends the
// split (it and the rest are dropped). An empty delimiter set gives the whole text.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters, bool skipEmpty);

// Splits at runs of delimiter characters (no empty tokens). A token starting with
// "//" ends the line, and so does one starting with "#" when hashComments is set.
std::vector<std::string> tokenizeLine(const std::string& line, const char* delimiters, bool hashComments);

// Number reads of the text file readers: the leading number of the text, read
// like a C++ stream read in decimal (no "inf", "nan" or hexadecimal forms). Text
// that does not start with a number gives 3.4028235e38 (largest finite float)
// and 2147483647 instead of an error.
float parseFloat(const char* text);
int32_t parseInt(const char* text);
inline float parseFloat(const std::string& text) { return parseFloat(text.c_str()); }
inline int32_t parseInt(const std::string& text) { return parseInt(text.c_str()); }

// Splits at every occurrence of the whole separator, keeping empty pieces.
std::vector<std::string> tokenizeString(const std::string& text, const std::string& separator);

// h in turns (0..1); invalid hues give (1, 0, 0) with a warning.
std::array<float, 3> hsv2rgb(float h, float s, float v);
std::array<float, 3> rgb2hsv(float r, float g, float b);
std::string colorToHex(int r, int g, int b);
std::array<int, 3> hexToColor(const std::string& text);

uint32_t murmurHash3(const void* bytes, size_t length, uint32_t seed);
std::string base64Encode(const void* bytes, size_t length);
std::vector<uint8_t> base64Decode(const std::string& text);

uint64_t getFreeDiskSpace(const std::string& path);
bool createDirectory(const std::string& path);

std::array<float, 3> crossProduct(const std::array<float, 3>& a, const std::array<float, 3>& b);
// Column-major 4x4 rotation about the (not normalised) axis.
std::array<float, 16> axisAngleToMatrix(float x, float y, float z, float angle);

// Wider integer reads in the manner of parseInt. When nothing can be read:
// 9223372036854775807 and 4294967295 respectively.
int64_t parseInt64(const std::string& text);
uint32_t parseUnsigned(const std::string& text);
