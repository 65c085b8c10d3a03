// The actor list's context menu: its entries by the actor's mode, whether the
// shot is live, whether a run is going on and the kind of row clicked, read
// from the menu's actions; and what the chosen entries do.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QListWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/ActorInitializationLive.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/camera/Camera.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/VideoLoader.h"
#include "opt/retargeting/Retargeting.h"
#include "ui/pulse/tracking/TrackingSnapping_testutil.h"

using namespace snap_test;
using Snap = ActorInitializationLive::SnapParameters;

namespace {

// The entries, separators as "---", submenus as "Title[entry|entry]".
std::string describe(const QMenu& menu) {
    // Top-level entries are joined by " | " and those of a submenu by "|", so the two levels stay
    // apart in one string. An empty submenu is still written, as in "Change Mesh[]", and a submenu
    // inside a submenu would appear by its title only.
    std::string out;
    for (QAction* a : menu.actions()) {
        if (!out.empty()) out += " | ";
        if (a->isSeparator()) {
            out += "---";
        } else if (a->menu()) {
            std::string inner;
            for (QAction* b : a->menu()->actions()) {
                if (!inner.empty()) inner += "|";
                inner += b->isSeparator() ? "---" : b->text().toStdString();
            }
            out += a->text().toStdString() + "[" + inner + "]";
        } else {
            out += a->text().toStdString();
        }
    }
    return out;
}

// Walks one menu level per element of path, with k as the current depth. For {"Rescale",
// "Rescale"} the first match is not the last element, so the search goes into that submenu and
// returns the entry found at k = 1. The path must not be empty, since path[k] is read for each
// action, and the first submenu with a matching title decides the result.
QAction* find(const QMenu& menu, const std::vector<std::string>& path, size_t k = 0) {
    for (QAction* a : menu.actions()) {
        if (a->text().toStdString() != path[k]) continue;
        if (k + 1 == path.size()) return a;
        if (a->menu()) return find(*a->menu(), path, k + 1);
    }
    return nullptr;
}

// Runs the menu without showing it: records its entries and picks the entry
// at path (none when empty).
struct MenuDriver {
    std::string seen;
    std::vector<std::string> pick;
    bool found = false;
    MenuDriver() {
        // The runner is one static hook shared by all panels and it captures this driver, so the
        // driver must live as long as menus are opened through it. The destructor puts the
        // blocking exec back, so that no call reaches a destroyed driver.
        CWPluginTracking::menuRunner = [this](QMenu& menu, const QPoint&) -> QAction* {
            seen = describe(menu);
            if (pick.empty()) return nullptr;
            QAction* a = find(menu, pick);
            // Written only when something was to be picked; after a run with an empty pick it
            // still holds the result of the run before.
            found = a != nullptr;
            // A real click flips a checkable entry before the menu returns it. Nothing is clicked
            // here, so the flip is made by hand and the panel reads the same state as after a
            // user's choice.
            if (a && a->isCheckable()) a->setChecked(!a->isChecked());
            return a;
        };
    }
    ~MenuDriver() {
        CWPluginTracking::menuRunner = [](QMenu& menu, const QPoint& pos) { return menu.exec(pos); };
    }
};

// The id must be in the list as it stands, so updateActorList has to run after actors are added or
// the shot is switched. The id -1 finds the row for dragging in a new skeleton. The point is in
// viewport coordinates.
QPoint rowPoint(CWPluginTracking& panel, int id) {
    const int row = track_test::rowOf(panel, id);
    return panel.ui.characters->visualItemRect(panel.ui.characters->item(row)).center();
}

// Three pixels above the bottom edge, which is empty only while the rows do not fill the viewport.
QPoint emptyPoint(CWPluginTracking& panel) {
    return QPoint(5, panel.ui.characters->viewport()->height() - 3);
}

const char* const RESCALE_MENU = "Rescale[Rescale|Rescale From FBX|Rescale From FBX (precise)]";
const char* const INSTRUMENTS = "Add Instrument[Guitar|Lefty-Guitar|Violin]";

} // namespace

class ActorMenu : public SnapPanel {
protected:
    // Shows the live shot holding one copy of the walk's actor in the mode.
    int liveActor(int mode) {
        // With no active shot the panel turns to the live shot. The actor gets its own copy of the
        // skeleton, so a test can rename one without touching the others or the walk.
        Shot::makeActive(nullptr);
        Shot* live = Shot::getLiveShot();
        const int id = live->addSkeleton(std::make_shared<Skeleton>(*shot->getSkeleton(actorId)),
                                         *shot->getCurrentPose(actorId), mode);
        // A modified actor would bring a "Save" entry at the end of the menu, which the expected
        // strings do not contain.
        live->setActorModified(id, false);
        panel().updateActorList();
        return id;
    }
    void SetUp() override {
        SnapPanel::SetUp();
        // The lists of the data folder are the panel's own business here.
        panel().meshList.clear();
        panel().markerSetNames.clear();
        Retargeting* r = Retargeting::instance();
        // The retargeting targets belong to one instance shared by the process, so they are
        // changed under its lock. A target left behind would add a "Retarget to" submenu to the
        // menus compared here.
        VellimMutexLocker lock(r->lock);
        r->targets.clear();
    }
    void TearDown() override {
        // The live shot outlasts the fixture, so actors left in it would show up as extra rows in
        // the next test.
        Shot* live = Shot::getLiveShot();
        for (int id : live->actorIds()) live->removeActor(id);
        SnapPanel::TearDown();
    }
    void startRun() {
        // The pipeline has to be in place before the button is clicked, as the click starts the
        // run at once.
        installPipeline();
        panel().ui.trackForward->click();
        ASSERT_TRUE(running());
    }
};

TEST_F(ActorMenu, EntriesByModeShotAndRun) {
    struct Row {
        int mode;
        std::string expected;
    };
    // The live shot, an actor row; nothing tracking.
    const std::vector<Row> live = {
        {ACTOR_MODE_INACTIVE,
         "Rename | --- | Start Searching | Rescale From FBX | Rescale From FBX (precise) | Change Mesh[] | --- | "
         "Remove | Clear All | Clear 'unknown'"},
        {ACTOR_MODE_SEARCHING, "Rename | --- | Stop Searching | Change Mesh[] | --- | Remove"},
        {ACTOR_MODE_SEARCHING_FOR_RECOLOR, "Rename | --- | Stop Searching for Recolor | Change Mesh[] | --- | Remove"},
        {ACTOR_MODE_SCALING, "Rename | --- | Stop Scaling | Change Mesh[] | --- | Remove"},
        {ACTOR_MODE_TRACKING, std::string("Rename | --- | Stop Tracking | ") + RESCALE_MENU + " | " + INSTRUMENTS +
                                  " | Change Mesh[] | --- | Remove"},
    };
    MenuDriver menu;
    // Each mode gets a fresh actor that is removed again, so the menu reflects that mode alone.
    // The two "Clear" entries are expected for the inactive actor and withheld for all four busy
    // modes.
    for (const Row& r : live) {
        SCOPED_TRACE("live, mode " + std::to_string(r.mode));
        const int id = liveActor(r.mode);
        // The slot is called by name and, on the same thread, runs to its end before this returns,
        // so the driver's text is complete on the next line. A wrong name would not fail to
        // compile; seen would simply keep the text of the previous menu.
        QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), id)));
        EXPECT_EQ(menu.seen, r.expected);
        Shot::getLiveShot()->removeActor(id);
    }
    // The drag row and empty space of the live shot.
    liveActor(ACTOR_MODE_INACTIVE);
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), -1)));
    EXPECT_EQ(menu.seen, "Rename | --- | Start Searching | Load Skeleton | Init AR-Tag Prop | --- | Clear All | "
                         "Clear 'unknown'");
    // Away from the rows there is no actor to act on, so "Rename" and "Start Searching" drop out
    // and the loading and clearing entries stay.
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, emptyPoint(panel())));
    EXPECT_EQ(menu.seen, "Load Skeleton | Init AR-Tag Prop | --- | Clear All | Clear 'unknown'");

    // A recorded shot, idle then with a run going on.
    Shot::makeActive(shot);
    // The list must be rebuilt for the newly active shot before rowPoint can find the walker's id
    // in it.
    panel().updateActorList();
    shot->setActorModified(actorId, false);
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), actorId)));
    EXPECT_EQ(menu.seen, std::string("Rename | --- | ") + RESCALE_MENU + " | " + INSTRUMENTS +
                             " | Change Mesh[] | --- | Remove");
    startRun();
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), actorId)));
    // During a run the entries that would change or remove the actor under the tracker, "Rescale"
    // and "Remove", are withheld. The separator before "Remove" stays, which is why the string
    // ends in "---".
    EXPECT_EQ(menu.seen, std::string("Rename | --- | ") + INSTRUMENTS + " | Change Mesh[] | ---");
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), -1)));
    EXPECT_EQ(menu.seen, "Rename | --- | Load Skeleton | Init AR-Tag Prop | ---");
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, emptyPoint(panel())));
    EXPECT_EQ(menu.seen, "Load Skeleton | Init AR-Tag Prop | ---");
}

TEST_F(ActorMenu, EntriesFromTheActorsSkeletonAndThePanelsLists) {
    // Stored before the menu is opened, so that "Sports" is the set shown as checked when the
    // default marker set is picked further down.
    UiSettings::instance().setText("actors/markerSet", std::string("Sports"));
    panel().markerSetNames = {"Clinical", "Sports"};
    panel().meshList = {{"suit", "/meshes/suit.obj"}};
    {
        Retargeting* r = Retargeting::instance();
        // Held in a block of its own, so the lock is given back before any menu is built.
        VellimMutexLocker lock(r->lock);
        r->targets.clear();
    }
    // An inactive guitarist offered to the tracked actor; a changed actor can be saved.
    auto guitarist = std::make_shared<Skeleton>(*shot->getSkeleton(actorId));
    // This marker is the only difference between the copied skeleton and the walker's, and it is
    // what makes the actor count as an instrument that can be attached to Bob.
    SkeletonMarker m;
    m.name = "GuitarTailLeft";
    m.offset = {30, 0, 0};
    m.parentJoint = 0;
    guitarist->markers.push_back(m);
    const int g = shot->addSkeleton(guitarist, *shot->getCurrentPose(actorId), ACTOR_MODE_INACTIVE);
    // The counterpart of the cleared flag elsewhere: this is what brings the "Save" entry after
    // the last separator.
    shot->setActorModified(g, true);
    (*shot->getActorMeta(actorId))["Name"] = "Bob";
    panel().updateActorList();
    MenuDriver menu;
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), g)));
    EXPECT_EQ(menu.seen, "Rename | --- | --- | Attach guitar/violin to Bob | --- | "
                         "Attach Marker Set[Clinical|Sports] | Change Mesh[suit] | --- | Remove | Clear All | "
                         "Clear 'unknown' | --- | Save");
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), -1)));
    EXPECT_EQ(menu.seen, "Rename | --- | Load Skeleton | Init AR-Tag Prop | Default Marker Set[Clinical|Sports] | "
                         "--- | Clear All | Clear 'unknown'");
    // The default marker set is checked where the setting names it; choosing
    // the checked one clears the setting.
    menu.pick = {"Default Marker Set", "Sports"};
    // "Sports" is checked when the menu opens, so the driver's flip unchecks it and the setting is
    // emptied. The next pick flips an unchecked "Clinical" on, and its name is stored.
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), -1)));
    EXPECT_TRUE(menu.found);
    EXPECT_EQ(UiSettings::instance().getText("actors/markerSet"), QString());
    menu.pick = {"Default Marker Set", "Clinical"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), -1)));
    EXPECT_EQ(UiSettings::instance().getText("actors/markerSet"), QString("Clinical"));
    // Settings outlive the test, and a default marker set left here would apply to actors in later
    // ones.
    UiSettings::instance().setText("actors/markerSet", std::string());
}

TEST_F(ActorMenu, WhatTheEntriesDo) {
    MenuDriver menu;
    // Live: start and stop searching, stop scaling drops the job.
    installPipeline();
    // The same actor goes through all steps, each starting from the mode the last one left:
    // inactive, searching, inactive, then set to scaling by hand, tracking and inactive again. The
    // steps cannot be reordered on their own.
    int id = liveActor(ACTOR_MODE_INACTIVE);
    Shot* live = Shot::getLiveShot();
    menu.pick = {"Start Searching"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), id)));
    EXPECT_EQ(live->getSkeletonMode(id), ACTOR_MODE_SEARCHING);
    menu.pick = {"Stop Searching"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), id)));
    EXPECT_EQ(live->getSkeletonMode(id), ACTOR_MODE_INACTIVE);
    live->setSkeletonEnabled(id, ACTOR_MODE_SCALING);
    menu.pick = {"Stop Scaling"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), id)));
    EXPECT_EQ(live->getSkeletonMode(id), ACTOR_MODE_TRACKING);
    // Checked first because back() on an empty list is undefined. Stopping the scaling returns the
    // actor to tracking and must also withdraw the scaling job under its id.
    ASSERT_FALSE(scaling->deleted().empty());
    EXPECT_EQ(scaling->deleted().back(), id);
    menu.pick = {"Stop Tracking"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), id)));
    EXPECT_EQ(live->getSkeletonMode(id), ACTOR_MODE_INACTIVE);

    // "Init AR-Tag Prop": one prop job at the search area.
    {
        // The request stays pending while this object lives, so its parameters can be read back
        // instead of being worked off.
        HeldInitializer held(-5);
        panel().ui.searchAreaX->setValue(2);
        panel().ui.searchAreaRadius->setValue(1.5);
        menu.pick = {"Init AR-Tag Prop"};
        QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, emptyPoint(panel())));
        const std::vector<Snap> jobs = held.live.pendingRequests();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].snapType, Snap::SNAP_AR_TAG_PROP);
        EXPECT_EQ(jobs[0].actorId, ActorInitializationLive::NEW_ACTOR);
        // The panel's fields are a thousandth of the job's units: 2 becomes 2000 and a radius of
        // 1.5 becomes 1500.
        EXPECT_EQ(jobs[0].options.location[0], 2000);
        EXPECT_EQ(jobs[0].options.radius, 1500);
        EXPECT_EQ(jobs[0].skeleton, nullptr);
        EXPECT_TRUE(held.live.trackedPositions().empty());
    }

    // "Clear 'unknown'" keeps Bob; "Remove" takes one actor.
    const int a = liveActor(ACTOR_MODE_INACTIVE), b = liveActor(ACTOR_MODE_INACTIVE),
              c = liveActor(ACTOR_MODE_INACTIVE);
    // The actor of the earlier steps goes first, leaving exactly a, b and c for the name checks.
    live->removeActor(id);
    live->getSkeleton(a)->name = "unknown";
    live->getSkeleton(b)->name = "Bob";
    live->getSkeleton(c)->name = "unknown";
    // The names were changed directly on the skeletons, so the list has to be rebuilt before its
    // texts show them.
    panel().updateActorList();
    auto rowTexts = [&] {
        std::vector<std::string> t;
        for (int r = 0; r < panel().ui.characters->count(); ++r)
            t.push_back(panel().ui.characters->item(r)->text().toStdString());
        return t;
    };
    std::vector<std::string> texts = rowTexts();
    // Sorted because the order of the rows is not what is tested. In character order "<" comes
    // before capitals and capitals before small letters, which gives the expected sequence.
    std::sort(texts.begin(), texts.end());
    ASSERT_EQ(texts, (std::vector<std::string>{"<drag new skeleton>", "Bob", "unknown", "unknown"}));
    menu.pick = {"Clear 'unknown'"};
    // The click lands on Bob's row, yet the two actors named "unknown" go: the entry works on the
    // whole shot and not on the row. Later points are looked up anew, since the rows have moved.
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), b)));
    EXPECT_EQ(live->actorIds(), (std::vector<int>{b}));
    menu.pick = {"Remove"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), b)));
    EXPECT_TRUE(live->actorIds().empty());
    // No updateActorList call stands between the pick and this check, so the panel itself must
    // have refreshed the list.
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"<drag new skeleton>"}));

    // "Guitar" without a guitar skeleton fails its check.
    id = liveActor(ACTOR_MODE_TRACKING);
    // Dropped on purpose, so that the panel's check for a usable guitar skeleton fails. The
    // failure is read from the log, and the program goes on.
    panel().guitarSkeletonRighty.reset();
    track_test::LogCapture log;
    menu.pick = {"Add Instrument", "Guitar"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), id)));
    EXPECT_TRUE(log.contains("guitarSkeletonRighty != nullptr && guitarSkeletonRighty->getNumMarkers() > 0"));

    // "Rescale" on a recorded shot asks for a job; "Retarget to" gives the target.
    Shot::makeActive(shot);
    {
        Retargeting* r = Retargeting::instance();
        VellimMutexLocker lock(r->lock);
        r->targets.clear();
        RetargetingTarget t;
        t.skeleton = std::make_shared<Skeleton>();
        t.skeleton->name = "Robot";
        // The key of the map, 9, is what the actor must carry as its target after the pick, not
        // the position in the submenu or the name.
        r->targets[9] = t;
    }
    panel().updateActorList();
    menu.pick = {"Retarget to", "Robot"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), actorId)));
    EXPECT_TRUE(menu.found);
    EXPECT_EQ(shot->findActor(actorId)->second.retargetingCharacterId, 9);
    // An empty pick only records the entries, so this run shows the submenu without changing the
    // choice just made.
    menu.pick = {};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), actorId)));
    EXPECT_NE(menu.seen.find("Retarget to[Robot]"), std::string::npos) << menu.seen;
    menu.pick = {"Rescale", "Rescale"};
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), actorId)));
    // One pick must make one request, and the actor changes to scaling as soon as it is asked for,
    // not when a result arrives.
    ASSERT_EQ(scaling->quests().size(), 1u);
    EXPECT_EQ(scaling->quests()[0].actorId, actorId);
    EXPECT_EQ(shot->getSkeletonMode(actorId), ACTOR_MODE_SCALING);
    {
        Retargeting* r = Retargeting::instance();
        VellimMutexLocker lock(r->lock);
        r->targets.clear();
    }
}

// The face-camera entries: the cameras marked as filming a face, for an actor
// whose skeleton carries the 52 face dofs.
TEST_F(ActorMenu, FaceCamerasForAnActorWithAFace) {
    auto face = std::make_shared<Skeleton>(*shot->getSkeleton(actorId));
    std::vector<float> pose = *shot->getCurrentPose(actorId);
    // Adds Face0_bs to Face51_bs and a zero to the pose for each, so that the pose stays as long
    // as the skeleton's list of dofs.
    for (int k = 0; k < 52; ++k) {
        Dof d;
        d.name = "Face" + std::to_string(k) + "_bs";
        face->dofs.push_back(d);
        pose.push_back(0);
    }
    // Without this, the missing entry below could be due to a skeleton not recognised as having a
    // face instead of to the cameras.
    ASSERT_TRUE(face->hasBlendShapes());
    const int id = shot->addSkeleton(face, pose, ACTOR_MODE_INACTIVE);
    panel().updateActorList();
    MenuDriver menu;
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), id)));
    EXPECT_EQ(menu.seen.find("Set Face Camera"), std::string::npos) << "no camera films a face";

    ASSERT_EQ(shot->cameras.size(), 2u);
    // The record is copied, changed and handed back through setCalibration, so the camera in use
    // is not edited in place. The check after it makes sure that the mark survived the
    // installation.
    Camera marked = *shot->cameras[1]->getCamera(-1);
    marked.faceCamera = true;
    marked.name = "";
    shot->cameras[1]->setCalibration(marked, false, true);
    ASSERT_TRUE(shot->cameras[1]->getCamera(-1)->faceCamera);
    // The loader names the record it installs; a record without a name is
    // listed by its 1-based position.
    const std::string name = shot->cameras[1]->getCamera(-1)->name;
    // The marked camera has index 1, so its fallback name counts from one and reads "Camera 2".
    const std::string entry = name.empty() ? std::string("Camera 2") : name;
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), id)));
    EXPECT_NE(menu.seen.find("Set Face Camera[" + entry + "]"), std::string::npos) << menu.seen;
    // The other half of the condition: the camera is still marked, but this actor's skeleton has
    // no face dofs.
    QMetaObject::invokeMethod(&panel(), "showContextMenu", Q_ARG(QPoint, rowPoint(panel(), actorId)));
    EXPECT_EQ(menu.seen.find("Set Face Camera"), std::string::npos) << "the walker has no face dofs";
}
