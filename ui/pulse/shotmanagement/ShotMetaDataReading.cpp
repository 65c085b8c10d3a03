// What the scanner reads of one folder or shot: meta.txt, the actors' files, a
// Vicon system file, and the frame count of the first video stream, which is
// then written back into meta.txt.
//
// A meta.txt is rewritten only when it was read completely and holds nothing
// but entries of ours: one that cannot be read, is larger than
// MAX_META_FILE_BYTES, has a line beyond MAX_META_LINE_BYTES, holds NUL bytes
// or lines without a tab is left exactly as it is, so a value the reader could
// not hold is never cut or dropped by a rewrite.
#include "shotmanagement/DirectoryScannerThread.h"

#include <QTreeWidgetItem>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "core/misc/Rational.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/VideoLoaderFactory.h"
#include "shotmanagement/CWPluginShotManagement.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

enum class ReadResult { Missing, Read, Unreadable, TooLarge };

// Reads a whole file of at most limit bytes.
ReadResult readBounded(const std::string& path, size_t limit, std::string& data, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Unreadable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = EISDIR;
        ::close(fd);
        return ReadResult::Unreadable;
    }
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    data.clear();
    data.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            return ReadResult::Unreadable;
        }
        if (n == 0) break;
        if (data.size() + size_t(n) > limit) {
            ::close(fd);
            return ReadResult::TooLarge;
        }
        data.append(buffer, size_t(n));
        // Short of the buffer at the size the file had: that was its end (a
        // file that grows meanwhile is read as it was when opened).
        if (size_t(n) < sizeof buffer && data.size() >= size_t(st.st_size)) break;
    }
    ::close(fd);
    return ReadResult::Read;
}

// Frame time arithmetic of the duration texts: rate^-1 * frames * 1e6, each
// product reduced, then truncated.
std::string durationText(Rational secondsPerFrame, int64_t frames) {
    const Rational us = multiplyRationalByInteger(multiplyRationalByInteger(secondsPerFrame, frames), 1000000);
    return shotDurationText(us.den == 0 ? 0 : us.num / us.den);
}

const rapidxml::xml_node<char>* firstChild(const rapidxml::xml_node<char>* node, const char* name) {
    return node ? node->first_node(name, 0, true) : nullptr;
}

} // namespace

void DirectoryScannerThread::setColumnValue(QTreeWidgetItem* item, const std::string& key, const std::string& value) {
    if (!item) return;
    for (size_t i = 0; i < columnKeys.size(); ++i) {
        if (columnKeys[i] != key) continue;
        if (key == "Stars")
            item->setData(int(i), CWPluginShotManagement::STARS_RATING_ROLE, QString::fromStdString(value));
        else
            item->setText(int(i), QString::fromStdString(value));
    }
}

void DirectoryScannerThread::readShotMetaData(const std::string& path, ShotMetaData& meta, QTreeWidgetItem* item,
                                              bool isShot, const FolderListing* listing) {
    meta["Filename"] = path;
    setColumnValue(item, "Filename", path);

    if (isShot) {
        std::set<std::string> skeletonBases, actorBases;
        std::vector<std::string> actorOrder;
        if (listing && listing->listed) {
            for (const std::string& name : listing->files) {
                if (endsWith(name, ".skel"))
                    skeletonBases.insert(name.substr(0, name.size() - 5));
                else if (endsWith(name, ".meta"))
                    actorBases.insert(name.substr(0, name.size() - 5));
            }
        } else if (DIR* dir = ::opendir(path.c_str())) {
            size_t count = 0;
            while (dirent* e = ::readdir(dir)) {
                if (++count > MAX_DIRECTORY_ENTRIES) break;
                bool regular = e->d_type == DT_REG;
                if (e->d_type == DT_UNKNOWN) {
                    struct stat st;
                    regular = ::lstat((path + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
                }
                if (!regular) continue;
                const std::string name(e->d_name);
                if (endsWith(name, ".skel"))
                    skeletonBases.insert(name.substr(0, name.size() - 5));
                else if (endsWith(name, ".meta"))
                    actorBases.insert(name.substr(0, name.size() - 5));
            }
            ::closedir(dir);
        }
        // Sorted by name: the order of a shot's actors must not follow the
        // file system's listing order.
        std::string actors, skeletons;
        for (const std::string& base : actorBases) {
            if (!skeletonBases.count(base)) continue;
            std::map<std::string, std::string> actorMeta;
            FileSystemDatabase::readMetaData(path + "/" + base + ".meta", actorMeta);
            if (!skeletons.empty()) skeletons += ";";
            skeletons += path + "/" + base + ".skel";
            const auto name = actorMeta.find("Name");
            if (!actors.empty()) actors += ", ";
            actors += name != actorMeta.end() ? name->second : base;
        }
        if (!actors.empty()) {
            meta["Actors"] = actors;
            setColumnValue(item, "Actors", actors);
        }
        if (item) item->setData(0, CWPluginShotManagement::SHOT_DATA_ACTORS, QString::fromStdString(skeletons));
    }

    const std::string metaPath = path + "/meta.txt";
    bool rewritable = true; // the file is missing, or was read whole and holds only our entries
    std::string text;
    int error = 0;
    // A folder whose listing holds no meta.txt has none to open.
    const ReadResult metaRead = listing && listing->listed && !listing->entries.count("meta.txt")
                                    ? ReadResult::Missing
                                    : readBounded(metaPath, MAX_META_FILE_BYTES, text, error);
    if (metaRead == ReadResult::Read) {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            const size_t length = end - pos;
            const size_t start = pos;
            pos = end + 1;
            if (length > MAX_META_LINE_BYTES) {
                logWarning("DirectoryScanner: %s: a line of %zu bytes is longer than %zu; it is skipped and the "
                           "file is left unchanged",
                           metaPath.c_str(), length, MAX_META_LINE_BYTES);
                rewritable = false;
                continue;
            }
            const std::string line = text.substr(start, length);
            if (line.find('\0') != std::string::npos) {
                rewritable = false;
                continue;
            }
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                if (line.find_first_not_of(" \r") != std::string::npos) rewritable = false;
                continue;
            }
            const std::string key = line.substr(0, tab);
            if (key == "Servers" || key == "CameraCount") continue;
            size_t v = line.find_first_not_of("\t ", tab + 1);
            std::string value = v == std::string::npos ? std::string() : line.substr(v);
            const size_t last = value.find_last_not_of(" \t\r\n");
            value.erase(last == std::string::npos ? 0 : last + 1);
            if (key == "Name" && value.empty()) continue;
            meta[key] = value;
            setColumnValue(item, key, value);
        }
        if (!rewritable) logWarning("DirectoryScanner: %s holds lines that are no entries; it is not rewritten",
                                    metaPath.c_str());
    } else if (metaRead != ReadResult::Missing) {
        rewritable = false;
        if (metaRead == ReadResult::TooLarge)
            logWarning("DirectoryScanner: %s is larger than %zu bytes; it is neither read nor rewritten",
                       metaPath.c_str(), MAX_META_FILE_BYTES);
        else
            logWarning("DirectoryScanner: cannot read %s: %s; it is not rewritten", metaPath.c_str(),
                       std::strerror(error));
    }

    if (metaRead != ReadResult::Read) {
        std::string xml;
        const std::string systemPath = path + ".system";
        const ReadResult systemRead = readBounded(systemPath, MAX_SYSTEM_FILE_BYTES, xml, error);
        if (systemRead == ReadResult::Unreadable || systemRead == ReadResult::TooLarge) {
            logWarning("failed to read Vicon system file %s.system: (%d != %d) %s", path.c_str(), 0, -1,
                       systemRead == ReadResult::TooLarge ? "file too large" : std::strerror(error));
            return;
        }
        if (systemRead == ReadResult::Read) {
            std::vector<char> buffer(xml.begin(), xml.end());
            buffer.push_back('\0');
            rapidxml::xml_document<char> doc;
            bool parsed = true;
            try {
                doc.parse<rapidxml::parse_non_destructive>(buffer.data());
            } catch (const rapidxml::parse_error& e) {
                logWarning("DirectoryScanner: Vicon system file %s.system is no XML document: %s", path.c_str(),
                           e.what());
                parsed = false;
            }
            const rapidxml::xml_node<char>* store = parsed ? firstChild(&doc, "ParamStore") : nullptr;
            if (!store) {
                logWarning("no node 'calibration' found in Vicon system file %s.system", path.c_str());
                return;
            }
            const rapidxml::xml_node<char>* list =
                firstChild(firstChild(firstChild(store, "ParamDefinitionList"), "ParamListGroup"), "ParamList");
            if (!list) {
                logWarning("no node 'cameras' found in Vicon system file %s.system", path.c_str());
                return;
            }
            for (const rapidxml::xml_node<char>* p = list->first_node("Param", 0, true); p; p = p->next_sibling()) {
                const rapidxml::xml_attribute<char>* name = p->first_attribute("name", 0, true);
                const rapidxml::xml_attribute<char>* value = p->first_attribute("value", 0, true);
                if (!name || !value) continue;
                const std::string n(name->value(), name->value_size());
                const std::string v(value->value(), value->value_size());
                if (n == "MeasuredFrameRate") {
                    const Rational r = approximateRational(std::atof(v.c_str()));
                    char rate[64];
                    std::snprintf(rate, sizeof rate, "%lld/%lld", (long long)r.num, (long long)r.den);
                    meta["Framerate"] = rate;
                    setColumnValue(item, "Framerate", rate);
                } else if (n == "FramesCaptured") {
                    meta["DurationInFrames"] = v;
                    setColumnValue(item, "DurationInFrames", v);
                }
            }
        }
    }

    if (!meta.count("Name") && item) meta["Name"] = item->text(0).toStdString();

    const auto frames = meta.find("DurationInFrames");
    const auto duration = meta.find("Duration");
    const auto rate = meta.find("Framerate");
    if (frames != meta.end() && frames->second != "0" && (duration == meta.end() || duration->second == "00.000") &&
        rate != meta.end()) {
        long long num = 0, den = 0;
        int count = 0;
        if (std::sscanf(rate->second.c_str(), "%lld/%lld", &num, &den) == 2 &&
            std::sscanf(frames->second.c_str(), "%d", &count) == 1) {
            const std::string d = durationText(makeRational(den, num), count);
            meta["Duration"] = d;
            setColumnValue(item, "Duration", d);
        }
    }

    const auto framesNow = meta.find("DurationInFrames");
    const bool needsVideo =
        (isShot && framesNow == meta.end()) || (framesNow != meta.end() && framesNow->second == "0");
    if (!needsVideo) return;
    std::unique_ptr<VideoLoader> loader;
    for (const char* stream : {"/stream00.avi", "/stream00.mp4", "/stream00.pattern", "/stream00.remote"}) {
        struct stat st;
        const std::string streamPath = path + stream;
        if (listing && listing->listed ? !listing->entries.count(stream + 1)
                                       : ::stat(streamPath.c_str(), &st) != 0)
            continue;
        try {
            loader = createVideoLoader(streamPath, 0, 0, false);
        } catch (const std::exception& e) {
            logWarning("DirectoryScanner: cannot open %s: %s", streamPath.c_str(), e.what());
        }
        if (loader) break;
    }
    if (!loader) {
        logWarning("DirectoryScanner: Could not write meta data for '%s'", path.c_str());
        return;
    }
    const int32_t count = loader->getFrameCount();
    const Rational fps = loader->getFramerate();
    char text1[32], text2[64];
    std::snprintf(text1, sizeof text1, "%d", count);
    std::snprintf(text2, sizeof text2, "%lld/%llu", (long long)fps.num, (unsigned long long)fps.den);
    meta["DurationInFrames"] = text1;
    meta["Duration"] = durationText(invertRational(fps), count);
    meta["Framerate"] = text2;
    setColumnValue(item, "DurationInFrames", text1);
    setColumnValue(item, "Duration", meta["Duration"]);
    setColumnValue(item, "Framerate", text2);
    loader.reset();
    if (!rewritable) {
        logWarning("DirectoryScanner: not rewriting %s, which was not read completely", metaPath.c_str());
        return;
    }
    FileSystemDatabase::writeMetaDataFile(metaPath, meta, true);
}
