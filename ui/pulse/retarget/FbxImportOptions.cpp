/*
 * Converts import options, keyed by file id, to one settings string and back. Records are joined
 * by ';' and their fields by ',', so names are encoded on writing and decoded on reading.
 */
#include "retarget/FbxImportOptions.h"

#include <QStringList>

#include <cctype>
#include <cstdio>

#include "common/shot/ShotPaths.h"

uint32_t fbxImportFileId(const QString& path) { return normalizeShotPath(path.toUtf8().toStdString()); }

// '%' is encoded as well, so a name that really contains "%2C" survives: it is written as "%252C"
// and read back as "%2C".
std::string encodeImportName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '%') out += "%25";
        else if (c == ',') out += "%2C";
        else if (c == ';') out += "%3B";
        else out += c;
    }
    return out;
}

std::string decodeImportName(const std::string& text) {
    // Only the three sequences the writer makes are turned back; any other '%'
    // (a name stored before names were encoded) stays as it is.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            // Upper-casing the last digit accepts "%2c" like "%2C".
            const char a = text[i + 1], b = char(std::toupper(static_cast<unsigned char>(text[i + 2])));
            if (a == '2' && b == '5') { out += '%'; i += 2; continue; }
            if (a == '2' && b == 'C') { out += ','; i += 2; continue; }
            if (a == '3' && b == 'B') { out += ';'; i += 2; continue; }
        }
        out += text[i];
    }
    return out;
}

void readFbxImportOptions(const QString& text, FbxImportOptionsMap& options) {
    const QStringList parts = text.split(';', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QStringList f = part.split(',', Qt::KeepEmptyParts);
        // Seven fields is the written form; five lacks character index and name. Empty parts are
        // kept, so a record with an empty name still counts seven.
        if (f.size() != 7 && f.size() != 5) continue;
        bool ok = false;
        const uint32_t id = f[0].toUInt(&ok);
        auto toInt = [](const QString& s) {
            bool good = false;
            const int v = s.toInt(&good);
            return good ? v : 0;
        };
        // An unreadable id falls under key 0, and a later record with the same id overwrites the
        // earlier one.
        FbxImportOptions& o = options[ok ? id : 0u];
        o.upAxis = toInt(f[1]);
        o.forwardAxis = toInt(f[2]);
        o.scale = f[3].toFloat();
        o.mirror = toInt(f[4]) != 0;
        if (f.size() == 7) {
            o.characterIndex = toInt(f[5]);
            o.name = decodeImportName(f[6].toUtf8().toStdString());
        } else {
            o.characterIndex = 0;
        }
    }
}

QString formatFbxImportOptions(const FbxImportOptionsMap& options) {
    QStringList records;
    for (const auto& e : options) {
        const FbxImportOptions& o = e.second;
        char head[160];
        // The numbers have bounded length and fit the buffer; the name does not, so it is appended
        // outside. %g keeps six significant digits of the scale.
        std::snprintf(head, sizeof(head), "%u,%d,%d,%g,%d,%d,", unsigned(e.first), int(o.upAxis),
                      int(o.forwardAxis), double(o.scale), o.mirror ? 1 : 0, int(o.characterIndex));
        records << QString::fromUtf8(head) + QString::fromUtf8(encodeImportName(o.name).c_str());
    }
    return records.join(';');
}

// Maps a list position to a signed axis, for example 3 to -2; positions outside 0 to 5 give axis
// 1.
int axisFromIndex(int index) {
    static const int axes[6] = {1, -1, 2, -2, 3, -3};
    return index >= 0 && index < 6 ? axes[index] : 1;
}

// Inverse of axisFromIndex(); an unknown axis, such as the 0 read from a malformed field, gives
// position 0.
int indexFromAxis(int axis) {
    switch (axis) {
    case 1: return 0;
    case -1: return 1;
    case 2: return 2;
    case -2: return 3;
    case 3: return 4;
    case -3: return 5;
    default: return 0;
    }
}
