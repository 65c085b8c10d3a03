/*
 * Shows the named parts of the character meshes as a tree of check boxes and keeps the set of
 * hidden ones in step with the character panel and the settings. The stored set is read first and
 * sent to the character panel, then the tree is built from the mesh files the tracking panel
 * names. Leaves carry the full submesh name as item data while groups carry none, and
 * itemChanged() relies on that to tell them apart. A group only passes its state to its leaves,
 * and each changed leaf does the real work.
 */
#include "meshes/CWPluginMuscle.h"

#include <QFile>
#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariant>

#include <exception>
#include <map>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/stream/VellimIStream.h"
#include "io/mesh/ObjFile.h"

void MusclePanelForm::setupUi(QWidget* formWidget) {
    formWidget->setObjectName("Form");
    formWidget->setWindowTitle("Form");
    formWidget->resize(429, 871);
    formWidget->setStyleSheet("font-family: \"Roboto Condensed\"; font-size: 9pt;");
    verticalLayout = new QVBoxLayout(formWidget);
    verticalLayout->setObjectName("verticalLayout");
    submeshes = new QTreeWidget(formWidget);
    submeshes->setObjectName("submeshes");
    submeshes->setColumnCount(1);
    submeshes->headerItem()->setText(0, "1");
    submeshes->header()->setVisible(false);
    verticalLayout->addWidget(submeshes);
}

std::unordered_set<std::string> CWPluginMuscle::parseDisabled(const std::string& text) {
    std::unordered_set<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(';', start);
        // "A:x;B:y" gives the names "A:x" and "B:y". A text without a separator goes in whole, and
        // repeated names fall together in the set.
        out.insert(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The set has no fixed order, so equal sets may give differently ordered texts; compare parsed
// sets, not strings. A name containing ";" would not survive the way back through parseDisabled().
std::string CWPluginMuscle::formatDisabled(const std::unordered_set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ";";
        out += n;
    }
    return out;
}

CWPluginMuscle::CWPluginMuscle(CWInterface* cw) : CWPlugin(cw, "meshes", "") {
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);

    UiSettings& settings = UiSettings::instance();
    const std::string stored = settings.contains("rendering/disabledSubmeshes")
                                   ? settings.getText("rendering/disabledSubmeshes").toStdString()
                                   : std::string();
    // The set must be filled before buildTree(), which takes the check state of each leaf from it.
    disabledSubmeshes = parseDisabled(stored);
    for (const std::string& name : disabledSubmeshes) callCharacter("disableSubMeshes", name, false);

    buildTree();
    // Connected only after the first fill, so that building the tree cannot look like the user's
    // clicks and write the settings.
    connect(form.submeshes, &QTreeWidget::itemChanged, this, &CWPluginMuscle::itemChanged);
    helpText = "<h1>Muscle</h1>Customize the visualization by disabling parts of meshes.";
    hasAdvancedMode = false;
}

CWPluginMuscle::~CWPluginMuscle() = default;

void CWPluginMuscle::callCharacter(const char* slot, const std::string& name, bool withFlag) {
    std::shared_ptr<CWPlugin> character = interface ? interface->getPlugin("character") : nullptr;
    if (!character) return;
    // invokeMethod() finds the slot by name and argument types at run time, so withFlag has to fit
    // the slot's signature: name and bool for enableSubMeshes, the name alone for
    // disableSubMeshes. A mismatch compiles and shows up only as the warning below. The direct
    // connection runs the slot before this call returns.
    const bool ok = withFlag ? QMetaObject::invokeMethod(character.get(), slot, Qt::DirectConnection,
                                                         Q_ARG(std::string, name), Q_ARG(bool, true))
                             : QMetaObject::invokeMethod(character.get(), slot, Qt::DirectConnection,
                                                         Q_ARG(std::string, name));
    if (!ok) logWarning("meshes panel: the character panel has no %s", slot);
}

void CWPluginMuscle::onActivated() {
    // A tree that has rows is kept, so check boxes and expanded groups survive switching panels;
    // later changes of the mesh list are not picked up here.
    if (form.submeshes->topLevelItemCount() != 0) return;
    const QSignalBlocker block(form.submeshes);
    buildTree();
}

void CWPluginMuscle::buildTree() {
    std::shared_ptr<CWPlugin> track = interface ? interface->getPlugin("track") : nullptr;
    if (!track) return;
    const QVariantList entries = track->property("characterMeshes").toList();
    for (const QVariant& entry : entries) {
        const QStringList pair = entry.toStringList();
        if (pair.size() < 2) continue;
        const QString path = pair[1];
        if (!QFile::exists(path)) continue;
        std::shared_ptr<MeshBuffer> mesh;
        // A file that cannot be read leaves mesh null and costs only its own entry; the loop goes
        // on with the next one.
        try {
            mesh = readOBJFile(path.toStdString(), 1.0f);
        } catch (const std::exception& e) {
            logWarning("meshes panel: %s: %s", path.toUtf8().constData(), e.what());
        }
        if (!mesh) continue;
        QTreeWidgetItem* top = nullptr;
        std::map<std::string, QTreeWidgetItem*> groups;
        for (const SubMesh& sub : mesh->subMeshes) {
            const std::string& s = sub.name;
            if (s.find(':') == std::string::npos) continue;
            // The top item is made at the first name with a colon, so a mesh without such names
            // adds no empty row.
            if (!top) top = new QTreeWidgetItem(QStringList{pair[0]});
            const std::vector<std::string> pieces = tokenizeString(s, ":");
            const std::string group = pieces.empty() ? std::string() : pieces[0];
            const std::string leaf = pieces.size() > 1 ? pieces[1] : std::string();
            // The reference points into the map, so assigning g below also records the new group.
            // For "Arm:Left" and "Arm:Right" the second pass finds the "Arm" item of the first.
            // The map is made per mesh, so equal prefixes in two meshes stay apart.
            QTreeWidgetItem*& g = groups[group];
            if (!g) {
                g = new QTreeWidgetItem(top, QStringList{QString::fromStdString(group)});
                g->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                g->setCheckState(0, Qt::Checked);
            }
            auto* item = new QTreeWidgetItem(g, QStringList{QString::fromStdString(leaf)});
            // The leaf shows only the second piece, but the character panel and the settings need
            // the whole name.
            item->setData(0, Qt::UserRole, QString::fromStdString(s));
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(0, disabledSubmeshes.count(s) ? Qt::Unchecked : Qt::Checked);
        }
        if (top) form.submeshes->addTopLevelItem(top);
    }
}

void CWPluginMuscle::itemChanged(QTreeWidgetItem* item, int) {
    if (!item) return;
    try {
        const std::string name = item->data(0, Qt::UserRole).toString().toStdString();
        if (!name.empty()) {
            if (item->checkState(0) == Qt::Checked) {
                disabledSubmeshes.erase(name);
                callCharacter("enableSubMeshes", name, true);
            } else {
                disabledSubmeshes.insert(name);
                callCharacter("disableSubMeshes", name, false);
            }
            if (interface) interface->requestRefresh();
            // Written at each leaf change, so ticking a group with three changing leaves stores
            // the set three times.
            UiSettings::instance().writeValue("rendering/disabledSubmeshes",
                                              QString::fromStdString(formatDisabled(disabledSubmeshes)));
            return;
        }
        const Qt::CheckState state = item->checkState(0);
        // Each child whose state really changes emits itemChanged and comes back into this method
        // as a leaf; a child already in that state causes no call.
        for (int i = 0; i < item->childCount(); ++i) item->child(i)->setCheckState(0, state);
    } catch (const std::exception& e) {
        logWarning("meshes panel: %s", e.what());
    }
}
