// What the scanner reads of one folder or shot: meta.txt, the actors' files, a
// Vicon system file, and the frame count of the first video stream, which is
// then written back into meta.txt.
//
// Another program may be writing a meta.txt while the scan reads it (a sync
// tool, a copy, an editor), so what one read finds may be a part of the file.
// The derived keys are written back only into a file that was read whole
// (FileSystemDatabase::metaTextDamage) and still holds what was read, or into
// a new file where none exists; a file that cannot be read, is larger than
// MAX_META_FILE_BYTES, has a line beyond MAX_META_LINE_BYTES or is not whole
// is left exactly as it is, with a warning naming it, and the map read from it
// is reported incomplete so that nobody writes it over the file later.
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
#include "platform/PlatformFiles.h"
#include "shotmanagement/CWPluginShotManagement.h"

namespace {

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

using ReadResult = FileSystemDatabase::FileRead;

ReadResult readBounded(const std::string& path, size_t limit, std::string& data, int& error) {
    return FileSystemDatabase::readFileBytes(path, limit, data, error);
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

std::string DirectoryScannerThread::readShotMetaData(const std::string& path, ShotMetaData& meta,
                                                     QTreeWidgetItem* item, bool isShot,
                                                     const FolderListing* listing) {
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
    std::string incomplete; // why the map is not the whole file; empty: it is, or there is none
    std::string text;
    int error = 0;
    // A folder whose listing holds no meta.txt has none to open.
    const ReadResult metaRead = listing && listing->listed && !listing->entries.count("meta.txt")
                                    ? ReadResult::Missing
                                    : readBounded(metaPath, MAX_META_FILE_BYTES, text, error);
    if (metaRead == ReadResult::Read) {
        incomplete = FileSystemDatabase::metaTextDamage(text);
        if (incomplete.empty() && FileSystemDatabase::stillBeingWritten(metaPath, text))
            incomplete = "another program is still writing it";
        // A last line without a line feed is a line like any other (editors
        // save files so), unless the file is not whole: then it is a part of
        // a value (a camera list missing its last ids) and not taken at all.
        // A byte-order mark is the file's, not its first key's.
        const size_t usable = incomplete.empty() || text.empty() || text.back() == '\n'
                                  ? text.size()
                                  : (text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        while (pos < usable) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            const size_t length = end - pos;
            const size_t start = pos;
            pos = end + 1;
            if (length > MAX_META_LINE_BYTES) {
                logWarning("DirectoryScanner: %s: a line of %zu bytes is longer than %zu; it is skipped and the "
                           "file is left unchanged",
                           metaPath.c_str(), length, MAX_META_LINE_BYTES);
                if (incomplete.empty()) incomplete = "a line is too long to be held";
                continue;
            }
            const std::string line = text.substr(start, length);
            if (line.find('\0') != std::string::npos) continue;
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const std::string key = line.substr(0, tab);
            if (key == "Servers" || key == "CameraCount") continue;
            // Where the shot lies is where the scan found it: a "Filename"
            // line of the file (which the program never writes) would send
            // the shot's exports and saves into another folder.
            if (key == "Filename") continue;
            size_t v = line.find_first_not_of("\t ", tab + 1);
            std::string value = v == std::string::npos ? std::string() : line.substr(v);
            const size_t last = value.find_last_not_of(" \t\r\n");
            value.erase(last == std::string::npos ? 0 : last + 1);
            if (key == "Name" && value.empty()) continue;
            meta[key] = value;
            setColumnValue(item, key, value);
        }
        if (!incomplete.empty())
            logWarning("DirectoryScanner: %s was not read whole (%s); it is not rewritten", metaPath.c_str(),
                       incomplete.c_str());
    } else if (metaRead != ReadResult::Missing) {
        if (metaRead == ReadResult::TooLarge) {
            incomplete = "it is too large to be read";
            logWarning("DirectoryScanner: %s is larger than %zu bytes; it is neither read nor rewritten",
                       metaPath.c_str(), MAX_META_FILE_BYTES);
        } else {
            incomplete = std::string("it cannot be read: ") + platform::fileErrorText(error);
            logWarning("DirectoryScanner: cannot read %s: %s; it is not rewritten", metaPath.c_str(),
                       platform::fileErrorText(error).c_str());
        }
    }

    if (metaRead != ReadResult::Read) {
        std::string xml;
        const std::string systemPath = path + ".system";
        const ReadResult systemRead = readBounded(systemPath, MAX_SYSTEM_FILE_BYTES, xml, error);
        if (systemRead == ReadResult::Unreadable || systemRead == ReadResult::TooLarge) {
            // Nothing was read of the file: its size tells the user what the
            // scan met (a directory, or a file too large to take).
            struct stat st;
            const long long size = ::stat(systemPath.c_str(), &st) == 0 ? (long long)st.st_size : -1;
            logWarning("failed to read Vicon system file %s.system: (%d != %lld) %s", path.c_str(), 0, size,
                       systemRead == ReadResult::TooLarge ? "file too large"
                                                          : platform::fileErrorText(error).c_str());
            return incomplete;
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
                return incomplete;
            }
            const rapidxml::xml_node<char>* list =
                firstChild(firstChild(firstChild(store, "ParamDefinitionList"), "ParamListGroup"), "ParamList");
            if (!list) {
                logWarning("no node 'cameras' found in Vicon system file %s.system", path.c_str());
                return incomplete;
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
    if (!needsVideo) return incomplete;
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
        return incomplete;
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
    if (!incomplete.empty()) {
        logWarning("DirectoryScanner: not rewriting %s, which was not read completely", metaPath.c_str());
        return incomplete;
    }
    // A new file only where there still is none; into a file that was read,
    // only the keys derived here go, through the key edit: what another
    // program wrote meanwhile stays, and so does every other line.
    std::string reason;
    const std::map<std::string, std::string> derived{
        {"DurationInFrames", meta["DurationInFrames"]}, {"Duration", meta["Duration"]}, {"Framerate", meta["Framerate"]}};
    const bool written =
        metaRead == ReadResult::Missing
            ? FileSystemDatabase::writeMetaDataFileOver(metaPath, meta, true, true, text, reason)
            : FileSystemDatabase::updateMetaDataFile(metaPath, derived, nullptr, reason);
    if (!written) {
        logWarning("DirectoryScanner: %s is not rewritten: %s", metaPath.c_str(), reason.c_str());
        // What was read may no longer be the file (or never was, for a file
        // that appeared): the map must not be written over it.
        return "it was not rewritten: " + reason;
    }
    return incomplete;
}
