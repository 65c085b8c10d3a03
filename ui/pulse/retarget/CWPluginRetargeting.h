#pragma once
// The retargeting panel: loads target characters (FBX or ".skel"), pairs each
// with one actor of the shown shot, edits the joint pairs of every pairing,
// saves and loads them as mapping files, and, while active, carries every
// paired actor's current pose onto its target at each frame change and hands
// the result to the plug-ins under the target id.
//
// Targets listed in "retargeting/autoLoad" are loaded at construction on the
// thread "Retargeting-Preload", which touches neither the panel nor the
// Retargeting object: each character reaches the GUI thread through a queued
// addTarget call on a guarded pointer, and the destructor waits for the thread.
//
// A pairing lives in three places kept in step by actorLinkChanged: the actor
// record of the shot, the mapping of the Retargeting object and column 0 of the
// target row. Rows of the constraint list carry the pair's three joint names
// (source, blend, target) so that two pairs sharing a joint, and blended pairs,
// are each found, edited and removed as themselves.
//
// GUI thread only, apart from the preload.
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/framework/CWPlugin.h"

class Character;
class FoldableGroupBox;
class ImportFBXDialog;
class QCheckBox;
class QGridLayout;
class QLabel;
class QMenu;
class QAction;
class QModelIndex;
class QPoint;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class Retargeting;
class VellimComboBox;
class VellimDoubleSpinBox;
class VellimItemDelegate;
struct RetargetingConstraint;

namespace VellimThread {
class HandleHolder;
}

struct RetargetingPanelForm {
    QVBoxLayout* verticalLayout = nullptr;
    QToolButton* loadTarget = nullptr;
    QCheckBox* handPositionConstraints = nullptr;
    QCheckBox* footPositionConstraints = nullptr;
    QCheckBox* scaleToSource = nullptr;
    QSplitter* splitter = nullptr;
    QTreeWidget* sourceTarget = nullptr;
    FoldableGroupBox* constraintsGroup = nullptr;
    VellimComboBox* sourceJoint = nullptr;
    QLabel* label_2 = nullptr;
    VellimComboBox* targetJoint = nullptr;
    QToolButton* addConstraint = nullptr;
    QTreeWidget* constraints = nullptr;
    FoldableGroupBox* useOrientation = nullptr;
    QLabel* label_6 = nullptr;
    QLabel* label_7 = nullptr;
    VellimDoubleSpinBox* orientationOffsetX = nullptr;
    VellimDoubleSpinBox* orientationOffsetY = nullptr;
    VellimDoubleSpinBox* orientationOffsetZ = nullptr;
    VellimDoubleSpinBox* orientationWeight = nullptr;
    FoldableGroupBox* usePosition = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_5 = nullptr;
    VellimDoubleSpinBox* positionOffsetX = nullptr;
    VellimDoubleSpinBox* positionOffsetY = nullptr;
    VellimDoubleSpinBox* positionOffsetZ = nullptr;
    VellimDoubleSpinBox* positionScaleX = nullptr;
    VellimDoubleSpinBox* positionScaleY = nullptr;
    VellimDoubleSpinBox* positionScaleZ = nullptr;
    VellimDoubleSpinBox* positionWeight = nullptr;
    QLabel* label = nullptr;
    VellimDoubleSpinBox* scale = nullptr;
    QToolButton* saveMapping = nullptr;
    QCheckBox* forceTPose = nullptr;
    void setupUi(QWidget* form);
};

class CWPluginRetargeting : public CWPlugin {
    Q_OBJECT
public:
    // Item data roles of the rows.
    static constexpr int ID_ROLE = 256;   // target list: actor id (column 0), target id (column 1)
    static constexpr int PATH_ROLE = 257; // target list, column 0: the target's file path
    // Constraint list, column 0: the pair's joint names without dof suffix.
    static constexpr int SOURCE_NAME_ROLE = 256;
    static constexpr int BLEND_NAME_ROLE = 257;
    static constexpr int TARGET_NAME_ROLE = 258;

    explicit CWPluginRetargeting(CWInterface* interface);
    ~CWPluginRetargeting() override;

    void playbackFrameChanged() override;
    void skeletonChanged(int actorId) override;
    void actorLinkChanged(int actorId, int targetId) override;

    // Carries each paired actor's current pose onto its target (forward
    // kinematics only), stores it and hands it to the plug-ins.
    void retargetCurrentPoses();
    void updateConstraintList();
    // The mapping file offered for a target: "<shot dir>/<name>.retarget" when
    // it exists, else the target file with the extension ".retarget". The name
    // comes from a file and may carry separators or "..": those become '_'.
    static QString defaultMappingPath(const QString& targetName, const QString& targetFile);
    // The save name as chosen, with ".retarget" appended unless it ends in
    // ".retargeting" or ".retarget" (letter case respected).
    static QString mappingFileName(const QString& chosen);
    // Waits until the background loading has ended (tests and shut-down).
    void waitForPreload();
    // Marks the target's pairs as changed since they were last saved.
    void markUnsaved(int targetId);

    RetargetingPanelForm form;
    Retargeting* retargeting = nullptr;
    std::map<QString, int> loadedTargets;
    QSet<int> unsavedTargets;

    // Seams for what would open a modal window: the import dialog's run, the
    // two mapping file dialogs and the context menu. Each defaults to the real one.
    std::function<int(ImportFBXDialog&)> runImportDialog;
    std::function<QString(const QString& caption, const QString& start, bool save)> chooseMappingFile;
    std::function<QAction*(QMenu&, const QPoint& globalPosition)> runContextMenu;

    // The next target id the process-wide counter gives out.
    static int peekNextTargetId();

public slots:
    void loadTarget(QString path);
    void addTarget(std::shared_ptr<Character> model, QString filename);
    void clickedTargetItemButton(int button, const QModelIndex& index);
    void toggleForceTPose(bool on);
    void showContextMenu(const QPoint& position);
    void addConstraint();
    void clickedItemButton(int button, const QModelIndex& index);
    void selectedConstraintChanged(QTreeWidgetItem* current);
    void selectedTargetChanged(QTreeWidgetItem* current);
    void constraintChanged();
    void loadMappingClicked();
    void saveMappingClicked();

private slots:
    void retargetQueued();

private:
    void preloadTargets(const QStringList& paths, const QString& importOptions);
    QTreeWidgetItem* currentTargetRow() const;
    QTreeWidgetItem* rowOfTarget(int targetId) const;
    QTreeWidgetItem* rowOfActor(int actorId) const;
    void registerTarget(int targetId, const std::shared_ptr<Character>& character);
    // The constraint of actor a that a row of the constraint list stands for.
    RetargetingConstraint* constraintOfRow(int actorId, QTreeWidgetItem* row);
    void fillJointList(VellimComboBox* list, const class Skeleton* skeleton, bool skipEndEffectors);
    void showPanelWarning(const QString& text);

    VellimItemDelegate* targetDelegate = nullptr;
    VellimItemDelegate* constraintDelegate = nullptr;
    std::shared_ptr<VellimThread::HandleHolder> preloadThread;
    bool retargetPending = false;
};
