/*
 * Turns a loaded FBX document into text lines that a test can compare with those a Python script
 * prints for the same file. The listing walks the version, the record tree if asked for, the
 * objects with their properties and the connections, and reduces each value to a short text. The
 * script's side comes from a shell command whose output is split into lines. Both sides must keep
 * the same line formats and order, so a change to one needs the same change in the other. The
 * build must define ORVANTI_EXTERNAL_DATA and ORVANTI_TEST_TOOLS as directory paths.
 */
#pragma once
// Helpers of the FBX layer tests: the canonical listing that tests/tools/fbx_read.py
// prints, file helpers, and running that script.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fbx/FbxDocument.h"
#include "platform/fbx/FbxFormat.h"

namespace fbxtest {

inline std::string externalFbx(const std::string& name) { return std::string(ORVANTI_EXTERNAL_DATA) + "/fbx/" + name; }

// A file counts as existing only if it can be opened for reading.
inline bool exists(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return f.good();
}

// A file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const void* data, size_t size) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The format must take exactly one double, and text over 63 characters is cut.
inline std::string printf1(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

inline std::string formatValue(const fbx::Value& v) {
    if (v.isString()) {
        std::string s = v.s;
        // Binary files part a name from its class with the bytes 0 and 1, which are shown as the
        // :: of the text form. The length 2 is passed because the zero byte would otherwise end
        // the literal.
        size_t k;
        while ((k = s.find(std::string("\0\x01", 2))) != std::string::npos) s.replace(k, 2, "::");
        return "\"" + s + "\"";
    }
    if (v.isReal()) return printf1("%.9g", v.d);
    if (!v.isArray()) return std::to_string(v.i);
    const size_t n = v.arraySize();
    // Arrays are shown as count and sum, which keeps long ones on one short line: the integers 0,
    // 1, -3 give [3 -2].
    if (v.type == 'f' || v.type == 'd') {
        double sum = 0;
        for (double x : v.reals) sum += x;
        return "[" + std::to_string(n) + " " + printf1("%.6g", sum) + "]";
    }
    long long sum = 0;
    for (int64_t x : v.ints) sum += x;
    return "[" + std::to_string(n) + " " + std::to_string(sum) + "]";
}

// A parent comes before its children, and the depth in each line keeps the nesting readable from a
// flat list.
inline void listRecords(const std::vector<fbx::Record>& records, int depth, std::vector<std::string>& out) {
    for (const fbx::Record& r : records) {
        out.push_back("N " + std::to_string(depth) + " " + r.name + " " + std::to_string(r.values.size()));
        listRecords(r.children, depth + 1, out);
    }
}

// The listing of the object layer, line for line as fbx_read.py prints it.
inline std::vector<std::string> listing(const fbx::Document& doc, bool withNodes) {
    std::vector<std::string> out;
    out.push_back("V " + std::to_string(doc.version()));
    if (withNodes) listRecords(doc.file().records, 0, out);
    for (const auto& o : doc.objects()) {
        out.push_back("O " + std::to_string(o->id) + " " + o->className + "::" + o->name + " " + o->subClass);
        for (const fbx::Property& p : o->properties) {
            std::string line = "P " + std::to_string(o->id) + " " + p.name + " " + p.type + " ";
            for (size_t k = 0; k < p.values.size(); ++k) line += (k ? " " : "") + formatValue(p.values[k]);
            out.push_back(line);
        }
    }
    if (const fbx::Record* conns = doc.file().find("Connections")) {
        for (const fbx::Record& c : conns->children) {
            // The size test also protects the reads of values 1 and 2 below.
            if (c.name != "C" || c.values.size() < 3) continue;
            std::string line = "C " + c.values[0].s + " " + std::to_string(c.values[1].toInt()) + " " +
                               std::to_string(c.values[2].toInt());
            if (c.values.size() > 3) line += " " + c.values[3].s;
            out.push_back(line);
        }
    }
    return out;
}

inline bool haveCommand(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Output lines of a command, or empty with ok false on a non-zero exit.
inline std::vector<std::string> runLines(const std::string& command, bool& ok) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    ok = false;
    if (!p) return lines;
    std::string current;
    char buf[4096];
    // A line longer than the buffer arrives in pieces, which are joined until a newline ends it.
    while (std::fgets(buf, sizeof(buf), p)) {
        current += buf;
        if (!current.empty() && current.back() == '\n') {
            current.pop_back();
            lines.push_back(current);
            current.clear();
        }
    }
    // The last line may lack a newline.
    if (!current.empty()) lines.push_back(current);
    // The exit status is known only after closing. Lines already read are returned even when ok is
    // false, so callers must check it.
    ok = pclose(p) == 0;
    return lines;
}

inline std::vector<std::string> pythonListing(const std::string& path, bool withNodes, bool& ok) {
    // The quotes let the path contain spaces, and dropping the error stream leaves only the
    // listing.
    return runLines("/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/fbx_read.py '" + path + "'" +
                        (withNodes ? " --nodes" : "") + " 2>/dev/null",
                    ok);
}

// The number after a label of "assimp info" (for example "Faces:"), -1 when absent.
inline int assimpCount(const std::string& path, const std::string& label) {
    bool ok = false;
    for (const std::string& l : runLines("assimp info '" + path + "' 2>&1", ok)) {
        // The label must start the line. The conversion skips the spaces after it, so "Faces:
        // 22" gives 22.
        if (l.compare(0, label.size(), label) == 0) return std::atoi(l.c_str() + label.size());
    }
    return -1;
}

} // namespace fbxtest
