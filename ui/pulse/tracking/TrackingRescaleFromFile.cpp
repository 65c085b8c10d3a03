// Rescaling an actor from a model of the person made by another system: the
// skeleton of a character in an FBX file, or the joint-centre and landmark
// markers of the first frame of a C3D file. The actor's skeleton is fitted to
// the model and replaces the one in the shown shot.
#include <QApplication>
#include <QFileDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "core/mesh/Character.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SpineMapping.h"
#include "io/fbx/FBXReader.h"
#include "io/readc3d/ReadC3D.h"
#include "opt/actorinit/SkeletonFitting.h"
#include "tracking/CWPluginTracking.h"

namespace {

// The C3D markers a rescale reads and the actor joints they stand for. A
// medial and a lateral landmark of one joint share a pair code of opposite
// signs and are merged into the point between them.
struct ModelLandmark {
    const char* marker;
    const char* joint;
    int pair;
};
constexpr int LANDMARK_COUNT = 16;
const ModelLandmark kLandmarks[LANDMARK_COUNT] = {
    {"JC.L.Shoulder", "LeftArm_ry", 0},      {"JC.L.Elbow", "LeftForeArm_rz", 0},
    {"JC.L.Wrist", "LeftHand_ry", 0},        {"JC_L.Hip", "LeftUpLeg_ry", 0},
    {"L.Knee.Medial", "LeftLeg_rz", 1},      {"L.Knee.Lateral", "LeftLeg_rz", -1},
    {"L.Ankle.Medial", "LeftFoot_rz", 2},    {"L.Ankle.Lateral", "LeftFoot_rz", -2},
    {"JC.R.Shoulder", "RightArm_ry", 0},     {"JC.R.Elbow", "RightForeArm_rz", 0},
    {"JC.R.Wrist", "RightHand_ry", 0},       {"JC_R.Hip", "RightUpLeg_ry", 0},
    {"R.Knee.Medial", "RightLeg_rz", 3},     {"R.Knee.Lateral", "RightLeg_rz", -3},
    {"R.Ankle.Medial", "RightFoot_rz", 4},   {"R.Ankle.Lateral", "RightFoot_rz", -4},
};

// An FBX file's unit is often not what its skeleton was built in: the unit
// scale is searched in steps of ten from a thousandth of the file's own until
// the skeleton has the height of a person.
constexpr float SCALE_START_FACTOR = 0.001f;
constexpr float SCALE_STEP_FACTOR = 10.0f;
constexpr float MIN_PERSON_HEIGHT = 800.0f;  // mm, exclusive
constexpr float MAX_PERSON_HEIGHT = 3500.0f; // mm, exclusive
constexpr float MAX_SCALE = 10001.0f;

const char* const FILE_FILTER = "FBX/C3D Files (*.fbx *.FBX *.Fbx *.c3d);;All Files (*.*)";

enum class ModelFile { FBX, C3D, OTHER };

// By the file name's ending in any case: the dialog's filter offers ".FBX" and
// ".Fbx" as well as ".fbx", and other programs write ".C3D".
ModelFile modelFileKind(const std::string& path) {
    const QString name = QString::fromStdString(path);
    if (name.endsWith(".fbx", Qt::CaseInsensitive)) return ModelFile::FBX;
    if (name.endsWith(".c3d", Qt::CaseInsensitive)) return ModelFile::C3D;
    return ModelFile::OTHER;
}

// The file's character 0 at the reader's present unit scale.
std::shared_ptr<Skeleton> characterSkeleton(FBXReader& reader) {
    std::shared_ptr<Character> c = reader.getCharacterMesh(0, false);
    if (!c || !c->skeleton)
        raiseError("rescaleFromFBX: cannot read the character of %s", reader.getPath().c_str());
    return c->skeleton;
}

float modelHeight(const std::shared_ptr<Skeleton>& model, const std::vector<float>& zeros) {
    SkeletonState state(model, zeros);
    return state.getExtent(-1);
}

// The skeleton of the file's one character at the first unit scale that gives
// it a person's height (or the last one tried).
std::shared_ptr<Skeleton> fbxModel(const std::string& path) {
    std::shared_ptr<FBXReader> reader = loadFbxFile(path, true);
    const int64_t count = reader->getNumCharacters();
    if (count != 1)
        throw VellimException(1, formatString("Error while rescaling from FBX - expected one skeleton (has %u)",
                                              static_cast<unsigned>(count)));
    std::shared_ptr<Skeleton> m = characterSkeleton(*reader);
    const std::vector<float> zeros(static_cast<size_t>(m->getNumDofs()), 0.0f);
    float h = modelHeight(m, zeros);
    logNote("rescaleFromFBX: scale = %g -> actorHeight: %g", double(reader->getScale()), double(h));
    reader->scaleBy(SCALE_START_FACTOR);
    bool found = false;
    while (reader->getScale() <= MAX_SCALE) {
        reader->scaleBy(SCALE_STEP_FACTOR);
        m = characterSkeleton(*reader);
        h = modelHeight(m, zeros);
        logNote("rescaleFromFBX: scale = %g -> actorHeight: %g", double(reader->getScale()), double(h));
        if (h > MIN_PERSON_HEIGHT && h < MAX_PERSON_HEIGHT) {
            found = true;
            break;
        }
    }
    if (!found)
        logWarning("rescaleFromFBX: no unit scale gives the character of %s a person's height; fitting it at scale %g",
                   path.c_str(), double(reader->getScale()));
    reader->releaseFbxMutex();
    return m;
}

// The first frame of the C3D file as markers on the actor's joints, paired
// landmarks merged; null when the file yields no frame.
std::shared_ptr<MarkerBuffer> c3dModel(const std::string& path, const Skeleton& actor, const Rational& frameRate) {
    Rational rate = frameRate;
    if (rate.den < 0) {
        rate.num = -rate.num;
        rate.den = -rate.den;
    }
    if (rate.num <= 0 || rate.den == 0)
        raiseError("rescaleFromFBX: the shot's frame rate %lld/%lld gives no frame step", static_cast<long long>(rate.num),
                   static_cast<long long>(rate.den));
    const double frameStep = 1000000.0 * static_cast<double>(rate.den) / static_cast<double>(rate.num);
    std::vector<std::string> names;
    for (const ModelLandmark& l : kLandmarks) names.push_back(l.marker);
    std::vector<std::shared_ptr<MarkerBuffer>> buffers;
    std::vector<std::string> labels;
    if (!readC3D(nullptr, path, 0, frameStep, names, buffers, labels, "", nullptr) || buffers.empty() ||
        !buffers.front()) {
        logWarning("rescaleFromFBX: %s gives no marker frame; the actor is unchanged", path.c_str());
        return nullptr;
    }
    std::shared_ptr<MarkerBuffer> M = buffers.front();
    std::vector<Marker>& ms = M->markers;
    auto landmarkOf = [](const Marker& m) -> const ModelLandmark* {
        return m.pointId >= 0 && m.pointId < LANDMARK_COUNT ? &kLandmarks[m.pointId] : nullptr;
    };
    for (size_t k = 0; k < ms.size(); ++k) {
        const ModelLandmark* l = landmarkOf(ms[k]);
        if (!l) {
            // The reader numbers markers by the names it was given; anything
            // else cannot be placed on a joint.
            ms[k].joint = -1;
            continue;
        }
        logNote("found marker for %s %s", l->marker, l->joint);
        ms[k].joint = actor.getJointIndex(l->joint);
        if (l->pair == 0) continue;
        for (size_t o = k + 1; o < ms.size(); ++o) {
            const ModelLandmark* other = landmarkOf(ms[o]);
            if (!other || other->pair != -l->pair) continue;
            for (size_t a = 0; a < 3; ++a) ms[k].target[a] = (ms[k].target[a] + ms[o].target[a]) / 2;
            ms.erase(ms.begin() + static_cast<std::ptrdiff_t>(o));
            break;
        }
    }
    // A file with none of the landmarks (or none on a joint the actor has)
    // gives the fit nothing to go by.
    bool placed = false;
    for (const Marker& m : ms) placed = placed || m.joint >= 0;
    if (!placed) {
        logWarning("rescaleFromFBX: %s has none of the landmarks on a joint of the actor; the actor is unchanged",
                   path.c_str());
        return nullptr;
    }
    return M;
}

// Reading the model (the FBX character is taken once per unit scale tried)
// and the fit take seconds: the cursor says so meanwhile.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

void CWPluginTracking::rescaleFromFBX(int id, bool finetune) {
    UiSettings& settings = UiSettings::instance();
    NamedFlags::instance().setBool("fileDialogOpen", true);
    const QString chosen = QFileDialog::getOpenFileName(
        interface ? static_cast<QWidget*>(interface->mainWindow) : nullptr, "Load FBX/C3D",
        settings.getText("actors/path"), FILE_FILTER, nullptr,
        QFileDialog::Options(settings.getInt("qfileDialogFlags")));
    NamedFlags::instance().setBool("fileDialogOpen", false);
    if (chosen.isEmpty()) return;
    const std::string path = chosen.toStdString();

    std::shared_ptr<Shot> shot = currentShot();
    std::shared_ptr<Skeleton> skData = shot ? shot->getSkeletonShared(id) : nullptr;
    VELLIM_CHECK(skData != nullptr);
    std::vector<float> inPose = shot->getActor(id).fixedPose;
    inPose.resize(static_cast<size_t>(skData->getNumDofs()), 0.0f);

    BusyCursor busy;
    FittedSkeleton result;
    switch (modelFileKind(path)) {
    case ModelFile::FBX: {
        std::shared_ptr<Skeleton> model = fbxModel(path);
        if (!finetune) {
            result = fitSkeletonToModel(skData, inPose, model, nullptr, false);
        } else {
            result.skeleton = newRootPos(skData, model);
            result.dofs.assign(static_cast<size_t>(result.skeleton->getNumDofs()), 0.0f);
        }
        break;
    }
    case ModelFile::C3D: {
        std::shared_ptr<MarkerBuffer> M = c3dModel(path, *skData, shot->framerate);
        if (!M) return;
        result = fitSkeletonToModel(skData, inPose, nullptr, M, finetune);
        break;
    }
    case ModelFile::OTHER:
        raiseError("rescaleFromFBX: %s is neither an FBX (.fbx) nor a C3D (.c3d) file", path.c_str());
    }
    if (!result.skeleton) raiseError("rescaleFromFBX: fitting the actor to %s gave no skeleton", path.c_str());

    shot->replaceSkeleton(id, result.skeleton, result.dofs);
    // Like a rescale from the cameras: the actor can be saved and the other
    // panels draw the new skeleton.
    shot->setActorModified(id, true);
    updateParameters(true, -1, nullptr);
    if (interface) interface->notifySkeletonChanged(id);
}
