// Default snap skeletons (the built-in one from the program's resources and
// skeleton files loaded on first use), skeleton drops onto the actor list,
// marker sets and saving an actor.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>

#include <cstdio>
#include <sys/stat.h>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "core/mesh/Character.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "io/mesh/CharacterFiles.h"
#include "io/shot/FileSystemDatabase.h"
#include "tracking/CWPluginTracking.h"
#include "tracking/TrackingPanelSupport.h"

using tracking_panel::setActorShown;

// The unreduced resource skeleton of the last build; the shot's skin reader
// takes it as its reference.
std::shared_ptr<Skeleton> builtinSkeletonTemplate;

namespace {

const char* const BUILTIN = "builtin";
const char* const BUILTIN_SKELETON = ":/Ravarid/data/defaultLiveHandsFace.skel";
const char* const BUILTIN_DOFS = ":/Ravarid/data/defaultLiveHandsFace.dofs";
// The bundled files are a few hundred kilobytes.
constexpr qint64 MAX_RESOURCE_BYTES = 16 << 20;

// Any stat failure counts as "not there", and any kind of entry with that name, a directory
// included, counts as present.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A null skeleton, one without classifiers and one whose classifiers are not initialised all give
// false, so callers may pass the result of a lookup directly.
bool hasColorModel(const Skeleton* skel) {
    return skel && skel->getClassifiers() && skel->getClassifiers()->isInitialized;
}

// message is a format string with exactly one %s, which receives the resource path.
QByteArray readResource(const QString& path, const char* message) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) raiseError(message, path.toUtf8().constData());
    // Checked before readAll, so the size limit of 16 << 20 = 16777216 bytes applies before memory
    // is taken for the contents.
    if (f.size() > MAX_RESOURCE_BYTES)
        raiseError("Tracking: the bundled file %s is too large", path.toUtf8().constData());
    return f.readAll();
}

} // namespace

// The skeleton is parsed before the parameters, because loadParameters is called on the skeleton
// and fills the pose for it.
void CWPluginTracking::loadResourceSkeleton(Skeleton& skeleton, std::vector<float>& pose,
                                            const QString& skeletonPath, const QString& dofsPath) {
    const QByteArray skel = readResource(skeletonPath, "Tracking: Cannot open the bundled skeleton %s!");
    const QByteArray dofs = readResource(dofsPath, "Tracking: Cannot open the bundled parameters file %s!");
    // Pointer and size are passed together, so the text does not end early at a zero byte within
    // the data.
    VellimIStringStream skelIn(std::string(skel.constData(), size_t(skel.size())));
    loadSkeleton(skeleton, skelIn, 1.0f);
    VellimIStringStream dofsIn(std::string(dofs.constData(), size_t(dofs.size())));
    skeleton.loadParameters(dofsIn, pose);
}

// Loads the skeleton of entry i on first use and returns the kept one afterwards. The index is the
// position in the combo box, which runs parallel to the three default snap vectors. A combo box
// without a selection reports -1, which becomes entry 0; an index past the end fails the check.
std::shared_ptr<Skeleton> CWPluginTracking::getDefaultSnapSkeleton(int i) {
    if (i < 0) {
        logWarning("getDefaultSnapSkeleton: i = %d (tweaked to 0)", i);
        i = 0;
    }
    VELLIM_CHECK(i < (int)defaultSnapSkeletons.size());
    const size_t k = size_t(i);
    // The builtin entry has an empty path, but buildBuiltinSkeleton stores its skeleton along with
    // it, so it does not get as far as the file loading below.
    if (!defaultSnapSkeletons[k]) {
        auto skel = std::make_shared<Skeleton>();
        const std::string& p = defaultSnapSkeletonPaths[k];
        logNote("loading skeleton %s", p.c_str());
        skel->loadSkeletonFile(p, 1.0f);
        VectorXf pose;
        // The last five characters are taken as the extension: "actor.skel" has 10, keeps the
        // first 5 and becomes "actor.dofs". A shorter path just gets the extension appended.
        const std::string dofs = p.size() >= 5 ? p.substr(0, p.size() - 5) + ".dofs" : p + ".dofs";
        skel->loadParametersFile(dofs, pose);
        // If the skeleton has no pose named "Snap", the stored pose is all zeros, one value per
        // dof, whatever the parameter file held.
        if (!skel->getNamedPose("Snap", pose)) pose.assign(size_t(skel->getNumDofs()), 0.0f);
        defaultSnapSkeletons[k] = skel;
        defaultSnapPoses[k] = pose;
        const std::string m = UiSettings::instance().getText("actors/markerSet").toStdString();
        // The name from the settings becomes part of a file path only if it is one of the known
        // marker sets. This happens during the first load; a skeleton already held is returned
        // unchanged.
        if (!m.empty() &&
            std::find(markerSetNames.begin(), markerSetNames.end(), m) != markerSetNames.end()) {
            const std::string path =
                UiSettings::instance().getText("actors/pathToDefault").toStdString() + "/" + m + ".markerset";
            std::vector<SkeletonMarker> markers;
            if (skel->loadMarkerset(path, markers)) skel->setMarkers(markers);
        }
    }
    return defaultSnapSkeletons[k];
}

// Builds the builtin skeleton from the resources, cuts it down according to the actor settings and
// puts it at index 0 of the combo box and of the default snap vectors. It can be called again
// after a setting has changed; the entry is then exchanged in place.
void CWPluginTracking::buildBuiltinSkeleton() {
    auto S = std::make_shared<Skeleton>();
    VectorXf P;
    loadResourceSkeleton(*S, P, BUILTIN_SKELETON, BUILTIN_DOFS);
    // The copy must be taken before the parts are removed below, since the template has to stay
    // the full skeleton.
    builtinSkeletonTemplate = std::make_shared<Skeleton>(*S);

    UiSettings& s = UiSettings::instance();
    // Removing blend shapes or fingers also changes the pose, so P is passed along to stay in step
    // with the dofs. The check further down confirms that both still have the same length.
    if (!s.getBool("actors/withFace")) Skeleton::removeBlendShapes(*S, P);
    if (!s.getBool("actors/withFingers")) S->removeFingers(P);
    if (!s.getBool("actors/withRibs")) S->removeRibs();
    if (!s.getBool("actors/withTwistBones")) S->removeTwistBones();
    const Skeleton* skel = S.get();
    const VectorXf& pose = P;
    VELLIM_CHECK(skel->getNumDofs() == (int)pose.size());
    S->finalize();

    if (defaultSnapSkeletons.empty() || ui.defaultSkeletons->itemText(0) != BUILTIN) {
        // Signals are held back because the combo box gets its new entry before the vectors do. A
        // slot running in between would find the indices shifted by one.
        const QSignalBlocker block(ui.defaultSkeletons);
        ui.defaultSkeletons->insertItem(0, BUILTIN);
        logNote("skeleton without fingers has %d dofs (%d)", S->getNumDofs(), int(P.size()));
        defaultSnapSkeletons.insert(defaultSnapSkeletons.begin(), S);
        defaultSnapPoses.insert(defaultSnapPoses.begin(), P);
        // The empty path keeps the three vectors equally long; there is no file behind this entry.
        defaultSnapSkeletonPaths.insert(defaultSnapSkeletonPaths.begin(), std::string());
    } else {
        // Only the stored pointer changes, so whoever still holds the previous skeleton keeps it
        // alive unchanged.
        defaultSnapSkeletons[0] = S;
        defaultSnapPoses[0] = P;
    }
}

void CWPluginTracking::quickScalingChanged() {
    UiSettings& s = UiSettings::instance();
    // Entry 0 of the combo box means full scaling, any other entry quick scaling.
    s.setBool("actorInitialization/quickScaling", ui.quickScaling->currentIndex() != 0);
    // With nothing selected the index is -1, and 0 is stored.
    s.setInt("actors/selectedIndex", std::max(ui.defaultSkeletons->currentIndex(), 0));
    NamedFlags::instance().setString("skeletons/dropdownSelectedName",
                                     ui.defaultSkeletons->currentText().toStdString());
    // The position alone is not enough: before the builtin skeleton is built, entry 0 can be a
    // skeleton file, which has none of these options.
    const bool builtin =
        ui.defaultSkeletons->currentIndex() == 0 && ui.defaultSkeletons->itemText(0) == BUILTIN;
    ui.skeletonOptions->setEnabled(builtin);
    if (s.getInt("actors/selectedIndex") == 0 && ui.defaultSkeletons->currentText() == BUILTIN) {
        const bool face = ui.withFace->isChecked(), fingers = ui.withFingers->isChecked();
        // Only face and fingers show up in the text: face on and fingers off gives "Skeleton with
        // Face", both off gives "Builtin Skeleton".
        ui.skeletonDescription->setText(face && fingers ? "Skeleton with Face and Fingers"
                                        : face          ? "Skeleton with Face"
                                        : fingers       ? "Skeleton with Fingers"
                                                        : "Builtin Skeleton");
    } else {
        ui.skeletonDescription->setText(
            QString::fromStdString(NamedFlags::instance().getString("skeletons/dropdownSelectedName")));
    }
}

// Returns whether the drop is accepted. An actor already in the shot is judged by its colour model
// and mode, an unknown id is loaded from the path first. The colour model matters because
// tryToSnap searches for such actors with hasColors set.
bool CWPluginTracking::droppedSkeleton(int id, QString& path) {
    try {
        if (id == -1) return true;
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot) return false;
        const std::string p = path.toStdString();
        if (shot->findActor(id) != shot->skeletons.end()) {
            if (!hasColorModel(shot->getSkeleton(id))) {
                setActorShown(*shot, id, false);
                logImportant("Cannot load skeleton from %s. It has no color model.", p.c_str());
                return false;
            }
            const int mode = shot->getSkeletonMode(id);
            if (mode == ACTOR_MODE_PRELOADED) {
                updateActorList();
                updateSearchTimer();
                return true;
            }
            // Depends on the numeric order of the modes: those below ACTOR_MODE_SCALING accept the
            // drop, scaling itself and those above it refuse.
            return mode < ACTOR_MODE_SCALING;
        }
        Skeleton* loaded = shot->loadActor(id, p, 2);
        // A freshly loaded actor starts inactive, so that loading alone starts no search for it.
        if (loaded) shot->setSkeletonEnabled(id, ACTOR_MODE_INACTIVE);
        if (!loaded) {
            logImportant("Cannot load skeleton from %s", p.c_str());
            return false;
        }
        // Can only be tested after loading. The actor is hidden, and a second drop with the same
        // id ends in the same refusal further up.
        if (!hasColorModel(loaded)) {
            setActorShown(*shot, id, false);
            logImportant("Cannot load skeleton from %s. It has no color model.", p.c_str());
            return false;
        }
        if (interface) interface->notifySkeletonLoaded(shot.get());
        updateActorList();
        updateSearchTimer();
        return true;
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::droppedSkeleton: %s", e.what());
        return false;
    }
}

void CWPluginTracking::attachMarkerSet(int actorId, QString name) {
    std::shared_ptr<Shot> shot = currentShot();
    if (!shot || shot->findActor(actorId) == shot->skeletons.end()) return;
    ShotActor& actor = shot->findActor(actorId)->second;
    // Only a tracked actor with a complete character takes a marker set; in other modes the call
    // does nothing.
    if (!actor.character || !actor.character->skeleton || actor.actorMode != ACTOR_MODE_TRACKING) return;
    const std::string path = UiSettings::instance().getText("actors/pathToDefault").toStdString() + "/" +
                             name.toStdString() + ".markerset";
    std::vector<SkeletonMarker> markers;
    // The file is read into a local list first. A failed load leaves the old markers in place, and
    // the lock below is held only while the new ones are set.
    if (!actor.skeleton->loadMarkerset(path, markers, &actor.fixedPose)) return;
    VellimMutexLocker lock(shot->actorLock);
    actor.skeleton->setMarkers(markers);
}

// Expects a path with a five-character extension and returns a free one without it. "bob.skel"
// gives "bob_001"; "bob_007.skel" gives "bob_007" if that is free, otherwise "bob_008" and so on.
std::string CWPluginTracking::nextFreeActorPath(const std::string& path) {
    std::string rest = path.size() >= 5 ? path.substr(0, path.size() - 5) : path;
    std::string base = rest;
    int n = 1;
    const size_t len = rest.size();
    // The length test comes first so that len - 4 cannot wrap around. In "bob_007" the length is
    // 7, position 3 holds the underscore, and three digits follow.
    if (len >= 4 && rest[len - 4] == '_' && isdigit((unsigned char)rest[len - 3]) &&
        isdigit((unsigned char)rest[len - 2]) && isdigit((unsigned char)rest[len - 1])) {
        base = rest.substr(0, len - 4);
        // Exactly three digits reach stoi, so it can neither fail nor overflow.
        n = std::stoi(rest.substr(len - 3));
    }
    // At most one probe per possible number: the names are finite.
    for (int k = 0; k < 100000; ++k, ++n) {
        char buffer[32];
        // Three digits are the minimum width, not a limit: 999 is followed by "_1000".
        std::snprintf(buffer, sizeof buffer, "_%03d", n);
        const std::string candidate = base + buffer;
        if (!fileExists(candidate + ".skel")) return candidate;
    }
    // An empty string means that no free name was found; saveActor then gives up without writing.
    return std::string();
}

// Returns the path written, without extension, or an empty string if the user cancels or anything
// fails. A given path is moved on to a free number, while a name chosen in the dialog is used as
// it stands.
std::string CWPluginTracking::saveActor(int actorId, std::string path) {
    std::shared_ptr<Shot> shot = currentShot();
    if (!shot || shot->findActor(actorId) == shot->skeletons.end()) return std::string();
    if (!path.empty()) {
        path = nextFreeActorPath(path);
        if (path.empty()) return std::string();
    } else {
        UiSettings& s = UiSettings::instance();
        // The flag is raised only while the dialog is open, as getSaveFileName returns once it is
        // closed.
        NamedFlags::instance().setBool("fileDialogOpen", true);
        QString chosen = QFileDialog::getSaveFileName(
            interface ? static_cast<QWidget*>(interface->mainWindow) : nullptr, "Save Actor",
            s.getText("actors/path"), "Skeleton Files (*.skel);;All Files (*.*)", nullptr,
            QFileDialog::Options(s.getInt("qfileDialogFlags")));
        NamedFlags::instance().setBool("fileDialogOpen", false);
        if (chosen.isEmpty()) return std::string();
        // Brings the chosen name into the same form as nextFreeActorPath returns, since the
        // extensions are appended below.
        if (chosen.endsWith(".skel")) chosen.chop(5);
        path = chosen.toStdString();
    }
    // The current pose goes into the file: a saved actor reopens as it stands.
    std::shared_ptr<Character> character;
    std::vector<float> pose;
    std::map<std::string, std::string> meta;
    {
        // Everything the export needs is copied under the lock. The files are written after its
        // release, so slow disk access does not hold up others who need the actors.
        VellimMutexLocker lock(shot->actorLock);
        ShotActor& actor = shot->findActor(actorId)->second;
        // Set before meta is copied, so the .meta file already names the new skeleton file.
        actor.meta["Filename"] = path + ".skel";
        character = actor.character;
        // An actor without a current pose is saved in its fixed pose.
        pose = actor.currentPose.empty() ? actor.fixedPose : actor.currentPose;
        meta = actor.meta;
    }
    bool ok = character && exportCharacter(path + ".skel", character, pose);
    if (!ok) logWarning("Could not write the character %s.skel", path.c_str());
    if (ok && !FileSystemDatabase::writeMetaDataFile(path + ".meta", meta, true)) {
        logWarning("Could not write %s.meta", path.c_str());
        ok = false;
    }
    if (!ok) return std::string();
    // Reached only when both files were written; after a failure the actor keeps its modified
    // mark.
    shot->setActorModified(actorId, false);
    updateActorIcons();
    return path;
}
