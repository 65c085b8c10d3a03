#pragma once
// Helpers shared by the importers of other systems' calibration files: whole-file
// reads with the importers' messages, strict C-locale number parsing, XML
// attribute access and the small rotation matrices the formats need.
// Included only by the importer sources (it pulls in RapidXML).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "core/camera/Camera.h"

namespace calibration_import {

using XmlDocument = rapidxml::xml_document<char>;
using XmlNode = rapidxml::xml_node<char>;

// Reads the whole file into `data` followed by one NUL byte. `kind` names the
// format in the messages ("failed to open %s calibration file %s: %s", "failed to
// read %s calibration file %s: (%d != %d) %s"), logged at `level`. An empty file
// counts as a failed read.
bool readWholeFile(const std::string& path, const char* kind, int level, std::vector<char>& data);

// Parses the NUL-terminated buffer in place. A malformed document logs
// "failed to parse %s calibration file %s: %s at byte %d" at `level` and answers false.
bool parseXml(XmlDocument& doc, std::vector<char>& data, const char* kind, const std::string& path, int level);

// Strict numbers: the whole text (blanks around it allowed) must be one finite
// number in the C notation.
bool parseReal(const char* text, double& value);
bool parseInteger(const char* text, int64_t& value);
// Reads one finite number at p (after blanks) and moves p past it.
bool readLeadingReal(const char*& p, double& value);
// Every number of a text separated by blanks (all must parse).
bool parseReals(const char* text, std::vector<double>& values);

// Lines of a text file, read in pieces of at most maxLength bytes.
class LineReader {
public:
    LineReader(const std::string& path, size_t maxLength);
    ~LineReader();
    bool isOpen() const { return file_ != nullptr; }
    // Error text of a failed open.
    const std::string& openError() const { return error_; }
    // Next line without its line end; false at the end of the file.
    bool next(std::string& line);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

private:
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::string error_;
};

// Words split at blanks, tabs, carriage returns and line feeds.
std::vector<std::string> splitWords(const std::string& text);

// Attribute text, or null when absent.
const char* attribute(const XmlNode* node, const char* name);
bool realAttribute(const XmlNode* node, const char* name, double& value);
bool integerAttribute(const XmlNode* node, const char* name, int64_t& value);

bool allFinite(const double* values, size_t count);
// Finite and small enough that products in the single-precision record stay finite.
bool fitsRecord(const double* values, size_t count);

// Rotation (row by row) and translation into a 4x4 record matrix.
CamMat4 makeMatrix(const double rotationRows[9], const double translation[3]);
CamMat4 multiply(const CamMat4& a, const CamMat4& b);
// Rotation by angle (radians) about the x or z axis.
CamMat4 rotationX(double angle);
CamMat4 rotationZ(double angle);

// Copies the current intrinsics with a new principal point, then recomputes.
void setPrincipalPoint(Camera& camera, float cx, float cy);

} // namespace calibration_import
