// The joint lists, the constraint list and editor, and the mapping files.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "opt/retargeting/Retargeting.h"
#include "retarget/CWPluginRetargeting.h"

namespace {

// Constraints hold rotation offsets in radians while the editor shows degrees; the two constants
// convert in opposite directions, so 1.5707964 is shown as 90 and stored as 1.5707964 again.
constexpr float DEGREES_PER_RADIAN = 57.29578f;
constexpr float RADIANS_PER_DEGREE = 0.017453292f;

// The source column of a pair. A pair with a weight of 0.7 reads "0.70 A, 0.30 B", the second
// number being the remainder to 1. The text is for display only: weights are rounded and long
// names can be cut at the buffer size, so pairs are identified by the names in the data roles
// instead.
QString pairSourceText(const RetargetingConstraint& c) {
    if (c.blendJointName.empty()) return QString::fromUtf8(c.sourceJointName.c_str());
    char text[512];
    std::snprintf(text, sizeof(text), "%.2f %s, %.2f %s", double(c.blendWeight), c.sourceJointName.c_str(),
                  double(1.0f - c.blendWeight), c.blendJointName.c_str());
    return QString::fromUtf8(text);
}

// A pair is identified by all three names together. A pair without blending has an empty blend
// name, so it never matches a blended row with the same source and target.
bool rowIsPair(QTreeWidgetItem* row, const std::string& source, const std::string& blend, const std::string& target) {
    return row->data(0, CWPluginRetargeting::SOURCE_NAME_ROLE).toString().toStdString() == source &&
           row->data(0, CWPluginRetargeting::BLEND_NAME_ROLE).toString().toStdString() == blend &&
           row->data(0, CWPluginRetargeting::TARGET_NAME_ROLE).toString().toStdString() == target;
}

// Yields 0, meaning no special options, when the setting does not exist.
int fileDialogOptions() {
    UiSettings& s = UiSettings::instance();
    return s.contains("qfileDialogFlags") ? s.getInt("qfileDialogFlags") : 0;
}

const char* const MAPPING_FILTER = "Retargeting Mapping (*.retargeting *.retarget);;All Files (*.*)";

} // namespace

// ---- joint lists

void CWPluginRetargeting::fillJointList(VellimComboBox* list, const Skeleton* skeleton, bool skipEndEffectors) {
    // Without a skeleton nothing is added. The function only appends, so the caller has to clear
    // the list first.
    if (!skeleton) return;
    QString last;
    // Runs from the last joint to the first, so the list shows them in reverse order.
    for (int i = skeleton->getNumJoints() - 1; i >= 0; --i) {
        const Joint* j = skeleton->getJoint(i);
        if (j->type == 's' || j->type == 'v') continue;
        const QString name = QString::fromUtf8(dofNameToJointName(j->getName()).c_str());
        // Neighbouring entries can reduce to the same joint name and are listed once. If entries
        // 5, 4 and 3 share a name, the item carries index 5, the first one met. Only consecutive
        // repeats are caught, because the comparison is with the last name added.
        if (name == last) continue;
        if (skipEndEffectors && name.endsWith("EE")) continue;
        list->addItem(QIcon(), name, i);
        last = name;
    }
}

void CWPluginRetargeting::selectedTargetChanged(QTreeWidgetItem* row) {
    try {
        if (!row) return;
        // Clearing and refilling changes the current index of both lists; with the signals
        // blocked, these intermediate states are not reported.
        const QSignalBlocker blockSource(form.sourceJoint), blockTarget(form.targetJoint);
        form.sourceJoint->clear();
        form.targetJoint->clear();
        // Column 0 of a target row holds the id of the source actor, -1 if there is none, and
        // column 1 the id of the target.
        const int a = row->data(0, ID_ROLE).toInt();
        const int t = row->data(1, ID_ROLE).toInt();
        Shot_p shot = CWInterface::shownShot();
        if (shot && a != -1) fillJointList(form.sourceJoint, shot->getSkeleton(a), true);
        // The local target holds its skeleton while the list is filled from the plain pointer. If
        // the id is unknown, the target list stays empty.
        RetargetingTarget target;
        if (retargeting->getTarget(t, target)) fillJointList(form.targetJoint, target.skeleton.get(), false);
        // Saving is offered only for a target with changes since its last save.
        form.saveMapping->setEnabled(unsavedTargets.contains(t));
        updateConstraintList();
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}

// ---- constraint list

void CWPluginRetargeting::updateConstraintList() {
    // The list is rebuilt from the model each time. Tree items from before this call are deleted
    // and must not be used afterwards.
    form.constraints->clear();
    QTreeWidgetItem* row = currentTargetRow();
    const int a = row ? row->data(0, ID_ROLE).toInt() : -1;
    // The constraints are requested only after findMapping has confirmed that the actor has a
    // mapping; otherwise the list stays empty.
    if (a != -1 && retargeting->findMapping(a)) {
        for (const RetargetingConstraint& c : retargeting->getConstraintsForMappping(a)) {
            QTreeWidgetItem* item = constraintDelegate->makeTreeItemFromTexts(
                {pairSourceText(c), QString::fromUtf8(c.targetJointName.c_str())}, VellimItemDelegate::BUTTONS_SHOWN,
                1);
            // The three names are the key with which constraintOfRow finds the constraint again.
            // The visible text cannot serve for that, as a blended pair shows weights and two
            // names in one column.
            item->setData(0, SOURCE_NAME_ROLE, QString::fromUtf8(c.sourceJointName.c_str()));
            item->setData(0, BLEND_NAME_ROLE, QString::fromUtf8(c.blendJointName.c_str()));
            item->setData(0, TARGET_NAME_ROLE, QString::fromUtf8(c.targetJointName.c_str()));
            form.constraints->addTopLevelItem(item);
        }
    }
    // The title counts the rows shown, also when a row without actor shows none.
    form.constraintsGroup->setTitle(QString("%1 Constraints").arg(form.constraints->topLevelItemCount()));
}

// Looks the row up in the model by its names, not by its position. The pointer leads into the
// mapping's own list, so it must be used or copied before that list is changed. Null means that
// there is no row, no source actor, no mapping or no such pair.
RetargetingConstraint* CWPluginRetargeting::constraintOfRow(int a, QTreeWidgetItem* row) {
    if (!row || a == -1 || !retargeting->findMapping(a)) return nullptr;
    for (RetargetingConstraint& c : retargeting->getConstraintsForMappping(a))
        if (rowIsPair(row, c.sourceJointName, c.blendJointName, c.targetJointName)) return &c;
    return nullptr;
}

// ---- editor

void CWPluginRetargeting::selectedConstraintChanged(QTreeWidgetItem* current) {
    try {
        // With no constraint selected, both check boxes are disabled; the numbers keep their last
        // values.
        if (!current) {
            form.useOrientation->setEnabled(false);
            form.usePosition->setEnabled(false);
            return;
        }
        QTreeWidgetItem* row = currentTargetRow();
        if (!row) return;
        const RetargetingConstraint* c = constraintOfRow(row->data(0, ID_ROLE).toInt(), current);
        if (!c) {
            logWarning("CWPluginRetargeting::selectedConstraintChanged: constraint not found in the model");
            return;
        }
        form.useOrientation->setEnabled(true);
        form.usePosition->setEnabled(true);
        {
            // The boxes have no stored state of their own: a weight above 0 counts as switched on.
            // Signals are blocked so that showing a constraint is not taken for an edit by the
            // user.
            const QSignalBlocker o(form.useOrientation), p(form.usePosition);
            form.useOrientation->setChecked(c->rotationWeight > 0);
            form.usePosition->setChecked(c->positionWeight > 0);
        }
        // Every number is written through the blocked setter for the same reason. Position offsets
        // are shown at a thousandth of the stored value, so 250 appears as 0.25; constraintChanged
        // multiplies by 1000 to reverse this. Factors, weights and scale are shown unchanged.
        auto set = [](VellimDoubleSpinBox* box, double value) { box->setValueBlocked(value, true); };
        set(form.orientationOffsetX, double(c->rotationOffset[0] * DEGREES_PER_RADIAN));
        set(form.orientationOffsetY, double(c->rotationOffset[1] * DEGREES_PER_RADIAN));
        set(form.orientationOffsetZ, double(c->rotationOffset[2] * DEGREES_PER_RADIAN));
        set(form.orientationWeight, double(c->rotationWeight));
        set(form.positionOffsetX, double(c->positionOffset[0] * 0.001f));
        set(form.positionOffsetY, double(c->positionOffset[1] * 0.001f));
        set(form.positionOffsetZ, double(c->positionOffset[2] * 0.001f));
        set(form.positionScaleX, double(c->positionFactor[0]));
        set(form.positionScaleY, double(c->positionFactor[1]));
        set(form.positionScaleZ, double(c->positionFactor[2]));
        set(form.positionWeight, double(c->positionWeight));
        set(form.scale, double(c->scale));
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}

void CWPluginRetargeting::constraintChanged() {
    try {
        QTreeWidgetItem* row = currentTargetRow();
        if (!row) return;
        const int a = row->data(0, ID_ROLE).toInt();
        const int t = row->data(1, ID_ROLE).toInt();
        QTreeWidgetItem* current = form.constraints->currentItem();
        if (!current) return;

        // Brings check box and weight into agreement, with the check box deciding: ticked with a
        // weight of 0 sets the weight to 1, ticked with 0.4 keeps 0.4, and unticked with 0.4 sets
        // it to 0. Once the two agree, these lines change nothing, so running through them again
        // does no harm.
        if (form.useOrientation->isChecked() && form.orientationWeight->value() == 0) form.orientationWeight->setValue(1);
        if (!form.useOrientation->isChecked() && form.orientationWeight->value() > 0) form.orientationWeight->setValue(0);
        if (form.usePosition->isChecked() && form.positionWeight->value() == 0) form.positionWeight->setValue(1);
        if (!form.usePosition->isChecked() && form.positionWeight->value() > 0) form.positionWeight->setValue(0);

        // The edit starts from the pair itself, so a blended pair keeps its
        // second joint and its blend weight.
        RetargetingConstraint c;
        if (const RetargetingConstraint* existing = constraintOfRow(a, current)) c = *existing;
        // The names are taken from the data roles, since the visible text of a blended pair is no
        // joint name.
        c.sourceJointName = current->data(0, SOURCE_NAME_ROLE).toString().toStdString();
        c.blendJointName = current->data(0, BLEND_NAME_ROLE).toString().toStdString();
        c.targetJointName = current->data(0, TARGET_NAME_ROLE).toString().toStdString();
        // Converts back to the units of the model: 90 degrees become about 1.5708 radians, and a
        // position offset of 0.25 becomes 250.
        c.rotationOffset = {float(form.orientationOffsetX->value()) * RADIANS_PER_DEGREE,
                            float(form.orientationOffsetY->value()) * RADIANS_PER_DEGREE,
                            float(form.orientationOffsetZ->value()) * RADIANS_PER_DEGREE};
        c.rotationWeight = form.useOrientation->isChecked() ? float(form.orientationWeight->value()) : 0.0f;
        c.positionOffset = {float(form.positionOffsetX->value() * 1000.0), float(form.positionOffsetY->value() * 1000.0),
                            float(form.positionOffsetZ->value() * 1000.0)};
        c.positionFactor = {float(form.positionScaleX->value()), float(form.positionScaleY->value()),
                            float(form.positionScaleZ->value())};
        c.positionWeight = form.usePosition->isChecked() ? float(form.positionWeight->value()) : 0.0f;
        c.scale = float(form.scale->value());
        markUnsaved(t);
        retargeting->setRetargetingConstraint(a, c);
        // Comes after the constraint has been stored, so that the poses are computed with the new
        // values.
        retargetCurrentPoses();
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}

void CWPluginRetargeting::addConstraint() {
    try {
        QTreeWidgetItem* row = currentTargetRow();
        if (!row) return;
        const int a = row->data(0, ID_ROLE).toInt();
        const int t = row->data(1, ID_ROLE).toInt();
        // A constraint can be added only when the row has a source actor and a target and the
        // model still maps that actor to this very target.
        if (a == -1 || t < 0 || retargeting->getTargetActorId(a) != t) return;
        const std::string s = form.sourceJoint->currentText().toStdString();
        const std::string target = form.targetJoint->currentText().toStdString();
        QTreeWidgetItem* existing = nullptr;
        // Searches for an unblended pair of the two chosen joints, hence the empty blend name, and
        // stops at the first match.
        for (int i = 0; i < form.constraints->topLevelItemCount() && !existing; ++i)
            if (rowIsPair(form.constraints->topLevelItem(i), s, std::string(), target))
                existing = form.constraints->topLevelItem(i);
        if (existing) {
            // A pair that already exists is only selected. Storing a new one would replace its
            // offsets and weights with the defaults.
            form.constraints->setCurrentItem(existing);
        } else {
            RetargetingConstraint c;
            c.sourceJointName = s;
            c.targetJointName = target;
            retargeting->setRetargetingConstraint(a, c);
            // The list has to be rebuilt here because the new pair exists only in the model so
            // far.
            updateConstraintList();
        }
        form.sourceJoint->setCurrentIndex(0);
        form.targetJoint->setCurrentIndex(0);
        markUnsaved(t);
        retargetCurrentPoses();
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}

// The button number is ignored, so every button of a row removes its pair.
void CWPluginRetargeting::clickedItemButton(int, const QModelIndex& index) {
    try {
        QTreeWidgetItem* row = currentTargetRow();
        if (!row) return;
        const int a = row->data(0, ID_ROLE).toInt();
        const int t = row->data(1, ID_ROLE).toInt();
        if (a == -1) return;
        // The constraint list is flat, so the row of the index is the position of the top-level
        // item.
        QTreeWidgetItem* pair = form.constraints->topLevelItem(index.row());
        if (!pair) return;
        const RetargetingConstraint* c = constraintOfRow(a, pair);
        // If the model no longer has the pair, nothing is removed, and the rebuild below brings
        // the list back in line with the model.
        if (c) retargeting->removeRetargetingConstraint(a, c->sourceJointName, c->targetJointName);
        markUnsaved(t);
        updateConstraintList();
        retargetCurrentPoses();
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}

// ---- mapping files

QString CWPluginRetargeting::defaultMappingPath(const QString& targetName, const QString& targetFile) {
    Shot_p shot = CWInterface::shownShot();
    const QString dir = shot ? QString::fromUtf8(shot->directory.c_str()) : QString();
    // A character's name comes from its file: it must not lead out of the
    // shot's directory.
    QString name = targetName;
    // Double dots are replaced first, then both kinds of slash: "../x" becomes "__x" and "a/b"
    // becomes "a_b", each a single file name.
    name.replace("..", "_").replace('/', '_').replace('\\', '_');
    const QString p1 = dir + "/" + name + ".retarget";
    if (QFileInfo::exists(p1)) return p1;
    const int dot = targetFile.lastIndexOf('.');
    if (dot >= 0) return targetFile.left(dot) + ".retarget";
    return p1;
}

// Keeps a name that has one of the two mapping suffixes and appends the short one to any other:
// "walk" becomes "walk.retarget" and "walk.txt" becomes "walk.txt.retarget".
QString CWPluginRetargeting::mappingFileName(const QString& chosen) {
    if (chosen.endsWith(".retargeting") || chosen.endsWith(".retarget")) return chosen;
    return chosen + ".retarget";
}

void CWPluginRetargeting::showPanelWarning(const QString& text) {
    // Held in a local variable because constData points into it and has to stay valid during the
    // call.
    const QByteArray utf8 = text.toUtf8();
    if (interface) interface->showWarningMessageBox("Warning", utf8.constData(), QMessageBox::Ok);
    else logWarning("%s", utf8.constData());
}

void CWPluginRetargeting::saveMappingClicked() {
    QTreeWidgetItem* row = currentTargetRow();
    if (!row) return;
    const int a = row->data(0, ID_ROLE).toInt();
    try {
        const QString start = defaultMappingPath(row->text(1), row->data(0, PATH_ROLE).toString());
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        QString chosen;
        // If chooseMappingFile is set, it takes the place of the file dialog. Its last argument is
        // true for saving and false for opening.
        if (chooseMappingFile) chosen = chooseMappingFile("Save Retargeting Mapping", start, true);
        else
            chosen = QFileDialog::getSaveFileName(interface ? interface->mainWindow : nullptr, "Save Retargeting Mapping",
                                                  start, MAPPING_FILTER, nullptr,
                                                  QFileDialog::Options(fileDialogOptions()));
        // Cleared as soon as a choice is made and again in the handler, so the flag does not stay
        // set after an exception.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        if (chosen.isEmpty()) return;
        retargeting->saveMapping(a, mappingFileName(chosen).toUtf8().toStdString());
        // Reached only when saving did not throw. After a failure the target stays marked as
        // unsaved and the button remains usable.
        unsavedTargets.remove(row->data(1, ID_ROLE).toInt());
        form.saveMapping->setEnabled(false);
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        showPanelWarning(QString("Saving retargeting mapping failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

void CWPluginRetargeting::loadMappingClicked() {
    QTreeWidgetItem* row = currentTargetRow();
    if (!row) return;
    const int a = row->data(0, ID_ROLE).toInt();
    Shot_p shot = CWInterface::shownShot();
    // The order matters: the entry is read only after it has been compared with the end. An actor
    // without a retargeting character has no target skeleton to map to.
    if (!shot || shot->findActor(a) == shot->skeletons.end() || shot->findActor(a)->second.retargetingCharacterId == -1)
        return;
    try {
        const int t = retargeting->getTargetActorId(a);
        RetargetingTarget target;
        // The result is not tested here; the skeleton is checked before it is used below.
        retargeting->getTarget(t, target);
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        QString chosen;
        if (chooseMappingFile) chosen = chooseMappingFile("Open Retargeting Mapping", QString(), false);
        else
            chosen = QFileDialog::getOpenFileName(interface ? interface->mainWindow : nullptr, "Open Retargeting Mapping",
                                                  QString(), MAPPING_FILTER, nullptr,
                                                  QFileDialog::Options(fileDialogOptions()));
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        if (chosen.isEmpty()) return;
        // Shared ownership keeps the source skeleton alive through loading and a possible restore.
        std::shared_ptr<Skeleton> source = shot->getSkeletonShared(a);
        std::vector<RetargetingConstraint> before;
        // A copy, taken before loading, because loading replaces the mapping and its constraints.
        if (RetargetingMapping* m = retargeting->findMapping(a)) before = m->constraints;
        if (source && target.skeleton &&
            !retargeting->loadMapping(a, t, source, target.skeleton, chosen.toUtf8().toStdString())) {
            // A file read halfway leaves a fresh mapping with some of its pairs:
            // the pairs the user had are put back rather than lost unreported.
            retargeting->bakeRetargetingSkeletons(a, t, source, target.skeleton);
            for (const RetargetingConstraint& c : before) retargeting->setRetargetingConstraint(a, c);
            // The mapping is looked up again instead of reusing a pointer from before the load. It
            // is baked once more after all pairs are back, so that the result includes them.
            if (RetargetingMapping* m = retargeting->findMapping(a)) retargeting->rebakeActor(*m);
            showPanelWarning(QString("Loading retargeting mapping failed: %1 could not be read").arg(chosen));
        }
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        showPanelWarning(QString("Loading retargeting mapping failed: %1").arg(QString::fromUtf8(e.what())));
    }
    // Runs after a successful load, a failed one and an exception alike, so that list and poses
    // show whatever the model now holds. A cancelled dialog has returned before this point.
    updateConstraintList();
    retargetCurrentPoses();
}
