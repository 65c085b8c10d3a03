// The actor list's context menu: the actions that suit the row under the
// mouse, its actor's mode and whether the shot is live or a run is going on.
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <map>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/camera/Camera.h"
#include "core/devices/Glove.h"
#include "core/devices/IMU.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"
#include "opt/retargeting/Retargeting.h"
#include "tracking/CWPluginTracking.h"

using Snap = ActorInitializationLive::SnapParameters;

namespace {

// Builds the context menu of the actor list afresh for each click and carries out the chosen
// entry. The row under the mouse, the actor's mode, the kind of shot and a possible running job
// decide which entries are added, and each entry's action is kept in a map from menu action to
// function. Nothing is carried out while the menu is open: the chosen function is looked up and
// called once the menu has closed, followed by a closing step that refreshes the timer and
// parameters unless the entry opted out.
const char* const SEARCHING_ICON = ":/Ravarid/searching.png";
const char* const SCALING_ICON = ":/Ravarid/scaling.png";
const char* const INACTIVE_ICON = ":/Ravarid/inactive.png";
const char* const TRACKING_ICON = ":/Ravarid/tracking.png";
const char* const TRASH_ICON = ":/Ravarid/trash.png";
const char* const SAVE_ICON = ":/Ravarid/save.png";

// The IMU body parts: entry text, then joint and stop joint separated by ";".
const char* const IMU_PARTS[][2] = {
    {"Head", "Head_rx;Neck_rx"},
    {"Spine", "Spine_rx;"},
    {"Right Forearm", "RightForeArm_rz;RightArm_rz"},
    {"Right Hand", "RightHand_ry;RightArm_rz"},
    {"Left Forearm", "LeftForeArm_rz;LeftArm_rz"},
    {"Left Hand", "LeftHand_ry;LeftArm_rz"},
    {"Right Leg", "RightLeg_rz;RightUpLeg_ry"},
    {"Right Foot", "RightFoot_rz;RightUpLeg_ry"},
    {"Left Leg", "LeftLeg_rz;LeftUpLeg_ry"},
    {"Left Foot", "LeftFoot_rz;LeftUpLeg_ry"},
};

} // namespace

// The call that opens the menu is held in a replaceable function shared by the whole class. The
// default blocks until the menu closes and returns the chosen action, or null if the menu was
// dismissed; a replacement has to keep to that.
std::function<QAction*(QMenu&, const QPoint&)> CWPluginTracking::menuRunner = [](QMenu& menu, const QPoint& pos) {
    return menu.exec(pos);
};

void CWPluginTracking::showContextMenu(QPoint pos) {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot) return;
        QListWidgetItem* item = ui.characters->itemAt(pos);
        // Both the search row and empty space below the rows give id -1, so actorRow and dragRow
        // are needed to tell them apart.
        const int id = item ? item->data(ACTOR_ID_ROLE).toInt() : -1;
        const bool actorRow = item && id != -1;
        const bool dragRow = item && id == -1;
        const bool live = shot->isLiveShot();
        RealTimeNodeGraph& graph = RealTimeNodeGraph::instance();
        // While a run is going on, entries that would rescale or remove actors of a recorded shot
        // are held back; a live shot offers them regardless.
        const bool busy = graph.isTracking(false) || graph.isTracking(true);
        // The mode is fixed before the menu opens. It selects the entries and later serves as the
        // old mode when the closing step checks whether scaling has ended.
        const int mode = actorRow ? shot->getSkeletonMode(id)
                                  : (searching ? ACTOR_MODE_SEARCHING : ACTOR_MODE_INACTIVE);
        std::shared_ptr<Skeleton> currentSkel = actorRow ? shot->getSkeletonShared(id) : nullptr;
        // The entries for actor rows use currentSkel without testing it again, so it must exist
        // from here on.
        if (actorRow) VELLIM_CHECK(currentSkel != nullptr);

        QMenu menu(ui.characters);
        // What each action does; skipping marks the actions after which the
        // menu's closing step does not run.
        std::map<QAction*, std::function<void()>> effects;
        // Adds an entry and records its function, returning the action so that the caller can tick
        // it or attach data. The functions may hold locals of this method by reference because the
        // chosen one runs before the method returns; loop variables and parameters of inner
        // helpers are gone by then and must be captured by value.
        auto add = [&](QMenu* m, const QString& text, const char* icon, std::function<void()> effect) {
            QAction* a = icon ? m->addAction(QIcon(icon), text) : m->addAction(text);
            effects[a] = std::move(effect);
            return a;
        };
        auto markModified = [&] {
            if (live) return;
            shot->needsSaving = true;
            if (interface) interface->setNeedsSaving(true);
        };
        auto clearRows = [&](bool onlyUnknown) {
            bool removed = false;
            // The rows are walked from the bottom because updateActorList rebuilds the list after
            // each removal. With rows 0 to 4, removing row 4 leaves 0 to 3, and the next step
            // looks at row 3, which is again the last one. The row pointer is dead after the
            // rebuild and is fetched anew each time.
            for (int r = ui.characters->count() - 1; r >= 0; --r) {
                QListWidgetItem* row = ui.characters->item(r);
                const int rowId = row->data(ACTOR_ID_ROLE).toInt();
                // The search row stays in any case. The name must be exactly "unknown", in lower
                // case, to be cleared by the narrower entry.
                if (rowId == -1 || (onlyUnknown && row->text() != "unknown")) continue;
                shot->removeActor(rowId);
                removed = true;
                updateActorList();
            }
            if (removed) markModified();
        };
        // Returns false just when the file dialog was cancelled, which the caller uses to skip the
        // closing step. A file that fails to load still returns true.
        auto loadSkeleton = [&, this] {
            UiSettings& s = UiSettings::instance();
            NamedFlags::instance().setBool("fileDialogOpen", true);
            const QString path = QFileDialog::getOpenFileName(
                interface ? static_cast<QWidget*>(interface->mainWindow) : nullptr, "Load Skeleton",
                s.getText("actors/path"), "Skeleton Files (*.skel);;All Files (*.*)", nullptr,
                QFileDialog::Options(s.getInt("qfileDialogFlags")));
            NamedFlags::instance().setBool("fileDialogOpen", false);
            if (path.isEmpty()) return false;
            const int newId = shot->nextActorId();
            if (shot->loadActor(newId, path.toStdString(), ACTOR_MODE_INACTIVE)) {
                // The path is remembered with the actor, and the Save entry reads it back from
                // there. Having just come from the file, the actor is marked as unmodified.
                if (auto* meta = shot->getActorMeta(newId)) (*meta)["Filename"] = path.toStdString();
                shot->setActorModified(newId, false);
                updateActorList();
                updateActorIcons();
                if (interface) interface->notifyShotChanged();
            }
            return true;
        };
        // An entry sets this to false when the closing step should not follow, as a cancelled load
        // or a glove or IMU assignment does.
        bool finalStep = true;
        auto addLoadAndProp = [&] {
            add(&menu, "Load Skeleton", nullptr, [&] { finalStep = loadSkeleton(); });
            // Asks the live initialiser for a new actor in the search area instead of changing an
            // existing one. Centre, radius and heading come from getSearchArea; a heading it
            // leaves untouched is passed on as FLT_MAX.
            add(&menu, "Init AR-Tag Prop", nullptr, [&, this] {
                Snap r;
                r.snapType = Snap::SNAP_AR_TAG_PROP;
                r.shot = shot.get();
                r.actorId = ActorInitializationLive::NEW_ACTOR;
                float area[4];
                float heading = FLT_MAX;
                getSearchArea(area, heading);
                r.options.location[0] = area[0];
                r.options.location[1] = area[1];
                r.options.location[2] = area[2];
                r.options.radius = area[3];
                r.options.orientationAngle = heading;
                ActorInitializationLive* liveInit = ActorInitializationLive::getInstance();
                if (!liveInit) {
                    logNote("no live initialiser: the AR-tag prop is not snapped");
                    return;
                }
                // The connections are made before the request is handed over, so they are in place
                // for whatever the request sets off.
                connectLiveInitializer(liveInit);
                liveInit->setSnapRequests({r}, {});
            });
        };
        auto addClear = [&] {
            add(&menu, "Clear All", TRASH_ICON, [&] { clearRows(false); });
            add(&menu, "Clear 'unknown'", TRASH_ICON, [&] { clearRows(true); });
        };
        auto addMarkerSets = [&](const QString& title, bool forActor) {
            if (markerSetNames.empty()) return;
            QMenu* sub = menu.addMenu(title);
            const QString current = UiSettings::instance().getText("actors/markerSet");
            for (const std::string& n : markerSetNames) {
                const QString name = QString::fromStdString(n);
                // The entry is added without a function and gets it below, because the function
                // needs the action pointer that add returns.
                QAction* a = add(sub, name, nullptr, nullptr);
                a->setCheckable(true);
                a->setChecked(name == current);
                // Qt flips the tick of a checkable action when it is chosen, so isChecked gives
                // the new state. With set A as the default, choosing A unticks it and stores an
                // empty text, while choosing B stores B.
                effects[a] = [a, name, forActor, id, this] {
                    if (forActor)
                        attachMarkerSet(id, name);
                    else
                        UiSettings::instance().setText("actors/markerSet", a->isChecked() ? name.toStdString() : std::string());
                };
            }
        };

        if (item) {
            add(&menu, "Rename", nullptr, [&] { ui.characters->editItem(item); });
            menu.addSeparator();
            // This also applies to the search row, where id is -1 and setStatus then starts the
            // general search. Entries that need a real actor test actorRow as well.
            if (mode == ACTOR_MODE_INACTIVE && live)
                add(&menu, "Start Searching", SEARCHING_ICON, [&] { setStatus(id, ACTOR_MODE_SEARCHING); });
            if (mode == ACTOR_MODE_INACTIVE && live && actorRow) {
                add(&menu, "Rescale From FBX", SCALING_ICON, [&] { rescaleFromFBX(id, false); });
                add(&menu, "Rescale From FBX (precise)", SCALING_ICON, [&] { rescaleFromFBX(id, true); });
            }
            // An inactive instrument can be attached to a player. Candidates are body skeletons
            // being scaled or tracked, and the ids are sorted so that the entries keep the same
            // order from one menu to the next.
            if (mode == ACTOR_MODE_INACTIVE && actorRow &&
                (currentSkel->hasGuitarPositiveX(-1) || currentSkel->hasGuitarNegativeX(-1) ||
                 currentSkel->hasViolin(-1))) {
                menu.addSeparator();
                bool any = false;
                std::vector<int> ids = shot->actorIds();
                std::sort(ids.begin(), ids.end());
                for (int other : ids) {
                    const int m = shot->getSkeletonMode(other);
                    Skeleton* s = shot->getSkeleton(other);
                    if (!s || !s->isBodySkeleton(-1) || (m != ACTOR_MODE_SCALING && m != ACTOR_MODE_TRACKING))
                        continue;
                    std::string name;
                    if (auto* meta = shot->getActorMeta(other)) {
                        auto it = meta->find("Name");
                        if (it != meta->end()) name = it->second;
                    }
                    QAction* a = add(&menu, QString("Attach guitar/violin to %1").arg(QString::fromStdString(name)),
                                     nullptr, nullptr);
                    a->setData(other);
                    // The instrument's own name decides how it is attached: "My violin" is snapped
                    // as a violin, and a name without "violin" or "Violin" is snapped as a guitar.
                    // The player's id goes first and the instrument's second.
                    effects[a] = [&, other] {
                        std::string own;
                        if (auto* meta = shot->getActorMeta(id)) {
                            auto it = meta->find("Name");
                            if (it != meta->end()) own = it->second;
                        }
                        const bool violin = own.find("violin") != std::string::npos ||
                                            own.find("Violin") != std::string::npos;
                        snapObjectToActor(other, id, violin ? Snap::SNAP_VIOLIN : Snap::SNAP_GUITAR);
                    };
                    any = true;
                }
                // The separator is left out when no player was found, as there would be nothing
                // above it to set apart.
                if (any) menu.addSeparator();
            }
            if (mode == ACTOR_MODE_SEARCHING && live)
                add(&menu, "Stop Searching", INACTIVE_ICON, [&] {
                    setStatus(id, ACTOR_MODE_INACTIVE);
                    markModified();
                });
            if (mode == ACTOR_MODE_SEARCHING_FOR_RECOLOR && live)
                add(&menu, "Stop Searching for Recolor", INACTIVE_ICON, [&] {
                    setStatus(id, ACTOR_MODE_INACTIVE);
                    markModified();
                });
            // Stopping the scaling does not stop the actor: it goes on in tracking mode. Leaving
            // the scaling mode also makes setStatus delete the scaling job.
            if (mode == ACTOR_MODE_SCALING && live)
                add(&menu, "Stop Scaling", TRACKING_ICON, [&] { setStatus(id, ACTOR_MODE_TRACKING); });
            if (mode == ACTOR_MODE_TRACKING && live)
                add(&menu, "Stop Tracking", INACTIVE_ICON, [&] {
                    setStatus(id, ACTOR_MODE_INACTIVE);
                    markModified();
                });
            if (mode == ACTOR_MODE_TRACKING && (live || !busy)) {
                QMenu* sub = menu.addMenu(QIcon(SCALING_ICON), "Rescale");
                add(sub, "Rescale", SCALING_ICON, [&] { rescaleSkeleton(id); });
                add(sub, "Rescale From FBX", SCALING_ICON, [&] { rescaleFromFBX(id, false); });
                add(sub, "Rescale From FBX (precise)", SCALING_ICON, [&] { rescaleFromFBX(id, true); });
            }
            if (mode == ACTOR_MODE_TRACKING && actorRow && currentSkel->isBodySkeleton(-1)) {
                QMenu* sub = menu.addMenu("Add Instrument");
                add(sub, "Guitar", nullptr, [&] {
                    // The template must have been loaded and carry markers before it is used. The
                    // -1 in the call stands in the place of an existing instrument's id, since the
                    // object comes from the template here.
                    VELLIM_CHECK(guitarSkeletonRighty != nullptr && guitarSkeletonRighty->getNumMarkers() > 0);
                    snapObjectToActor(id, -1, Snap::SNAP_GUITAR, guitarSkeletonRighty);
                });
                add(sub, "Lefty-Guitar", nullptr, [&] {
                    VELLIM_CHECK(guitarSkeletonLefty != nullptr && guitarSkeletonLefty->getNumMarkers() > 0);
                    snapObjectToActor(id, -1, Snap::SNAP_GUITAR, guitarSkeletonLefty);
                });
                add(sub, "Violin", nullptr, [&] {
                    VELLIM_CHECK(violinSkeleton != nullptr && violinSkeleton->getNumMarkers() > 0);
                    snapObjectToActor(id, -1, Snap::SNAP_VIOLIN, violinSkeleton);
                });
            }
            if (dragRow) {
                addLoadAndProp();
                addMarkerSets("Default Marker Set", false);
                menu.addSeparator();
                if (live || !busy) addClear();
            } else {
                // From here down to the live devices the row is known to belong to an actor, so id
                // and currentSkel can be used without further tests.
                addMarkerSets("Attach Marker Set", true);
                QMenu* meshes = menu.addMenu("Change Mesh");
                for (const auto& mesh : meshList) {
                    QAction* a = add(meshes, mesh.first, nullptr, nullptr);
                    a->setData(mesh.second);
                    const std::string path = mesh.second.toStdString();
                    effects[a] = [&, path] { shot->setActorMesh(id, path); };
                }
                std::vector<int32_t> targets;
                if (Retargeting* r = Retargeting::instance()) {
                    {
                        // The lock is held just long enough to copy the target ids, not while the
                        // menu is built or open.
                        VellimMutexLocker lock(r->lock);
                        for (const auto& t : r->targets) targets.push_back(t.first);
                    }
                    std::sort(targets.begin(), targets.end());
                    if (!targets.empty()) {
                        QMenu* sub = menu.addMenu("Retarget to");
                        const auto actor = shot->findActor(id);
                        const int current = actor != shot->skeletons.end() ? actor->second.retargetingCharacterId : -1;
                        for (int32_t t : targets) {
                            RetargetingTarget record;
                            // A target may have gone since the ids were copied, and such an id is
                            // passed over.
                            if (!r->getMapping(t, record)) continue;
                            const QString name =
                                record.skeleton ? QString::fromStdString(record.skeleton->name) : QString();
                            QAction* a = add(sub, name, nullptr, nullptr);
                            a->setCheckable(true);
                            a->setChecked(t == current);
                            a->setData(t);
                            effects[a] = [&, t] { setActorTarget(id, t); };
                        }
                    }
                }
                if (currentSkel->hasBlendShapes()) {
                    QMenu* faces = nullptr;
                    for (size_t c = 0; c < shot->cameras.size(); ++c) {
                        VideoLoader* loader = shot->cameras[c];
                        std::shared_ptr<const Camera> camera = loader ? loader->getCamera(-1) : nullptr;
                        if (!camera || !camera->faceCamera) continue;
                        // The submenu is created with the first face camera found, so a shot
                        // without one shows no empty submenu. An unnamed camera is numbered from
                        // 1: index 0 reads "Camera 1".
                        if (!faces) faces = menu.addMenu("Set Face Camera");
                        const QString name = camera->name.empty() ? QString("Camera %1").arg(c + 1)
                                                                  : QString::fromStdString(camera->name);
                        add(faces, name, nullptr, [] {})->setData(int(c));
                    }
                }
                menu.addSeparator();
                if (live || !busy)
                    add(&menu, "Remove", TRASH_ICON, [&] {
                        shot->removeActor(id);
                        updateActorList();
                        markModified();
                    });
                if (mode == ACTOR_MODE_INACTIVE) addClear();
                // Save is offered just for an actor the shot reports as changed. Without a
                // remembered path, saveActor is given an empty file name.
                if (shot->isSkeletonChanged(id)) {
                    menu.addSeparator();
                    add(&menu, "Save", SAVE_ICON, [&] {
                        std::string file;
                        if (auto* meta = shot->getActorMeta(id)) {
                            auto it = meta->find("Filename");
                            if (it != meta->end()) file = it->second;
                        }
                        saveActor(id, file);
                    });
                }
            }
            if (live) {
                StreamManager* manager = StreamManager::instance();
                const std::vector<IMU*> imus = manager ? manager->liveDeviceLists().imus : std::vector<IMU*>();
                // The IMU entries disappear once there are as many attachments as devices. With
                // three devices and two attachments they are shown, the two attached ones greyed
                // out with their joint name.
                if (!imus.empty() && imus.size() != imuAttachments.size()) {
                    menu.addSeparator();
                    add(&menu, "Attach All IMUs", nullptr, [&] { attachAllIMUsToSkeleton(id); });
                    QMenu* sub = menu.addMenu("Attach IMU");
                    for (size_t i = 0; i < imus.size(); ++i) {
                        const uint64_t imuId = imus[i] ? imus[i]->getUid() : 0;
                        const imuAttachment_t* attached = nullptr;
                        for (const imuAttachment_t& a : imuAttachments)
                            if (a.imuId == imuId) attached = &a;
                        if (attached) {
                            // This entry goes to the menu directly and not through add, so it has
                            // no function; it is there to inform and cannot be chosen.
                            sub->addAction(QString("IMU %1 (%2)").arg(i).arg(QString::fromStdString(attached->jointName)))
                                ->setEnabled(false);
                            continue;
                        }
                        QMenu* parts = sub->addMenu(QString("IMU %1").arg(i));
                        for (const auto& part : IMU_PARTS) {
                            QAction* a = add(parts, part[0], nullptr, nullptr);
                            const QString data = part[1];
                            a->setData(data);
                            effects[a] = [&, imuId, data] {
                                // The text is split into joint and stop joint: "Head_rx;Neck_rx"
                                // gives both, while "Spine_rx;" gives an empty stop joint. The
                                // device id and text are captured by value because the loops have
                                // moved on when this runs.
                                const QStringList joints = data.split(';');
                                attachIMUToSkeletonAndJoint(imuId, id, joints.value(0).toStdString(),
                                                            joints.value(1).toStdString(), true);
                                finalStep = false;
                            };
                        }
                    }
                }
                const std::vector<Glove*> gloves = manager ? manager->gloveDevices() : std::vector<Glove*>();
                if (!gloves.empty()) {
                    // The assignments are reloaded from the parameters the graph holds, so that
                    // the ticks show what is in force and entries left from an earlier menu are
                    // dropped.
                    gloveAssignments.clear();
                    for (const auto& g : graph.getTrackingParameters().deviceActors) gloveAssignments[g.first] = g.second;
                    menu.addSeparator();
                    QMenu* sub = menu.addMenu("Attach Glove");
                    for (Glove* glove : gloves) {
                        if (!glove) continue;
                        const uint64_t gloveId = glove->getUid();
                        const char* name = glove->getName();
                        QAction* a = add(sub, name ? QString(name) : QString(), nullptr, nullptr);
                        a->setCheckable(true);
                        a->setData(id);
                        auto it = gloveAssignments.find(gloveId);
                        a->setChecked(it != gloveAssignments.end() && it->second == id);
                        effects[a] = [&, a, gloveId] {
                            // The tick already shows the new state. A glove belongs to one actor
                            // at most: if it was on actor 3 and is ticked in the menu of actor 5,
                            // its entry changes to 5. Unticking removes it.
                            if (a->isChecked())
                                gloveAssignments[gloveId] = id;
                            else
                                gloveAssignments.erase(gloveId);
                            // The changed map takes effect through this call, so the closing step
                            // with its own parameter update is skipped.
                            applyTrackingParameters(false, true, false, -1, nullptr);
                            finalStep = false;
                        };
                    }
                }
            }
        } else {
            // A click on empty space offers what needs no row: loading, the prop and clearing.
            addLoadAndProp();
            menu.addSeparator();
            if (live || !busy) addClear();
        }

        QAction* chosen = menuRunner(menu, ui.characters->mapToGlobal(pos));
        // A dismissed menu gives null, and an action without a function ends here too, so in both
        // cases nothing is refreshed.
        auto effect = chosen ? effects.find(chosen) : effects.end();
        if (effect == effects.end() || !effect->second) return;
        effect->second();
        if (!finalStep) return;
        // Compares the mode from before the menu with the present one, so the scaling job is
        // dropped whichever entry took the actor out of scaling.
        if (mode == ACTOR_MODE_SCALING && actorRow && shot->getSkeletonMode(id) != ACTOR_MODE_SCALING)
            graph.deleteActorScalingQuest(id);
        updateSearchTimer();
        updateParameters(true, -1, nullptr);
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::showContextMenu: %s", e.what());
    }
}
