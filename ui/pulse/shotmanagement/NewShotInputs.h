#pragma once
// The camera streams a new shot is made from: the camera/frame patterns users
// type ("cam%[camera-2]/img_####.jpg"), and numbered image sequences found from
// one of their images.
//
// A pattern is outside input. Its placeholders are expanded here and the
// numbers filled in by formatPatternNumber, never by printf: the only "%" an
// expanded pattern holds are the camera field ("%d", "%0Nd"), the escaped frame
// field ("%%d", "%%0Nd") and nothing else. A "%" the user typed that is not part
// of a placeholder makes the pattern unusable.
#include <cstdint>
#include <string>

#include "io/video/VideoLoaderFactory.h" // isVideoExtension

struct ExpandedPattern {
    // The pattern with the frame placeholder turned into its escaped field and
    // the camera placeholder into its field: formatted with the camera number it
    // names one camera's file or image-sequence pattern.
    std::string expanded;
    // The typed text with only the camera placeholder turned into its field.
    std::string display;
    int cameraWidth = -1; // -1: no camera placeholder
    int frameWidth = -1;  // -1: no frame placeholder
    // False for a text that must not be used at all; problem says why.
    bool usable = true;
    std::string problem;
    // Where the camera placeholder stands in the typed text.
    size_t cameraAt = 0, cameraLength = 0;
    std::string typed;
};

// Typed patterns longer than this are refused (no path is that long).
constexpr size_t MAX_PATTERN_LENGTH = 4096;

ExpandedPattern expandPattern(const std::string& text);

// Fills the first integer field ("%d" or "%0Nd", N up to 10) with the number
// and turns "%%" into "%". False for any other "%" or a second field.
bool formatPatternNumber(const std::string& pattern, int64_t number, std::string& out);

// The row text of camera c: the typed pattern with its camera placeholder
// replaced by the camera number (the frame placeholder stays as typed).
std::string cameraDisplayName(const ExpandedPattern& pattern, int camera);

// A numbered image sequence from the path of one of its images: the display
// pattern ("img_%[frame-4].jpg"), the source pattern ("img_%04d.jpg") and, on
// failure, the error text (the display pattern is then empty). Raises
// VellimException when the image's directory cannot be listed.
void imageSequenceFromFile(const std::string& path, std::string& display, std::string& source, std::string& error);

// "12345678" from ".../cam12345678.avi": the last run of 4 to 8 digits with a
// non-digit on both sides; empty when there is none.
std::string serialFromFileName(const std::string& path);
