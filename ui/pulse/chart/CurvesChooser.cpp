// Putting curves and shots into the current chart: the curve chooser and its
// "addCurve" button, the buttons, context menu and drag order of the curve
// list, and the shot list into which shots are dropped from the shot tree.
#include "chart/CWPluginCurves.h"

#include <QColorDialog>
#include <QComboBox>
#include <QCursor>
#include <QImage>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QTreeWidget>

#include <algorithm>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/viewport/DrawingFunctions.h"
#include "common/widgets/ShotsWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "core/devices/ADBoard.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"

namespace {

QPixmap emptyPicture() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return QPixmap::fromImage(image);
}

// A switch's picture: plain while it is set, crossed out while it is clear.
QPixmap switchPicture(const char* path, bool set) {
    const QPixmap plain(path);
    return set ? plain : QPixmap::fromImage(drawNoSign(plain.toImage()));
}

struct ChooserEntry {
    QString text;
    int data;
};

// Rotation records not named like an end effector, in skeleton order.
std::vector<ChooserEntry> rotationJoints(const Skeleton& skeleton) {
    std::vector<ChooserEntry> out;
    for (int i = 0; i < skeleton.getNumJoints(); ++i) {
        const Joint* j = skeleton.getJoint(i);
        if (j->type == 'r' && j->name.find("EE") == std::string::npos)
            out.push_back({QString::fromStdString(j->name), i});
    }
    return out;
}

// One entry per joint (the group of records sharing a base name), keyed by
// the group's first record; scale groups are left out except the global one.
std::vector<ChooserEntry> baseJoints(const Skeleton& skeleton) {
    std::vector<ChooserEntry> out;
    std::string previous;
    for (int i = 0; i < skeleton.getNumJoints(); ++i) {
        const std::string base = dofNameToJointName(skeleton.getJoint(i)->name);
        if (i > 0 && base == previous) continue;
        previous = base;
        if (base.find("Scale") != std::string::npos && base != "GlobalScale") continue;
        out.push_back({QString::fromStdString(base), i});
    }
    return out;
}

void fill(QComboBox* box, const std::vector<ChooserEntry>& entries) {
    for (const ChooserEntry& e : entries) box->addItem(e.text, e.data);
}

std::vector<ChooserEntry> numbered(const QString& prefix, int count) {
    std::vector<ChooserEntry> out;
    for (int i = 0; i < count; ++i) out.push_back({prefix + QString::number(i + 1), i});
    return out;
}

int currentData(QComboBox* box) { return box->currentData().toInt(); }

} // namespace

void CWPluginCurves::curveTypeChanged(int) {
    try {
        if (!currentChart) return;
        Chart& chart = *currentChart;
        const int k = form.curveType->currentIndex();
        if (k < 0) return;
        const bool threeD = chart.type == Chart3D;
        QComboBox* first = form.curveId;
        QComboBox* second = form.curveId2nd;
        first->setVisible(k != CurveReference || threeD);
        second->setVisible(!threeD && (k == CurveDistanceAbsolute || k == CurveDistanceSigned));
        if (!threeD && k == CurveReference) return;

        const Skeleton* skeleton = chart.skeleton.get();
        const int joints = skeleton ? skeleton->getNumJoints() : 0;
        int expected = 0;
        if (threeD) {
            expected = (k == Curve3DJoint ? joints : 70) + 1;
        } else {
            switch (k) {
            case CurvePhysiologicalLeft:
            case CurvePhysiologicalRight: expected = 70; break;
            case CurveSagittalAngle: expected = 5; break;
            case CurveCoronalAngle: expected = 3; break;
            case CurveForcePlate: expected = 6; break;
            case CurveAnalogDigitalBoard: expected = 4; break;
            case CurveInertialMeasurementUnit: expected = 9; break;
            case CurveElectromyography: expected = 1; break;
            case CurveJoint: expected = joints; break;
            default: break;
            }
        }
        if (expected == 0) expected = skeleton ? int(baseJoints(*skeleton).size()) : 0;
        const bool needsJoints = threeD || k == CurveJoint || k == CurveJointVelocity ||
                                 k == CurveJointAcceleration || k == CurveDistanceAbsolute ||
                                 k == CurveDistanceSigned || k == CurveAngularVelocity;
        if (needsJoints && !skeleton) return;
        if (first->count() == expected && k != CurveDistanceAbsolute) return;

        const QSignalBlocker blockFirst(first), blockSecond(second);
        first->clear();
        second->clear();
        std::shared_ptr<Shot> shot = CWInterface::shownShot();
        auto deviceMissing = [&](const char* message) {
            logWarning("%s", message);
            first->clear();
            second->clear();
        };
        if (threeD) {
            if (k == Curve3DJoint) {
                first->addItem("Center of Gravity", -1);
                fill(first, baseJoints(*skeleton));
                first->setToolTip("Select joint id");
            } else {
                for (int m = 0; m < skeleton->getNumMarkers(); ++m)
                    first->addItem(QString::fromStdString(skeleton->markers[size_t(m)].name), m);
            }
        } else {
            switch (k) {
            case CurveJoint:
                fill(first, rotationJoints(*skeleton));
                first->setToolTip("Select joint id");
                break;
            case CurvePhysiologicalLeft:
            case CurvePhysiologicalRight:
                for (int i = 0; i < PhysiologicalAngleCount; ++i) first->addItem(physiologicalAngleNames[i], i);
                first->setToolTip("Select physiological angle");
                break;
            case CurveSagittalAngle:
                for (int i = 0; i < 5; ++i) first->addItem(sagittalAngleName(i), i);
                first->setToolTip("Select sagittal angle");
                break;
            case CurveCoronalAngle:
                for (int i = 0; i < 3; ++i) first->addItem(coronalAngleName(i), i);
                first->setToolTip("Select coronal angle");
                break;
            case CurveJointVelocity:
            case CurveJointAcceleration:
            case CurveAngularVelocity:
                fill(first, baseJoints(*skeleton));
                first->setToolTip("Select joint id");
                break;
            case CurveDistanceAbsolute:
            case CurveDistanceSigned: {
                const std::vector<ChooserEntry> bases = baseJoints(*skeleton);
                fill(first, bases);
                first->setToolTip("Select joint id");
                second->addItem("Origin", 0);
                second->addItem("Floor", 1);
                second->addItem("Center of Mass", 2);
                for (const ChooserEntry& e : bases) second->addItem(e.text, e.data + 3);
                second->setToolTip("Select second distance point");
                break;
            }
            case CurveForcePlate: {
                second->show();
                const int n = shot ? int(shot->forcePlates.size()) : 0;
                if (n < 1) {
                    deviceMissing("Chart: No Force Plates attached to create IMU curves");
                    break;
                }
                for (int i = 0; i < 6; ++i) first->addItem(forcePlateChannelName(i), i);
                first->setToolTip("Select id");
                fill(second, numbered("#", n));
                second->setToolTip("Select Force Plate");
                break;
            }
            case CurveAnalogDigitalBoard: {
                second->show();
                int boards = 0;
                if (shot && isLive) {
                    boards = int(shot->adBoards.size());
                } else if (shot) {
                    boards = shot->getADBoards()->trackCount();
                }
                if (boards < 1) {
                    deviceMissing("Chart: No ADBoards attached to create IMU curves");
                    break;
                }
                // A board reports no channel count of its own, so one channel
                // is offered, as for a recorded shot.
                fill(first, numbered("Channel #", 1));
                first->setToolTip("Select ADB channel");
                if (isLive) fill(second, numbered("Board #", boards));
                second->setToolTip("Select Analog Digital Board");
                break;
            }
            case CurveInertialMeasurementUnit: {
                second->show();
                const int n = shot ? int(shot->imus.size()) : 0;
                if (n < 1) {
                    deviceMissing("Chart: No IMUs attached to create IMU curves");
                    break;
                }
                for (int i = 0; i < 9; ++i) first->addItem(imuChannelName(i), i);
                first->setToolTip("Select id");
                fill(second, numbered("#", n));
                second->setToolTip("Select IMU");
                break;
            }
            case CurveElectromyography: {
                second->show();
                const int n = shot ? int(shot->emgs.size()) : 0;
                if (n < 1) {
                    deviceMissing("Chart: No EMGs attached to create EMG curves");
                    break;
                }
                first->addItem("EMG", 0);
                first->setToolTip("Select id");
                fill(second, numbered("#", n));
                second->setToolTip("Select EMD device");
                break;
            }
            default: break;
            }
        }
        if (first->count() > 0) first->setCurrentIndex(0);
        if (!threeD && k >= CurveDistanceAbsolute && k <= CurveElectromyography && second->count() > 0)
            second->setCurrentIndex(0);
    } catch (const std::exception& e) {
        logWarning("Chart: could not fill the curve chooser: %s", e.what());
    }
}

void CWPluginCurves::addCurve() {
    try {
        if (!currentChart) return;
        const int k = form.curveType->currentIndex();
        if (k < 0) return;
        Chart& chart = *currentChart;
        const bool threeD = chart.type == Chart3D;
        if (!threeD && k == CurveReference) {
            importCurve();
            saveChartSettings();
            updateControls();
            return;
        }
        if (form.curveId->currentIndex() < 0) return;
        if (!threeD && (k == CurveDistanceAbsolute || k == CurveDistanceSigned || k == CurveForcePlate) &&
            form.curveId2nd->currentIndex() < 0)
            return;
        {
            VellimMutexLocker locker(panelMutex);
            const int id = currentData(form.curveId);
            if (threeD) {
                chart.addCurve3D(k, id, isLive, false, nullptr, ChartColor(), std::string());
            } else {
                // An empty second list reads as 0, as its current data would.
                const int id2nd = form.curveId2nd->isVisibleTo(form.curveId2nd->parentWidget())
                                      ? currentData(form.curveId2nd)
                                      : -1;
                Curve_p made = chart.addCurve(k, id, isLive, false, nullptr, id2nd, ChartColor(), AXIS_ALL,
                                              std::string());
                if (made) {
                    std::vector<std::shared_ptr<Shot>> others;
                    for (const auto& entry : chart.shotSkeletons) others.push_back(entry.first);
                    for (const std::shared_ptr<Shot>& s : others) {
                        Curve_p copy = chart.addCurveForShot(made, isLive, false, s);
                        if (!copy) continue;
                        copy->name = made->name;
                        copy->scale = made->scale;
                        copy->offset = made->offset;
                        copy->metric = made->metric;
                    }
                }
            }
        }
        saveChartSettings();
        updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not add the curve: %s", e.what());
    }
}

void CWPluginCurves::addCurveToReference() {
    try {
        if (!currentChart || !referenceChart) return;
        if (currentChart->type == Chart3D) {
            logNote("Chart: 3D curves are not to be referenced");
            return;
        }
        QListWidgetItem* item = form.curvesList->currentItem();
        if (!item) return;
        const int n = item->data(Qt::UserRole).toInt();
        Curve_p taken;
        if (n >= 0 && size_t(n) < currentChart->curves.size()) taken = currentChart->curves[size_t(n)];
        else if (n < 0 && size_t(~n) < currentChart->referenceCurves.size())
            taken = currentChart->referenceCurves[size_t(~n)];
        if (!taken) return;
        // Kind, ids, actor, shot, axis and group; the side is not compared.
        if (!referenceChart->findCurve(taken->curveId, false, 1 | 2 | 4 | 8 | 16 | 32, true))
            referenceChart->curves.push_back(taken);
    } catch (const std::exception& e) {
        logWarning("Chart: could not add the curve to the reference: %s", e.what());
    }
}

void CWPluginCurves::clickedCurveCharacterButton(int button, QModelIndex index) {
    try {
        if (!currentChart) return;
        QListWidgetItem* item = form.curvesList->item(index.row());
        if (!item) return;
        Chart& chart = *currentChart;
        const int n = item->data(Qt::UserRole).toInt();
        QWidget* parent = interface ? interface->mainWindow : nullptr;
        // The colour of the row's curve; false when the row names none.
        auto colourOfRow = [&](ChartColor& out) {
            if (chart.type == Chart3D) {
                if (n < 0 || size_t(n) >= chart.curves3D.size()) return false;
                out = chart.curves3D[size_t(n)]->color;
            } else if (n >= 0) {
                if (size_t(n) >= chart.curves.size()) return false;
                out = chart.curves[size_t(n)]->color;
            } else {
                if (size_t(~n) >= chart.referenceCurves.size()) return false;
                out = chart.referenceCurves[size_t(~n)]->color;
            }
            return true;
        };
        // The colour is asked for before the chart is locked: live data go on
        // while the colour dialog is open.
        ChartColor chosen;
        bool colourChosen = false;
        if (button == 5) {
            ChartColor c;
            {
                VellimMutexLocker locker(panelMutex);
                if (!colourOfRow(c)) return;
            }
            const QColor picked = QColorDialog::getColor(QColor(c.r & 255, c.g & 255, c.b & 255), parent);
            if (picked.isValid()) {
                chosen = ChartColor(picked.red(), picked.green(), picked.blue());
                colourChosen = true;
            }
        }
        bool deleteItem = false;
        VellimMutexLocker locker(panelMutex);
        if (chart.type == Chart3D) {
            if (n < 0 || size_t(n) >= chart.curves3D.size()) return;
            Curve3D& c = *chart.curves3D[size_t(n)];
            switch (button) {
            case 0: c.axis ^= AXIS_X; break;
            case 1: c.axis ^= AXIS_Y; break;
            case 2: c.axis ^= AXIS_Z; break;
            case 3: c.locked = !c.locked; break;
            case 4:
                c.hidden = true;
                deleteItem = true;
                break;
            case 5:
                if (colourChosen) c.color = chosen;
                break;
            default: break;
            }
        } else if (n >= 0) {
            if (size_t(n) >= chart.curves.size()) return;
            const Curve_p c = chart.curves[size_t(n)];
            auto linked = [&](const Curve_p& curve) {
                return chart.findCurve3D(curve->id3D, curve->curveId.skelId, Curve3DJoint);
            };
            // The recorded curves of the same measurement, of any shot and actor.
            auto recordedAlike = [&]() { return chart.getCurves(c->curveId, false, 1 | 2 | 16, false); };
            switch (button) {
            case 0:
            case 1:
            case 2: chart.setCurveAxis(c, c->live, c->curveId.axis ^ (1 << button)); break;
            case 3:
                if (c->live) {
                    c->locked = !c->locked;
                    if (Curve3D_p t = linked(c)) t->locked = c->locked;
                }
                for (const Curve_p& other : recordedAlike()) {
                    other->locked = !other->locked;
                    if (Curve3D_p t = linked(other)) t->locked = other->locked;
                }
                break;
            case 4:
                if (c->live) {
                    c->hidden = true;
                    c->locked = false;
                    if (Curve3D_p t = linked(c)) t->locked = false;
                }
                for (const Curve_p& other : recordedAlike()) {
                    other->hidden = true;
                    other->locked = false;
                    if (Curve3D_p t = linked(other)) t->locked = false;
                }
                deleteItem = true;
                break;
            case 5:
                if (colourChosen) chart.setCurveColour(c, chosen);
                break;
            default: break;
            }
        } else {
            if (size_t(~n) >= chart.referenceCurves.size()) return;
            Curve& c = *chart.referenceCurves[size_t(~n)];
            if (button == 4) {
                c.hidden = true;
                c.locked = false;
            } else if (button == 5 && colourChosen) {
                c.color = chosen;
            }
        }
        locker.release();
        if (deleteItem) delete form.curvesList->takeItem(index.row());
        updateControls();
        saveChartSettings();
    } catch (const std::exception& e) {
        logWarning("Chart: could not apply the curve button: %s", e.what());
    }
}

void CWPluginCurves::openCurveMenu(const QPoint& position) {
    try {
        QMenu menu(form.curvesList);
        QAction* reference = menu.addAction("Add to Reference");
        QAction* settings = menu.addAction("Settings");
        QAction* chosen = menu.exec(form.curvesList->viewport()->mapToGlobal(position));
        if (chosen == reference) addCurveToReference();
        else if (chosen == settings) showCurveSettings();
    } catch (const std::exception& e) {
        logWarning("Chart: could not open the curve menu: %s", e.what());
    }
}

void CWPluginCurves::curvesReordered(const QModelIndex&, int, int, const QModelIndex&, int) {
    try {
        if (!currentChart) return;
        {
            VellimMutexLocker locker(panelMutex);
            Chart& chart = *currentChart;
            auto rebuild = [&](auto& list) {
                std::vector<size_t> taken;
                const size_t size = list.size();
                for (int r = 0; r < form.curvesList->count(); ++r) {
                    const int n = form.curvesList->item(r)->data(Qt::UserRole).toInt();
                    // Imported curves have no place in the chart's list; they
                    // keep theirs.
                    if (n < 0 || size_t(n) >= size) continue;
                    if (std::find(taken.begin(), taken.end(), size_t(n)) != taken.end()) continue;
                    list.push_back(list[size_t(n)]);
                    taken.push_back(size_t(n));
                }
                std::sort(taken.begin(), taken.end());
                for (size_t i = 0; i < taken.size(); ++i) list.erase(list.begin() + std::ptrdiff_t(taken[i] - i));
            };
            if (chart.type == Chart3D) rebuild(chart.curves3D);
            else rebuild(chart.curves);
        }
        updateControls();
        saveChartSettings();
    } catch (const std::exception& e) {
        logWarning("Chart: could not reorder the curves: %s", e.what());
    }
}

void CWPluginCurves::shotDropped(qulonglong shotId, QString shotPath) {
    try {
        VellimMutexLocker locker(panelMutex);
        auto shot = std::make_shared<Shot>();
        // The id as the shot list holds it: through an int, half of all ids
        // would name an entry no scan filled.
        const shotid_t id = shotid_t(shotId);
        if (!shot->metaData(shotPath.toStdString(), id, true, true)) return;
        int chosenActor = -1;
        for (auto& entry : viewportCharts) {
            if (!entry.second) continue;
            chosenActor = entry.second->addShot(shot, -1);
            if (chosenActor == -1) {
                logWarning("Chart: Cannot add shot %zx to chart %d", size_t(shot->shotId), entry.first);
                return;
            }
            entry.second->keepStatistics();
        }
        bool firstSwitch = false;
        if (currentChart) {
            auto d = currentChart->shotDisplay.find(shot->shotId);
            firstSwitch = d != currentChart->shotDisplay.end() && d->second[0];
        }
        QList<QPixmap> buttons;
        buttons << QPixmap(":/Ravarid/trash.png") << switchPicture(":/Ravarid/sine.png", firstSwitch)
                << emptyPicture() << emptyPicture();
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        QString text = QString::fromStdString(registry.value(shot->shotId, "Name"));
        if (text.isEmpty()) {
            const std::string file = registry.value(shot->shotId, "Filename");
            const size_t cut = file.find_last_of("/\\");
            text = QString::fromStdString(cut == std::string::npos ? file : file.substr(cut + 1));
        }
        QTreeWidgetItem* row = shotListDelegate.makeTreeItem(text, VellimItemDelegate::BUTTONS_SHOWN, 0, buttons);
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        row->setData(0, Qt::UserRole, qulonglong(shot->shotId));
        form.shotsList->addTopLevelItem(row);

        auto* actors = new VellimComboBox(form.shotsList);
        actors->setToolTip("Select shot skeleton");
        for (int actor : shot->actorIds()) {
            auto it = shot->skeletons.find(actor);
            if (it == shot->skeletons.end()) continue;
            const int mode = it->second.actorMode;
            if (mode != 4 && mode != 5) continue;
            const std::string name = it->second.meta["Name"];
            actors->addItem(QString::fromStdString(name));
            const int entry = actors->count() - 1;
            actors->setItemData(entry, actor, Qt::UserRole);
            actors->setItemData(entry, qulonglong(shot->shotId), Qt::UserRole + 1);
            if (actor == chosenActor) actors->setCurrentIndex(entry);
        }
        if (actors->count() > 1) {
            connect(actors, SIGNAL(currentIndexChanged(int)), this, SLOT(skeletonSelected(int)));
            form.shotsList->setItemWidget(row, 1, actors);
        } else {
            delete actors;
        }

        auto* groups = new VellimComboBox(form.shotsList);
        groups->setToolTip("Select shot group");
        const int G = currentChart ? int(currentChart->shotGroups.size()) : 0;
        for (int g = 0; g <= G; ++g) groups->addItem(QString::number(g + 1), qulonglong(shot->shotId));
        groups->setCurrentIndex(G - 1);
        connect(groups, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CWPluginCurves::shotGroupChanged);
        form.shotsList->setItemWidget(row, 2, groups);
        groups->setVisible(showShotGroups);

        for (int c = 0; c < 3; ++c) form.shotsList->resizeColumnToContents(c);
        form.shotsList->setColumnWidth(0, form.shotsList->columnWidth(0) + 120);
        form.shotsList->setColumnWidth(1, form.shotsList->columnWidth(1) + 20);
        form.shotsList->setColumnWidth(2, form.shotsList->columnWidth(2) + 20);
        updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not add the dropped shot: %s", e.what());
    }
}

void CWPluginCurves::shotGroupChanged(int index) {
    try {
        if (!currentChart || index == -1) return;
        auto* box = qobject_cast<QComboBox*>(sender());
        if (!box || index >= box->count()) return;
        const uint64_t shotId = box->itemData(index).toULongLong();
        if (currentChart->setShotGroup(shotId, index)) updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not change the shot group: %s", e.what());
    }
}

void CWPluginCurves::clickedShotCharacterButton(int button, QModelIndex index) {
    try {
        QTreeWidgetItem* item = form.shotsList->topLevelItem(index.row());
        if (!item) return;
        const uint64_t s = item->data(0, Qt::UserRole).toULongLong();
        if (button == 0) {
            if (s != 0) {
                bool had = false;
                for (auto& entry : viewportCharts) {
                    if (!entry.second) continue;
                    if (std::shared_ptr<Shot> shot = entry.second->findShot(s)) {
                        entry.second->removeShot(shot);
                        had = true;
                    }
                }
                if (had) {
                    delete form.shotsList->takeTopLevelItem(index.row());
                    updateControls();
                }
            } else if (isLive && currentChart && currentChart->actorId != -1) {
                VellimMutexLocker locker(panelMutex);
                clearLiveData(*currentChart);
            }
            return;
        }
        if (button < 1 || button > 3 || !currentChart) return;
        bool& on = currentChart->shotDisplay[s][size_t(button - 1)];
        on = !on;
        const char* pictures[] = {":/Ravarid/sine.png", ":/Ravarid/drag.png", ":/Ravarid/filmstrip.png"};
        shotListDelegate.setTreeItemButtonPixmap(item, 0, button, switchPicture(pictures[button - 1], on));
    } catch (const std::exception& e) {
        logWarning("Chart: could not apply the shot button: %s", e.what());
    }
}

void CWPluginCurves::clearLiveData(Chart& chart) {
    chart.liveBuffer.buffers.clear();
    chart.liveBuffer.liveTimestamps.clear();
    for (ChartDeviceHistories* histories : {&chart.forcePlateHistory, &chart.adBoardHistory})
        for (auto& entry : *histories) {
            entry.second.buffers.clear();
            entry.second.timestamps.clear();
        }
    chart.clearLiveCurves(true);
}
