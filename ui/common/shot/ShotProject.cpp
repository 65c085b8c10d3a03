// TrackingProject files (".proj") of the sibling product: reading one as a shot,
// writing a shot as one, and the characters embedded in their tracks.
//
// Payloads (calibration, skeleton, parameters, mesh, skinning) are Base64 text
// of a compressed byte array: a 4-byte big-endian length of the plain bytes,
// then a zlib stream. The declared length is bounded before anything is
// allocated, and the stream may not inflate beyond it.
#include "common/shot/Shot.h"

#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/SkinFile.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/SafeFileWriter.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/calibration/CalibrationFile.h"
#include "io/calibration/ProjectCalibration.h"
#include "io/mesh/ObjFile.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoaderFactory.h"
#include "platform/PlatformFiles.h"

#include <QDomDocument>
#include <QFile>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Plain payloads beyond this, or beyond what zlib can make of the compressed
// bytes (at most 1032 to 1), are refused before allocating.
constexpr uint64_t MAX_PAYLOAD_BYTES = uint64_t(1) << 30;
constexpr uint64_t MAX_INFLATE_RATIO = 1032;
// A project file beyond this is no project of ours.
constexpr qint64 MAX_PROJECT_BYTES = qint64(1) << 31;

// The length test has to come first: for a text shorter than the suffix the unsigned subtraction
// would wrap to a huge position, and compare would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The fallback stands in for an absent attribute, not for an empty one: name="" yields an empty
// string even where the caller passes "unknown".
std::string attribute(const QDomElement& e, const char* name, const char* fallback = "") {
    return e.hasAttribute(name) ? e.attribute(name).toStdString() : std::string(fallback);
}

// Splits attribute lists such as start times, frame rates and pose coefficients. Callers match the
// parts by position or count them, so empty parts from doubled or trailing spaces are dropped: "0
// 40 " gives "0" and "40".
std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> parts = tokenizeString(text, " ");
    std::vector<std::string> out;
    for (auto& p : parts)
        if (!p.empty()) out.push_back(p);
    return out;
}

// The text of a payload element, decoded; raises with the element's name.
std::string decodeElement(const QDomElement& e) {
    std::string out, error;
    // Base64 text is plain ASCII, so Latin-1 carries it over one byte per character.
    const QByteArray latin1 = e.text().toLatin1();
    if (!decodeProjectPayload(std::string(latin1.constData(), size_t(latin1.size())), out, error))
        raiseError("<%s>: %s", e.tagName().toStdString().c_str(), error.c_str());
    return out;
}

// The calibration payload of a project file for the calibration readers.
bool projectCameraText(const std::string& path, std::string& text) {
    // Only a regular file reaches QFile, whose open of a FIFO waits for its
    // writer.
    int kind = 0;
    if (!platform::isRegularFile(path, kind)) return false;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly) || f.size() > MAX_PROJECT_BYTES) return false;
    QDomDocument doc;
    if (!doc.setContent(&f)) return false;
    const QDomElement cameras = doc.documentElement().firstChildElement("Cameras");
    // A file that cannot be opened or parsed, or has no <Cameras> child, gives false without a log
    // line. A payload that is there but does not decode is logged as well, because then the
    // project does carry a calibration.
    if (cameras.isNull()) return false;
    std::string error;
    const QByteArray latin1 = cameras.text().toLatin1();
    if (!decodeProjectPayload(std::string(latin1.constData(), size_t(latin1.size())), text, error)) {
        logWarning("%s: <Cameras>: %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

} // namespace

// Turns payload text into plain bytes: strip white space, decode Base64, read the length prefix,
// inflate. On failure it returns false with out empty and a reason in error; on success error is
// left as it was, so callers must go by the return value.
bool decodeProjectPayload(const std::string& base64, std::string& out, std::string& error) {
    out.clear();
    QByteArray text;
    text.reserve(int(base64.size()));
    // Line breaks and indentation inside an XML element end up in its text. They must go first,
    // because AbortOnBase64DecodingErrors rejects characters outside the Base64 alphabet instead
    // of skipping them.
    for (char c : base64)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') text.append(c);
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        error = "the payload is no Base64 text";
        return false;
    }
    // This refers to the array held inside decoded, and b below points into the same bytes, so
    // decoded has to stay alive until inflate is done.
    const QByteArray& z = *decoded;
    if (z.size() < 4) {
        error = "the payload is too short";
        return false;
    }
    // The bytes are read as unsigned, since a plain char above 0x7f could be negative and would
    // spoil the shifts. The bytes 00 00 01 00 declare 256 plain bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(z.constData());
    const uint64_t declared = (uint64_t(b[0]) << 24) | (uint64_t(b[1]) << 16) | (uint64_t(b[2]) << 8) | uint64_t(b[3]);
    const uint64_t compressed = uint64_t(z.size()) - 4;
    // With 100 compressed bytes, up to 103200 declared bytes pass and 103201 are refused. A
    // payload of just the four length bytes has zero compressed bytes, so it passes only if it
    // declares zero.
    if (declared > MAX_PAYLOAD_BYTES || declared > compressed * MAX_INFLATE_RATIO) {
        error = formatString("the payload declares %llu bytes from %llu compressed bytes",
                             static_cast<unsigned long long>(declared), static_cast<unsigned long long>(compressed));
        return false;
    }
    // An empty payload is a success with empty out. zlib is not started, so bytes after the length
    // are not looked at here.
    if (declared == 0) return true;
    out.resize(size_t(declared));
    z_stream s{};
    if (inflateInit(&s) != Z_OK) {
        error = "zlib cannot start";
        out.clear();
        return false;
    }
    s.next_in = const_cast<Bytef*>(b + 4);
    s.avail_in = uInt(compressed);
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    // The output room is exactly the declared length, which is what keeps the stream from writing
    // past out. The cast loses nothing, as declared is at most 2^30 at this point.
    s.avail_out = uInt(declared);
    // Input and output are both complete in memory, so one call with Z_FINISH does the whole job,
    // and Z_STREAM_END is returned only when the stream came to its end within the room given.
    const int rc = inflate(&s, Z_FINISH);
    const uint64_t produced = s.total_out;
    // Runs before the result is judged, so zlib's internal state is freed on success and failure
    // alike.
    inflateEnd(&s);
    // Both tests are needed. For 100 declared bytes, a stream of 80 ends with Z_STREAM_END but
    // produces too little, while a stream of 120 fills the 100 bytes without reaching its end.
    // Partly filled output is cleared so that callers never see it.
    if (rc != Z_STREAM_END || produced != declared) {
        error = rc == Z_STREAM_END ? "the payload is shorter than it declares"
                                   : "the payload is damaged or longer than it declares";
        out.clear();
        return false;
    }
    return true;
}

// Gives the calibration reader the function that extracts <Cameras> from a project. It has to run
// before readCalibration is called on a project path; repeating it just sets the same function
// again.
void Shot::registerProjectDecoders() { setForgeProjectCameraDecoder(&projectCameraText); }

// ---------------------------------------------------------------- tracks

namespace {

// Builds a character from the payload elements of one <Track>. Skeleton and parameters are
// required; a mesh is optional, but a mesh without skinning is an error. The order is fixed: the
// parameters are loaded through the finished skeleton, and the skinning is read against both the
// skeleton and the vertex count of the mesh.
std::shared_ptr<Character> readTrackCharacter(const QDomElement& track, std::vector<float>& pose,
                                              const std::string& projectPath) {
    const QDomElement skeletonElement = track.firstChildElement("Skeleton");
    if (skeletonElement.isNull()) throw VellimException(-1, "Missing <Skeleton> element");
    auto skeleton = std::make_shared<Skeleton>();
    {
        VellimIStringStream in(decodeElement(skeletonElement));
        loadSkeleton(*skeleton, in, 1.0f);
    }
    const QDomElement parameters = track.firstChildElement("SkeletonParameters");
    if (parameters.isNull()) throw VellimException(-1, "Missing <SkeletonParameters> element");
    {
        VellimIStringStream in(decodeElement(parameters));
        skeleton->loadParameters(in, pose);
    }
    std::shared_ptr<MeshBuffer> mesh;
    std::vector<VertexSkinning> weights;
    const QDomElement meshElement = track.firstChildElement("Mesh");
    if (!meshElement.isNull()) {
        {
            VellimIStringStream in(decodeElement(meshElement));
            ObjReadReport report;
            mesh = ReadOBJ(in, nullptr, 1.0f, &report);
            // Dropped faces and missing materials are logged and the mesh is still used, so a
            // flawed mesh does not cost the track its character.
            if (report.droppedFaces > 0)
                logWarning("ReadOBJ: %lld faces with missing or out-of-range vertex indices dropped",
                           static_cast<long long>(report.droppedFaces));
            for (const std::string& name : report.missingMaterials)
                logWarning("ReadOBJ: cannot find material '%s'", name.c_str());
            if (report.earlierLayout)
                logEarlierObjLayout(formatString("the mesh of track '%s' in %s",
                                                 track.attribute("name").toUtf8().toStdString().c_str(),
                                                 projectPath.c_str()));
        }
        const QDomElement skinning = track.firstChildElement("Skinning");
        if (skinning.isNull()) throw VellimException(-1, "Missing <Skinning> element");
        VellimIStringStream in(decodeElement(skinning));
        std::vector<std::string> names;
        std::vector<std::vector<Float3>> shapes;
        // The vertex count of the mesh is passed as the limit for the skinning data; the default
        // limit applies only when ReadOBJ returned no mesh. Names and blend shapes come back
        // through separate lists that may differ in length, so a shape without a name gets an
        // empty one.
        weights = readSkinning(in, skeleton, nullptr, &names, &shapes,
                               mesh ? static_cast<int64_t>(mesh->vertices.size()) : SKIN_DEFAULT_VERTEX_LIMIT);
        if (mesh)
            for (size_t i = 0; i < shapes.size(); ++i)
                mesh->addBlendShape(shapes[i], i < names.size() ? names[i] : std::string());
    }
    // The character is given an empty MeshBuffer when there is no mesh, rather than a null
    // pointer. Weights are set only together with a real mesh, as they refer to its vertices.
    auto character = std::make_shared<Character>(mesh ? mesh : std::make_shared<MeshBuffer>(), skeleton, "default");
    if (!weights.empty() && mesh) character->setSkinningWeights(weights);
    return character;
}

} // namespace

// Parses the project and reads one track from it. A damaged file or an unexpected structure
// throws, while a name that matches none of several tracks returns nullptr, so callers have to
// handle both. The pose receives the values of <SkeletonParameters>.
std::shared_ptr<Character> Shot::readTrackingProjectTracks(const std::string& path, const std::string& wanted,
                                                            std::vector<float>& pose) {
    int error = 0;
    if (!platform::isRegularFile(path, error) && error < 0)
        throw VellimException(-1, "Cannot read file " + path + ": " + platform::fileErrorText(error));
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text) || f.size() > MAX_PROJECT_BYTES)
        throw VellimException(-1, "Cannot read file " + path);
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(&f, &message, &line, &column))
        throw VellimException(-1, QString("Failed loading %1 : %2 in line %3, column %4")
                                      .arg(QString::fromStdString(path), message)
                                      .arg(line)
                                      .arg(column)
                                      .toStdString());
    const QDomElement root = doc.documentElement();
    if (root.tagName() != "TrackingProject") throw VellimException(-1, "TrackingProject XML element expected!");
    // elementsByTagName searches at every depth, so a nested <Tracks> counts too and makes the
    // file fail this test.
    const QDomNodeList tracksList = root.elementsByTagName("Tracks");
    if (tracksList.size() != 1) throw VellimException(-1, "Single <Tracks> node expected!");
    const QDomNodeList tracks = tracksList.at(0).toElement().elementsByTagName("Track");
    QDomElement taken;
    // A lone track is taken whatever its name, and wanted is ignored. Among several, the first
    // whose UTF-8 name equals wanted is taken.
    if (tracks.size() == 1) {
        taken = tracks.at(0).toElement();
    } else {
        for (int i = 0; i < tracks.size() && taken.isNull(); ++i) {
            const QDomElement t = tracks.at(i).toElement();
            if (t.attribute("name").toUtf8().toStdString() == wanted) taken = t;
        }
    }
    if (taken.isNull()) return nullptr;
    return readTrackCharacter(taken, pose, path);
}

// Does for the bundled .skel, .dofs, .obj and .skin resources what readTrackCharacter does for the
// elements of a track, except that here the four parts are all required and are plain text without
// Base64 or compression.
void Shot::loadResourceSkeleton(std::shared_ptr<Character>& character, std::vector<float>& pose,
                                const std::string& name) {
    // Paths that start with ":/" name Qt resources built into the program, so QFile opens them
    // without touching the disk. The same text string is reused for each part, which works because
    // assign replaces its content.
    auto readResource = [](const std::string& path, std::string& bytes) {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QByteArray all = f.readAll();
        bytes.assign(all.constData(), size_t(all.size()));
        return true;
    };
    std::string text;
    const std::string skel = formatString(":/Ravarid/data/%s.skel", name.c_str());
    if (!readResource(skel, text)) raiseError("XML: Cannot open the bundled skeleton file %s!", skel.c_str());
    auto skeleton = std::make_shared<Skeleton>();
    {
        VellimIStringStream in(text);
        loadSkeleton(*skeleton, in, 1.0f);
    }
    std::vector<float> values;
    if (!readResource(formatString(":/Ravarid/data/%s.dofs", name.c_str()), text))
        raiseError("XML: Cannot open the bundled parameters file :/Ravarid/data/%s.dofs!", name.c_str());
    {
        VellimIStringStream in(text);
        skeleton->loadParameters(in, values);
    }
    if (!readResource(formatString(":/Ravarid/data/%s.obj", name.c_str()), text))
        raiseError("XML: Cannot open the bundled mesh file :/Ravarid/data/%s.obj!", name.c_str());
    std::shared_ptr<MeshBuffer> mesh;
    {
        VellimIStringStream in(text);
        mesh = ReadOBJ(in, nullptr, 1.0f);
    }
    if (!readResource(formatString(":/Ravarid/data/%s.skin", name.c_str()), text))
        raiseError("XML: Cannot open the bundled skinning file :/Ravarid/data/%s.skin!", name.c_str());
    std::vector<VertexSkinning> weights;
    {
        VellimIStringStream in(text);
        std::vector<std::string> names;
        std::vector<std::vector<Float3>> shapes;
        weights = readSkinning(in, skeleton, nullptr, &names, &shapes,
                               mesh ? static_cast<int64_t>(mesh->vertices.size()) : SKIN_DEFAULT_VERTEX_LIMIT);
        if (mesh)
            for (size_t i = 0; i < shapes.size(); ++i)
                mesh->addBlendShape(shapes[i], i < names.size() ? names[i] : std::string());
    }
    auto made = std::make_shared<Character>(mesh ? mesh : std::make_shared<MeshBuffer>(), skeleton, "default");
    if (!weights.empty() && mesh) made->setSkinningWeights(weights);
    // The results are handed over only after each part has loaded, so an error raised above leaves
    // the caller's character and pose as they were.
    character = made;
    pose = values;
}

// ---------------------------------------------------------------- reading a project as a shot

bool readForgeProject(Shot& shot, const std::string& projectPath, const std::string& prefix, shotid_t shotId,
                      bool skipCameras, bool filterPoses) {
    (void)filterPoses;
    int error = 0;
    // The path is checked before it is opened. Only a negative error is logged; other paths that
    // are not regular files return false silently.
    if (!platform::isRegularFile(projectPath, error)) {
        if (error < 0)
            logWarning("failed to read forge1 project file %s: %s", projectPath.c_str(),
                       platform::fileErrorText(error).c_str());
        return false;
    }
    QFile file(QString::fromStdString(projectPath));
    // Opened without QIODevice::Text on purpose of the size test below: text mode turns "\r\n"
    // into "\n", and the bytes read would then no longer add up to length.
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 length = file.size();
    if (length > MAX_PROJECT_BYTES) {
        logWarning("failed to read forge1 project file %s: (%d != %d) %s", projectPath.c_str(), 0, int(length),
                   "file too large");
        return false;
    }
    const QByteArray content = file.readAll();
    // readAll has no error result of its own; a read that broke off shows up only as fewer bytes
    // than the file size.
    if (content.size() != length) {
        logWarning("failed to read forge1 project file %s: (%d != %d) %s", projectPath.c_str(), int(content.size()),
                   int(length), file.errorString().toStdString().c_str());
        return false;
    }
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(content, &message, &line, &column)) {
        // A broken file is reported, not thrown at whoever opens the shot.
        logWarning("failed to parse forge1 project file %s: %s in line %d, column %d", projectPath.c_str(),
                   message.toStdString().c_str(), line, column);
        return false;
    }
    const QDomElement root = doc.documentElement();
    if (root.isNull() || root.tagName() != "TrackingProject") {
        logWarning("no node 'TrackingProject' found in forge1 project file %s", projectPath.c_str());
        return false;
    }
    // From here on the shot is being changed. The earlier failures leave it untouched, but a
    // missing <ImagePatterns> returns false after the frame rate and the shot id may already be
    // set.
    bool rateSet = false;
    {
        int n = 0, d = 0;
        const std::string rate = attribute(root, "trackingFramerate");
        // Only the form "n/d" with two positive numbers is accepted. A plain "25" leaves rateSet
        // false, and then the camera rates below may decide the shot's frame rate.
        if (std::sscanf(rate.c_str(), "%d/%d", &n, &d) == 2 && n > 0 && d > 0) {
            shot.framerate = makeRational(n, d);
            rateSet = true;
        }
    }
    shot.shotId = shotId;
    shot.seedActorIds(shotId);
    Shot::clearFrameCache();
    Shot::registerProjectDecoders();

    if (!skipCameras) {
        std::vector<int64_t> startTimes;
        for (const std::string& p : splitAtSpaces(attribute(root, "startTimes"))) startTimes.push_back(std::atoi(p.c_str()));
        std::vector<Rational> rates;
        for (const std::string& p : splitAtSpaces(attribute(root, "framerates"))) {
            int n = 0, d = 0;
            float g = 0;
            // The fraction has to be tried first, since "%g" would read "30000/1001" as 30000. For
            // "29.97" the first form stops after 29 and matches one number, so the second reads it
            // as a decimal. The isfinite test keeps out "inf".
            if (std::sscanf(p.c_str(), "%d/%d", &n, &d) == 2 && n > 0 && d > 0) rates.push_back(makeRational(n, d));
            else if (std::sscanf(p.c_str(), "%g", &g) == 1 && g > 0 && std::isfinite(g))
                rates.push_back(approximateRational(double(g)));
        }
        const QDomElement patterns = root.firstChildElement("ImagePatterns");
        if (patterns.isNull()) {
            logWarning("no node 'ImagePatterns' found in forge1 project file %s", projectPath.c_str());
            return false;
        }
        int32_t largest = 0;
        std::vector<int> widths, heights;
        int k = 0;
        for (QDomElement e = patterns.firstChildElement("ImagePattern"); !e.isNull(); e = e.nextSiblingElement(), ++k) {
            const int64_t start = size_t(k) < startTimes.size() ? startTimes[size_t(k)] : 0;
            // The prefix is joined to the pattern as it stands, so it must bring its own
            // separator. A pattern beyond the end of startTimes starts at 0.
            std::unique_ptr<VideoLoader> loader = createVideoLoader(prefix + attribute(e, "pattern"), k, start, true);
            // The loop still advances k after a pattern that does not open, so the patterns behind
            // it keep their own start times and rates.
            if (!loader) continue;
            largest = std::max(largest, loader->getFrameCount());
            const Rational rate = loader->getFramerate();
            // Without a tracking rate in the project, the shot drops to the slowest camera below
            // its present rate. Cross-multiplying avoids rounding, and 128 bits avoid overflow:
            // 24000/1001 against 25/1 compares 24000 with 25025, so 24000/1001 is taken. The rate
            // was read before the project's own value is put on the loader below.
            if (!rateSet && rate.num > 0 && rate.den > 0 &&
                static_cast<__int128>(rate.num) * shot.framerate.den < static_cast<__int128>(shot.framerate.num) * rate.den)
                shot.framerate = rate;
            if (size_t(k) < rates.size()) loader->setFramerate(rates[size_t(k)]);
            // The sizes are taken before the loader is moved into the shot, after which this
            // pointer is empty. Cameras that did not open add no entry to either list.
            widths.push_back(loader->getWidth());
            heights.push_back(loader->getHeight());
            shot.adoptCamera(std::move(loader));
        }
        // The duration is that of the longest camera; when no camera reports a frame, the stored
        // value is not touched.
        if (largest != 0) ShotMetaDataRegistry::instance().setValue(shotId, "DurationInFrames", std::to_string(largest));
        // A calibration that cannot be read is logged and the shot keeps its cameras, so the
        // tracks below are still loaded.
        try {
            CalibrationMap calibration;
            CalibrationColorTables colorTables;
            readCalibration(projectPath, calibration, colorTables, widths, heights, shot.floorNotSet, shot.unscaled);
            {
                VellimMutexLocker lock(shot.backgroundLock);
                shot.backgroundModelsDistorted.clear();
            }
            for (const auto& entry : calibration) {
                const std::string key = std::to_string(entry.first);
                for (size_t i = 0; i < shot.ownedCameras.size(); ++i) {
                    VideoLoader* c = shot.ownedCameras[i].get();
                    const std::string serial = c->getSerial() ? c->getSerial() : "";
                    // A calibration goes to the first camera whose serial equals its key written
                    // in decimal, so key 40123 matches serial "40123". A camera without a serial
                    // is matched by its position in ownedCameras instead. The break gives each
                    // entry to one camera at most.
                    if ((serial.empty() && uint64_t(i) == entry.first) || serial == key) {
                        c->setCalibrations(entry.second);
                        break;
                    }
                }
            }
        } catch (const std::exception& e) {
            logWarning("failed to read the cameras of forge1 project file %s: %s", projectPath.c_str(), e.what());
        }
    }

    // The tracks must follow the cameras: the poses are timed by shot.framerate, which the camera
    // loop may still lower. A project without <Tracks> is a valid shot without actors.
    const QDomElement tracks = root.firstChildElement("Tracks");
    if (tracks.isNull()) return true;
    for (QDomElement track = tracks.firstChildElement("Track"); !track.isNull(); track = track.nextSiblingElement()) {
        const std::string name = attribute(track, "name", "unknown");
        std::vector<float> pose;
        std::shared_ptr<Character> character;
        try {
            // Reads and parses the project file again for this one track. A VellimException costs
            // just this track, and the loop goes on with the next.
            character = Shot::readTrackingProjectTracks(projectPath, name, pose);
        } catch (const VellimException& e) {
            logWarning("forge1 project file %s: track %s cannot be read: %s", projectPath.c_str(), name.c_str(),
                       e.what());
            continue;
        }
        if (!character || !character->skeleton) continue;
        // The id is drawn only once the character is there, so a track that failed uses none up.
        // It relies on seedActorIds having run above.
        const int id = shot.nextActorId();
        ShotActor& actor = shot.getActor(id);
        actor.character = character;
        actor.skeleton = character->skeleton;
        actor.skeleton->name = name;
        actor.fixedPose = pose;
        actor.currentPose = pose;
        actor.meta["Filename"] = projectPath;
        actor.meta["Name"] = actor.skeleton->name;
        // A track called "walk_original.skel" starts inactive; names without that ending are
        // tracked.
        actor.actorMode = name.size() >= 14 && endsWith(name, "_original.skel") ? ACTOR_MODE_INACTIVE : ACTOR_MODE_TRACKING;
        shot.restoreOriginalSkeletons();
        const int posesIndex = actor.skeletonData->addBufferTrack(BUFFER_TYPE_POSE, "poses", shot.framerate, 0, true);

        // Only the first <SubTrack> is used. Qt returns a null element when a child is missing,
        // and null elements have no attributes or children, so a track without one keeps its actor
        // with the default color and no poses.
        const QDomElement subTrack = track.firstChildElement("SubTracks").firstChildElement("SubTrack");
        unsigned r = 0, g = 0, b = 0;
        // The color is set only if three hex pairs are read: "#ff8000" becomes 1.0, about 0.502
        // and 0.0.
        if (subTrack.hasAttribute("skeletonColor") &&
            std::sscanf(attribute(subTrack, "skeletonColor").c_str(), "#%02x%02x%02x", &r, &g, &b) == 3)
            actor.color = {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f};
        const size_t dofs = size_t(actor.skeleton->getNumDofs());
        const Rational rate = shot.framerate;
        const QDomElement segments = subTrack.firstChildElement("Segments");
        for (QDomElement segment = segments.firstChildElement("TrackSegment"); !segment.isNull();
             segment = segment.nextSiblingElement()) {
            int64_t f = std::atoll(attribute(segment, "firstActiveFrame", "0").c_str());
            // The frame number f advances in the loop header, so a pose skipped below still takes
            // up its frame and later poses keep their times.
            for (QDomElement p = segment.firstChildElement("PoseBuffer"); !p.isNull(); p = p.nextSiblingElement(), ++f) {
                // Stored times win over computed ones. Otherwise the time is in microseconds from
                // the frame number: at 25/1 frame 10 lies at 400000, and half an interval is
                // 20000. Multiplying before dividing keeps fractional rates exact until the last
                // step: at 30000/1001 frame 30 lies at 1001000.
                const int64_t timestamp = p.hasAttribute("timestamp")
                                              ? std::atoll(attribute(p, "timestamp").c_str())
                                              : (rate.num > 0 ? f * 1000000 * rate.den / rate.num : 0);
                const int64_t half = p.hasAttribute("halfIntervalLength")
                                         ? std::atoll(attribute(p, "halfIntervalLength").c_str())
                                         : (rate.num > 0 ? 500000 * rate.den / rate.num : 0);
                if (!p.hasAttribute("Coeffs")) continue;
                std::vector<float> values;
                for (const std::string& c : splitAtSpaces(attribute(p, "Coeffs"))) {
                    // Reading stops one value past the expected count, which is enough to notice a
                    // surplus without storing a long list. With 3 dofs and 5 coefficients, 4
                    // values are kept, and the test below rejects the pose.
                    if (values.size() > dofs) break;
                    values.push_back(float(std::atof(c.c_str())));
                }
                if (values.size() != dofs) {
                    logWarning("forge1 project file %s: a pose of track %s has %zu values for %zu dofs; skipped",
                               projectPath.c_str(), name.c_str(), values.size(), dofs);
                    continue;
                }
                std::unique_ptr<Buffer> buffer(new PoseBuffer(values, timestamp, half));
                actor.skeletonData->addBuffer(posesIndex, buffer);
            }
            actor.skeletonData->consolidate(posesIndex, true);
        }
    }
    return true;
}
