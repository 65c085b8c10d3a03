/*
 * Shows and edits the pose and the joint limits of one actor. Activation and changes of shot,
 * frame, skeleton or actor lead to update(), which reads the shown shot again in refreshTables().
 * Edits go the other way: dofValueChanged() puts an altered pose into the shot's "poses" track,
 * and limitChanged() writes into the skeleton's limits. The slots rely on panelShot,
 * selectedActorId and selectedDofRow, so a refresh has to run before a click, and a click before a
 * dof edit. Signal blockers keep the panel's own writes to its widgets from being taken for user
 * edits.
 */
#include "dofs/CWPluginDofs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSlider.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/JointLimits.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/vellimmath/VellimMath.h"

namespace {

const QColor WITHIN("#49be48");
const QColor VIOLATED("#be4948");
// 256 is Qt::UserRole, the role under which QComboBox::addItem() stores its user data, here the
// actor id.
constexpr int ACTOR_ROLE = 256;
// The slider shows the dof value in hundredths.
constexpr double SLIDER_SCALE = 100.0;

QString text(const char* format, double v) { return QString::fromStdString(formatString(format, v)); }

// The cell of the limits table, made with its type when missing; new cells of
// columns 1 to 3 start green. Existing cells get new text only when it differs.
QTableWidgetItem* limitCell(QTableWidget* table, int row, int col, int type, const QString& value, bool* created) {
    QTableWidgetItem* item = table->item(row, col);
    if (created) *created = false;
    // An item's type is fixed when it is made, so a cell of the wrong type is replaced as a whole;
    // setItem() deletes the old one.
    if (!item || item->type() != type) {
        item = new QTableWidgetItem(value, type);
        if (col >= 1 && col <= 3) item->setForeground(WITHIN);
        table->setItem(row, col, item);
        if (created) *created = true;
    } else if (item->text() != value) {
        item->setText(value);
    }
    return item;
}

void setEditable(QTableWidgetItem* item, bool editable) {
    const Qt::ItemFlags flags = item->flags();
    item->setFlags(editable ? flags | Qt::ItemIsEditable : flags & ~Qt::ItemIsEditable);
}

// 1.4 in the range 0 to 1 gives 1. The upper bound is applied first, so lo wins if the two are
// crossed.
float clampTo(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

} // namespace

CWPluginDofs::CWPluginDofs(CWInterface* interface) : CWPlugin(interface, "dofs", "") {
    auto* content = new QWidget();
    content->setObjectName("DofsPanel");
    auto* layout = new QVBoxLayout(content);
    auto* actorRow = new QHBoxLayout();
    actorRow->addWidget(new QLabel(tr("Actor:"), content));
    actorBox = new QComboBox(content);
    actorBox->setObjectName("actorBox");
    actorRow->addWidget(actorBox, 1);
    layout->addLayout(actorRow);

    dofTable = new QTableWidget(0, 2, content);
    dofTable->setObjectName("dofTable");
    dofTable->setHorizontalHeaderLabels({tr("Dof"), tr("Value")});
    dofTable->horizontalHeader()->setStretchLastSection(true);
    dofTable->verticalHeader()->hide();
    dofTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dofTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    dofTable->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(dofTable, 3);

    auto* editRow = new QHBoxLayout();
    dofSpinBox = new VellimDoubleSpinBox(content);
    dofSpinBox->setObjectName("dofValue");
    dofSpinBox->setDecimals(4);
    dofSpinBox->setMinimum(-100000.0);
    dofSpinBox->setMaximum(100000.0);
    dofSpinBox->setSingleStep(0.01);
    // Without keyboard tracking a typed number is reported only once it is complete; otherwise
    // typing 12.5 would first write 1 and 12 into the pose.
    dofSpinBox->setKeyboardTracking(false);
    dofSlider = new VellimSlider(Qt::Horizontal, content);
    dofSlider->setObjectName("dofSlider");
    dofSlider->setRange(-int(100000 * SLIDER_SCALE), int(100000 * SLIDER_SCALE));
    editRow->addWidget(dofSpinBox);
    editRow->addWidget(dofSlider, 1);
    layout->addLayout(editRow);

    limitsTable = new QTableWidget(0, 5, content);
    limitsTable->setObjectName("limitsTable");
    limitsTable->setHorizontalHeaderLabels({tr("Joint"), tr("Value"), tr("Lower"), tr("Upper"), tr("Weight")});
    limitsTable->horizontalHeader()->setStretchLastSection(true);
    limitsTable->verticalHeader()->hide();
    layout->addWidget(limitsTable, 2);
    createScrollPanel(content);
    disableDofEditing();

    connect(actorBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) { update(); });
    connect(dofTable, &QTableWidget::cellClicked, this, &CWPluginDofs::selectionChanged);
    connect(dofSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &CWPluginDofs::dofValueChanged);
    // The slider moves the spin box, which edits the pose; the spin box's
    // value moves the slider back without a second edit.
    connect(dofSlider, &QSlider::valueChanged, this, [this](int v) { dofSpinBox->setValue(v / SLIDER_SCALE); });
    connect(dofSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double v) {
        // The slider holds just two decimals. A spin box value of 1.237 puts it at 124, and
        // unblocked it would send 1.24 back and overwrite the finer value.
        const QSignalBlocker block(dofSlider);
        dofSlider->setValue(int(std::lround(v * SLIDER_SCALE)));
    });
    connect(limitsTable, &QTableWidget::cellDoubleClicked, this, &CWPluginDofs::openGridLimits);
    connect(limitsTable, &QTableWidget::itemChanged, this, &CWPluginDofs::limitChanged);
    helpText = "<h1>Dofs</h1>The degrees of freedom of a scaled or tracked actor at the current frame and the "
               "joint limits of its skeleton; green values keep their limits, red ones violate them. Click a "
               "dof to edit its value in the current frame; edit a limit's cells to change the limit.";
    hasAdvancedMode = false;
}

CWPluginDofs::~CWPluginDofs() = default;

void CWPluginDofs::onActivated() { update(); }
void CWPluginDofs::shotChanged() { update(); }
void CWPluginDofs::playbackFrameChanged() { update(); }
void CWPluginDofs::skeletonChanged(int) { update(); }

void CWPluginDofs::disableDofEditing() {
    dofSpinBox->setEnabled(false);
    dofSlider->setEnabled(false);
    // With -1, dofValueChanged() ignores a value that still arrives.
    selectedDofRow = -1;
}

// Runs as a slot, and Qt does not support exceptions passing through its event loop, so they end
// here. The tables may then be only partly refreshed.
void CWPluginDofs::update() {
    try {
        refreshTables();
    } catch (const std::exception& e) {
        logWarning("dofs: %s", e.what());
    }
}

// Lists the actors, picks one, evaluates its pose, tests the limits and then writes the dof
// values. The limit pass has to come before the dof pass, because it collects the bounds and
// violations that the last loop displays.
void CWPluginDofs::refreshTables() {
    Shot_p shot = CWInterface::shownShot();
    {
        // Adding or selecting entries would emit currentIndexChanged, which is connected to
        // update() and would re-enter this method.
        const QSignalBlocker blockBox(actorBox);
        if (!shot) {
            actorBox->clear();
            listedActors.clear();
            panelShot.reset();
            dofTable->setRowCount(0);
            return;
        }
        // The listed ids belong to one shot, so a new shot starts with an empty list. Resetting
        // selectedActorId makes the dof names be filled again even if the new shot uses the same
        // id.
        if (shot != panelShot) {
            actorBox->clear();
            listedActors.clear();
            dofTable->setRowCount(0);
            panelShot = shot;
            selectedActorId = 0;
        }
        int lastAdded = -1;
        for (int id : shot->actorIds()) {
            auto it = shot->findActor(id);
            if (it == shot->skeletons.end()) continue;
            ShotActor& actor = it->second;
            if (actor.actorMode != ACTOR_MODE_SCALING && actor.actorMode != ACTOR_MODE_TRACKING) continue;
            if (actor.trackingTimestamp <= 0 || listedActors.count(id)) continue;
            const std::string& name = actor.meta["Name"];
            actorBox->addItem(QString::fromStdString(name), id);
            listedActors.insert(id);
            // Names containing "_original" are listed but do not move the selection: if a pass
            // appends "A" at index 2 and "A_original" at index 3, the box goes to 2. With nothing
            // new added, the user's choice stays.
            if (name.find("_original") == std::string::npos) lastAdded = actorBox->count() - 1;
        }
        if (lastAdded >= 0) actorBox->setCurrentIndex(lastAdded);
    }

    const int id = actorBox->currentIndex() >= 0 ? actorBox->currentData(ACTOR_ROLE).toInt() : 0;
    Skeleton* skeleton = actorBox->currentIndex() >= 0 ? shot->getSkeleton(id) : nullptr;
    if (!skeleton) {
        selectedActorId = 0;
        dofTable->setRowCount(0);
        return;
    }
    const int dofCount = skeleton->getNumDofs();
    if (id != selectedActorId) {
        selectedActorId = id;
        dofTable->setRowCount(0);
        dofTable->setRowCount(dofCount);
        for (int d = 0; d < dofCount; ++d) {
            auto* item = new QTableWidgetItem(QString::fromStdString(skeleton->dofs[size_t(d)].name), 0);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            dofTable->setItem(d, 0, item);
        }
        dofTable->resizeColumnToContents(0);
    }

    const std::vector<float>* pose = shot->getCurrentPose(id);
    if (!pose || pose->empty()) return;
    SkeletonState state(skeleton, *pose);
    VELLIM_CHECK(state.isValid());
    const std::vector<float>& jointValues = state.jointParameters;
    const std::vector<float>& dofValues = state.parameters;
    // Joints outside the vector read as 0, including the -1 that stands for no joint.
    auto jointValue = [&](int j) { return j >= 0 && size_t(j) < jointValues.size() ? jointValues[size_t(j)] : 0.0f; };

    std::vector<float> lowerBound(size_t(dofCount), NO_BOUND), upperBound(size_t(dofCount), NO_BOUND);
    std::vector<std::string> boundingName(static_cast<size_t>(dofCount));
    std::vector<bool> flagged(size_t(dofCount), false);
    // A limit concerns a joint but the user edits dofs, so a violation is passed on to the dofs
    // that influence the joint. Out-of-range joints are ignored, so the grid branch can pass j + 1
    // and j + 2 unchecked.
    auto flagJoint = [&](int j) {
        if (j < 0 || size_t(j) >= skeleton->joints.size()) return;
        for (const Influence& in : skeleton->joints[size_t(j)].influences)
            if (in.dof >= 0 && in.dof < dofCount) flagged[size_t(in.dof)] = true;
    };

    // Unblocked, the cells written here would reach limitChanged() and be stored as limits. "%g"
    // keeps six significant digits, so 0.12345678 would turn into 0.123457.
    const QSignalBlocker blockLimits(limitsTable);
    const std::vector<JointLimit>& limits = skeleton->limits;
    const int jointCount = int(skeleton->joints.size());
    limitsTable->setRowCount(int(limits.size()));
    for (int k = 0; k < int(limits.size()); ++k) {
        const JointLimit& L = limits[size_t(k)];
        const int j = L.jointIndex;
        const float vj = jointValue(j);
        const QString jointName =
            j >= 0 && j < jointCount ? QString::fromStdString(skeleton->joints[size_t(j)].name) : QString();
        QTableWidgetItem* nameCell = limitCell(limitsTable, k, 0, 0, jointName, nullptr);
        setEditable(nameCell, false);
        QTableWidgetItem* lowerCell = limitCell(limitsTable, k, 2, LOWER_CELL, text("%g", L.lower), nullptr);
        QTableWidgetItem* upperCell = limitCell(limitsTable, k, 3, UPPER_CELL, text("%g", L.upper), nullptr);
        bool weightCreated = false;
        QTableWidgetItem* weightCell = limitCell(limitsTable, k, 4, WEIGHT_CELL, text("%g", L.weight), &weightCreated);
        if (weightCreated) {
            weightCell->setFlags(weightCell->flags() | Qt::ItemIsUserCheckable);
            weightCell->setCheckState(L.enabled ? Qt::Checked : Qt::Unchecked);
        }
        QTableWidgetItem* valueCell = limitCell(limitsTable, k, 1, 0, text("% .4f", vj), nullptr);
        setEditable(valueCell, false);

        const bool hasGrid = !L.gridCells.empty();
        const bool coupled = L.polyLowerJoint != -1 || L.polyUpperJoint != -1;
        // The bounds of an enabled grid or coupled limit do not come from the lower and upper
        // cells, so these are locked; while the limit is disabled they can be edited.
        const bool boundsFixed = L.enabled && (hasGrid || coupled);
        setEditable(lowerCell, !boundsFixed);
        setEditable(upperCell, !boundsFixed);
        auto paint = [&](bool value, bool lower, bool upper) {
            valueCell->setForeground(value ? VIOLATED : WITHIN);
            lowerCell->setForeground(lower ? VIOLATED : WITHIN);
            upperCell->setForeground(upper ? VIOLATED : WITHIN);
        };
        if (!L.enabled) continue;

        if (!hasGrid && coupled) {
            // A missing joint is -1, so the maximum picks the one that is set: max(-1, 7) is 7. If
            // both are set, the higher index supplies the name.
            const int boundJoint = std::max(L.polyLowerJoint, L.polyUpperJoint);
            const std::string name =
                boundJoint >= 0 && boundJoint < jointCount ? skeleton->joints[size_t(boundJoint)].name : std::string();
            // The bound follows another joint linearly, with that joint's value clamped first.
            // With slope 0.5, offset 0.1 and range 0 to 1, a value of 1.4 counts as 1 and gives a
            // bound of 0.6.
            const float lo = L.polyLowerJoint == -1
                                 ? NO_BOUND
                                 : L.polyLowerSlope * clampTo(jointValue(L.polyLowerJoint), L.polyLowerMin,
                                                              L.polyLowerMax) + L.polyLowerOffset;
            const float hi = L.polyUpperJoint == -1
                                 ? NO_BOUND
                                 : L.polyUpperSlope * clampTo(jointValue(L.polyUpperJoint), L.polyUpperMin,
                                                              L.polyUpperMax) + L.polyUpperOffset;
            // The tests for -1 matter: a missing upper bound holds NO_BOUND, -1000000, and
            // ordinary joint values would all exceed it.
            const bool violated = (L.polyLowerJoint != -1 && vj < lo) || (L.polyUpperJoint != -1 && vj > hi);
            if (violated) flagJoint(j);
            paint(violated, violated, violated);
            if (j >= 0 && j < jointCount)
                for (const Influence& in : skeleton->joints[size_t(j)].influences) {
                    if (in.dof < 0 || in.dof >= dofCount) continue;
                    lowerBound[size_t(in.dof)] = lo;
                    upperBound[size_t(in.dof)] = hi;
                    boundingName[size_t(in.dof)] = name;
                }
        } else if (!hasGrid) {
            // The edges belong to the range. With limits of -0.5 and 1.2, a value of 1.3 turns the
            // value and upper cells red and leaves the lower one green.
            const bool violated = vj < L.lower || vj > L.upper;
            // A limit of weight 0 still colours its own row but does not flag the dofs.
            if (violated && L.weight != 0.0f) flagJoint(j);
            paint(violated, L.lower > vj, vj > L.upper);
        } else {
            // A grid limit spans three consecutive joints, starting at its own. With rvLimits set,
            // the grid is addressed by rotation vector, so the angles are converted before the
            // lookup.
            float point[3] = {jointValue(j), jointValue(j + 1), jointValue(j + 2)};
            if (L.rvLimits) {
                float rv[3];
                eulerToRotationVector(point, rv);
                std::copy(rv, rv + 3, point);
            }
            // Starts as violated, so a failed lookup, a cell index out of range and an exception
            // all count as outside.
            bool within = false;
            try {
                const JointLimitGrid grid(limits, size_t(k));
                int cell = -1;
                if (grid.lookup(point[0], point[1], point[2], cell) && cell >= 0 &&
                    size_t(cell) < L.gridCells.size()) {
                    const int32_t type = L.gridCells[size_t(cell)].type;
                    if (type == GRID_INSIDE) {
                        within = true;
                    } else if (type != GRID_OUTSIDE) {
                        // For a cell marked neither inside nor outside, the clamp decides: a
                        // correction of exactly zero on all three axes means the point is allowed.
                        const Float3 correction = grid.clamp(point[0], point[1], point[2]);
                        within = correction[0] == 0.0f && correction[1] == 0.0f && correction[2] == 0.0f;
                    }
                }
            } catch (const std::exception& e) {
                // A grid the view refuses cannot vouch for the pose.
                logWarning("dofs: limit %d: %s", k, e.what());
            }
            if (!within) {
                flagJoint(j);
                flagJoint(j + 1);
                flagJoint(j + 2);
            }
            paint(!within, !within, !within);
        }
    }

    for (int d = 0; d < dofCount; ++d) {
        const float v = size_t(d) < dofValues.size() ? dofValues[size_t(d)] : 0.0f;
        const size_t i = size_t(d);
        // A dof with a coupled bound shows it too: 0.25 with bounds 0 and 0.6 from a joint named
        // "knee" gives "0.2500 (0.00 - 0.60) knee", after a leading space that the format reserves
        // for a sign.
        const std::string value =
            lowerBound[i] != NO_BOUND || upperBound[i] != NO_BOUND
                ? formatString("% .4f (%.2f - %.2f) %s", v, lowerBound[i], upperBound[i], boundingName[i].c_str())
                : formatString("% .4f", v);
        auto* item = new QTableWidgetItem(QString::fromStdString(value), 0);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setForeground(flagged[i] ? VIOLATED : WITHIN);
        dofTable->setItem(d, 1, item);
    }
}

// Loads the clicked dof into the editors. The row is the index into the pose, so it is checked
// against the pose's size; if something is missing, editing is turned off instead.
void CWPluginDofs::selectionChanged(int row, int col) {
    try {
        if (row < 0 || col < 0 || !panelShot) return disableDofEditing();
        const std::vector<float>* pose = panelShot->getCurrentPose(selectedActorId);
        Skeleton* skeleton = panelShot->getSkeleton(selectedActorId);
        if (!listedActors.count(selectedActorId) || !pose || !skeleton || size_t(row) >= pose->size())
            return disableDofEditing();
        const double v = (*pose)[size_t(row)];
        {
            // Showing a value is not an edit: unblocked, the spin box would write it into the dof
            // selected before, as selectedDofRow changes only below.
            const QSignalBlocker blockBox(dofSpinBox);
            const QSignalBlocker blockSlider(dofSlider);
            dofSpinBox->setDefaultValue(v, true);
            dofSlider->setValue(int(std::lround(v * SLIDER_SCALE)));
        }
        dofSpinBox->setEnabled(true);
        dofSlider->setEnabled(true);
        selectedDofRow = row;
    } catch (const std::exception& e) {
        logWarning("dofs: %s", e.what());
    }
}

// Writes the value into the current frame of the "poses" track and then into the shot's current
// pose. Live shots and frames without a stored pose are left alone.
void CWPluginDofs::dofValueChanged(double v) {
    try {
        if (!panelShot || panelShot->isLiveShot() || selectedDofRow < 0) return;
        DataTrack* data = panelShot->getSkeletonData(selectedActorId);
        if (!data) return;
        const int index = data->findTrack("poses");
        std::shared_ptr<DataBuffer> poses = index >= 0 ? data->getBuffer(index) : nullptr;
        if (!poses || poses->isEmpty()) return;
        const int frame = panelShot->currentFrame;
        // The frame number is absolute and the buffer starts at its offset: with offset 100 and 50
        // frames, frame 120 is entry 20, and frame 150 is refused.
        const int64_t relative = int64_t(frame) - poses->getFrameOffset();
        if (relative < 0 || relative >= poses->size()) return;
        auto stored = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(frame));
        if (!stored || size_t(selectedDofRow) >= stored->pose.size()) return;
        // Stored poses are shared read-only: the frame gets an edited copy.
        std::unique_ptr<Buffer> edited(new PoseBuffer(*stored));
        PoseBuffer& pose = static_cast<PoseBuffer&>(*edited);
        pose.pose[size_t(selectedDofRow)] = float(v);
        // Copied now because addFrameBuffer() receives the owning pointer itself; the reference
        // into the buffer is not used after that call.
        const std::vector<float> values = pose.pose;
        {
            VellimMutexLocker lock(panelShot->actorLock);
            data->addFrameBuffer(index, edited);
        }
        panelShot->needsSaving = true;
        if (interface) interface->setNeedsSaving(true);
        panelShot->setPose(selectedActorId, values, TIMESTAMP_DUMMY_VALUE);
        if (interface) interface->requestRefresh();
        update();
    } catch (const std::exception& e) {
        logWarning("dofs: %s", e.what());
    }
}

void CWPluginDofs::openGridLimits(int, int) {}

// Takes over an edited limit cell. The item's type tells which field it edits and its row which
// limit, so the rows have to keep the order of skeleton->limits.
void CWPluginDofs::limitChanged(QTableWidgetItem* item) {
    try {
        QTableWidget* table = item ? item->tableWidget() : nullptr;
        const int row = item ? item->row() : -1;
        if (!table || row < 0 || !panelShot) return disableDofEditing();
        Skeleton* skeleton = panelShot->getSkeleton(selectedActorId);
        if (!skeleton || size_t(row) >= skeleton->limits.size()) return;
        const int type = item->type();
        if (type != LOWER_CELL && type != UPPER_CELL && type != WEIGHT_CELL) return;
        JointLimit& limit = skeleton->limits[size_t(row)];
        float& target = type == LOWER_CELL ? limit.lower : type == UPPER_CELL ? limit.upper : limit.weight;
        bool ok = false;
        // toFloat() uses the C locale, so "0,5" is rejected. It accepts "inf" and "nan", which the
        // finite test then sorts out.
        const float value = item->text().trimmed().toFloat(&ok);
        if (!ok || !std::isfinite(value)) {
            // A typo must not become a limit of 0: the cell shows the limit again.
            logWarning("dofs: \"%s\" is not a number; the limit stays %g", item->text().toStdString().c_str(),
                       double(target));
            // Blocked because restoring the text would call this slot again.
            const QSignalBlocker block(table);
            item->setText(text("%g", target));
            return;
        }
        VellimMutexLocker lock(panelShot->actorLock);
        target = value;
        // Ticking the box also arrives as a change of the weight cell, so the enabled flag is read
        // here along with the number.
        if (type == WEIGHT_CELL) limit.enabled = item->checkState() != Qt::Unchecked;
    } catch (const std::exception& e) {
        logWarning("dofs: %s", e.what());
    }
}
