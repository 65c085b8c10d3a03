#pragma once
// The per-file choices of a character import, kept in the text setting
// "importFbx/options": records separated by ';' in ascending file id, each
// "id,upAxis,forwardAxis,scale,mirror,characterIndex,name". An older 5-field
// form (id, up, forward, scale, mirror) is still read.
//
// Names are written with '%', ',' and ';' percent-encoded, so that a name
// carrying a separator neither drops its record nor forges another file's; a
// name without those characters is written exactly as before.
//
// The file id is the cleaned-path hash of the shot paths, so two spellings of
// one file share one record.
#include <QString>

#include <cstdint>
#include <map>
#include <string>

struct FbxImportOptions {
    int32_t upAxis = 0;      // signed axis number: +X 1, -X -1, +Y 2, -Y -2, +Z 3, -Z -3
    int32_t forwardAxis = 0; // the same numbering
    float scale = 0.0f;
    bool mirror = false;
    int32_t characterIndex = 0;
    std::string name; // UTF-8; empty: offer the file's base name
};

using FbxImportOptionsMap = std::map<uint32_t, FbxImportOptions>;

// The key of a file's record.
uint32_t fbxImportFileId(const QString& path);

// Reads records into the map (later records of one id win); malformed parts
// are skipped, never reported.
void readFbxImportOptions(const QString& text, FbxImportOptionsMap& options);
// All records in ascending id, joined by ';'.
QString formatFbxImportOptions(const FbxImportOptionsMap& options);

std::string encodeImportName(const std::string& name);
std::string decodeImportName(const std::string& text);

// Index 0..5 of the axis lists ("+X", "-X", "+Y", "-Y", "+Z", "-Z") and back;
// anything else gives +X, respectively index 0.
int axisFromIndex(int index);
int indexFromAxis(int axis);
