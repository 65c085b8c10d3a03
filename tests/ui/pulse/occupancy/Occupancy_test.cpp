// The occupancy panel: which region a floor position falls in, the counts over
// an actor's poses (checked against the occupancy table of the export), the
// layout surviving a restart, and actors too small to place.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <QScrollArea>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/JointTables.h"
#include "occupancy/CWPluginOccupancy.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "ui/pulse/camerapreview/CameraPreviewTestSupport.h"
#include "ui/pulse/shotmanagement/ShotManagementTestSupport.h"

using preview_test::Activation;
using preview_test::PreviewWindow;

namespace {

// Tests the floor-region arithmetic on its own, then the panel that counts an actor's frames per
// region. WalkingShot builds actors from floor paths and keeps a second copy of their poses, which
// exportCounts sends through the CSV export and turns back into frame counts to compare with the
// panel's. typeInto works the panel's spin boxes through the keyboard, so the tests take the same
// route as a user's edit. The remaining tests cover a settings round trip and a skeleton with too
// few joints.
TEST(OccupancyRegions, EdgesOfTheThreeShapes) {
    // Rings go by the larger of |dx| and |dz| divided by the size: 3999 / 2000 gives ring 1, 4000
    // is already outside two rings. The grid is centred and numbered row by row: five cells of
    // 2000 span -5000 to 5000, lower edge included and upper edge not, so 4999, 4999 is column 4,
    // row 4, region 4 + 5 * 4 = 24. Boxing is a 3 by 3 layout whose middle reaches to 2000 even
    // with size 0.
    const struct {
        const char* what;
        int shape;
        float dx, dz;
        int rings, gx, gz;
        float size;
        int region;
    } cases[] = {
        {"ring 0 inner edge", 0, 1999, 0, 2, 0, 0, 2000, 0},
        {"ring 1 at 2000", 0, 2000, 0, 2, 0, 0, 2000, 1},
        {"ring 1 on the negative side", 0, -3999, 100, 2, 0, 0, 2000, 1},
        {"outside both rings", 0, 4000, 0, 2, 0, 0, 2000, -1},
        {"the larger of both axes decides", 0, 100, -2500, 2, 0, 0, 2000, 1},
        {"grid column 0 at -5000", 1, -5000, 0, 0, 5, 5, 2000, 0 + 5 * 2},
        {"grid right edge is outside", 1, 5000, 0, 0, 5, 5, 2000, -1},
        {"grid last cell", 1, 4999, 4999, 0, 5, 5, 2000, 24},
        {"grid below the first row", 1, 0, -5001, 0, 5, 5, 2000, -1},
        {"boxing -2000 is the middle", 2, -2000, 0, 0, 0, 0, 0, 4},
        {"boxing -2000.5 is left", 2, -2000.5f, 0, 0, 0, 0, 0, 3},
        {"boxing far right", 2, 10000, 0, 0, 0, 0, 0, 5},
        {"boxing corner", 2, -2500, 2500, 0, 0, 0, 0, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(occupancyRegion(c.shape, c.dx, c.dz, c.rings, c.gx, c.gz, c.size, true), c.region) << c.what;
}

// An actor whose joint 5 stands where the pose's first and third values say.
struct WalkingShot {
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    // Holds the skeleton added last, while poses gathers the frames of every add; a shot meant for
    // exportCounts should therefore hold one actor.
    std::shared_ptr<Skeleton> skeleton;
    std::vector<std::shared_ptr<const PoseBuffer>> poses;
    int add(const std::string& name, const std::vector<std::pair<float, float>>& path, bool small = false) {
        auto s = std::make_shared<Skeleton>();
        int j = skeltest::addJoint(*s, "Root_tx", -1, 't', 'x');
        j = skeltest::addJoint(*s, "Root_ty", j, 't', 'y');
        j = skeltest::addJoint(*s, "Root_tz", j, 't', 'z');
        // Without the ball joint the skeleton has just its three translation joints, so there is
        // no joint 5 to place.
        if (!small) skeltest::addBallJoint(*s, "Root", j, {0, 0, 0});
        s->finalize();
        s->name = name;
        const size_t dofs = size_t(s->getNumDofs());
        const int id = shot->addSkeleton(s, std::vector<float>(dofs, 0.0f), ACTOR_MODE_TRACKING);
        ShotActor& actor = shot->getActor(id);
        actor.meta["Name"] = name;
        DataTrack& track = *actor.skeletonData;
        // An actor that already has a "poses" track keeps it; a new one is made at the shot's
        // frame rate.
        int index = track.findTrack("poses");
        if (index < 0) index = track.addBufferTrack(BUFFER_TYPE_POSE, "poses", shot->framerate, 0);
        for (size_t f = 0; f < path.size(); ++f) {
            std::vector<float> v(dofs, 0.0f);
            // Values 0 and 2 are Root_tx and Root_tz, the two floor axes; the height in value 1
            // stays 0.
            v[0] = path[f].first;
            v[2] = path[f].second;
            const int64_t ts = track.getBuffer(index)->timestampOf(int32_t(f));
            // Each frame is built twice from the same values and timestamp: a shared copy for the
            // export and a separate one for the track.
            auto shared = std::make_shared<PoseBuffer>(v, ts, 0);
            poses.push_back(shared);
            std::unique_ptr<Buffer> b(new PoseBuffer(v, ts, 0));
            track.addFrameBuffer(index, b);
        }
        skeleton = s;
        return id;
    }
};

void typeInto(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    QLineEdit* edit = box->findChild<QLineEdit*>();
    // A failed ASSERT leaves only this helper, not the calling test, which would go on with the
    // old value in the box.
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    // Return commits the typed text, so the checks after the call see the new value.
    QTest::keyClick(edit, Qt::Key_Return);
}

// The export's table of the same poses, as counts (seconds x rate), row by row.
std::vector<int> exportCounts(WalkingShot& w, int shape, int rings, int gx, int gz, int size) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/o.csv";
    SkeletonState state(w.skeleton);
    // The table holds seconds, so the rate given here must match the factor used when reading
    // back: 30 frames at 50 per second are written as 0.6, and 0.6 * 50 gives 30 again.
    EXPECT_TRUE(writeOccupancyCSV(path, 50.0, state, w.poses, ';', shape, 0, 0, rings, gx, gz, size));
    std::ifstream f(path);
    std::vector<int> out;
    std::string cell;
    std::stringstream all;
    all << f.rdbuf();
    std::string text = all.str();
    // Turning line ends into separators lets one getline loop read the whole table in row order.
    for (char& ch : text)
        if (ch == '\n') ch = ';';
    std::stringstream cells(text);
    while (std::getline(cells, cell, ';'))
        if (!cell.empty()) out.push_back(int(std::lround(std::stod(cell) * 50.0)));
    return out;
}

TEST(OccupancyPanel, CountsEqualTheExportedTableAndFollowTheActor) {
    PreviewWindow w;
    WalkingShot walk;
    std::vector<std::pair<float, float>> path;
    // The path crosses the whole layout and starts and ends outside the later grid. With cells of
    // 1000 that grid spans -2500 to 2500, so x is inside from frame 26 (-2460) to frame 81 (2490).
    for (int f = 0; f < 120; ++f) path.push_back({-4800.0f + 90.0f * f, 2500.0f - 41.0f * f});
    walk.add("walker", path);
    const int secondId = walk.add("stander", std::vector<std::pair<float, float>>(30, {100.0f, 100.0f}));
    auto panel = std::make_shared<CWPluginOccupancy>(w.cw.get());
    w.cw->addPlugin(panel);
    Activation active(*w.cw, walk.shot);
    ASSERT_EQ(panel->form.actors->count(), 2);
    EXPECT_EQ(panel->form.actors->currentData().toInt(), secondId) << "the last added actor is selected";
    const std::vector<int> standing = panel->regionCounts;

    panel->form.actors->setCurrentIndex(0);
    // A grid: the export's table counts the same frames (the walker's poses come first).
    panel->form.shapeType->setCurrentIndex(1);
    // The box works in centimetres and the export in millimetres, hence 100 here and 1000 below.
    typeInto(panel->form.elementSize, "100");
    // A shot of its own, because walk.poses also contains the stander's 30 frames.
    WalkingShot walkerOnly;
    walkerOnly.add("walker", path);
    EXPECT_EQ(panel->regionCounts, exportCounts(walkerOnly, 1, 0, 5, 5, 1000));
    EXPECT_EQ(panel->maxRegionCount, *std::max_element(panel->regionCounts.begin(), panel->regionCounts.end()));
    panel->form.shapeType->setCurrentIndex(2);
    EXPECT_EQ(panel->regionCounts, exportCounts(walkerOnly, 2, 0, 0, 0, 1000));

    // Switching actors twice gives each actor's own counts, not their sum.
    panel->form.shapeType->setCurrentIndex(0);
    panel->form.actors->setCurrentIndex(1);
    const std::vector<int> first = panel->regionCounts;
    panel->form.actors->setCurrentIndex(0);
    panel->form.actors->setCurrentIndex(1);
    EXPECT_EQ(panel->regionCounts, first);
    EXPECT_EQ(first[0], 30);
    (void)standing;
}

TEST(OccupancyPanel, LayoutSurvivesARestartInMillimetres) {
    PreviewWindow w;
    UiSettings& settings = UiSettings::instance();
    {
        // The inner scope destroys the first panel before the store is read, as a restart would.
        CWPluginOccupancy panel(w.cw.get());
        typeInto(panel.form.elementSize, "155");
        typeInto(panel.form.offsetX, "-30");
        panel.form.shapeType->setCurrentIndex(1);
        typeInto(panel.form.gridCountX, "7");
        // Only the column count was typed; the 5 rows are the value the panel started with.
        EXPECT_EQ(panel.regionCounts.size(), 7u * 5u);
    }
    EXPECT_EQ(settings.getInt("occupancy/elementSize"), 1550);
    EXPECT_EQ(settings.getReal("occupancy/offsetX"), -300);
    EXPECT_EQ(settings.getInt("occupancy/shape"), 1);
    CWPluginOccupancy again(w.cw.get());
    EXPECT_EQ(again.form.elementSize->value(), 155);
    EXPECT_EQ(again.form.offsetX->value(), -30);
    EXPECT_EQ(again.form.gridCountX->value(), 7);
    // isVisibleTo asks whether the box would show if the panel did, so it works without a visible
    // window.
    EXPECT_FALSE(again.form.ringCount->isVisibleTo(again.scrollPanel));
    // The store is a single instance, so the layout is put back for panels created later.
    again.form.shapeType->setCurrentIndex(0);
    typeInto(again.form.elementSize, "200");
    typeInto(again.form.offsetX, "0");
    typeInto(again.form.gridCountX, "5");
}

TEST(OccupancyPanel, AnActorTooSmallToPlaceIsSkipped) {
    PreviewWindow w;
    WalkingShot walk;
    // Ten frames at the origin would fall in the innermost ring if they were counted, so zeros
    // below show that they were skipped.
    walk.add("tiny", std::vector<std::pair<float, float>>(10, {0.0f, 0.0f}), true);
    auto panel = std::make_shared<CWPluginOccupancy>(w.cw.get());
    w.cw->addPlugin(panel);
    Activation active(*w.cw, walk.shot);
    // The actor is still offered in the list, although none of its frames count.
    ASSERT_EQ(panel->form.actors->count(), 1);
    for (int c : panel->regionCounts) EXPECT_EQ(c, 0);
    EXPECT_EQ(panel->maxRegionCount, 0);
}

} // namespace
