/*
 * Builds a table of check boxes from the panel manager's list and the names of unloaded plug-ins,
 * and turns each later tick into a stored setting. The constructor gives every box cell its column
 * kind and row name as item data, and checkboxChanged reads just those two values back, so it
 * needs no row arithmetic. Both sides form the settings key with panelKey, which keeps reading and
 * writing on the same entry. For a live panel the slot then moves its tool button or creates or
 * deletes its menu entry at once, while a Load tick is only stored.
 */
#include "dialogs/PluginDialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>
#include <string>
#include <vector>

#include "app/Program.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "core/misc/log.h"

namespace {

// Indexed by the Kind enum, so the order must match KIND_LOAD, KIND_TOOLBAR, KIND_INTERACTIVE.
const char* const KIND_NAMES[] = {"load", "toolbar", "interactive"};

// Name "liveView" with kind 1 gives "plugins/liveView-toolbar". Changing the format would orphan
// the settings already stored.
std::string panelKey(const std::string& name, int kind) { return "plugins/" + name + "-" + KIND_NAMES[kind]; }

// Panels the program cannot do without, and those whose bar and menu entries
// it manages itself.
bool loadFixed(const std::string& name) {
    // "cameraSettings" and "shotManagement" are fixed for loading only; their Toolbar and
    // Interactive boxes stay usable.
    static const std::set<std::string> fixed = {"cameraSettings", "character", "liveView", "shotManagement"};
    return fixed.count(name) > 0;
}
bool placementFixed(const std::string& name) { return name == "character" || name == "liveView"; }

// Connects a "&Panels" entry to a click of the panel's button.
void makePanelEntry(QMenu* menu, CWPlugin& panel) {
    QAction* entry = menu->addAction(QString::fromStdString(panel.getName()));
    entry->setCheckable(true);
    entry->setChecked(panel.isActive());
    // The guarded pointer turns null when the button is destroyed, so an entry that outlives its
    // panel's button does nothing when triggered.
    QPointer<QToolButton> button = panel.toolButton;
    QObject::connect(entry, &QAction::triggered, menu, [button] {
        if (button) button->click();
    });
    // checkboxChanged looks at this pointer to avoid adding a second entry and to find the one to
    // delete.
    panel.menuAction = entry;
}

} // namespace

PluginDialog::PluginDialog(CWInterface* panels, QHBoxLayout* toolbarLayout, QMenu* panelMenu, QWidget* parent)
    : QDialog(parent), panels_(panels), toolbarLayout_(toolbarLayout), panelMenu_(panelMenu) {
    setObjectName("PluginDialog");
    setWindowModality(Qt::ApplicationModal);
    resize(365, 541);
    setWindowTitle(tr("Panels"));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    plugins = new QTableWidget(this);
    plugins->setObjectName("plugins");
    plugins->setColumnCount(4);
    plugins->setHorizontalHeaderLabels({tr("Name"), tr("Load"), tr("Toolbar"), tr("Interactive")});
    plugins->setEditTriggers(QAbstractItemView::NoEditTriggers);
    plugins->setTabKeyNavigation(false);
    plugins->setDropIndicatorShown(false);
    plugins->setDragDropOverwriteMode(false);
    plugins->setSelectionMode(QAbstractItemView::NoSelection);
    plugins->horizontalHeader()->setVisible(true);
    plugins->horizontalHeader()->setDefaultSectionSize(80);
    plugins->horizontalHeader()->setStretchLastSection(true);
    plugins->verticalHeader()->setVisible(false);
    verticalLayout->addWidget(plugins);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttonBox->setObjectName("buttonBox");
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);

    std::vector<std::string> panelNames;
    if (panels_)
        for (const auto& entry : panels_->getPlugins()) panelNames.push_back(entry.first);
    const std::vector<std::string>& inactive = unloadedPluginNames();
    // The rows must exist before fillRow runs, because setItem needs a valid row index.
    plugins->setRowCount(int(panelNames.size() + inactive.size()));

    UiSettings& settings = UiSettings::instance();
    auto fillRow = [&](int row, const std::string& name, bool isPanel) {
        const QString text = QString::fromStdString(name);
        auto* nameItem = new QTableWidgetItem(text);
        nameItem->setFlags(Qt::ItemIsEnabled);
        plugins->setItem(row, 0, nameItem);
        // The kind also gives the column: Load (0) goes to column 1, Interactive (2) to column 3;
        // column 0 holds the name.
        for (int kind = KIND_LOAD; kind <= KIND_INTERACTIVE; ++kind) {
            const std::string key = panelKey(name, kind);
            // A plug-in that never ran has declared no bar or menu setting:
            // there is nothing to show or change for it.
            const bool known = settings.contains(QString::fromStdString(key));
            auto* box = new QTableWidgetItem();
            box->setData(KIND_ROLE, kind);
            box->setData(NAME_ROLE, text);
            box->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            // A key that does not exist is shown unticked and getBool is not asked for it.
            box->setCheckState(known && settings.getBool(key.c_str()) ? Qt::Checked : Qt::Unchecked);
            bool enabled = true;
            if (isPanel)
                enabled = kind == KIND_LOAD ? !loadFixed(name) : !placementFixed(name);
            else if (kind != KIND_LOAD)
                enabled = known;
            // Without ItemIsEnabled the box still shows its state but cannot be clicked.
            box->setFlags(enabled ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsUserCheckable);
            plugins->setItem(row, 1 + kind, box);
        }
    };
    int row = 0;
    for (const std::string& name : panelNames) fillRow(row++, name, true);
    for (const std::string& name : inactive) fillRow(row++, name, false);
    plugins->resizeColumnToContents(0);
    // Connected only after the table is filled; earlier, each setItem and its check state could
    // reach the slot and write settings the user never touched.
    connect(plugins, &QTableWidget::itemChanged, this, &PluginDialog::checkboxChanged);
}

void PluginDialog::checkboxChanged(QTableWidgetItem* item) {
    // Name cells carry no KIND_ROLE data and are ignored here.
    if (!item || !item->data(KIND_ROLE).isValid()) return;
    const int kind = item->data(KIND_ROLE).toInt();
    const std::string name = item->data(NAME_ROLE).toString().toStdString();
    std::shared_ptr<CWPlugin> panel;
    if (panels_) {
        auto it = panels_->getPlugins().find(name);
        if (it != panels_->getPlugins().end()) panel = it->second;
    }
    // Load can be stored for a name without a live panel. The other two kinds go on to dereference
    // the panel, so they must stop here when there is none.
    if (!panel && kind != KIND_LOAD) {
        logWarning("PluginDialog: can't load plugin: %s", name.c_str());
        return;
    }
    const bool checked = item->checkState() == Qt::Checked;
    UiSettings::instance().setBool(panelKey(name, kind).c_str(), checked);
    if (kind == KIND_TOOLBAR && toolbarLayout_ && panel->toolButton) {
        QToolButton* button = panel->toolButton;
        if (checked) {
            // Index 0 puts the button at the front of the bar, not back at an earlier position.
            toolbarLayout_->insertWidget(0, button);
            button->show();
        } else {
            // removeWidget only takes the button out of the layout; it remains a child of the bar
            // and would stay visible there without hide().
            toolbarLayout_->removeWidget(button);
            button->hide();
        }
        if (QWidget* bar = toolbarLayout_->parentWidget()) bar->updateGeometry();
    } else if (kind == KIND_INTERACTIVE && panelMenu_) {
        if (checked) {
            if (!panel->menuAction) makePanelEntry(panelMenu_, *panel);
        } else if (QAction* entry = panel->menuAction) {
            // Cleared before the entry is deleted, so the panel never holds a dangling pointer and
            // a later tick creates a new entry.
            panel->menuAction = nullptr;
            panelMenu_->removeAction(entry);
            delete entry;
        }
    }
}
