// The tracking panel in the main window: found by name, its slots reached as
// the plug-in exports and device panels reach them, the actor list with its
// row buttons, renaming and skeleton drops, default skeletons, IMU
// attachments against scipy and the search area against OpenCV.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cmath>
#include <fstream>
#include <sstream>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/camera/Camera.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/StreamManager.h"
#include "mainwindow/Recorder.h"
#include "meshes/CWPluginMuscle.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/tracking/TrackingPanelSupport_testutil.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/VellimException.h"
#include "io/mesh/CharacterFiles.h"
#include <QHBoxLayout>
#include <QToolButton>
#include <cfloat>


using track_test::TrackWindow;

namespace {

// Writes the smallest usable mesh: one named object with a single triangle, whose face indices
// count from 1 as OBJ requires. The stream closes on return, so a later reader finds the complete
// file.
void writeObj(const std::string& path, const std::string& part) {
    std::ofstream f(path);
    f << "o " << part << "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
}

} // namespace

// The mesh files and the load setting are put in place before the window is built, so the panel
// finds them from its first look. The test then follows the same two meshes through the tracking
// panel's property and through the tree of the meshes panel, and finally removes the folder and
// turns the setting off.
TEST(TrackingPanelWindow, ShowsInThePanelBarAndOffersItsMeshes) {
    // The built-in rows must not already hold "track", since rowsWithTrack appends it and the
    // window would otherwise get two rows of that id.
    for (const PanelRow& row : builtinPanelRows())
        EXPECT_STRNE(row.id, "track") << "the registry creates no panel";
    mw_test::ensureApplication();
    const QString meshes = UiSettings::instance().dataLocation() + "/meshes";
    QDir().mkpath(meshes);
    // Suit is written before athlete, so the expected order athlete, suit cannot come from the
    // order of creation.
    writeObj((meshes + "/suit.obj").toStdString(), "Body:Vest");
    writeObj((meshes + "/athlete.obj").toStdString(), "Body:Arm");
    UiSettings::instance().defineBool("plugins/meshes-load", false);
    UiSettings::instance().setBool("plugins/meshes-load", true);

    TrackWindow w;
    ASSERT_TRUE(w.panel) << "getPlugin(\"track\") finds the tracking panel";
    EXPECT_STREQ(w.panel->metaObject()->className(), "CWPluginTracking");
    ASSERT_NE(w.panel->toolButton, nullptr);
    EXPECT_EQ(w.panel->toolButton->parentWidget(), w.window->horizontalLayout_4->parentWidget())
        << "its button stands in the panel bar";
    EXPECT_TRUE(w.panel->toolButton->isVisible());

    // The list in name order: [display name, path].
    const QVariantList offered = w.panel->property("characterMeshes").toList();
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0].toStringList(), (QStringList{"athlete", meshes + "/athlete.obj"}));
    EXPECT_EQ(offered[1].toStringList(), (QStringList{"suit", meshes + "/suit.obj"}));
    auto muscle = std::dynamic_pointer_cast<CWPluginMuscle>(w.window->cwInterface->getPlugin("meshes"));
    ASSERT_TRUE(muscle);
    muscle->setActive(true);
    QTreeWidget* tree = muscle->form.submeshes;
    ASSERT_EQ(tree->topLevelItemCount(), 2) << "the meshes panel lists both rows once it is shown";
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "athlete");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "suit");
    // The settings object and the data folder outlive this window, so both are put back for the
    // tests that follow.
    UiSettings::instance().setBool("plugins/meshes-load", false);
    QDir(meshes).removeRecursively();
}

// Calls slots by name with the argument types spelled out, because Qt matches a slot by the text
// of its signature and not by C++ overload rules. Renaming a slot or changing a parameter type
// still compiles and shows up here as an invokeMethod that returns false.
TEST(TrackingPanelWindow, SlotsAnswerQueuedAndDirectCallsByName) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const std::vector<int> ids = shot->actorIds();
    ASSERT_EQ(ids.size(), 2u);
    // The first actor starts inactive, so its later tracking mode can come only from the queued
    // calls.
    shot->setSkeletonEnabled(ids[0], ACTOR_MODE_INACTIVE);
    w.panel->updateActorList();
    CWPluginTracking* p = w.panel.get();

    // The eight slots of the plug-in exports, queued with their own types.
    const int tracking = ACTOR_MODE_TRACKING, inactive = ACTOR_MODE_INACTIVE;
    // Starts before the calls are posted and lives across processEvents, because the messages are
    // written when the slots run and not when they are queued.
    track_test::LogCapture log;
    struct Call {
        const char* slot;
        bool queued;
    };
    EXPECT_TRUE(QMetaObject::invokeMethod(p, "startTracking", Qt::QueuedConnection, Q_ARG(int, ids[0]),
                                          Q_ARG(float, 1500.0f), Q_ARG(float, -500.0f), Q_ARG(float, 0.5f)));
    // The type name has to match the slot's signature text, while the data pointer refers to a
    // plain int, which therefore needs the same representation as the enum. A queued call copies
    // its arguments when it is posted and needs the type known to Qt's meta-type system under that
    // name.
    EXPECT_TRUE(QMetaObject::invokeMethod(p, "setStatus", Qt::QueuedConnection, Q_ARG(int, ids[1]),
                                          QGenericArgument("Shot::SkeletonMode", &inactive)));
    EXPECT_TRUE(QMetaObject::invokeMethod(p, "snapSkeleton", Qt::QueuedConnection, Q_ARG(float, 0.0f),
                                          Q_ARG(float, 0.0f), Q_ARG(float, 1000.0f), Q_ARG(float, 0.0f),
                                          Q_ARG(QString, "builtin"), Q_ARG(bool, false)));
    EXPECT_TRUE(QMetaObject::invokeMethod(p, "rescaleSkeleton", Qt::QueuedConnection, Q_ARG(int, ids[0])));
    EXPECT_TRUE(QMetaObject::invokeMethod(p, "recolorSkeleton", Qt::QueuedConnection, Q_ARG(int, ids[0]),
                                          QGenericArgument("Shot::SkeletonMode", &tracking),
                                          Q_ARG(bool, true)));
    // The slot takes millimetres. The spin boxes show centimetres, so 1500 and 2000 appear as 150
    // and 200, while the settings keep 1500 and 2000.
    EXPECT_TRUE(QMetaObject::invokeMethod(p, "setActorHeightRange", Qt::QueuedConnection,
                                          Q_ARG(float, 1500.0f), Q_ARG(float, 2000.0f)));
    EXPECT_TRUE(QMetaObject::invokeMethod(p, "startSearching", Qt::QueuedConnection));
    EXPECT_TRUE(QMetaObject::invokeMethod(p, "removeActor", Qt::QueuedConnection, Q_ARG(int, 424242)));
    EXPECT_EQ(shot->getSkeletonMode(ids[0]), ACTOR_MODE_INACTIVE) << "queued: nothing ran yet";
    // Events posted to one object are delivered in posting order, so startTracking runs first and
    // removeActor last. The checks below therefore see the state after all eight calls. The second
    // round delivers whatever is still pending after the first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(shot->getSkeletonMode(ids[0]), ACTOR_MODE_TRACKING)
        << "startTracking put the actor into tracking";
    const Skeleton* skel = shot->getSkeleton(ids[0]);
    const std::vector<float>& pose = *shot->getCurrentPose(ids[0]);
    // Stays false when no matching joint exists, so a skeleton without an x translation fails the
    // test instead of passing unnoticed.
    bool placedX = false;
    // The root is made of the first complexJointCount entries of joints. Among them the loop looks
    // for the translation along +x and converts its dof into a distance by the influence weight:
    // with a weight of 2, for example, a dof of 750 would stand for 1500 mm.
    for (int j = 0; j < skel->joints[0].complexJointCount; ++j) {
        const Joint& joint = skel->joints[size_t(j)];
        if (joint.type == 't' && joint.axis[0] > 0.99f)
            placedX = std::fabs(pose[size_t(joint.influences[0].dof)] * joint.influences[0].weight -
                                1500.0f) < 1e-2f;
    }
    EXPECT_TRUE(placedX) << "the root stands at x = 1500 mm";
    EXPECT_EQ(shot->getSkeletonMode(ids[1]), ACTOR_MODE_INACTIVE) << "setStatus";
    EXPECT_DOUBLE_EQ(p->ui.minPersonHeight->value(), 150.0);
    EXPECT_DOUBLE_EQ(p->ui.maxPersonHeight->value(), 200.0);
    EXPECT_DOUBLE_EQ(UiSettings::instance().getReal("tracking/minPersonHeight"), 1500.0);
    EXPECT_DOUBLE_EQ(UiSettings::instance().getReal("tracking/maxPersonHeight"), 2000.0);
    // A recorded shot refuses startSearching with this line, which is why isSearching is expected
    // to be false further down.
    EXPECT_TRUE(log.contains("cannot search in playback shot"));
    // The id is logged in hexadecimal: 424242 is 0x67932.
    EXPECT_TRUE(log.contains("cannot remove skeleton 67932. no such skeleton"));
    // These are the words of Qt's own warning when a name or signature matches no slot.
    EXPECT_FALSE(log.contains("No such method"));

    // isSearching directly, as pulseIsSearching asks.
    bool searching = true;
    ASSERT_TRUE(
        QMetaObject::invokeMethod(p, "isSearching", Qt::DirectConnection, Q_RETURN_ARG(bool, searching)));
    EXPECT_FALSE(searching);
    // The actor id -1 addresses the search itself and not an actor. Called this way the search
    // starts even in a recorded shot, and the button text follows its state.
    p->setStatus(-1, ACTOR_MODE_SEARCHING);
    ASSERT_TRUE(
        QMetaObject::invokeMethod(p, "isSearching", Qt::DirectConnection, Q_RETURN_ARG(bool, searching)));
    EXPECT_TRUE(searching);
    EXPECT_EQ(p->ui.search->text(), "Stop Searching");
    p->setStatus(-1, ACTOR_MODE_INACTIVE);
    EXPECT_EQ(p->ui.search->text(), "Start Searching");

    // The IMU slots with their own argument types, as the device panels call them.
    const std::string joint = skel->joints.back().name;
    bool attached = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(p, "attachIMUToSkeletonAndJoint", Qt::DirectConnection,
                                          Q_RETURN_ARG(bool, attached), Q_ARG(uint64_t, 0xabcULL),
                                          Q_ARG(int, ids[0]), Q_ARG(std::string, joint),
                                          Q_ARG(std::string, std::string()), Q_ARG(bool, false)));
    EXPECT_TRUE(attached);
    // Both calls are only posted here, so the attachment made above is still there at the size
    // check. They then run in this order, and the empty list at the end also shows that attaching
    // all IMUs left no record of its own behind.
    ASSERT_TRUE(
        QMetaObject::invokeMethod(p, "attachAllIMUsToSkeleton", Qt::QueuedConnection, Q_ARG(int, ids[0])));
    ASSERT_TRUE(QMetaObject::invokeMethod(p, "detachIMU", Qt::QueuedConnection, Q_ARG(uint64_t, 0xabcULL)));
    ASSERT_EQ(p->imuAttachments.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(p->imuAttachments.empty()) << "the queued detach ran";
}

// Builds a shot by hand so that ids, modes and names are known exactly, then reads the rows back.
// Opening the fixture shot makes that one active, so the hand-made shot has to be activated
// afterwards and the list refreshed.
TEST(TrackingPanelList, RowsInInsertionOrderUnderTheDropRow) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    auto shot = std::make_shared<Shot>();
    std::shared_ptr<Shot> fixture = track_test::openFixtureShot();
    // The list grows as -1, 3, then -1, 5, 3, then -1, 5, 9, 3. Actor 7 is given the preloaded
    // mode and never gets a row.
    for (int id : {3, 5, 9, 7}) {
        ShotActor& a = shot->getActor(id);
        // Each actor gets its own copy of the skeleton; with a shared one, setting the name below
        // would rename all four and the fixture's actor too.
        a.skeleton = std::make_shared<Skeleton>(*fixture->getSkeleton(fixture->actorIds()[0]));
        a.skeleton->name = "actor" + std::to_string(id);
        a.actorMode = id == 7 ? ACTOR_MODE_PRELOADED : ACTOR_MODE_TRACKING;
    }
    Shot::makeActive(shot);
    w.panel->updateActorList();
    // Each actor row goes in before the last row, so the first one stays last;
    // mode 0 is not listed.
    EXPECT_EQ(track_test::rowIds(*w.panel), (std::vector<int>{-1, 5, 9, 3}));
    EXPECT_EQ(w.panel->ui.characters->item(0)->text(), "<drag new skeleton>");
    EXPECT_EQ(w.panel->ui.characters->item(0)->data(CWPluginTracking::SEARCH_ROW_ROLE).toInt(), -1);
    EXPECT_EQ(w.panel->ui.characters->item(3)->text(), "actor3");
    // Without this flag the row could not be edited in place, which is how an actor is renamed.
    EXPECT_TRUE(w.panel->ui.characters->item(3)->flags() & Qt::ItemIsEditable);
}

// Drives one actor's row through its three buttons and the in-place editor with real mouse and key
// events, and reads the results from the shot. The steps build on each other: every one starts
// from the mode, visibility and selection the previous one left.
TEST(TrackingPanelList, RowButtonsRenamingAndColours) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const int id = shot->actorIds()[0];
    shot->setSkeletonEnabled(id, ACTOR_MODE_TRACKING);
    p.updateActorList();
    QApplication::processEvents();
    int row = track_test::rowOf(p, id);
    // Row 0 is the drop row and -1 means not found, so a real actor row is above 0.
    ASSERT_GT(row, 0);

    // Toggle: tracking -> inactive and hidden; inactive -> tracking (a recorded shot) and shown.
    track_test::clickRowButton(p, row, 0);
    EXPECT_EQ(shot->getSkeletonMode(id), ACTOR_MODE_INACTIVE);
    EXPECT_FALSE(shot->skeletons.at(id).visible);
    EXPECT_TRUE(shot->needsSaving);
    // The row is looked up again after the click instead of assuming that the list kept its order.
    row = track_test::rowOf(p, id);
    track_test::clickRowButton(p, row, 0);
    EXPECT_EQ(shot->getSkeletonMode(id), ACTOR_MODE_TRACKING);
    EXPECT_TRUE(shot->skeletons.at(id).visible);

    // The eye flips the shown flag and its picture.
    row = track_test::rowOf(p, id);
    track_test::clickRowButton(p, row, 1);
    EXPECT_FALSE(shot->skeletons.at(id).visible);
    // Each button has its own picture role, counted up from BUTTON_PIXMAP_ROLE, so +1 is the eye.
    // QPixmap has no comparison of its own, hence the detour over QImage.
    const QPixmap eye =
        p.ui.characters->item(row)->data(VellimItemDelegate::BUTTON_PIXMAP_ROLE + 1).value<QPixmap>();
    EXPECT_EQ(eye.toImage(), QPixmap(":/dark/eye_closed.png").toImage());
    track_test::clickRowButton(p, row, 1);
    EXPECT_TRUE(shot->skeletons.at(id).visible);

    // The swatch opens the colour picker; the picked colour becomes the actor's.
    bool picked = false;
    // The handler has to be in place before the click, because the click opens a modal dialog and
    // does not return until that dialog closes. If some other modal window appears, picked stays
    // false and the assertion after the click reports it.
    mw_test::onNextModal([&picked](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        if (!dialog) return;
        dialog->setCurrentColor(QColor(0, 255, 0));
        picked = true;
        dialog->accept();
    });
    track_test::clickRowButton(p, row, 2);
    ASSERT_TRUE(picked);
    // The dialog's 0 to 255 channels are stored as 0 to 1, so green 255 becomes 1.0.
    const ActorColor c = shot->getSkeletonColor(id);
    EXPECT_FLOAT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    // Pixel (16, 16) lies inside the painted circle and shows the colour, whereas the corner at
    // (0, 0) lies outside it.
    EXPECT_EQ(p.makeColorIcon(id).pixelColor(16, 16), QColor(0, 255, 0));
    EXPECT_EQ(p.makeColorIcon(id).pixelColor(0, 0).alpha(), 0) << "outside the circle stays transparent";
    // The flag must be down again once the picker has closed.
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));

    // Renaming by editing the row; the same text again changes nothing.
    QListWidgetItem* item = p.ui.characters->item(row);
    p.ui.characters->editItem(item);
    QApplication::processEvents();
    // Item views normally create their editor as a child of the viewport; the second search covers
    // one parented to the list itself. Return commits the text, which then travels through the
    // row's change handling to the skeleton's name.
    auto* editor = p.ui.characters->viewport()->findChild<QLineEdit*>();
    if (!editor) editor = p.ui.characters->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Carla");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(shot->getSkeleton(id)->getName(), "Carla");
    // Either trace of the rename will do: the changed mark on the skeleton or a "Name" entry in
    // its metadata.
    EXPECT_TRUE(shot->isSkeletonChanged(id) || shot->skeletons.at(id).meta.count("Name"));
    // Clears the mark the first rename may have set, so that the last check sees nothing but the
    // effect of the repeated text.
    shot->setActorModified(id, false);
    p.ui.characters->item(track_test::rowOf(p, id))->setText("Carla");
    EXPECT_FALSE(shot->isSkeletonChanged(id)) << "renaming to the same text changes nothing";
}

// Sends skeleton drops to the list as Qt events and checks the answer, the actor's state, its row
// and the log for each. The first half drops on empty space, where the id in the payload picks the
// actor; the second half drops on a row.
TEST(TrackingPanelList, SkeletonDropsNeedAColourModel) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    p.updateActorList();
    QTemporaryDir dir;
    const std::string coloured = track_test::writeActorSkeleton(dir.path().toStdString() + "/coloured", true);
    const std::string plain = track_test::writeActorSkeleton(dir.path().toStdString() + "/plain", false);

    // Plays the sequence of a real drag, enter, move and drop, at one point and returns whether
    // the drop was accepted. The payload is "id;path" in UTF-8. Events are sent synchronously, so
    // the mime data may live on the stack.
    auto drop = [&](const QString& text) {
        QMimeData mime;
        mime.setData(TrackingActorList::SKELETON_MIME_TYPE, text.toUtf8());
        // Below the last row: onto the list, not onto a row.
        const QPoint at(10, p.ui.characters->viewport()->height() - 3);
        QWidget* target = p.ui.characters->viewport();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    // Expected results by id: -1 is accepted but leaves no actor of that id; 777 becomes a listed,
    // inactive actor; 778 has no colour model, so the drop is refused although its actor exists,
    // inactive and hidden; 779 names a file that does not exist and leaves no actor.
    struct Case {
        int id;
        const std::string* path;
        bool accepted;
        int mode; // of the actor afterwards; -1: no actor
        bool listed;
        const char* log; // a line the drop logs, or null
    } cases[] = {
        {-1, &coloured, true, -1, false, nullptr},
        {777, &coloured, true, ACTOR_MODE_INACTIVE, true, nullptr},
        {778, &plain, false, ACTOR_MODE_INACTIVE, false, "It has no color model."},
        {779, nullptr, false, -1, false, "Cannot load skeleton from"},
    };
    const std::string missing = dir.path().toStdString() + "/missing.skel";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A new capture for each case empties the buffer, so a message of an earlier drop cannot
        // satisfy a later check.
        track_test::LogCapture log;
        const std::string path = c.path ? *c.path : missing;
        EXPECT_EQ(drop(QString("%1;%2").arg(c.id).arg(QString::fromStdString(path))), c.accepted);
        if (c.mode < 0) {
            // Looked up with findActor, because getActor creates an entry for an unknown id, as
            // the row order test relies on, and would make this check meaningless.
            EXPECT_EQ(shot->findActor(c.id), shot->skeletons.end());
        } else {
            ASSERT_NE(shot->findActor(c.id), shot->skeletons.end());
            EXPECT_EQ(shot->getSkeletonMode(c.id), c.mode);
            EXPECT_EQ(shot->skeletons.at(c.id).visible, c.listed) << "a skeleton without colours is hidden";
        }
        if (c.listed) {
            EXPECT_GE(track_test::rowOf(p, c.id), 0);
        }
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
    }
    // Dropped onto an existing row: the row's actor decides, whatever id the drag carries.
    const int row = track_test::rowOf(p, 777);
    const QRect rect = p.ui.characters->visualItemRect(p.ui.characters->item(row));
    QMimeData mime;
    mime.setData(TrackingActorList::SKELETON_MIME_TYPE,
                 QString("5;%1").arg(QString::fromStdString(coloured)).toUtf8());
    // A drop comes after the drag has entered the list.
    QDragEnterEvent enter(rect.center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(p.ui.characters->viewport(), &enter);
    QDropEvent onto(rect.center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(p.ui.characters->viewport(), &onto);
    EXPECT_TRUE(onto.isAccepted()) << "an inactive actor with colours takes the drop";
    EXPECT_EQ(shot->findActor(5), shot->skeletons.end());
    int id = 0;
    QString path;
    // The number before the semicolon may be negative. A text without a separator fails, and so
    // does one whose first part is not a number.
    EXPECT_TRUE(TrackingActorList::parseDrop("-12;/a/b.skel", id, path));
    EXPECT_EQ(id, -12);
    EXPECT_EQ(path, "/a/b.skel");
    EXPECT_FALSE(TrackingActorList::parseDrop("/a/b.skel", id, path));
    EXPECT_FALSE(TrackingActorList::parseDrop("x;/a/b.skel", id, path));
}

// Covers the default skeletons from building to saving: entry 0 from the resources, file entries
// loaded on demand, the choice of a free file name and the pose that ends up in the saved files.
TEST(TrackingPanelSkeletons, BuiltinEntryFilesAndSavedNames) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    // All four options off: the resource skeleton without face, fingers,
    // ribs and twist joints; the log line shows equal counts.
    for (QCheckBox* b : {p.ui.withFace, p.ui.withFingers, p.ui.withRibs, p.ui.withTwistBones})
        b->setChecked(false);
    {
        track_test::LogCapture log;
        // Skeletons, poses and paths are parallel lists addressed by the same index, so they are
        // cleared together. The builder then fills entry 0 again.
        p.defaultSnapSkeletons.clear();
        p.defaultSnapPoses.clear();
        p.defaultSnapSkeletonPaths.clear();
        p.buildBuiltinSkeleton();
        const std::shared_ptr<Skeleton> s = p.defaultSnapSkeletons.at(0);
        const std::string line = "skeleton without fingers has " + std::to_string(s->getNumDofs()) +
                                 " dofs (" + std::to_string(p.defaultSnapPoses[0].size()) + ")";
        EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(s->getNumDofs(), int(p.defaultSnapPoses[0].size()));
        for (const Joint& j : s->joints) {
            EXPECT_EQ(j.name.find("Rib"), std::string::npos) << j.name;
            EXPECT_EQ(j.name.find("Twist"), std::string::npos) << j.name;
            // With a start position of 0, rfind can match only at the beginning, so this is a
            // prefix test. The checks for "Rib" and "Twist" above look anywhere in the name.
            EXPECT_NE(j.name.rfind("LeftHandIndex", 0), 0u) << j.name;
        }
        EXPECT_FALSE(s->hasBlendShapes());
    }
    const int items = p.ui.defaultSkeletons->count();
    // The box was unchecked above, so this is a real change and emits the signal that triggers the
    // rebuild. Setting a box to the state it already has emits nothing.
    p.ui.withFingers->setChecked(true); // rebuilds entry 0 in place
    EXPECT_EQ(p.ui.defaultSkeletons->count(), items);
    EXPECT_EQ(p.ui.defaultSkeletons->itemText(0), "builtin");
    EXPECT_EQ(p.ui.defaultSkeletons->findText("builtin"), 0);
    EXPECT_EQ(p.ui.skeletonOptions->title(), "Skeleton with Fingers");
    EXPECT_GT(p.defaultSnapSkeletons[0]->getNumDofs(), 0);
    EXPECT_TRUE(UiSettings::instance().getBool("actors/withFingers"));
    {
        track_test::LogCapture log;
        // Negative indices are raised to 0 and logged, while an index equal to the list's size
        // throws. The two ends of the range are deliberately treated differently.
        EXPECT_EQ(p.getDefaultSnapSkeleton(-3), p.defaultSnapSkeletons[0]);
        EXPECT_TRUE(log.contains("getDefaultSnapSkeleton: i = -3 (tweaked to 0)"));
    }
    EXPECT_THROW(p.getDefaultSnapSkeleton(int(p.defaultSnapSkeletons.size())), VellimException);
    QFile missing(":/Ravarid/data/none.skel");
    Skeleton unused;
    std::vector<float> pose;
    // A resource path that does not exist ends in an exception and not in an empty skeleton.
    EXPECT_THROW(CWPluginTracking::loadResourceSkeleton(unused, pose, ":/Ravarid/data/none.skel",
                                                        ":/Ravarid/data/none.dofs"),
                 VellimException);

    // A file entry starts empty and is loaded on first use; without a "Snap"
    // pose its default pose is all zeros.
    QTemporaryDir dir;
    const std::string file = track_test::writeActorSkeleton(dir.path().toStdString() + "/robo", false);
    // The path and the two empty slots are appended in step, so that last means the same entry in
    // all three lists.
    p.defaultSnapSkeletonPaths.push_back(file);
    p.defaultSnapSkeletons.emplace_back();
    p.defaultSnapPoses.emplace_back();
    const int last = int(p.defaultSnapSkeletons.size()) - 1;
    std::shared_ptr<Skeleton> loaded = p.getDefaultSnapSkeleton(last);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(p.defaultSnapPoses[size_t(last)], std::vector<float>(size_t(loaded->getNumDofs()), 0.0f));
    // Comparing the pointers shows that the second request returns the stored object; a repeated
    // load would give an equal skeleton at another address.
    EXPECT_EQ(p.getDefaultSnapSkeleton(last), loaded) << "loaded once";

    // Saved names: the first free "_NNN" from the number the path carries.
    const std::string base = dir.path().toStdString() + "/actor";
    // The files hold nothing but an "x", so it is their existence that counts and not their
    // content.
    std::ofstream(base + "_007.skel") << "x";
    std::ofstream(base + "_008.skel") << "x";
    struct NameCase {
        // Starting from 007, both 007 and 008 are taken, which gives 009. A path without a number
        // begins at 001, which is free. 012 is free as well and keeps its number.
        std::string path, expected;
    } names[] = {{base + "_007.skel", base + "_009"},
                 {base + ".skel", base + "_001"},
                 {base + "_012.skel", base + "_012"}};
    for (const NameCase& c : names)
        EXPECT_EQ(CWPluginTracking::nextFreeActorPath(c.path), c.expected) << c.path;

    // Saving writes the current pose, not the rest pose. The actor's shared
    // dofs (its body shape) keep their own values in every pose it takes.
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const int id = shot->actorIds()[0];
    // Moving every value by 0.01 sets the pose apart from the one the shot was opened with. The
    // step is a hundred times the 1e-4 tolerance used after reading back, so saving the unmoved
    // pose would be noticed.
    std::vector<float> moved = *shot->getCurrentPose(id);
    for (float& v : moved)
        v += 0.01f;
    shot->setPose(id, moved, 1000);
    // Read back from the shot instead of using moved, because shared dofs may not take the new
    // values; the loop below leaves them out of the comparison for that reason.
    const std::vector<float> current = *shot->getCurrentPose(id);
    const Skeleton& actorSkeleton = *shot->getSkeleton(id);
    ASSERT_EQ(current.size(), moved.size());
    for (size_t i = 0; i < current.size(); ++i)
        if (!(actorSkeleton.dofs[i].flags & Dof::SHARED)) { EXPECT_EQ(current[i], moved[i]) << i; }
    // The files 007 and 008 from above still exist, so the actor is saved as 009. The returned
    // path has no extension, and the .skel and .meta names are formed from it.
    const std::string written = p.saveActor(id, base + "_007.skel");
    ASSERT_EQ(written, base + "_009");
    std::vector<float> reread;
    ASSERT_TRUE(loadCharacter(written + ".skel", reread, 1.0f));
    ASSERT_EQ(reread.size(), current.size());
    int differing = 0;
    // Adds one for each dof that is off by more than the tolerance, which leaves room for rounding
    // in the file.
    for (size_t i = 0; i < current.size(); ++i)
        differing += std::fabs(reread[i] - current[i]) > 1e-4f;
    EXPECT_EQ(differing, 0) << "the saved dofs are the current pose";
    EXPECT_EQ(shot->skeletons.at(id).meta["Filename"], written + ".skel");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(written + ".meta")));
}

// Checks what getTrackingParameters gathers from the widgets and the active shot, first for a
// recorded shot and then for the live one. The two differ in the floor box they read, in the
// frame-rate limit and in how many actors are kept.
TEST(TrackingPanelParameters, FromTheWidgetsAndTheShot) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const std::vector<int> ids = shot->actorIds();
    shot->setSkeletonEnabled(ids[0], ACTOR_MODE_TRACKING);
    shot->setSkeletonEnabled(ids[1], ACTOR_MODE_TRACKING);
    shot->skeletons.at(ids[1]).currentPose.clear(); // tracking, but no pose: not tracked
    shot->trackingTimestamp = 123456;

    // The two floor boxes are set to opposite states, so reading the wrong one shows up: the
    // recorded shot must yield a weight of 0 and the live shot a weight of 1.
    p.ui.useFloorRetracking->setChecked(false);
    p.ui.useFloor->setChecked(true);
    p.ui.useFailureRecovery->setChecked(false);
    p.ui.liveFilterMinCutoff->setValue(2.5);
    p.ui.butterworthCutoff->setValue(7.0);
    p.ui.offlineFloorContactPreset->setCurrentIndex(2);
    // Index -1 means that no preset is selected, so values without a widget of their own must keep
    // their defaults.
    p.ui.trackingPreset->setCurrentIndex(-1);
    trackingParameters out;
    {
        track_test::LogCapture log;
        p.getTrackingParameters(out);
        // The fixture runs at 50/1 frames per second, and that rate becomes the maximum tracking
        // rate.
        EXPECT_TRUE(log.contains("setting maximumFramerate to 50 (shot 50)"));
        EXPECT_TRUE(log.contains("CWPluginTracking::getTrackingParameters():"));
    }
    const trackingParameters defaults;
    EXPECT_EQ(out.floorWeight, 0.0f) << "a recorded shot reads the offline floor box";
    EXPECT_EQ(out.failureRecoveryMode, 0);
    EXPECT_EQ(out.multisampling, 1);
    EXPECT_FLOAT_EQ(out.liveFilterMinCutoff, 2.5f);
    EXPECT_FLOAT_EQ(out.offlineFilterButterworthCutoffFrequency, 7.0f);
    EXPECT_EQ(out.offlineFilterFloorContactMode, 2);
    EXPECT_EQ(out.maximumTrackingFramerate.num, 50);
    EXPECT_EQ(out.maximumTrackingFramerate.den, 1);
    EXPECT_EQ(out.maxIterations, defaults.maxIterations) << "no preset: the defaults";
    ASSERT_EQ(out.trackingSkeletons.size(), 1u);
    EXPECT_EQ(out.trackingSkeletons[0].actorId, ids[0]);
    EXPECT_EQ(out.trackingSkeletons[0].dofValues, *shot->getCurrentPose(ids[0]));
    // The tracked actor takes over the shot's timestamp, whereas the one left out for its empty
    // pose gets the largest possible value.
    EXPECT_EQ(shot->skeletons.at(ids[0]).trackingTimestamp, 123456);
    EXPECT_EQ(shot->skeletons.at(ids[1]).trackingTimestamp, INT64_MAX);

    // A preset's text is read as a parameter file.
    p.ui.trackingPreset->addItem("fast", QString("maxIterations=77"));
    p.ui.trackingPreset->setCurrentIndex(p.ui.trackingPreset->count() - 1);
    p.getTrackingParameters(out);
    EXPECT_EQ(out.maxIterations, 77);

    // The live shot keeps the frame-rate cap and only the n highest ids.
    Shot::makeActive(nullptr);
    Shot* live = Shot::getLiveShot();
    std::shared_ptr<Skeleton> skel = shot->getSkeletonShared(ids[0]);
    for (int id : {1, 2, 3}) {
        ShotActor& a = live->getActor(id);
        a.skeleton = skel;
        a.actorMode = ACTOR_MODE_TRACKING;
        // One zero per dof: an actor with an empty pose is left out of tracking, as the second
        // fixture actor showed above.
        a.currentPose = std::vector<float>(size_t(skel->getNumDofs()), 0.0f);
    }
    // Three actors are tracking and two are allowed. Ids 2 and 3 stay, and id 1 is switched to
    // inactive in the shot itself, not merely left out of the parameters.
    p.ui.maxActors->setValue(2);
    {
        track_test::LogCapture log;
        p.getTrackingParameters(out);
        EXPECT_FALSE(log.contains("setting maximumFramerate"));
    }
    EXPECT_EQ(out.maximumTrackingFramerate.num, defaults.maximumTrackingFramerate.num);
    ASSERT_EQ(out.trackingSkeletons.size(), 2u);
    EXPECT_EQ(out.trackingSkeletons[0].actorId, 2);
    EXPECT_EQ(out.trackingSkeletons[1].actorId, 3);
    EXPECT_EQ(live->getSkeletonMode(1), ACTOR_MODE_INACTIVE);
    EXPECT_EQ(out.floorWeight, 1.0f) << "the live shot reads the live floor box";
    // The live shot is not owned by this test and outlives it, so its actors are taken out again.
    for (int id : {1, 2, 3})
        live->removeActor(id);
}

// Changes widgets and expects the settings to follow at once, without a save step. It also checks
// which filter fields are shown for each filter type.
TEST(TrackingPanelParameters, UpdatesStoreTheWidgetsAndShowTheFilterFields) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    track_test::openFixtureShot();
    UiSettings& s = UiSettings::instance();
    // Flips the box from whatever state the settings gave it, so a change signal is certain to be
    // emitted.
    p.ui.useARTags->setChecked(!p.ui.useARTags->isChecked());
    EXPECT_EQ(s.getBool("tracking/useARTags"), p.ui.useARTags->isChecked());
    // Stored unscaled, in contrast to the volume fields at the end of this test.
    p.ui.adaptiveBeta->setValue(4.25);
    EXPECT_DOUBLE_EQ(s.getReal("tracking/offlineFilterAdaptiveBetaMeters"), 4.25);
    p.ui.trackingPreset->addItem("one", QString());
    p.ui.trackingPreset->setCurrentIndex(p.ui.trackingPreset->count() - 1);
    EXPECT_EQ(s.getInt("tracking/selectedOfflinePreset"), p.ui.trackingPreset->count() - 1);

    p.ui.postProcessingFilter->setChecked(true);
    p.ui.offlineFilterType->setCurrentText("Butterworth");
    // isHidden reports whether the widget itself was hidden. isVisible would also be false when a
    // parent or an unselected tab hides it, which says nothing about the filter type.
    EXPECT_FALSE(p.ui.butterworthCutoff->isHidden());
    EXPECT_TRUE(p.ui.adaptiveBeta->isHidden());
    p.ui.offlineFilterType->setCurrentText("Adaptive");
    EXPECT_EQ(s.getText("tracking/offlineFilterType"), "Adaptive");
    EXPECT_TRUE(p.ui.butterworthCutoff->isHidden());
    EXPECT_FALSE(p.ui.adaptiveBeta->isHidden());
    EXPECT_FALSE(p.ui.offlineFilteringDofs->isHidden());
    // With the filter off, both fields disappear whatever type is selected.
    p.ui.postProcessingFilter->setChecked(false);
    EXPECT_FALSE(s.getBool("tracking/usePostProcessingFilter"));
    EXPECT_TRUE(p.ui.adaptiveBeta->isHidden());
    EXPECT_TRUE(p.ui.butterworthCutoff->isHidden());

    // The widgets take centimetres and the settings keep millimetres: 250 becomes 2500 and 300
    // becomes 3000.
    p.ui.volumeHeight->setValue(250);
    p.ui.volumeExtentX->setValue(300);
    p.ui.enableTrackingBounds->setChecked(true);
    EXPECT_DOUBLE_EQ(s.getReal("tracking/volumeHeight"), 2500.0);
    EXPECT_DOUBLE_EQ(s.getReal("tracking/volumeExtentX"), 3000.0);
    EXPECT_TRUE(s.getBool("tracking/enableTrackingBounds"));
    // The settings object is shared by the process, so the bounds are switched off again for later
    // tests.
    p.ui.enableTrackingBounds->setChecked(false);
}

// Attaches IMUs to joints and checks three things: the defaults stored for an unknown device, the
// rotation offset computed from the stored angles, and the bookkeeping of the attachment list.
// Settings are keyed by device id, so each part uses ids of its own.
TEST(TrackingPanelImu, OffsetsAgainstScipyAndTheAttachmentList) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const int id = shot->actorIds()[0];
    const std::string joint = shot->getSkeleton(id)->joints[3].name;
    UiSettings& s = UiSettings::instance();

    // Absent settings: the defaults are stored and the offset is the identity.
    ASSERT_TRUE(p.attachIMUToSkeletonAndJoint(0x1a2b, id, joint, "stop", false));
    // The keys end in the device id as lowercase hexadecimal without a prefix, so 0x1a2b gives
    // "rotationOrder1a2b".
    EXPECT_EQ(s.getInt("imuSettings/rotationOrder1a2b"), 0);
    EXPECT_DOUBLE_EQ(s.getReal("imuSettings/weight1a2b"), 3.0);
    EXPECT_DOUBLE_EQ(s.getReal("imuSettings/positionWeight1a2b"), 0.0);
    EXPECT_EQ(s.getText("imuSettings/stopJoint1a2b"), "stop");
    // Quaternions are stored as x, y, z, w, so the identity has its 1 in the last place.
    EXPECT_EQ(p.imuAttachments.back().rotationOffset, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(p.imuAttachments.back().weight, 3.0f);

    // Unknown actor or joint: nothing changes, not even the settings.
    EXPECT_FALSE(p.attachIMUToSkeletonAndJoint(0x77, id, "NoSuchJoint", "", false));
    EXPECT_FALSE(p.attachIMUToSkeletonAndJoint(0x77, 999999, joint, "", false));
    EXPECT_FALSE(s.contains("imuSettings/weight77"));

    // Offsets from the three angles in the three orders, against scipy.
    struct Offset {
        int order;
        double ax, ay, az;
    } offsets[] = {{0, 90, 0, 0},    {1, 90, 0, 0},   {2, 90, 0, 0},   {0, 30, -45, 60}, {1, 30, -45, 60},
                   {2, 30, -45, 60}, {0, 0, 0, -170}, {1, 179, 10, 5}, {2, -20, 80, 135}};
    std::ostringstream input;
    std::vector<std::array<float, 4>> ours;
    uint64_t imu = 0x500;
    for (const Offset& o : offsets) {
        // A new id for each case, 0x501 to 0x509, keeps the stored angles of one case from leaking
        // into the next. They have to be defined before attaching, since that is when the offset
        // is computed.
        ++imu;
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(imu));
        s.defineInt(QString("imuSettings/rotationOrder") + hex, o.order);
        s.defineReal(std::string("imuSettings/rotationOffsetX") + hex, o.ax);
        s.defineReal(std::string("imuSettings/rotationOffsetY") + hex, o.ay);
        s.defineReal(std::string("imuSettings/rotationOffsetZ") + hex, o.az);
        ASSERT_TRUE(p.attachIMUToSkeletonAndJoint(imu, id, joint, "", false));
        ours.push_back(p.imuAttachments.back().rotationOffset);
        // One line per case in the same order as ours, so result i of the script belongs to
        // ours[i].
        input << o.order << " " << o.ax << " " << o.ay << " " << o.az << "\n";
    }
    // A turn of 90 degrees has a half angle of 45 degrees, so the axis component and w are both
    // about 0.7071. For order 0 the axis is x; for order 1 the same first angle lands on y.
    EXPECT_NEAR(ours[0][0], std::sin(M_PI / 4), 1e-6);
    EXPECT_NEAR(ours[0][3], std::cos(M_PI / 4), 1e-6);
    EXPECT_NEAR(ours[1][1], std::sin(M_PI / 4), 1e-6) << "order 1 turns about Y first";
    const bool haveReference = track_test::pythonWithScipyAndCv2();
    if (haveReference) {
        bool ok = false;
        const std::string said = track_test::runReference("imu_offset_reference.py", input.str(), ok);
        ASSERT_TRUE(ok) << "the scipy reference failed: " << said;
        std::istringstream reference(said);
        for (size_t i = 0; i < ours.size(); ++i) {
            // Output that ends early leaves zeros here, and these cannot match a unit quaternion,
            // so missing lines fail the comparison.
            std::array<double, 4> q{};
            reference >> q[0] >> q[1] >> q[2] >> q[3];
            // q and -q are the same rotation.
            const double sign =
                (q[0] * ours[i][0] + q[1] * ours[i][1] + q[2] * ours[i][2] + q[3] * ours[i][3]) < 0 ? -1 : 1;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(ours[i][size_t(k)], sign * q[size_t(k)], 2e-6) << "case " << i;
        }
    }

    // Twice the same IMU gives two records; detaching removes the first only.
    p.imuAttachments.clear();
    ASSERT_TRUE(p.attachIMUToSkeletonAndJoint(0x42, id, joint, "", false));
    ASSERT_TRUE(p.attachIMUToSkeletonAndJoint(0x42, id, shot->getSkeleton(id)->joints[4].name, "", false));
    ASSERT_TRUE(p.attachIMUToSkeletonAndJoint(0x43, id, joint, "", false));
    // The list holds 0x42 on joint 3, 0x42 on joint 4 and 0x43 on joint 3. Removing the first
    // match leaves the joint 4 record in front, followed by 0x43.
    p.detachIMU(0x42);
    ASSERT_EQ(p.imuAttachments.size(), 2u);
    EXPECT_EQ(p.imuAttachments[0].jointName, shot->getSkeleton(id)->joints[4].name);
    EXPECT_EQ(p.imuAttachments[1].imuId, 0x43u);
    // An id that is not attached changes nothing.
    p.detachIMU(0x99);
    EXPECT_EQ(p.imuAttachments.size(), 2u);
    trackingParameters out;
    EXPECT_EQ(p.getTrackingParameters(out).imuAttachments.size(), 2u)
        << "the parameters carry the attachments";
    // The checks without the reference ran; the case is not a pass without it.
    if (!haveReference)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with scipy, cv2 and numpy is missing: the offsets were not compared";
}

namespace {

// A streaming camera that says it is active and keeps its highlight regions.
class ActiveCamera : public mw_test::TestCamera {
public:
    using TestCamera::TestCamera;
    bool isActive() override { return true; }
    // Keeps the latest rectangle for each region number in place of drawing it, so a test can read
    // what the panel sent.
    void setHighlightRegion(int32_t region, float l, float t, float w, float h) override {
        regions[region] = {l, t, w, h};
    }
    void clearHighlightRegion(int32_t region) override { regions.erase(region); }
    // Region number to left, top, width and height; a cleared region has no entry at all.
    std::map<int, std::array<float, 4>> regions;
};

} // namespace

// Places four cameras around the search area, lets the panel project the area into each image and
// compares the rectangle with one computed by a Python script. The bounds are checked even when
// Python is missing.
TEST(TrackingPanelSearch, SearchRectangleAgainstOpenCV) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    track_test::openFixtureShot();
    // Drops the shared manager so that its next use starts a new one, holding just the four
    // cameras added below.
    StreamManager::destroyInstance();
    // Camera position, then the centre and radius of the search area in metres. The views range
    // from a camera straight in front to one far off to the side.
    struct View {
        float x, y, z;
        double areaX, areaZ, radius;
    } views[] = {{0, 1500, 5000, 0, 0, 1.0},
                 {3000, 2500, 4000, 0.5, -0.5, 0.75},
                 {-200, 800, 2500, 0, 0, 2.0},
                 {6000, 1800, -1000, 1, 1, 1.5}};
    std::vector<std::shared_ptr<ActiveCamera>> cams;
    int n = 0;
    for (const View& v : views) {
        auto cam = std::make_shared<ActiveCamera>(n, 0x100 + uint64_t(n), "S" + std::to_string(n),
                                                  "C" + std::to_string(n));
        cam->canvasWidth = 640;
        cam->canvasHeight = 480;
        Camera record = mw_test::cameraRecord("C", v.x, v.y, v.z);
        cam->setCalibration(record, false, true);
        StreamManager::instance()->addCamera(cam, {});
        cams.push_back(cam);
        ++n;
    }
    const bool reference = track_test::pythonWithScipyAndCv2();
    for (size_t i = 0; i < cams.size(); ++i) {
        SCOPED_TRACE(i);
        const View& v = views[i];
        p.ui.searchAreaX->setValue(v.areaX);
        p.ui.searchAreaZ->setValue(v.areaZ);
        p.ui.searchAreaRadius->setValue(v.radius);
        // Starting the search after the widgets are set makes the panel send the region. Round i
        // then judges camera i against its own view.
        p.setStatus(-1, ACTOR_MODE_SEARCHING);
        // Asserted before the lookup, because operator[] would insert an all-zero rectangle for a
        // missing region and that would pass the bounds checks.
        ASSERT_TRUE(cams[i]->regions.count(CWPluginTracking::SEARCH_AREA_REGION));
        const std::array<float, 4> r = cams[i]->regions[CWPluginTracking::SEARCH_AREA_REGION];
        const std::shared_ptr<const Camera> c = cams[i]->getCamera(-1);
        EXPECT_GE(r[0], 0.0f);
        EXPECT_LE(r[0] + r[2], 1.0f + 1e-6f);
        // Horizontal values end at 1, but vertical ones end at the image aspect, so the two
        // directions have different limits.
        EXPECT_LE(r[1] + r[3], c->getImageAspect() + 1e-6f);
        if (!reference) continue;
        std::ostringstream in;
        // Nine significant digits carry a float through text without loss.
        in.precision(9);
        in << v.areaX * 1000 << " " << v.areaZ * 1000 << " " << v.radius * 1000 << "\n";
        // The script reads the area in millimetres, so a centre of 0.5 becomes 500. Then follow
        // the 3 by 3 intrinsics and the upper three rows of the world-to-camera matrix, both row
        // by row, and last the aspect.
        const CamMat4& K = c->getIntrinsics();
        const CamMat4& W = c->getWorldToCamera();
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                in << K(row, col) << " ";
        in << "\n";
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                in << W(row, col) << " ";
        in << "\n" << c->getImageAspect() << "\n";
        bool ok = false;
        // The script runs while this stream is being constructed, so ok is already set when it is
        // checked in the next statement.
        std::istringstream out(track_test::runReference("search_rect_reference.py", in.str(), ok));
        ASSERT_TRUE(ok) << out.str();
        for (int k = 0; k < 4; ++k) {
            double expected = 0;
            out >> expected;
            EXPECT_NEAR(r[size_t(k)], expected, 1e-4) << "component " << k;
        }
    }
    // Searching off clears region 10 on every active camera.
    p.setStatus(-1, ACTOR_MODE_INACTIVE);
    for (const auto& cam : cams)
        EXPECT_FALSE(cam->regions.count(CWPluginTracking::SEARCH_AREA_REGION));
    // Removes the test cameras from the shared manager, so later tests do not find them.
    StreamManager::destroyInstance();
    if (!reference)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with scipy, cv2 and numpy is missing: the rectangles were not compared";
}

// Covers the heading of the search area, the restart of the search when a tracked actor is
// stopped, and the toggle that works where startSearching refuses.
TEST(TrackingPanelSearch, SearchAreaHeadingAndModes) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    // Degrees are wrapped into one turn and returned in radians: -90 becomes 270, which is 3 pi /
    // 2, and 720 becomes 0. With the box unchecked the angle is ignored and FLT_MAX stands for no
    // heading.
    struct Heading {
        bool use;
        double degrees;
        float expected;
    } headings[] = {{true, -90, float(3 * M_PI / 2)},
                    {true, 720, 0.0f},
                    {true, 45, float(M_PI / 4)},
                    {false, 30, FLT_MAX}};
    for (const Heading& h : headings) {
        p.ui.useSearchOrientation->setChecked(h.use);
        p.ui.searchOrientation->setValue(h.degrees);
        float area[4];
        float heading = 0;
        p.getSearchArea(area, heading);
        EXPECT_NEAR(heading, h.expected, 1e-5) << h.degrees;
    }

    // Continuous search with a limit of two: stopping one of two tracked actors searches again.
    const std::vector<int> ids = shot->actorIds();
    for (int id : ids)
        shot->setSkeletonEnabled(id, ACTOR_MODE_TRACKING);
    p.updateActorList();
    UiSettings::instance().setBool("tracking/alwaysSearch", true);
    // Both fixture actors are tracking at this point, so the limit of two is just reached.
    UiSettings::instance().setInt("tracking/maxNumSkeletons", 2);
    {
        track_test::LogCapture log;
        p.setStatus(ids[0], ACTOR_MODE_TRACKING); // already there: no notification, no check
        EXPECT_FALSE(log.contains("reactivating search"));
        // Leaves one tracked actor where two are allowed, so the search starts again by itself.
        p.setStatus(ids[0], ACTOR_MODE_INACTIVE);
        EXPECT_TRUE(log.contains("skeleton mode -> reactivating search"));
    }
    EXPECT_TRUE(p.isSearching());
    // While the search is continuous the button is disabled.
    EXPECT_FALSE(p.ui.search->isEnabled());
    EXPECT_TRUE(p.searchTimer.isActive()) << "searching drives the snap timer";
    // Continuous search is switched off first, so the stop that follows is an ordinary one and the
    // timer can come to rest.
    UiSettings::instance().setBool("tracking/alwaysSearch", false);
    p.setStatus(-1, ACTOR_MODE_INACTIVE);
    EXPECT_FALSE(p.searchTimer.isActive());

    // startSearchingDelayed toggles even in a recorded shot; startSearching does not.
    QMetaObject::invokeMethod(&p, "startSearchingDelayed", Qt::DirectConnection);
    EXPECT_TRUE(p.isSearching());
    QMetaObject::invokeMethod(&p, "startSearchingDelayed", Qt::DirectConnection);
    EXPECT_FALSE(p.isSearching());
}

// Feeds made-up progress entries to the status label and checks its text, its gradient and the
// rotation between jobs. The refresh slot is called directly, so the outcome does not depend on a
// timer.
TEST(TrackingPanelSearch, ScalingStatusRotatesThroughTheJobs) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    CWPluginTracking& p = *w.panel;
    std::shared_ptr<Shot> shot = track_test::openFixtureShot();
    const std::vector<int> ids = shot->actorIds();
    const QString first = QString::fromStdString(shot->getSkeleton(ids[0])->getName()),
                  second = QString::fromStdString(shot->getSkeleton(ids[1])->getName());
    std::vector<ActorScalingProgress> entries;
    const auto previous = CWPluginTracking::scalingStatusSource;
    // The source is static and this lambda refers to the local entries, so the previous source has
    // to be put back before the test ends. Changing entries is enough to change what the next
    // refresh reads.
    CWPluginTracking::scalingStatusSource = [&entries](std::vector<ActorScalingProgress>& out) { out = entries; };
    QMetaObject::invokeMethod(&p, "updateActorInitializationStatus", Qt::DirectConnection);
    // With no entries the label reads "Idle" on a grey background.
    EXPECT_EQ(p.ui.scalingStatus->text(), "Idle");
    EXPECT_TRUE(p.ui.scalingStatus->styleSheet().contains("#696969"));
    // The colour changes within 0.01 on either side of the progress, limited to the range 0 to 1:
    // 0.5 gives 0.49 and 0.51, 0 gives 0 and 0.01, and 1 gives 0.99 and 1.
    struct Stop {
        float progress;
        const char* stops;
        const char* percent;
    } stops[] = {{0.0f, "stop:0.000000 #bebe48, stop:0.010000 #4948be", "0%"},
                 {1.0f, "stop:0.990000 #bebe48, stop:1.000000 #4948be", "100%"},
                 {0.5f, "stop:0.490000 #bebe48, stop:0.510000 #4948be", "50%"}};
    for (const Stop& s : stops) {
        entries = {ActorScalingProgress{ids[0], s.progress, "Scaling..."}};
        QMetaObject::invokeMethod(&p, "updateActorInitializationStatus", Qt::DirectConnection);
        EXPECT_TRUE(p.ui.scalingStatus->styleSheet().contains(s.stops))
            << p.ui.scalingStatus->styleSheet().toStdString();
        EXPECT_EQ(p.ui.scalingStatus->text(), first + ": Scaling... " + s.percent);
    }
    // Two jobs: each shown for three refreshes in turn.
    entries = {ActorScalingProgress{ids[0], 0.2f, "Scaling..."}, ActorScalingProgress{ids[1], 0.4f, "Coloring..."}};
    // Resets the rotation, since the refreshes above have already advanced it.
    p.statusCounter = 0;
    p.statusLastId = -1;
    QStringList shown;
    for (int k = 0; k < 7; ++k) {
        QMetaObject::invokeMethod(&p, "updateActorInitializationStatus", Qt::DirectConnection);
        // Takes the name in front of the first colon, which tells the two jobs apart.
        shown << p.ui.scalingStatus->text().section(':', 0, 0);
    }
    // Counted from the reset, the first job shows for two refreshes, the second for a full three,
    // and then the first comes round again.
    EXPECT_EQ(shown, (QStringList{first, first, second, second, second, first, first}));
    entries = {ActorScalingProgress{-1, 0.0f, "Scaling..."}};
    QMetaObject::invokeMethod(&p, "updateActorInitializationStatus", Qt::DirectConnection);
    EXPECT_EQ(p.ui.scalingStatus->text(), ": Scaling... 0%") << "an entry of no actor still shows";
    CWPluginTracking::scalingStatusSource = previous;
}
