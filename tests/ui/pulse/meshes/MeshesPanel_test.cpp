// The meshes panel with a probe tracking panel that offers two OBJ meshes: the
// tree it lists, the stored hidden names, the check boxes as a user clicks
// them and what reaches the character panel.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QMainWindow>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QVariant>

#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>

#include "character/CWPluginCharacter.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "meshes/CWPluginMuscle.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

namespace {

// Stands in for the tracking panel: only its list of character meshes.
class ProbeTrack : public CWPlugin {
    Q_OBJECT
    Q_PROPERTY(QVariantList characterMeshes READ characterMeshes)
public:
    // The list is a Qt property, so it can be read by name through QObject without knowing this
    // class. That needs the moc output included at the end of the file.
    explicit ProbeTrack(CWInterface* cw) : CWPlugin(cw, "track", "") {}
    QVariantList characterMeshes() const { return meshes; }
    // Each entry is a string list of a label and an OBJ path. The label becomes the top-level
    // item's text.
    QVariantList meshes;
};

// Writes one triangle per part. OBJ vertex numbers start at 1 and run through the whole file, so v
// carries on across parts: the first face is 1 2 3, the second 4 5 6. Restarting at 1 would make
// all parts share the first triangle.
void writeObj(const std::string& path, const std::vector<std::string>& parts) {
    std::ofstream f(path);
    int v = 0;
    for (const std::string& name : parts) {
        f << "o " << name << "\n";
        f << "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        f << "f " << v + 1 << " " << v + 2 << " " << v + 3 << "\n";
        v += 3;
    }
}

// The main window with the two panels the meshes panel works with. The application object sits in
// the base class because bases are constructed before members, and a QMainWindow needs a running
// QApplication. cw is declared after window, so it is destroyed before the widgets it was given.
struct MeshesWindow : liveview_test::ApplicationFirst {
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    QTemporaryDir dir;
    std::shared_ptr<ProbeTrack> track;
    std::shared_ptr<CWPluginCharacter> character;
    MeshesWindow() {
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        auto* area = new QWidget(splitter);
        new QGridLayout(area);
        auto* data = new QWidget(splitter);
        window.setCentralWidget(splitter);
        auto* status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, &window);
        const std::string body = dir.path().toStdString() + "/body.obj";
        const std::string suit = dir.path().toStdString() + "/suit.obj";
        // The names cover two leaves in one group, a name with three parts and one without a
        // colon. The suit repeats the group "Body" to show that groups belong to their mesh.
        writeObj(body, {"Body:Arm", "Body:Leg", "Head:Hair:Long", "Plain"});
        writeObj(suit, {"Body:Vest"});
        track = std::make_shared<ProbeTrack>(cw.get());
        // The middle entry points to a file that is not written, so the tree has to skip it and
        // still list the suit after it.
        track->meshes = {QStringList{"Body mesh", QString::fromStdString(body)},
                         QStringList{"Missing", dir.path() + "/none.obj"},
                         QStringList{"Suit", QString::fromStdString(suit)}};
        cw->addPlugin(track);
        character = std::make_shared<CWPluginCharacter>(cw.get());
        cw->addPlugin(character);
    }
    // Builds the panel without adding it to the window. The stored names are taken over at this
    // point, so a test writes the setting before calling this.
    std::shared_ptr<CWPluginMuscle> meshes() {
        auto p = std::make_shared<CWPluginMuscle>(cw.get());
        return p;
    }
};

// Looks up an item by its column 0 texts: mesh, group, then leaf. Without a leaf it returns the
// group item, and with no match nullptr, so callers that dereference the result rely on the row
// being there.
QTreeWidgetItem* find(QTreeWidget* tree, const QString& top, const QString& group, const QString& leaf = QString()) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* t = tree->topLevelItem(i);
        if (t->text(0) != top) continue;
        for (int g = 0; g < t->childCount(); ++g) {
            QTreeWidgetItem* gi = t->child(g);
            if (gi->text(0) != group) continue;
            if (leaf.isEmpty()) return gi;
            for (int l = 0; l < gi->childCount(); ++l)
                if (gi->child(l)->text(0) == leaf) return gi->child(l);
        }
    }
    return nullptr;
}

// Turns stored text into a set, so that comparisons do not depend on the order in which an
// unordered set was written out.
std::unordered_set<std::string> names(const std::string& text) { return CWPluginMuscle::parseDisabled(text); }

} // namespace

TEST(MeshesPanel, StoredTextAndItsNames) {
    // Splitting keeps empty parts: "a;;b" yields three names, and ";" yields two empty ones that
    // collapse into one. Empty text therefore means one empty name and not an empty set.
    const struct {
        std::string text;
        std::unordered_set<std::string> set;
    } cases[] = {
        {"", {""}},                       // one empty name
        {"Body:Arm;Body:Leg", {"Body:Arm", "Body:Leg"}},
        {"a;;b", {"a", "", "b"}},
        {"a;a", {"a"}},                   // duplicates collapse
        {";", {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(c.text), c.set) << c.text;
        // Written back and read again, the set is the same.
        EXPECT_EQ(names(CWPluginMuscle::formatDisabled(c.set)), c.set) << c.text;
    }
    // The empty set is written as "" too, the same text as a set holding one empty name, so it
    // does not come back as an empty set. That is why it is checked apart from the round trips
    // above.
    EXPECT_EQ(CWPluginMuscle::formatDisabled({}), "");
    // An empty first name leaves no leading separator, an empty last one a trailing one.
    const std::unordered_set<std::string> two{"", "a"};
    // The iteration order of an unordered set is unspecified, so either name may come first and
    // both texts have to be accepted.
    const std::string written = CWPluginMuscle::formatDisabled(two);
    EXPECT_TRUE(written == "a" || written == "a;") << written;
}

TEST(MeshesPanel, TreeGroupsSubmeshesPerMeshAndStartsFromTheSetting) {
    MeshesWindow w;
    // The setting is shared by the whole process, so the starting text is written before the panel
    // is built and does not depend on what ran earlier.
    UiSettings::instance().setString("rendering/disabledSubmeshes", "Body:Arm;Body:Leg");
    auto panel = w.meshes();
    QTreeWidget* tree = panel->form.submeshes;
    ASSERT_EQ(tree->topLevelItemCount(), 2) << "the missing file is left out";
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Body mesh");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "Suit");
    EXPECT_TRUE(tree->isHeaderHidden());

    // A leaf shows only the second part of its name, while its user data holds the full one:
    // "Head:Hair:Long" appears as "Hair". The full name is what gets stored and handed on, so the
    // shortened text must not be used for that.
    const struct {
        const char *top, *group, *leaf, *full;
        Qt::CheckState state;
    } rows[] = {
        {"Body mesh", "Body", "Arm", "Body:Arm", Qt::Unchecked},
        {"Body mesh", "Body", "Leg", "Body:Leg", Qt::Unchecked},
        {"Body mesh", "Head", "Hair", "Head:Hair:Long", Qt::Checked}, // the full name is kept
        {"Suit", "Body", "Vest", "Body:Vest", Qt::Checked},           // its own group item
    };
    for (const auto& r : rows) {
        QTreeWidgetItem* item = find(tree, r.top, r.group, r.leaf);
        ASSERT_TRUE(item) << r.full;
        EXPECT_EQ(item->checkState(0), r.state) << r.full;
        EXPECT_EQ(item->data(0, Qt::UserRole).toString().toStdString(), r.full);
        // The "Body" group is checked here although both of its leaves are unchecked: a group's
        // box does not sum up its children.
        EXPECT_EQ(item->parent()->checkState(0), Qt::Checked) << "groups start checked";
    }
    EXPECT_FALSE(find(tree, "Body mesh", "Plain")) << "names without ':' are not listed";
    // No box has been touched yet, so building the panel is enough to hand the stored names to the
    // character panel.
    EXPECT_EQ(w.character->getDisabledSubmeshes(), (std::unordered_set<std::string>{"Body:Arm", "Body:Leg"}));
    EXPECT_EQ(panel->helpText, "<h1>Muscle</h1>Customize the visualization by disabling parts of meshes.");
    EXPECT_FALSE(panel->hasAdvancedMode);
}

TEST(MeshesPanel, ChecksReachTheCharacterPanelAndTheSetting) {
    MeshesWindow w;
    UiSettings& s = UiSettings::instance();
    s.setString("rendering/disabledSubmeshes", "Body:Arm");
    auto panel = w.meshes();
    QTreeWidget* tree = panel->form.submeshes;
    tree->expandAll();

    // The user checks Arm again: shown, and the setting forgets it.
    QTreeWidgetItem* arm = find(tree, "Body mesh", "Body", "Arm");
    ASSERT_TRUE(arm);
    // Changing the state in code emits the same itemChanged signal as a click on the box, so the
    // panel's own handler runs.
    arm->setCheckState(0, Qt::Checked);
    EXPECT_EQ(s.getText("rendering/disabledSubmeshes").toStdString(), "");
    // The set is really empty here, although reading the stored "" back through parseDisabled
    // would give one empty name.
    EXPECT_TRUE(w.character->getDisabledSubmeshes().empty());

    // Unchecking the group hides each of its leaves in turn.
    QTreeWidgetItem* body = find(tree, "Body mesh", "Body");
    // Arm was checked above and Leg was never hidden, so both names in the setting can only come
    // from the group passing its state down.
    body->setCheckState(0, Qt::Unchecked);
    // Compared as a set, because the order of the two names in the stored text is not fixed.
    EXPECT_EQ(names(s.getText("rendering/disabledSubmeshes").toStdString()),
              (std::unordered_set<std::string>{"Body:Arm", "Body:Leg"}));
    EXPECT_EQ(w.character->getDisabledSubmeshes(), (std::unordered_set<std::string>{"Body:Arm", "Body:Leg"}));
    EXPECT_EQ(find(tree, "Body mesh", "Body", "Leg")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(find(tree, "Suit", "Body", "Vest")->checkState(0), Qt::Checked) << "the other mesh's group stays";

    // A new panel (the next run) starts from the stored names.
    panel.reset();
    auto again = w.meshes();
    EXPECT_EQ(find(again->form.submeshes, "Body mesh", "Body", "Leg")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(again->getDisabledSubmeshes(), (std::unordered_set<std::string>{"Body:Arm", "Body:Leg"}));
    // Cleared so that panels built later in the same process do not start with hidden names.
    s.setString("rendering/disabledSubmeshes", "");
}

// The window is put together by hand because MeshesWindow would add both panels. The application
// object is declared first, as the widgets need it, and cw after the window, so that it is
// destroyed before it.
TEST(MeshesPanel, WithoutTrackingOrCharacterPanel) {
    liveview_test::ApplicationFirst app;
    QMainWindow window;
    auto* splitter = new QSplitter(Qt::Vertical, &window);
    auto* area = new QWidget(splitter);
    new QGridLayout(area);
    auto* data = new QWidget(splitter);
    window.setCentralWidget(splitter);
    auto* status = new QStatusBar(&window);
    window.setStatusBar(status);
    CWInterface cw(area, status, splitter, data, &window);
    UiSettings::instance().setString("rendering/disabledSubmeshes", "x");
    CWPluginMuscle panel(&cw);
    EXPECT_EQ(panel.form.submeshes->topLevelItemCount(), 0);
    // A stored name survives even when no mesh offers it. Dropping unknown names would lose the
    // user's choice whenever the meshes are not available.
    EXPECT_EQ(panel.getDisabledSubmeshes(), (std::unordered_set<std::string>{"x"}));
    UiSettings::instance().setString("rendering/disabledSubmeshes", "");
}

#include "MeshesPanel_test.moc"
