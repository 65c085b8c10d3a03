/*
 * Shows the active shot's metadata and skeletons, and ties three display options to stored
 * settings. shotChanged refills the panel from the shot; colour picks and renames go the other
 * way, from the list into the shot. For the options, a user's change runs through a set... slot
 * into UiSettings, and a change of the setting comes back through the matching ...Changed method.
 * Widgets are updated with their signals blocked, which keeps these two directions from triggering
 * each other in a loop.
 */
#include "shotinfo/CWPluginPlayback.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cinttypes>
#include <cstdio>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/DrawingFunctions.h"
#include "common/viewport/renderSkeleton.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSlider.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

// Translations are looked up under this fixed context, so the string must match the context used
// in the translation files.
QString tr(const char* text) { return QCoreApplication::translate("PlaybackPanelForm", text); }

// Stored in column 0 of the top-level items. Renaming and recolouring find the skeleton by this
// id, so equal or empty names do no harm. A row without the data would read as id 0.
constexpr int ACTOR_ID_ROLE = Qt::UserRole;

// The components are clamped because QColor::fromRgbF expects values from 0 to 1: a red of 1.2 is
// drawn as 1.
QPixmap dotOf(const ActorColor& c) {
    return QPixmap::fromImage(colorDotImage(QColor::fromRgbF(qBound(0.f, c[0], 1.f), qBound(0.f, c[1], 1.f),
                                                             qBound(0.f, c[2], 1.f))));
}

} // namespace

// Builds the widgets with their starting values but connects nothing; the constructor does that
// afterwards. Call it once, on a widget that has no layout yet.
void PlaybackPanelForm::setupUi(QWidget* root) {
    root->setObjectName("PlaybackPanelForm");
    root->setWindowTitle(tr("Playback Info"));
    root->setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* verticalLayout = new QVBoxLayout(root);
    verticalLayout->setObjectName("verticalLayout");
    name = new QLabel(root);
    name->setObjectName("name");
    QFont bold("Roboto Condensed");
    bold.setPointSize(9);
    bold.setBold(true);
    name->setFont(bold);
    name->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(name);
    auto* formLayout = new QFormLayout();
    formLayout->setObjectName("formLayout");
    // Adds one caption and value pair and returns the value label, which shotChanged fills later.
    // The lambda captures locals by reference, so it must not outlive this method.
    auto row = [&](const char* labelName, const char* text, const char* valueName) {
        auto* label = new QLabel(tr(text), root);
        label->setObjectName(labelName);
        auto* value = new QLabel(root);
        value->setObjectName(valueName);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        formLayout->addRow(label, value);
        return value;
    };
    date = row("label_6", "Date:", "date");
    duration = row("label_4", "Duration:", "duration");
    durationInFrames = row("label_2", "Duration in Frames:", "durationInFrames");
    framerate = row("label", "Frame rate:", "framerate");
    verticalLayout->addLayout(formLayout);
    showRetracked = new QCheckBox(tr("Show Retracked"), root);
    showRetracked->setObjectName("showRetracked");
    verticalLayout->addWidget(showRetracked);
    showSkeletonName = new QCheckBox(tr("Show Name Label"), root);
    showSkeletonName->setObjectName("showSkeletonName");
    verticalLayout->addWidget(showSkeletonName);
    skeletonsList = new QTreeWidget(root);
    skeletonsList->setObjectName("skeletonsList");
    skeletonsList->setColumnCount(2);
    skeletonsList->setHeaderLabels({"1", "metaData"});
    skeletonsList->setHeaderHidden(true);
    skeletonsList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout->addWidget(skeletonsList);
    paintingMode = new VellimComboBox(root);
    paintingMode->setObjectName("paintingMode");
    // The position in this list is the number stored in the painting mode setting: 0 is proxies, 1
    // mesh, 2 bones, 3 tracking consistency. Add new modes at the end, since a reordering would
    // change the meaning of values already stored.
    paintingMode->addItems({tr("Show Proxies"), tr("Show Mesh"), tr("Show Bones"), tr("Show Tracking Consistency")});
    verticalLayout->addWidget(paintingMode);
    pyramidLabel = new FoldableGroupBox(root);
    pyramidLabel->setObjectName("pyramidLabel");
    pyramidLabel->setTitle(tr("Root (W, H), Tip (W, H), Scale:"));
    auto* verticalLayout_2 = new QVBoxLayout(pyramidLabel);
    verticalLayout_2->setObjectName("verticalLayout_2");
    // The sliders hold whole numbers from 0 to 100; pyramidChanged turns them into the fractions
    // and offsets of the bone shape.
    auto slider = [&](const char* objectName, int value) {
        auto* s = new VellimSlider(Qt::Horizontal, pyramidLabel);
        s->setObjectName(objectName);
        s->setRange(0, 100);
        s->setValue(value);
        verticalLayout_2->addWidget(s);
        return s;
    };
    pyramidWidth = slider("pyramidWidth", 9);
    pyramidHeight = slider("pyramidHeight", 5);
    tipWidth = slider("tipWidth", 5);
    tipHeight = slider("tipHeight", 95);
    scaleWidthFactor = slider("scaleWidthFactor", 32);
    scaleWidthOffset = slider("scaleWidthOffset", 13);
    verticalLayout->addWidget(pyramidLabel);
}

// Order matters here: the form is built before its widgets are used, and the settings are defined
// before their values are loaded into the widgets.
CWPluginPlayback::CWPluginPlayback(CWInterface* iface) : CWPlugin(iface, "ShotInfo", "ShotInfo") {
    helpText = "<h1>Playback</h1>This panel displays information for the current playback shot and it's skeletons.";
    dockArea = Qt::RightDockWidgetArea;
    delegate = new VellimItemDelegate(this);
    delegate->splitPixmap(QPixmap(":/dark/advanced.png"), false);
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);
    form.skeletonsList->setItemDelegate(delegate);

    form.pyramidLabel->hide();
    // The sliders are hidden one by one as well. A widget hidden explicitly stays hidden when its
    // parent is shown, so showing the box alone does not bring them back.
    for (VellimSlider* s : {form.pyramidWidth, form.pyramidHeight, form.tipWidth, form.tipHeight,
                            form.scaleWidthFactor, form.scaleWidthOffset})
        s->hide();

    connect(delegate, &VellimItemDelegate::buttonClicked, this, &CWPluginPlayback::clickedSkeletonCharacterButton);
    // itemChanged reports changes made by code as well as by the user. Code that alters items
    // therefore has to block the list's signals or be ready for a call to renameSkeleton.
    connect(form.skeletonsList, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int) { renameSkeleton(item); });
    connect(form.paintingMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginPlayback::setPaintingMode);
    connect(form.showSkeletonName, &QCheckBox::stateChanged, this, &CWPluginPlayback::setDisplaySkeletonName);
    connect(form.showRetracked, &QCheckBox::stateChanged, this, &CWPluginPlayback::setDisplayRetrackingResults);

    UiSettings& settings = UiSettings::instance();
    // The default 2 selects "Show Bones" in the paintingMode list.
    settings.defineInt("rendering/skeletonPaintingMode", 2);
    settings.defineBool("rendering/displayRetrackingResults", true);
    settings.defineBool("rendering/displaySkeletonName", true);
    // The store outlives the panel and keeps its listeners: they reach the
    // panel through a guarded pointer and do nothing once it is gone.
    QPointer<CWPluginPlayback> self(this);
    settings.addChangeCallback("rendering/skeletonPaintingMode", [self](const QVariant& v) {
        if (self) self->paintingModeChanged(v);
    });
    settings.addChangeCallback("rendering/displaySkeletonName", [self](const QVariant& v) {
        if (self) self->displaySkeletonNameChanged(v);
    });
    settings.addChangeCallback("rendering/displayRetrackingResults", [self](const QVariant& v) {
        if (self) self->displayRetrackingResultsChanged(v);
    });
    {
        // The connections already exist at this point, so without the blockers, loading a value
        // would write it straight back to the setting it came from. The braces end the blocking as
        // soon as the three widgets are set.
        const QSignalBlocker a(form.paintingMode), b(form.showRetracked), c(form.showSkeletonName);
        form.paintingMode->setCurrentIndex(settings.getValue("rendering/skeletonPaintingMode", 0));
        form.showRetracked->setChecked(settings.getBoolValue("rendering/displayRetrackingResults", false));
        form.showSkeletonName->setChecked(settings.getBoolValue("rendering/displaySkeletonName", false));
    }
}

CWPluginPlayback::~CWPluginPlayback() = default;

// Turns a fraction into a rate: "30000/1001" becomes "29.97 Hz", as %g keeps six significant
// digits and drops trailing zeros. Text without the slash and both numbers, such as "25" or an
// empty string, returns false and leaves text as it was.
bool CWPluginPlayback::framerateText(const std::string& value, QString& text) {
    long long numerator = 0;
    unsigned long long denominator = 0;
    if (std::sscanf(value.c_str(), "%lld/%llu", &numerator, &denominator) != 2) return false;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g Hz", double(numerator) / double(denominator));
    text = QString::fromLatin1(buffer);
    return true;
}

// Rebuilds the whole skeleton list instead of updating it, so item pointers from before the call
// are no longer valid afterwards. Without an active shot the panel is left as it is.
void CWPluginPlayback::shotChanged() {
    try {
        Shot_p shot = Shot::getActiveShot();
        if (!shot) return;
        const ShotMetaData meta = ShotMetaDataRegistry::instance().get(shot->shotId);
        // A missing key gives an empty string, so incomplete metadata does not stop the refill.
        auto value = [&](const char* key) {
            const auto it = meta.find(key);
            return it == meta.end() ? QString() : QString::fromStdString(it->second);
        };
        form.name->setText(value("Name"));
        form.date->setText(value("Time"));
        form.duration->setText(value("Duration") + " s");
        form.durationInFrames->setText(value("DurationInFrames"));
        QString rate;
        if (framerateText(value("Framerate").toStdString(), rate)) form.framerate->setText(rate);

        QTreeWidget* list = form.skeletonsList;
        // Silences the list so that filling it is not taken for renames typed by the user. The
        // earlier state is kept and put back at the end, so a block set by a caller survives.
        const bool wasBlocked = list->blockSignals(true);
        list->clear();
        // The ids are copied first and each is looked up again after updateAnthropometry, so no
        // iterator into the skeleton map is held across that call. An id that has vanished by then
        // is skipped.
        std::vector<int> ids;
        for (const auto& entry : shot->skeletons)
            if (entry.second.actorMode == 4 || entry.second.actorMode == 5) ids.push_back(entry.first);
        for (const int id : ids) {
            shot->updateAnthropometry(id);
            const auto it = shot->skeletons.find(id);
            if (it == shot->skeletons.end()) continue;
            const ShotActor& actor = it->second;
            const auto nameIt = actor.meta.find("Name");
            const QString actorName = nameIt == actor.meta.end() ? QString() : QString::fromStdString(nameIt->second);
            // The pixmap is the colour dot on the row's button; clickedSkeletonCharacterButton
            // replaces it after a new colour is accepted.
            QTreeWidgetItem* item = delegate->makeTreeItemFromTexts(QStringList{actorName, QString()},
                                                                    VellimItemDelegate::BUTTONS_SHOWN, 1,
                                                                    {dotOf(shot->getSkeletonColor(id))});
            // Makes the name editable, which is how a rename starts. The metadata rows below keep
            // Qt's default flags, which do not include editing.
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            item->setData(0, ACTOR_ID_ROLE, id);
            list->addTopLevelItem(item);
            for (const auto& m : actor.meta) {
                // The name is already the text of the parent row, so it is not repeated among its
                // children.
                if (m.first == "Name" || m.first == "Filename" || m.first == "Color") continue;
                new QTreeWidgetItem(item, QStringList{QString::fromStdString(m.first), QString::fromStdString(m.second)});
            }
            // Expanded for measuring only: resizeColumnToContents looks at rows that are laid out,
            // so with collapsed items the width would fit the skeleton names and ignore the
            // metadata keys. collapseAll then folds the list once the width is set. Expanding
            // works only after the item has joined the tree.
            item->setExpanded(true);
        }
        list->resizeColumnToContents(0);
        list->collapseAll();
        list->blockSignals(wasBlocked);
    } catch (const std::exception& e) {
        logWarning("ShotInfo: %s", e.what());
    }
}

// Button 0 is the colour dot. Buttons are given to the top-level rows, so the index's row can be
// used directly as a top-level position.
void CWPluginPlayback::clickedSkeletonCharacterButton(int button, QModelIndex index) {
    try {
        if (button != 0) return;
        QTreeWidgetItem* item = form.skeletonsList->topLevelItem(index.row());
        Shot_p shot = Shot::getActiveShot();
        if (!item || !shot) return;
        const int id = item->data(0, ACTOR_ID_ROLE).toInt();
        const ActorColor current = shot->getSkeletonColor(id);
        // The flag covers the time the modal dialog is open, during which getColor runs its own
        // event loop and other code can execute. It is reset before the result is examined, so
        // cancelling clears it too.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        // Components from 0 to 1 are scaled to 0 to 255 and truncated: 0.5 gives 127.
        const QColor chosen = QColorDialog::getColor(
            QColor(int(current[0] * 255), int(current[1] * 255), int(current[2] * 255)), nullptr, QString());
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // Cancelling the dialog returns an invalid colour, and the skeleton keeps its old one.
        if (!chosen.isValid()) return;
        const ActorColor colour{float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF())};
        // The dot is redrawn only if the shot took the colour, so the list doesn't show one that
        // was refused.
        if (shot->setSkeletonColor(id, colour)) {
            delegate->setTreeItemButtonPixmap(item, 1, 0, dotOf(colour));
            logNote("Skeleton %d changed color to %s", id, chosen.name().toUtf8().constData());
        } else {
            logNote("Skeleton %d, could not change color", id);
        }
    } catch (const std::exception& e) {
        logWarning("ShotInfo: %s", e.what());
    }
}

// Called for any changed item. Those with a parent are metadata rows, which carry no skeleton id
// and must not be treated as names.
void CWPluginPlayback::renameSkeleton(QTreeWidgetItem* item) {
    try {
        if (!item || item->parent()) return;
        Shot_p shot = Shot::getActiveShot();
        if (!shot) return;
        const int id = item->data(0, ACTOR_ID_ROLE).toInt();
        if (shot->setSkeletonName(id, item->text(0).toStdString())) {
            // The shot may store the name otherwise than typed: show what it kept.
            const auto it = shot->skeletons.find(id);
            const std::string stored =
                it != shot->skeletons.end() && it->second.meta.count("Name") ? it->second.meta.at("Name") : "";
            // Writing the stored name back changes the item again; without the blocker this would
            // call renameSkeleton a second time from within itself.
            const QSignalBlocker block(form.skeletonsList);
            item->setText(0, QString::fromStdString(stored));
            logNote("Skeleton %d changed name to %s", id, stored.c_str());
        } else {
            logNote("Skeleton %d, could not change name", id);
        }
    } catch (const std::exception& e) {
        logWarning("ShotInfo: %s", e.what());
    }
}

// Carries the setting into the check box. The blocker stops the box from reporting the change,
// which would send the value back to the setting.
void CWPluginPlayback::displaySkeletonNameChanged(QVariant value) {
    const QSignalBlocker block(form.showSkeletonName);
    form.showSkeletonName->setChecked(value.toBool());
}

// state is a Qt::CheckState number and not a bool: 0 is unchecked and 2 is checked, while 1 would
// mean partially checked. When the check box itself calls this, the states already agree; the
// first branch brings the box in line for a direct call.
void CWPluginPlayback::setDisplaySkeletonName(int state) {
    if (form.showSkeletonName->checkState() != state) {
        const QSignalBlocker block(form.showSkeletonName);
        form.showSkeletonName->setCheckState(Qt::CheckState(state));
    }
    UiSettings::instance().setBool("rendering/displaySkeletonName", form.showSkeletonName->isChecked());
}

// The counterpart of setDisplayRetrackingResults, with signals blocked for the same reason as in
// displaySkeletonNameChanged.
void CWPluginPlayback::displayRetrackingResultsChanged(QVariant value) {
    const QSignalBlocker block(form.showRetracked);
    form.showRetracked->setChecked(value.toBool());
}

// Takes the same state numbers as setDisplaySkeletonName. The box is updated first because the
// stored value is read from it.
void CWPluginPlayback::setDisplayRetrackingResults(int state) {
    if (form.showRetracked->checkState() != state) {
        const QSignalBlocker block(form.showRetracked);
        form.showRetracked->setCheckState(Qt::CheckState(state));
    }
    UiSettings::instance().setBool("rendering/displayRetrackingResults", form.showRetracked->isChecked());
}

// The value is used directly as a list position. In Qt's combo box, a number outside the four
// entries leaves nothing selected, and since signals are blocked, that is not written back.
void CWPluginPlayback::paintingModeChanged(QVariant value) {
    const QSignalBlocker block(form.paintingMode);
    form.paintingMode->setCurrentIndex(value.toInt());
}

void CWPluginPlayback::setPaintingMode(int index) {
    if (form.paintingMode->currentIndex() != index) {
        const QSignalBlocker block(form.paintingMode);
        form.paintingMode->setCurrentIndex(index);
    }
    // An index of -1 means that nothing is selected; it is not stored, so the last valid mode
    // stays in the setting.
    if (index != -1) UiSettings::instance().setInt("rendering/skeletonPaintingMode", index);
}

// Converts the slider positions into the shared bone shape. With the form's starting values, width
// 9 becomes 0.09, tip height 95 becomes 0.95, the scale 32 becomes 0.64 and the offset 13 becomes
// 65.
void CWPluginPlayback::pyramidChanged() {
    BoneShape& shape = boneShape();
    shape.rootHalfWidth = form.pyramidWidth->value() * 0.01f;
    shape.rootHeight = form.pyramidHeight->value() * 0.01f;
    shape.tipHalfWidth = form.tipWidth->value() * 0.01f;
    shape.tipHeight = form.tipHeight->value() * 0.01f;
    shape.scale = form.scaleWidthFactor->value() * 0.02f;
    shape.offset = form.scaleWidthOffset->value() * 5.0f;
    logNote("RenderSkeleton: root %g, %g, tip %g, %g, offset %g, scale %g", shape.rootHalfWidth, shape.rootHeight,
            shape.tipHalfWidth, shape.tipHeight, shape.offset, shape.scale);
    // The redraw comes after the shape is complete. Without an interface or a main viewport the
    // new shape is still kept, just not drawn at once.
    if (CentralWindow* view = interface ? interface->mainViewport() : nullptr) view->refresh();
}
