// The replace-actor dialog as the shot-management panel's tool runs it: the
// built-in skeleton, project, BVH, skeleton and FBX replacements, the
// refusals, the compatibility questions, and the scaling that the shot takes
// over in the right dof order.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/shot/Shot.h"
#include "common/shot/ShotReplace.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "dialogs/ReplaceActorDialog.h"
#include "io/mesh/CharacterFiles.h"
#include "shotmanagement/ShotToolHooks.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/retarget/RetargetTestSupport.h"

namespace {

// Each test gets a fresh fixture: its own temporary folder, one actor called "Walker" and that
// actor's parameter vector. A test writes a replacement file with write(), opens a dialog over old
// and oldDofs, drives it with ok(), and then reads both the recorded boxes and the dialog's public
// result members.
struct ReplaceActorDialogTest : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<Character> old;
    std::vector<float> oldDofs;

    // The humanoid is exported and loaded again, so old comes from the same loader a real file
    // goes through and oldDofs gets its length from there. If the load fails, the fatal assertion
    // in SetUp keeps the test body from running on a null character.
    void SetUp() override {
        mw_test::ensureApplication();
        old = loadCharacter(write("old", *skeltest::makeHumanoid()), oldDofs, 1.0f);
        ASSERT_TRUE(old);
        old->setName("Walker");
        // Gives every dof a different value (0.01, 0.02, 0.03, ...), so a vector that was reset,
        // cut or reordered cannot compare equal to oldDofs.
        for (size_t i = 0; i < oldDofs.size(); ++i) oldDofs[i] = 0.01f * float(i + 1);
    }
    std::string folder() const { return dir.path().toStdString(); }
    // A character file set of the skeleton; the path of its ".skel".
    std::string write(const std::string& name, const Skeleton& skeleton, float dofValue = 0.0f) {
        // Copies the skeleton, so the exported character does not share the caller's object.
        auto s = std::make_shared<Skeleton>(skeleton);
        const std::string path = folder() + "/" + name + ".skel";
        // One value per dof of this very skeleton is written, whatever its size. The check is
        // EXPECT and not ASSERT because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(exportCharacter(path, std::make_shared<Character>(nullptr, s, name),
                                    std::vector<float>(s->dofs.size(), dofValue)));
        return path;
    }
    // Runs OK with the file text; the box texts shown on the way are answered
    // with the button and collected.
    struct Run {
        // Neither Rejected (0) nor Accepted (1), so a run that did not get as far as reading the
        // result stands out.
        int result = -1;
        QStringList titles, texts;
    };
    // Answers are armed first and OK is clicked last, because a modal box holds up the click until
    // somebody closes it. Pass in boxes how many message boxes to answer; 0 arms none, for runs
    // that should pass without a question.
    Run ok(ReplaceActorDialog& d, const QString& file, QMessageBox::StandardButton answer = QMessageBox::Ok,
           int boxes = 1) {
        Run run;
        d.form.lineEdit_skeletonFile->setText(file);
        // The callbacks hold copies of these pointers, so all of them append to the same two
        // lists, in the order in which the boxes appear.
        auto titles = std::make_shared<QStringList>();
        auto texts = std::make_shared<QStringList>();
        // A named std::function, since the lambda has to call itself. With two boxes it runs with
        // left = 2, then 1 from inside the first callback, and stops at 0.
        std::function<void(int)> answerNext = [&, titles, texts](int left) {
            if (left == 0) return;
            mw_test::onNextModal([&, titles, texts, left, answer](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                // Any other modal widget is closed unrecorded, and the chain ends there because no
                // further answer is armed.
                if (!box) {
                    modal->close();
                    return;
                }
                titles->append(box->windowTitle());
                texts->append(box->text());
                // The next answer must be armed before this box is clicked away, as the dialog may
                // open its next box straight after.
                answerNext(left - 1);
                QAbstractButton* b = box->button(answer);
                // A box without the wanted button is answered with its OK, so asking for Cancel
                // still gets past a plain message.
                if (!b) b = box->button(QMessageBox::Ok);
                QTest::mouseClick(b, Qt::LeftButton);
            });
        };
        answerNext(boxes);
        QTest::mouseClick(d.form.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        run.result = d.result();
        run.titles = *titles;
        run.texts = *texts;
        return run;
    }
};

// The question is this opening followed by the paragraphs that apply, constraints before tracked
// data. The tests compare the whole text, so the blank lines at the ends count too.
const QString kIncompatible = "The selected actor is incompatible with the existing actor:\n\n";
const QString kConstraints = "All match-moving constraints will be cleared.\n\n";
const QString kTracked = "The tracked data will be updated but may get corrupted.";

TEST_F(ReplaceActorDialogTest, EmptyFieldTakesTheBuiltInSkeleton) {
    // Leaving the field empty and typing the placeholder's words must lead to the same skeleton.
    for (const char* text : {"", "default skeleton"}) {
        SCOPED_TRACE(text);
        ReplaceActorDialog d(old, oldDofs, "defaultLive", QString(), nullptr);
        EXPECT_EQ(d.form.lineEdit_actorName->text(), "Walker");
        EXPECT_FALSE(d.form.lineEdit_actorName->isEnabled());
        EXPECT_EQ(d.form.lineEdit_skeletonFile->placeholderText(), "default skeleton");
        retarget_test::saveScreenshot(&d, "replace-actor");
        const Run run = ok(d, text);
        EXPECT_EQ(run.result, QDialog::Accepted);
        ASSERT_TRUE(d.newCharacter);
        std::shared_ptr<Character> builtIn;
        std::vector<float> pose;
        // Loads the built-in skeleton directly under the same name, as the yardstick for what the
        // dialog has produced.
        Shot::loadResourceSkeleton(builtIn, pose, "defaultLive");
        ASSERT_TRUE(builtIn);
        EXPECT_EQ(d.newCharacter->skeleton->getNumDofs(), builtIn->skeleton->getNumDofs());
        EXPECT_EQ(d.newCharacter->getName(), "Walker");
        // The old scaling is kept: the old parameters in the old order.
        EXPECT_EQ(d.parameters, oldDofs);
        // This flag tells the caller which skeleton's dof order the parameters follow; here it is
        // still the old one's.
        EXPECT_FALSE(d.parametersInNewOrder);
        EXPECT_TRUE(d.trackedDataChanged);
        ASSERT_EQ(run.texts.size(), 1);
        EXPECT_TRUE(run.texts[0].startsWith(kIncompatible));
        EXPECT_EQ(run.titles[0], "Replace actor");
    }
}

// Each variant differs from the actor's skeleton in one respect, or in both, so each paragraph of
// the question can be traced to its cause: an extra marker brings the constraints text, an extra
// joint the tracked-data text.
TEST_F(ReplaceActorDialogTest, TheQuestionNamesWhatDiffers) {
    std::shared_ptr<Skeleton> base = skeltest::makeHumanoid();
    Skeleton marked(*base);
    SkeletonMarker m;
    m.name = "extraMarker";
    m.parentJoint = 0;
    marked.markers.push_back(m);
    Skeleton longer(*base);
    skeltest::addJoint(longer, "Tail_rx", 0, 'r', 'x', {0, 0, -100});
    // Finalized after the joint is added and before the copy below, so "both" starts from the
    // completed longer skeleton and gains just the marker.
    longer.finalize();
    Skeleton both(longer);
    both.markers.push_back(m);
    const struct {
        const char* name;
        const Skeleton* skeleton;
        QString question; // empty: none asked
    } cases[] = {
        {"same", base.get(), QString()},
        {"marked", &marked, kIncompatible + kConstraints},
        {"longer", &longer, kIncompatible + kTracked},
        {"both", &both, kIncompatible + kConstraints + kTracked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, *c.skeleton);
        ReplaceActorDialog d(old, oldDofs, "defaultLive", QString(), nullptr);
        // The unchanged skeleton arms no answer, since no box is expected for it.
        const Run run = ok(d, QString::fromStdString(path), QMessageBox::Ok, c.question.isEmpty() ? 0 : 1);
        EXPECT_EQ(run.result, QDialog::Accepted);
        if (c.question.isEmpty()) EXPECT_TRUE(run.texts.isEmpty());
        else {
            ASSERT_EQ(run.texts.size(), 1);
            EXPECT_EQ(run.texts[0], c.question);
        }
        EXPECT_EQ(d.skeletonFile.toStdString(), path);
    }
    // Cancel at the question rejects.
    ReplaceActorDialog d(old, oldDofs, "defaultLive", QString(), nullptr);
    // Uses the file that the last case of the loop has written, so this must stay after the loop.
    const Run run = ok(d, QString::fromStdString(folder() + "/both.skel"), QMessageBox::Cancel);
    EXPECT_EQ(run.result, QDialog::Rejected);
}

TEST_F(ReplaceActorDialogTest, UnloadableFilesAreRefusedAndNothingIsReplaced) {
    const std::string broken = folder() + "/broken.fbx";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the dialog reads it.
    std::ofstream(broken) << "Kaydara FBX Binary  \0 not really";
    const std::string empty = retarget_test::writeFigureFbx(folder(), "nothing.fbx", retarget_test::FbxFile{1.0, 1, 1, 2, 1, 0, 1, {}});
    // "X.BVH" is not taken for BVH: the ending is compared exactly.
    const std::string upper = folder() + "/X.BVH";
    std::ofstream(upper) << "HIERARCHY\n";
    for (const std::string& path : {broken, empty, upper, folder() + "/absent.skel"}) {
        SCOPED_TRACE(path);
        ReplaceActorDialog d(old, oldDofs, "defaultLive", QString(), nullptr);
        const Run run = ok(d, QString::fromStdString(path));
        // An untouched QDialog also has the result 0, which is Rejected, so the message and the
        // null newCharacter below are what show the refusal.
        EXPECT_EQ(run.result, QDialog::Rejected);
        ASSERT_EQ(run.texts.size(), 1);
        EXPECT_EQ(run.texts[0], "Failed to load actor");
        EXPECT_FALSE(d.newCharacter);
    }
}

TEST_F(ReplaceActorDialogTest, FbxBvhAndProjectReplacements) {
    // The project files further down are made by a Python script.
    ORVANTI_REQUIRE_PYTHON("zlib");
    // X.FBX in capitals is read as FBX, with the old scaling kept.
    const std::string fbx = retarget_test::writeFigureFbx(folder(), "X.FBX", retarget_test::FbxFile{});
    {
        ReplaceActorDialog d(old, oldDofs, "defaultLive", QString(), nullptr);
        // Just the mesh option is ticked; the scaling option stays off, which is why the
        // parameters must still equal oldDofs.
        d.form.replaceMesh->setChecked(true);
        const Run run = ok(d, QString::fromStdString(fbx));
        EXPECT_EQ(run.result, QDialog::Accepted);
        ASSERT_TRUE(d.newCharacter);
        EXPECT_TRUE(d.newCharacter->skeleton->getJointIndex("LeftUpLeg_rx") >= 0 ||
                    d.newCharacter->skeleton->getNumJoints() > 10);
        EXPECT_EQ(d.parameters, oldDofs);
    }
    // A project of two actors neither of which is called Walker.
    {
        // The bundled character: a track needs skeleton, dofs, mesh and skin.
        const std::string base = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive";
        const std::string script = std::string(ORVANTI_TEST_TOOLS) + "/make_forge_project.py";
        const std::string a = folder() + "/a.proj", b = folder() + "/b.proj";
        // The quotes keep a path with spaces in one piece for the shell, and a status other than 0
        // ends the test before a missing project is read.
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + a + "' '" + base + "' Alice").c_str()), 0);
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + b + "' '" + base + "' Bob").c_str()), 0);
        auto read = [](const std::string& p) {
            std::ifstream in(p);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        };
        std::string two = read(a);
        const std::string other = read(b);
        // Cuts out Bob's whole track, from its indentation to the end of its closing line:
        // "</Track>" is 8 characters and the line break makes 9.
        const size_t from = other.find("    <Track "), to = other.find("</Track>") + 9;
        // Inserted right behind Alice's closing line, so both tracks become neighbours inside the
        // first project.
        two.insert(two.find("</Track>") + 9, other.substr(from, to - from));
        const std::string path = folder() + "/two.proj";
        std::ofstream(path) << two;
        ReplaceActorDialog d(old, oldDofs, "defaultLive", QString(), nullptr);
        const Run run = ok(d, QString::fromStdString(path));
        EXPECT_EQ(run.result, QDialog::Rejected);
        ASSERT_EQ(run.texts.size(), 1);
        // With two candidates and no "Walker" among them the dialog cannot choose. This message is
        // the one box shown; no compatibility question follows.
        EXPECT_TRUE(run.texts[0].startsWith("The operation failed, because there is probably more than one actor"));
    }
    // A real BVH take.
    const std::string bvh = std::string(ORVANTI_EXTERNAL_DATA) + "/bvh/cmu_01_01.bvh";
    ORVANTI_REQUIRE_EXTERNAL(bvh);
    // Created before the dialog runs, so that it can catch the line logged while the file is read.
    retarget_test::LogLines log;
    ReplaceActorDialog d(old, oldDofs, "defaultLive", QString(), nullptr);
    d.form.replaceScaling->setChecked(true);
    const Run run = ok(d, QString::fromStdString(bvh));
    EXPECT_EQ(run.result, QDialog::Accepted);
    EXPECT_EQ(d.bvhPoses.size(), 2752u);
    EXPECT_TRUE(log.contains("BVH reading: 2752 poses loaded"));
    ASSERT_TRUE(d.newCharacter);
    // With the scaling replaced, the parameters are zeros and their number follows the new
    // skeleton, not oldDofs.
    EXPECT_EQ(d.parameters, std::vector<float>(size_t(d.newCharacter->skeleton->getNumDofs()), 0.0f));
    EXPECT_TRUE(d.parametersInNewOrder);
}

// Follows the parameters all the way: from the file through the installed dialog into the
// request's result, and from there into the actor's fixedPose.
TEST_F(ReplaceActorDialogTest, ReplacedScalingReachesTheShotInTheNewOrder) {
    // The new skeleton lists its dofs in another order than the old one.
    std::shared_ptr<Skeleton> base = skeltest::makeHumanoid();
    Skeleton longer(*base);
    skeltest::addJoint(longer, "Tail_rx", 0, 'r', 'x', {0, 0, -100});
    longer.finalize();
    const std::string path = write("longer", longer, 0.0f);
    // Give the new file its own parameter values.
    std::vector<float> newDofs;
    // Loading the file just written yields a vector of the right length; it is then filled with
    // 0.5, 0.501, 0.502, ... and exported over the same path, so a changed order would show.
    std::shared_ptr<Character> loaded = loadCharacter(path, newDofs, 1.0f);
    ASSERT_TRUE(loaded);
    for (size_t i = 0; i < newDofs.size(); ++i) newDofs[i] = 0.5f + 0.001f * float(i);
    ASSERT_TRUE(exportCharacter(path, loaded, newDofs));

    Shot shot;
    const int id = shot.addSkeleton(old->skeleton, oldDofs, 5);
    // addSkeleton is given the skeleton and its dofs but not the character, so that is attached
    // separately.
    shot.getActor(id).character = old;
    installReplaceActorDialog();
    ReplaceActorRequest request;
    request.character = old;
    request.skeleton = old->skeleton;
    request.dofs = oldDofs;
    request.skeletonName = "defaultLive";
    ReplaceActorResult result;
    // Armed before the hook is called, because that call does not return until the dialog has been
    // closed.
    mw_test::onNextModal([path](QWidget* modal) {
        auto* d = qobject_cast<ReplaceActorDialog*>(modal);
        ASSERT_TRUE(d);
        d->form.lineEdit_skeletonFile->setText(QString::fromStdString(path));
        d->form.replaceScaling->setChecked(true);
        // The longer skeleton raises the compatibility question during the click on the next line,
        // so its answer has to be waiting already.
        mw_test::answerNextMessageBox(QMessageBox::Ok);
        QTest::mouseClick(d->form.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    const bool accepted = shotToolHooks().runReplaceActorDialog(request, result);
    // The hooks outlive this test; clearing the entry before the assertions keeps it from staying
    // installed when one of them fails.
    shotToolHooks().runReplaceActorDialog = nullptr;
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(result.dofsInNewOrder);
    EXPECT_EQ(result.dofs, newDofs);
    std::vector<float> dofs = result.dofs;
    ASSERT_TRUE(replaceActorInNewOrder(shot, result.character, dofs, id));
    // Vector equality allows no tolerance, so neither the file round trip nor the replacement may
    // alter a value or its place.
    EXPECT_EQ(shot.findActor(id)->second.fixedPose, newDofs) << "the new parameters, exactly";
}

} // namespace
