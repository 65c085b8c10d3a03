// Writing a shot as a TrackingProject file of the sibling product.
#include "common/shot/Shot.h"

#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/mesh/SkinFile.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/SafeFileWriter.h"
#include "core/stream/VellimOStream.h"
#include "io/calibration/CalibrationFile.h"
#include "io/mesh/ObjFile.h"
#include "io/video/VideoLoader.h"

#include <QByteArray>

#include <cstdio>

namespace {

// Serialises an open shot into one XML string and then writes that string to disk. The small
// helpers turn values into text: binary or multi-line data is compressed and base64-coded, so it
// can stand as element text without escaping, while an actor's name goes through XML escaping. The
// writer first emits the per-camera lists and the calibration, then one track per actor with
// skeleton, optional mesh and poses, and last the plugin settings. Output reaches the file writer
// only after the whole document has been built.
std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default:
            // Other control characters have no place in XML 1.0.
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// qCompress puts the uncompressed length in four big-endian bytes before the zlib stream, so the
// decoded base64 is input for qUncompress, not a bare zlib stream.
std::string payload(const std::string& bytes) {
    const QByteArray compressed = qCompress(QByteArray(bytes.data(), int(bytes.size())));
    const QByteArray text = compressed.toBase64();
    return std::string(text.constData(), size_t(text.size()));
}

std::string textOf(const VellimOStringStream& s) { return std::string(s.str(), size_t(s.size())); }

std::string indent(int level) { return std::string(size_t(level) * 4, ' '); }

// Keeps the rate as an exact fraction, so 30000/1001 is not rounded to a decimal. The casts match
// the %zd conversions.
std::string rationalText(const Rational& r) {
    return formatString("%zd/%zd", static_cast<ssize_t>(r.num), static_cast<ssize_t>(r.den));
}

} // namespace

// Returns true only once the commit has succeeded. A failure while building the text, opening the
// file or committing it gives false.
bool writeForgeProject(Shot& shot, const std::string& path) {
    std::string out;
    // Everything that serialises shot data runs inside this try, before the target is opened, so
    // an exception here leaves the file at path untouched.
    try {
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        std::string ordering, enabled, starts, rates, debayer;
        // Builds five blank-separated lists with one item per camera; three cameras give "0 1 2",
        // "1 1 1" and "0 0 0" for ordering, enabled and starts. Shot::metaData fills cameras from
        // ownedCameras in the same order, so these indices agree with the image patterns below.
        for (size_t i = 0; i < shot.ownedCameras.size(); ++i) {
            const char* sep = i ? " " : "";
            appendFormat(ordering, "%s%zu", sep, i);
            appendFormat(enabled, "%s1", sep);
            appendFormat(starts, "%s0", sep);
            appendFormat(rates, "%s%s", sep, rationalText(shot.ownedCameras[i]->getFramerate()).c_str());
            appendFormat(debayer, "%s0", sep);
        }
        const Rational f = shot.framerate;
        // Half a frame in microseconds, plus 5. At 50/1 this is 500000 * 1 / 50 + 5 = 10005.
        // Multiplying before dividing keeps the precision of fractional rates, and a numerator of
        // zero or less skips the division.
        const int halfFrame = f.num > 0 ? int(500000 * f.den / f.num) + 5 : 5;
        out += formatString("<TrackingProject hasImages=\"\" inMarker=\"0\" outMarker=\"%d\" bufferHalfLength=\"%d\" "
                            "trackingFramerate=\"%s\" selectedFrame=\"0\" selectedCamera=\"0\" stride=\"775\" "
                            "camerasOrdering=\"%s\" enabledCameras=\"%s\" startTimes=\"%s\" framerates=\"%s\" "
                            "debayerSettings=\"%s\" isSynchronized=\"1\" track=\"0\" subtrack=\"0\">\n",
                            int(shot.durationInFrames()), halfFrame, rationalText(f).c_str(), ordering.c_str(),
                            enabled.c_str(), starts.c_str(), rates.c_str(), debayer.c_str());

        VellimOStringStream calibration(1 << 16);
        std::vector<CameraBase*> cams(shot.cameras.begin(), shot.cameras.end());
        writeCalibration(calibration, cams, {}, shot.floorNotSet, shot.unscaled, true);
        out += indent(1) + "<Cameras>" + payload(textOf(calibration)) + "</Cameras>\n";
        // With stream01 missing, for example, the camera at index 1 is named "1" but points to
        // stream02.avi.
        out += indent(1) + "<ImagePatterns>\n";
        // The pattern names the camera's own stream file, numbered by its place
        // among the recorded cameras (not its position when one is missing).
        for (size_t i = 0; i < shot.cameras.size(); ++i)
            out += indent(2) + formatString("<ImagePattern cameraName=\"%d\" pattern=\"stream%02d.avi\"/>\n", int(i),
                                            shot.recordedCameraPlace(i));
        out += indent(1) + "</ImagePatterns>\n";
        out += indent(1) + "<BackgroundStatistics/>\n";
        out += indent(1) + "<Settings/>\n";
        out += indent(1) + "<Tracks>\n";
        for (auto& entry : shot.skeletons) {
            ShotActor& a = entry.second;
            if (!a.skeleton) continue;
            // Looked up with find because operator[] would add an empty "Name" to the actor's
            // metadata while merely exporting it.
            auto name = a.meta.find("Name");
            out += indent(2) + "<Track name=\"" + xmlEscape(name == a.meta.end() ? "" : name->second) +
                   "\" level=\"0\">\n";
            VellimOStringStream skel(1 << 16), dofs(1 << 16);
            a.skeleton->writeSkeleton(skel, true);
            a.skeleton->writeParameters(dofs, a.fixedPose);
            out += indent(3) + "<Skeleton>" + payload(textOf(skel)) + "</Skeleton>\n";
            out += indent(3) + "<SkeletonParameters>" + payload(textOf(dofs)) + "</SkeletonParameters>\n";
            // Mesh and skinning are written as a pair or not at all; an actor without base mesh
            // vertices still gets its track, skeleton and poses.
            if (a.character && a.character->baseMesh && !a.character->baseMesh->vertices.empty()) {
                VellimOStringStream mesh(1 << 20), skin(1 << 20);
                writeOBJMesh(mesh, *a.character->baseMesh, nullptr, 1.0f);
                WriteCharacter(skin, a.character.get(), a.character->skinningWeights);
                out += indent(3) + "<Mesh>" + payload(textOf(mesh)) + "</Mesh>\n";
                out += indent(3) + "<Skinning>" + payload(textOf(skin)) + "</Skinning>\n";
            }
            out += indent(3) + "<MaskImages/>\n";
            out += indent(3) + "<SubTracks>\n";
            // Truncates rather than rounds: 0.5 gives 127, printed as 7f, and 1.0 gives ff.
            const auto byte = [](float v) { return int(v * 255.0f); };
            out += indent(4) + formatString("<SubTrack name=\"\" showSkeleton=\"true\" locked=\"false\" "
                                            "skeletonColor=\"#%02x%02x%02x\">\n",
                                            byte(a.color[0]), byte(a.color[1]), byte(a.color[2]));
            std::shared_ptr<DataBuffer> poses = a.skeletonData->getBuffer(a.skeletonData->findTrack("poses"));
            if (!poses || poses->isEmpty()) {
                out += indent(5) + "<Segments/>\n";
            } else {
                out += indent(5) + "<Segments>\n";
                // The frame count covers all slots of the buffer, including those the loop below
                // skips for holding no pose, so there can be fewer PoseBuffer elements than
                // numActiveFrames.
                out += indent(6) + formatString("<TrackSegment firstActiveFrame=\"%d\" id=\"0\" numActiveFrames=\"%d\">\n",
                                                poses->getFrameOffset(), poses->size());
                // Timestamps relative to a base that puts the first stored pose at
                // its slot's time, the others at their distance from it.
                int64_t base = 0;
                // A separate flag is needed because 0 is also a valid base.
                bool haveBase = false;
                const Rational r = poses->getFrameRate();
                for (int32_t s = 0; s < poses->size(); ++s) {
                    auto p = std::dynamic_pointer_cast<const PoseBuffer>(poses->data[size_t(s)]);
                    if (!p) continue;
                    if (!haveBase) {
                        // At 50/1, a first pose in slot 3 stamped 1060000 gives base 1060000 -
                        // 60000 = 1000000 and is written as 60000; a next pose stamped 1080000
                        // becomes 80000. Without a positive rate the first pose is written as 0.
                        base = p->timestamp - (r.num > 0 ? int64_t(s) * 1000000 * r.den / r.num : 0);
                        haveBase = true;
                    }
                    std::string coeffs;
                    for (size_t k = 0; k < p->pose.size(); ++k) appendFormat(coeffs, k ? " %f" : "%f", double(p->pose[k]));
                    out += indent(7) + formatString("<PoseBuffer timestamp=\"%zd\" halfIntervalLength=\"%zd\" "
                                                    "polynomDegree=\"0\" numDofs=\"%zd\" Coeffs=\"%s\"/>\n",
                                                    static_cast<ssize_t>(p->timestamp - base),
                                                    static_cast<ssize_t>(p->extendedValue),
                                                    static_cast<ssize_t>(p->pose.size()), coeffs.c_str());
                }
                out += indent(6) + "</TrackSegment>\n";
                out += indent(5) + "</Segments>\n";
            }
            out += indent(4) + "</SubTrack>\n";
            out += indent(3) + "</SubTracks>\n";
            out += indent(2) + "</Track>\n";
        }
        out += indent(1) + "</Tracks>\n";
        out += indent(1) + "<Plugins>\n";
        out += indent(2) + "<Plugin name=\"scene\" active=\"1\" showFloor=\"1\" showGeometry=\"1\" showLogo=\"0\" "
                           "showCameras=\"1\"/>\n";
        out += indent(2) + "<Plugin name=\"actors\" active=\"1\"/>\n";
        out += indent(2) + "<Plugin name=\"tracker\" active=\"1\"/>\n";
        // Inserted verbatim, without escaping or indentation, so the string must already hold
        // well-formed XML lines.
        out += shot.projectPluginLines + "\n";
        out += indent(1) + "</Plugins>\n";
        out += "</TrackingProject>\n";
    } catch (const std::exception& e) {
        logWarning("writeForgeProject: %s: %s", path.c_str(), e.what());
        return false;
    }
    SafeFileWriter file;
    if (!file.open(path)) return false;
    // A short write is handed to the writer instead of returning here, so commit still runs and
    // its result decides what is logged and returned.
    if (std::fwrite(out.data(), 1, out.size(), file.file()) != out.size()) file.markFailed();
    if (!file.commit()) {
        logWarning("writeForgeProject: failed to write %s; the previous file is kept", path.c_str());
        return false;
    }
    return true;
}
