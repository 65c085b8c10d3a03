// Pairing actors of the shown shot with targets, and the target list's menu.
#include <QAction>
#include <QCheckBox>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

#include <exception>
#include <map>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/mesh/Character.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "opt/retargeting/Retargeting.h"
#include "retarget/CWPluginRetargeting.h"

namespace {

QString actorName(Shot& shot, int id) {
    const std::map<std::string, std::string>* meta = shot.getActorMeta(id);
    if (!meta) return QString();
    const auto it = meta->find("Name");
    return it == meta->end() ? QString() : QString::fromUtf8(it->second.c_str());
}

} // namespace

void CWPluginRetargeting::actorLinkChanged(int a, int b) {
    try {
        QTreeWidgetItem* row = b == -1 ? rowOfActor(a) : rowOfTarget(b);
        if (!row) return;
        Shot_p shot = CWInterface::shownShot();
        const bool holdsActor = shot && shot->findActor(a) != shot->skeletons.end();
        // The panel's own menu offers only actors of the shot; a request for
        // any other actor would unpair the row's actor and map nobody.
        if (b != -1 && !holdsActor) return;

        if (holdsActor) {
            const int g = shot->findActor(a)->second.retargetingCharacterId;
            if (g != -1) {
                retargeting->setBindPose(g, {0.0f});
                if (QTreeWidgetItem* old = rowOfActor(a)) {
                    old->setText(0, QString());
                    old->setData(0, ID_ROLE, -1);
                    unsavedTargets.remove(old->data(1, ID_ROLE).toInt());
                    form.saveMapping->setEnabled(false);
                }
                retargeting->removeMapping(a);
            }
        }
        const int previous = row->data(0, ID_ROLE).toInt();
        if (previous != -1) {
            if (shot) shot->setRetargetingCharacter(previous, -1);
            retargeting->removeMapping(previous);
        }
        if (shot) shot->setRetargetingCharacter(a, b);

        if (b == -1) {
            retargeting->removeMapping(a);
        } else {
            unsavedTargets.remove(b);
            row->setText(0, actorName(*shot, a));
            row->setData(0, ID_ROLE, a);
            RetargetingTarget target;
            if (retargeting->getTarget(b, target) && target.skeleton) {
                const QString path = defaultMappingPath(row->text(1), row->data(0, PATH_ROLE).toString());
                std::shared_ptr<Skeleton> source = shot->getSkeletonShared(a);
                ShotActor& actor = shot->findActor(a)->second;
                if (source &&
                    !retargeting->loadMapping(a, b, source, target.skeleton, path.toUtf8().toStdString())) {
                    // The mapping is measured in the actor's rest pose (its
                    // dof parameters), not in whatever pose the frame shows.
                    std::vector<float> pose = actor.fixedPose;
                    pose.resize(source->dofs.size(), 0.0f);
                    retargeting->createMapping(a, b, source, pose, target.skeleton,
                                               form.footPositionConstraints->isChecked(),
                                               form.handPositionConstraints->isChecked());
                }
            }
        }
        // The joint lists follow the current row; a pairing of that row
        // changes its source joints.
        if (row == currentTargetRow()) selectedTargetChanged(row);
        else updateConstraintList();
        retargetCurrentPoses();
    } catch (const std::exception& e) {
        logWarning("Retargeting: pairing actor %x with target %d failed: %s", unsigned(a), b, e.what());
    }
}

void CWPluginRetargeting::skeletonChanged(int a) {
    try {
        Shot_p shot = CWInterface::shownShot();
        const int mode = shot ? shot->getSkeletonMode(a) : 1;
        if (mode != 0 && mode != 1) return;
        if (interface) interface->notifyActorLinkChanged(a, -1);
        else actorLinkChanged(a, -1);
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}

void CWPluginRetargeting::showContextMenu(const QPoint& position) {
    try {
        QTreeWidgetItem* row = form.sourceTarget->itemAt(position);
        if (!row) return;
        const int t = row->data(1, ID_ROLE).toInt();
        // A child of the list, so that it wears the window's style sheet.
        QMenu menu(form.sourceTarget);
        QMenu* sources = menu.addMenu("Set Source");
        QAction* removeSource = menu.addAction("Remove Source");
        QAction* reload = menu.addAction("Reload Target...");
        QAction* save = nullptr;
        if (unsavedTargets.contains(t)) save = menu.addAction(QIcon(":/Ravarid/save.png"), "Save Constraints");
        QAction* load = menu.addAction("Load Constraints");
        std::map<QAction*, int> actorOf;
        Shot_p shot = CWInterface::shownShot();
        if (shot) {
            for (const int id : shot->actorIds()) {
                if (shot->getSkeletonMode(id) == 0) continue;
                const auto it = shot->findActor(id);
                const QString name = actorName(*shot, id);
                const bool paired = it != shot->skeletons.end() && it->second.retargetingCharacterId != -1;
                actorOf[sources->addAction(paired ? QString("%1 (reassign)").arg(name) : name)] = id;
            }
        }
        const bool autoOn = retargeting->autoRetargetTargets.count(t) != 0;
        QAction* toggleAuto = sources->addAction(autoOn ? "Disable Auto-Retargeting" : "Enable Auto-Retargeting");

        const QPoint global = form.sourceTarget->viewport()->mapToGlobal(position);
        QAction* chosen = runContextMenu ? runContextMenu(menu, global) : menu.exec(global);
        if (!chosen) return;
        if (chosen == reload) {
            RetargetingTarget target;
            QString file;
            if (retargeting->getTarget(t, target) && target.character && target.character->skeleton)
                file = QString::fromUtf8(target.character->skeleton->fileName.c_str());
            if (file.isEmpty()) file = row->data(0, PATH_ROLE).toString();
            loadTarget(file);
        } else if (chosen == removeSource) {
            const int a = row->data(0, ID_ROLE).toInt();
            if (interface) interface->notifyActorLinkChanged(a, -1);
            else actorLinkChanged(a, -1);
        } else if (save && chosen == save) {
            saveMappingClicked();
        } else if (chosen == load) {
            loadMappingClicked();
        } else if (chosen == toggleAuto) {
            if (autoOn) retargeting->autoRetargetTargets.erase(t);
            else retargeting->autoRetargetTargets.insert(t);
        } else {
            const auto it = actorOf.find(chosen);
            if (it == actorOf.end()) return;
            if (interface) interface->notifyActorLinkChanged(it->second, t);
            else actorLinkChanged(it->second, t);
        }
    } catch (const std::exception& e) {
        logWarning("Retargeting: %s", e.what());
    }
}
