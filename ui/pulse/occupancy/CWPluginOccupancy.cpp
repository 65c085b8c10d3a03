/*
 * Counts in which floor region an actor's joint stands, frame by frame, and paints the result. The
 * constructor and the layout widgets lead to updateGrid, which sizes regionCounts for the shape,
 * stores the layout and calls update. That refreshes the actor list, counts the frames and sets
 * maxRegionCount; paintGL only reads the counts. Region numbers must agree in counting, logging
 * and painting: rings from the centre outwards, grid and boxing fields row by row along x. The
 * boxes show centimetres, while settings, positions and painting use values ten times as large, so
 * each crossing scales by ten.
 */
#include "occupancy/CWPluginOccupancy.h"

#include <GL/gl.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

#include <algorithm>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/JointTables.h"

namespace {

// OccupancyPanelForm is no QObject and has no tr() of its own; this supplies one with a fixed
// translation context.
QString tr(const char* text) { return QCoreApplication::translate("OccupancyPanel", text); }

// The joint whose floor position counts (the pelvis of our skeletons).
constexpr int COUNTED_JOINT = 5;

// The range is set here, before any caller sets a value, because a spin box clamps a value to the
// range it has at that moment. With zero decimals it also rounds to whole centimetres.
VellimDoubleSpinBox* distanceBox(QWidget* parent, const char* name, double lo, double hi) {
    auto* b = new VellimDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setRange(lo, hi);
    b->setDecimals(0);
    b->setSingleStep(10);
    b->setSuffix(" cm");
    return b;
}

// Emits four vertices of a flat rectangle at y = 0.1, just above the plane y = 0. It must run
// between glBegin(GL_QUADS) and glEnd, with the colour already set.
void quad(float x0, float x1, float z0, float z1) {
    glVertex3f(x0, 0.1f, z0);
    glVertex3f(x1, 0.1f, z0);
    glVertex3f(x1, 0.1f, z1);
    glVertex3f(x0, 0.1f, z1);
}

} // namespace

void OccupancyPanelForm::setupUi(QWidget* w) {
    w->setObjectName("OccupancyPanel");
    w->setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* layout = new QFormLayout(w);
    layout->setObjectName("formLayout");
    actors = new VellimComboBox(w);
    actors->setObjectName("actors");
    layout->setWidget(0, QFormLayout::SpanningRole, actors);
    auto label = [&](const char* name, const char* text) {
        auto* l = new QLabel(tr(text), w);
        l->setObjectName(name);
        return l;
    };
    shapeType = new VellimComboBox(w);
    shapeType->setObjectName("shapeType");
    shapeType->addItems({tr("Square Rings"), tr("Grid"), tr("Boxing Ring")});
    layout->addRow(label("label", "Shape:"), shapeType);
    auto* offsets = new QHBoxLayout();
    offsets->setObjectName("horizontalLayout");
    offsetX = distanceBox(w, "offsetX", -10000, 10000);
    offsetZ = distanceBox(w, "offsetZ", -10000, 10000);
    offsets->addWidget(offsetX);
    offsets->addWidget(offsetZ);
    layout->addRow(label("label_2", "Offset:"), offsets);
    auto intBox = [&](const char* name, int lo, int hi, int value) {
        auto* b = new VellimSpinBox(w);
        b->setObjectName(name);
        b->setRange(lo, hi);
        b->setValue(value);
        return b;
    };
    // The labels of the ring and grid rows are kept as members because updateGrid has to hide each
    // label together with its box.
    ringCountLabel = label("ringCountLabel", "Ring Count:");
    ringCount = intBox("ringCount", 2, 10, 2);
    layout->addRow(ringCountLabel, ringCount);
    gridXLabel = label("gridXLabel", "Grid X Count:");
    gridCountX = intBox("gridCountX", 2, 100, 5);
    layout->addRow(gridXLabel, gridCountX);
    gridZLabel = label("gridZLabel", "Grid Z Count:");
    gridCountZ = intBox("gridCountZ", 2, 100, 5);
    layout->addRow(gridZLabel, gridCountZ);
    // The lower bound of 10 cm keeps rings and cells from shrinking to zero width.
    elementSize = distanceBox(w, "elementSize", 10, 10000);
    elementSize->setValue(200);
    layout->addRow(label("label_4", "Element Size:"), elementSize);
    alpha = new QSlider(Qt::Horizontal, w);
    alpha->setObjectName("alpha");
    alpha->setRange(0, 100);
    alpha->setPageStep(10);
    alpha->setValue(50);
    layout->addRow(label("label_3", "Transparency:"), alpha);
}

CWPluginOccupancy::CWPluginOccupancy(CWInterface* interface) : CWPlugin(interface, "occupancy", "") {
    auto* content = new QWidget();
    form.setupUi(content);
    createScrollPanel(content);
    UiSettings& settings = UiSettings::instance();
    // The stored values are loaded before the signals are connected. Otherwise setting the shape
    // could run updateGrid, which would write the offsets not yet loaded over the stored ones
    // before they are read.
    form.shapeType->setCurrentIndex(settings.getInt("occupancy/shape", 0));
    // A stored 1234 becomes 123.4 cm, which the box rounds to 123; updateGrid at the end of the
    // constructor then stores 1230.
    form.offsetX->setValue(settings.getReal("occupancy/offsetX", 0) * 0.1);
    form.offsetZ->setValue(settings.getReal("occupancy/offsetZ", 0) * 0.1);
    form.ringCount->setValue(settings.getInt("occupancy/ringCount", 2));
    form.gridCountX->setValue(settings.getInt("occupancy/gridCountX", 5));
    form.gridCountZ->setValue(settings.getInt("occupancy/gridCountZ", 5));
    form.elementSize->setValue(settings.getInt("occupancy/elementSize", 2000) * 0.1);
    connect(form.actors, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CWPluginOccupancy::update);
    connect(form.shapeType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginOccupancy::updateGrid);
    for (VellimDoubleSpinBox* b : {form.offsetX, form.offsetZ, form.elementSize})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &CWPluginOccupancy::updateGrid);
    for (VellimSpinBox* b : {form.ringCount, form.gridCountX, form.gridCountZ})
        connect(b, QOverload<int>::of(&QSpinBox::valueChanged), this, &CWPluginOccupancy::updateGrid);
    helpText = "<h1>Occupancy</h1>Show how much time the selected actor spends in the different regions.";
    hasAdvancedMode = false;
    updateGrid();
}

CWPluginOccupancy::~CWPluginOccupancy() = default;

// With no shot or the live shot the old list and counts stay as they are; paintGL checks the shot
// itself and draws nothing then.
void CWPluginOccupancy::shotChanged() {
    Shot_p shot = CWInterface::shownShot();
    if (shot && !shot->isLiveShot()) update();
}

void CWPluginOccupancy::updateGrid() {
    const int shape = form.shapeType->currentIndex();
    // The boxing ring has a fixed 3 x 3 layout, so 9 stands unless rings or grid replace it below.
    // An index other than 0 and 2 counts as the grid, even -1 for no selection.
    int regions = 9;
    const bool rings = shape == 0, grid = shape != 0 && shape != 2;
    form.ringCountLabel->setVisible(rings);
    form.ringCount->setVisible(rings);
    for (QWidget* w : std::initializer_list<QWidget*>{form.gridXLabel, form.gridCountX, form.gridZLabel, form.gridCountZ})
        w->setVisible(grid);
    if (rings) regions = form.ringCount->value();
    if (grid) regions = form.gridCountX->value() * form.gridCountZ->value();
    // The vector must have its new size before update runs, since counting drops regions beyond
    // its end and the boxing log reads indices up to 8. A 5 x 5 grid gives 25 entries.
    regionCounts.assign(size_t(regions), 0);
    UiSettings& settings = UiSettings::instance();
    settings.setInt("occupancy/shape", shape);
    settings.setReal("occupancy/offsetX", form.offsetX->value() * 10);
    settings.setReal("occupancy/offsetZ", form.offsetZ->value() * 10);
    settings.setInt("occupancy/ringCount", form.ringCount->value());
    settings.setInt("occupancy/gridCountX", form.gridCountX->value());
    settings.setInt("occupancy/gridCountZ", form.gridCountZ->value());
    settings.setInt("occupancy/elementSize", int(form.elementSize->value() * 10));
    update();
}

void CWPluginOccupancy::update() {
    try {
        Shot_p shot = CWInterface::shownShot();
        // The live shot is treated like no shot: the list is emptied and nothing is counted.
        if (shot && shot->isLiveShot()) shot = nullptr;
        {
            // Filling the list changes its current index, which is connected to this very method;
            // blocking the signals keeps it from calling itself halfway through.
            const bool blocked = form.actors->blockSignals(true);
            if (!shot) {
                form.actors->clear();
                listedActorIds.clear();
                lastShot = nullptr;
            } else {
                // The list is rebuilt only for another shot. For the same shot new actors are
                // appended, so the user's choice survives a recount.
                if (shot.get() != lastShot) {
                    form.actors->clear();
                    listedActorIds.clear();
                    lastShot = shot.get();
                }
                int select = -1;
                for (int id : shot->actorIds()) {
                    auto it = shot->findActor(id);
                    if (it == shot->skeletons.end()) continue;
                    ShotActor& actor = it->second;
                    if (actor.actorMode != 4 && actor.actorMode != 5) continue;
                    if (!actor.skeleton || actor.skeleton->getNumDofs() == 0 || listedActorIds.count(id)) continue;
                    const QString name = QString::fromStdString(actor.meta["Name"]);
                    form.actors->addItem(name, id);
                    listedActorIds.insert(id);
                    // The last newly listed actor whose name lacks "_original" gets selected. If
                    // "A" and then "A_original" are added to an empty list, select stays 0 and "A"
                    // is shown; if nothing new comes, the selection is left alone.
                    if (!name.contains("_original")) select = form.actors->count() - 1;
                }
                if (select >= 0) form.actors->setCurrentIndex(select);
            }
            form.actors->blockSignals(blocked);
        }
        // Clearing comes before the early returns, so an actor without usable data shows zero
        // counts instead of those of the actor chosen before.
        std::fill(regionCounts.begin(), regionCounts.end(), 0);
        maxRegionCount = 0;
        if (!shot || form.actors->currentIndex() < 0) return;
        const int id = form.actors->currentData().toInt();
        auto it = shot->findActor(id);
        // A listed actor may be gone from the shot by now, because entries are not removed while
        // the shot stays the same.
        if (it == shot->skeletons.end() || !it->second.skeleton || !it->second.skeletonData) return;
        DataTrack* track = it->second.skeletonData.get();
        std::shared_ptr<DataBuffer> poses = track->getBuffer(track->findTrack("poses"));
        if (!poses) return;
        std::shared_ptr<const Skeleton> skeleton = it->second.skeleton;
        // Joint index 5 needs a skeleton of at least 6 joints.
        if (skeleton->getNumJoints() <= COUNTED_JOINT) {
            logNote("occupancy: the skeleton of '%s' has %d joints, too few to place it on the floor",
                    it->second.meta["Name"].c_str(), skeleton->getNumJoints());
            return;
        }
        SkeletonState state(skeleton);
        const float ox = float(form.offsetX->value() * 10), oz = float(form.offsetZ->value() * 10);
        const float l = float(form.elementSize->value() * 10);
        const int shape = form.shapeType->currentIndex();
        const int gx = form.gridCountX->value(), gz = form.gridCountZ->value(), rings = form.ringCount->value();
        const size_t dofs = size_t(skeleton->getNumDofs());
        // Each frame adds at most one count. A frame without a pose is skipped, whereas one whose
        // pose has the wrong size counts the last valid position once more.
        for (int32_t f = 0; f < poses->size(); ++f) {
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(poses->data[size_t(f)]);
            if (!pose) continue;
            // A pose of another skeleton leaves the state as it was; a state
            // never posed has no position to count.
            if (pose->getPose().size() == dofs) state.update(pose->getPose());
            if (!state.isValid()) continue;
            const auto& p = state.jointPositions().jointPositions[COUNTED_JOINT];
            // The position is taken relative to the offset, so regions are laid out around the
            // offset point. The shape is reduced to 0, 1 or 2 in the same way as in updateGrid,
            // with the grid as the fallback.
            const int region = occupancyRegion(shape == 1 || shape == 2 ? shape : (shape == 0 ? 0 : 1), p[0] - ox,
                                               p[2] - oz, rings, gx, gz, l, true);
            // A negative region or one past the end is not counted, so the counts may add up to
            // less than the number of frames.
            if (region >= 0 && size_t(region) < regionCounts.size()) ++regionCounts[size_t(region)];
        }
        if (shape == 0) {
            for (size_t r = 0; r < regionCounts.size(); ++r) logNote("Ring %d: count %d", int(r), regionCounts[r]);
        } else if (shape == 2) {
            // With the index 3 * row + column, the corners of the 3 x 3 field are 0, 2, 6 and 8,
            // the sides are the odd numbers and the centre is 4.
            const std::vector<int>& c = regionCounts;
            logNote("Boxing corners %d %d %d %d", c[0], c[2], c[6], c[8]);
            logNote("Boxing sides %d %d %d %d", c[1], c[3], c[5], c[7]);
            logNote("Boxing center %d", c[4]);
        } else {
            // Row r and column c map to c + gx * r: with gx = 5, column 2 of row 3 is entry 17.
            for (int r = 0; r < gz; ++r)
                for (int c = 0; c < gx; ++c) logNote("Grid %d,%d: count %d", c, r, regionCounts[size_t(c + gx * r)]);
        }
        // Set only after the whole count. If an exception ends the counting earlier, it is still 0
        // and the regions are painted blue.
        maxRegionCount = regionCounts.empty() ? 0 : *std::max_element(regionCounts.begin(), regionCounts.end());
    } catch (const std::exception& e) {
        logWarning("occupancy: %s", e.what());
    }
}

void CWPluginOccupancy::paintGL(CentralWindow*) {
    Shot_p shot = CWInterface::shownShot();
    if (!shot || shot->isLiveShot()) return;
    const float alpha = float(form.alpha->value()) * 0.01f;
    const float d = float(form.offsetX->value() * 10), e = float(form.offsetZ->value() * 10);
    const float f = float(form.elementSize->value() * 10);
    const int shape = form.shapeType->currentIndex();
    // Scales against the fullest region: 30 counts of a maximum of 120 give level 0.25, that is
    // red 0.25 and blue 0.75. The test for a maximum above 0 avoids dividing by zero before
    // anything is counted.
    auto colour = [&](size_t region) {
        const float level =
            maxRegionCount > 0 && region < regionCounts.size() ? float(regionCounts[region]) / float(maxRegionCount) : 0;
        glColor4f(level, 0, 1 - level, alpha);
    };
    // Plain coloured quads: no shader, light, texture or face culling of the
    // scene drawn before may apply to them.
    if (QOpenGLContext* context = QOpenGLContext::currentContext()) context->functions()->glUseProgram(0);
    // Saves the enable flags and the blend function, which glPopAttrib restores for whatever is
    // drawn next. The shader program is not part of this stack and stays 0.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBegin(GL_QUADS);
    if (shape == 0) {
        for (size_t j = 0; j < regionCounts.size(); ++j) {
            colour(j);
            // Ring j lies between j and j + 1 element sizes from the centre. With 2000, ring 0 is
            // a square from -2000 to 2000 and ring 1 reaches from 2000 to 4000 on each side.
            const float in = float(j) * f, out = float(j + 1) * f;
            if (j == 0) {
                quad(d - f, d + f, e - f, e + f);
                continue;
            }
            // Two strips run over the full width and two shorter ones fill the sides between them.
            // They must not overlap, because blending would paint the corners twice.
            quad(d - out, d + out, e - out, e - in);
            quad(d - out, d + out, e + in, e + out);
            quad(d - out, d - in, e - in, e + in);
            quad(d + in, d + out, e - in, e + in);
        }
    } else if (shape == 2) {
        // The boxing ring has a fixed size, whatever the element size says: 6000 wide, with corner
        // fields of 1000 and a centre of 4000.
        const float bounds[4] = {-3000, -2000, 2000, 3000};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                colour(size_t(3 * r + c));
                quad(d + bounds[c], d + bounds[c + 1], e + bounds[r], e + bounds[r + 1]);
            }
    } else {
        const int gx = form.gridCountX->value(), gz = form.gridCountZ->value();
        for (int r = 0; r < gz; ++r)
            for (int c = 0; c < gx; ++c) {
                colour(size_t(c + gx * r));
                // The grid is centred on the offset. With 5 columns of 2000 and offset 0, column 0
                // starts at -5000 and column 4 ends at 5000; f is a float, so halving an odd count
                // loses nothing.
                const float x0 = d - gx * f / 2 + c * f, z0 = e - gz * f / 2 + r * f;
                quad(x0, x0 + f, z0, z0 + f);
            }
    }
    glEnd();
    glPopAttrib();
}
