// The retargeting panel: construction, the targets, their background loading
// and the per-frame retargeting. Pairing is in RetargetingPairing.cpp, the
// constraint editor and mapping files in RetargetingConstraints.cpp.
#include "retarget/CWPluginRetargeting.h"

#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMainWindow>
#include <QMetaType>
#include <QStringList>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/FBXReader.h"
#include "io/mesh/CharacterFiles.h"
#include "io/video/StreamManager.h"
#include "opt/retargeting/Retargeting.h"
#include "retarget/FbxImportOptions.h"
#include "retarget/ImportFBXDialog.h"
#include "shotmanagement/PluginBroadcast.h"

using Character_p = std::shared_ptr<Character>;
Q_DECLARE_METATYPE(Character_p)

namespace {

std::atomic<int> targetCounter{1};

QString settingText(const char* key) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getText(key) : QString();
}

bool settingBool(const char* key, bool fallback) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getBool(key) : fallback;
}

QStringList autoLoadList() { return settingText("retargeting/autoLoad").split(';', Qt::SkipEmptyParts); }

} // namespace

int CWPluginRetargeting::peekNextTargetId() { return targetCounter.load(); }

CWPluginRetargeting::CWPluginRetargeting(CWInterface* cw) : CWPlugin(cw, "retarget", "") {
    targetDelegate = new VellimItemDelegate(this);
    constraintDelegate = new VellimItemDelegate(this);
    retargeting = Retargeting::instance();

    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);
    qRegisterMetaType<Character_p>("Character_p");

    const QPixmap trash(":/Ravarid/trash.png");
    targetDelegate->splitPixmap(trash, false);
    constraintDelegate->splitPixmap(trash, false);
    form.sourceTarget->setItemDelegate(targetDelegate);
    form.constraints->setItemDelegate(constraintDelegate);
    connect(targetDelegate, &VellimItemDelegate::buttonClicked, this, &CWPluginRetargeting::clickedTargetItemButton);
    connect(constraintDelegate, &VellimItemDelegate::buttonClicked, this, &CWPluginRetargeting::clickedItemButton);

    for (VellimComboBox* list : {form.sourceJoint, form.targetJoint}) {
        list->completer()->setCaseSensitivity(Qt::CaseInsensitive);
        list->completer()->setCompletionMode(QCompleter::PopupCompletion);
    }

    form.footPositionConstraints->setChecked(settingBool("retargeting/constrainFeet", true));
    form.handPositionConstraints->setChecked(settingBool("retargeting/constrainHands", false));
    form.scaleToSource->setChecked(settingBool("retargeting/scaleToSource", false));
    retargeting->scaleToSource = form.scaleToSource->isChecked();

    connect(form.loadTarget, &QToolButton::clicked, this, [this]() { loadTarget(QString()); });
    connect(form.handPositionConstraints, &QCheckBox::clicked, this,
            [](bool on) { UiSettings::instance().writeValue("retargeting/constrainHands", on); });
    connect(form.footPositionConstraints, &QCheckBox::clicked, this,
            [](bool on) { UiSettings::instance().writeValue("retargeting/constrainFeet", on); });
    connect(form.scaleToSource, &QCheckBox::clicked, this, [this](bool on) {
        UiSettings::instance().writeValue("retargeting/scaleToSource", on);
        retargeting->scaleToSource = on;
    });
    connect(form.sourceTarget, &QTreeWidget::customContextMenuRequested, this, &CWPluginRetargeting::showContextMenu);
    connect(form.sourceTarget, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { selectedTargetChanged(current); });
    connect(form.addConstraint, &QToolButton::clicked, this, &CWPluginRetargeting::addConstraint);
    connect(form.constraints, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { selectedConstraintChanged(current); });
    connect(form.useOrientation, &QGroupBox::clicked, this, &CWPluginRetargeting::constraintChanged);
    connect(form.usePosition, &QGroupBox::clicked, this, &CWPluginRetargeting::constraintChanged);
    for (VellimDoubleSpinBox* s :
         {form.orientationOffsetX, form.orientationOffsetY, form.orientationOffsetZ, form.orientationWeight,
          form.positionOffsetX, form.positionOffsetY, form.positionOffsetZ, form.positionScaleX, form.positionScaleY,
          form.positionScaleZ, form.positionWeight, form.scale})
        connect(s, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &CWPluginRetargeting::constraintChanged);
    connect(form.saveMapping, &QToolButton::clicked, this, &CWPluginRetargeting::saveMappingClicked);
    connect(form.forceTPose, &QCheckBox::clicked, this, &CWPluginRetargeting::toggleForceTPose);

    // The flag goes up here, before the thread runs, so that nobody sees the
    // loading as finished before it started.
    setStateFlag(NamedFlags::instance(), "retargeting/autoLoading", true);
    // The settings are read here: the store belongs to the GUI thread, which
    // may be writing it while the loading runs.
    const QStringList paths = autoLoadList();
    const QString options = settingText("importFbx/options");
    preloadThread =
        startNamedThread("Retargeting-Preload", [this, paths, options]() { preloadTargets(paths, options); }, 3);

    helpText = "<h1>Retargeting</h1>This panel allows you to retarget the tracked motion to arbitrary "
               "models.<br><ul><li>Load target mesh (FBX).</li><li>Select source and target "
               "skeletons.</li><li>Load a retargeting mapping or match automatically.</li><li>Tweak mapping by "
               "adjusting offsets, and weights, and adding or deleting constraints.</li></ul>";
    hasAdvancedMode = false;
}

CWPluginRetargeting::~CWPluginRetargeting() { waitForPreload(); }

void CWPluginRetargeting::waitForPreload() {
    if (preloadThread) VellimThread::join(preloadThread);
}

// ---- background loading

void CWPluginRetargeting::preloadTargets(const QStringList& paths, const QString& optionsText) {
    NamedFlags& flags = NamedFlags::instance();
    try {
        setStateFlag(flags, "retargeting/autoLoading", true);
        FbxImportOptionsMap options;
        readFbxImportOptions(optionsText, options);
        QPointer<CWPluginRetargeting> self(this);
        auto post = [self](Character_p character, const QString& path) {
            QMetaObject::invokeMethod(
                self.data(), [self, character, path]() {
                    if (self) self->addTarget(character, path);
                },
                Qt::QueuedConnection);
        };
        for (const QString& p : paths) {
            const std::string path = p.toUtf8().toStdString();
            try {
                if (p.endsWith(".skel")) {
                    std::vector<float> none;
                    Character_p c = loadCharacter(path, none, 1.0f);
                    if (c) post(c, p);
                    else logWarning("Retargeting: failed to load %s", path.c_str());
                    continue;
                }
                std::shared_ptr<FBXReader> reader = loadFbxFile(path, true);
                reader->setDofMode(1);
                // The same cleaned-path id as the import dialog's, so a file
                // listed as typed finds the choices stored when it was imported.
                const uint32_t id = fbxImportFileId(p);
                int k = 0;
                std::string name;
                const auto it = options.find(id);
                if (it != options.end()) {
                    logNote("Retargeting: using stored import options for %s %u", path.c_str(), unsigned(id));
                    reader->scaleBy(it->second.scale);
                    reader->setAxes(it->second.upAxis, it->second.forwardAxis, it->second.mirror);
                    k = it->second.characterIndex;
                    name = it->second.name;
                }
                if (k >= 0 && k < reader->getNumCharacters()) {
                    Character_p c = reader->getCharacterMesh(k, true);
                    if (!c || !c->skeleton) {
                        logWarning("Retargeting: failed to load %s:%d", path.c_str(), k);
                        continue;
                    }
                    reader->releaseFbxMutex();
                    c->fbxSource = reader;
                    c->skeleton->finalize();
                    if (!name.empty()) c->setName(name);
                    else if (c->getName().empty()) c->setName(QFileInfo(p).fileName().toUtf8().toStdString());
                    post(c, p);
                } else {
                    logWarning("Retargeting: cannot load target from %s: no character in file", path.c_str());
                }
            } catch (const std::exception& e) {
                logWarning("Retargeting: failed to load %s: %s", path.c_str(), e.what());
            }
        }
    } catch (const std::exception& e) {
        logWarning("Retargeting: background loading stopped: %s", e.what());
    }
    setStateFlag(flags, "retargeting/autoLoading", false);
}

// ---- targets

void CWPluginRetargeting::registerTarget(int targetId, const std::shared_ptr<Character>& character) {
    retargeting->updateMappingFromPanel(targetId, std::make_shared<SkeletonState>(character->skeleton), character);
}

void CWPluginRetargeting::addTarget(std::shared_ptr<Character> model, QString filename) {
    try {
        if (!model || !model->skeleton) return;
        const int t = targetCounter.fetch_add(1);
        registerTarget(t, model);
        loadedTargets[filename] = t;
        QTreeWidgetItem* row = targetDelegate->makeTreeItemFromTexts(
            {QString(), QString::fromUtf8(model->getName().c_str())}, VellimItemDelegate::BUTTONS_SHOWN, 1);
        row->setData(0, ID_ROLE, -1);
        row->setData(1, ID_ROLE, t);
        row->setData(0, PATH_ROLE, filename);
        form.sourceTarget->addTopLevelItem(row);
    } catch (const std::exception& e) {
        logWarning("Retargeting: adding target %s failed: %s", filename.toUtf8().constData(), e.what());
    }
}

void CWPluginRetargeting::loadTarget(QString path) {
    try {
        if (path.isEmpty()) path = settingText("retargeting/directory");
        ImportFBXDialog dialog(interface ? interface->mainWindow : nullptr, path);
        const int result = runImportDialog ? runImportDialog(dialog) : dialog.exec();
        if (result != QDialog::Accepted) return;
        UiSettings::instance().writeValue("retargeting/directory", QFileInfo(dialog.filePath).absoluteFilePath());
        if (!dialog.character || !dialog.character->skeleton) return;
        dialog.character->skeleton->finalize();
        const QString f = dialog.analysedPath;
        const auto known = loadedTargets.find(f);
        if (known == loadedTargets.end()) {
            addTarget(dialog.character, f);
            QStringList list = autoLoadList();
            if (!list.contains(f)) {
                list << f;
                UiSettings::instance().writeValue("retargeting/autoLoad", list.join(';'));
            }
        } else {
            registerTarget(known->second, dialog.character);
        }
    } catch (const std::exception& e) {
        logWarning("Retargeting: loading a target failed: %s", e.what());
    }
}

void CWPluginRetargeting::clickedTargetItemButton(int, const QModelIndex& index) {
    try {
        QTreeWidgetItem* row = form.sourceTarget->topLevelItem(index.row());
        if (!row) return;
        const int a = row->data(0, ID_ROLE).toInt();
        const int t = row->data(1, ID_ROLE).toInt();
        if (a != -1) {
            if (Shot_p shot = CWInterface::shownShot()) shot->setRetargetingCharacter(a, -1);
            retargeting->removeMapping(a);
        }
        QStringList list = autoLoadList();
        for (int i = 0; i < list.size(); ++i) {
            const auto it = loadedTargets.find(list[i]);
            if (it != loadedTargets.end() && it->second == t) {
                list.removeAt(i);
                break;
            }
        }
        const QString stored = list.join(';');
        UiSettings::instance().writeValue("retargeting/autoLoad", stored);
        logNote("now auto loading %s", stored.toUtf8().constData());
        for (auto it = loadedTargets.begin(); it != loadedTargets.end(); ++it)
            if (it->second == t) {
                loadedTargets.erase(it);
                break;
            }
        {
            std::unique_lock<VellimMutex> guard(retargeting->lock);
            retargeting->targets.erase(t);
        }
        unsavedTargets.remove(t);
        delete form.sourceTarget->takeTopLevelItem(form.sourceTarget->indexOfTopLevelItem(row));
    } catch (const std::exception& e) {
        logWarning("Retargeting: removing a target failed: %s", e.what());
    }
}

void CWPluginRetargeting::toggleForceTPose(bool on) {
    try {
        RealTimeNodeGraph::instance().setForceTPose(on);
        setStateFlag(NamedFlags::instance(), "skeletons/TPose", on);
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}

// ---- per-frame retargeting

void CWPluginRetargeting::playbackFrameChanged() {
    if (!isActive()) return;
    // Panels hear of a frame change in name order, before the shot-management
    // panel has stored the frame's poses: retargeting now would carry the
    // previous frame. The call is queued behind it instead, once per burst.
    if (retargetPending) return;
    retargetPending = true;
    QMetaObject::invokeMethod(this, "retargetQueued", Qt::QueuedConnection);
}

void CWPluginRetargeting::retargetQueued() {
    retargetPending = false;
    try {
        retargetCurrentPoses();
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}

void CWPluginRetargeting::retargetCurrentPoses() {
    Shot_p shot = CWInterface::shownShot();
    if (!shot) return;
    bool handedOn = false;
    for (const int id : shot->actorIds()) {
        const int t = retargeting->getTargetActorId(id);
        if (t == -1) continue;
        const std::vector<float>* pose = shot->getCurrentPose(id);
        if (!pose) continue;
        const int64_t timestamp = shot->getCurrentPoseTimestamp(id);
        std::vector<float> r = retargeting->retargetPose(id, *pose, true);
        if (r.empty()) continue;
        retargeting->setPose(t, r, timestamp);
        broadcastPoseToPlugins(t, r, timestamp + streamStartTime(), -1, shot->isLiveShot());
        handedOn = true;
    }
    if (handedOn && interface) interface->requestRefresh();
}

// ---- rows

QTreeWidgetItem* CWPluginRetargeting::currentTargetRow() const { return form.sourceTarget->currentItem(); }

QTreeWidgetItem* CWPluginRetargeting::rowOfTarget(int targetId) const {
    for (int i = 0; i < form.sourceTarget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = form.sourceTarget->topLevelItem(i);
        if (row->data(1, ID_ROLE).toInt() == targetId) return row;
    }
    return nullptr;
}

QTreeWidgetItem* CWPluginRetargeting::rowOfActor(int actorId) const {
    for (int i = 0; i < form.sourceTarget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = form.sourceTarget->topLevelItem(i);
        if (row->data(0, ID_ROLE).toInt() == actorId) return row;
    }
    return nullptr;
}

void CWPluginRetargeting::markUnsaved(int targetId) {
    unsavedTargets.insert(targetId);
    form.saveMapping->setEnabled(true);
}
