/*
 * Edits the size, placement and filter settings of one force plate, applying each change at once,
 * so that there is nothing to cancel. The constructor builds the widgets, fills them from the
 * plate and the stored settings, and only then connects them. Geometry edits go through
 * positionChanged, which rebuilds the plate's matrix and announces a calibration change. The other
 * three values go through otherThingsChanged to the plate and, if it has stored settings, to those
 * as well.
 */
#include "camerapreview/ForcePlateSettingsDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/devices/ForcePlate.h"
#include "core/misc/log.h"

namespace {

// The range is set here, before a caller sets a value, because a spin box clamps its value to the
// range in force.
VellimDoubleSpinBox* realBox(QWidget* parent, const char* name, double lo, double hi, const char* suffix) {
    auto* b = new VellimDoubleSpinBox(parent);
    b->setObjectName(name);
    b->setDecimals(1);
    b->setRange(lo, hi);
    b->setSuffix(QString::fromUtf8(suffix));
    return b;
}

// The plate's placement, or the default one: no rotation, the top at the floor.
CamMat4 placementOf(const ForcePlate& plate) {
    if (plate.transformSet) return plate.plateToWorld;
    CamMat4 m;
    // Element 13 is the vertical offset, with 12 and 14 as the horizontal position. A plate 50
    // high gets -50.
    m.m[13] = -plate.size[1];
    return m;
}

} // namespace

ForcePlateSettingsDialog::ForcePlateSettingsDialog(ForcePlate* plate, CWInterface* cwInterface)
    : QDialog(cwInterface ? cwInterface->mainWindow : nullptr), forcePlate(plate), interface(cwInterface) {
    // The dialog deletes itself when closed, so it must be created with new and not be used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setupUi();
    const CamMat4 m = placementOf(*plate);
    coverThickness->setValue(plate->coverThickness);
    x->setValue(m.m[12]);
    z->setValue(m.m[14]);
    // An exact comparison suffices because positionChanged writes a plain 0 for a plate on the
    // floor.
    onFloor->setChecked(m.m[13] == 0);
    // Reverses the rotation that positionChanged writes, with the sine in element 8 and the cosine
    // in element 0. The result lies between -180 and 180, so an angle entered as 270 comes back as
    // -90.
    angle->setValue(std::atan2(m.m[8], m.m[0]) * 57.29578);
    width->setValue(plate->size[0]);
    length->setValue(plate->size[2]);
    UiSettings& settings = UiSettings::instance();
    // The average key stands for the whole group: without it the three widgets are disabled and
    // keep their defaults.
    if (settings.contains(key("forcePlates/average"))) {
        // Keys missing beside the average read as the widgets' defaults.
        numAverage->setValue(settings.getValue(key("forcePlates/average"), numAverage->value()));
        if (settings.contains(key("forcePlates/filter")))
            filter->setValue(settings.getValue(key("forcePlates/filter"), filter->value()));
        if (settings.contains(key("forcePlates/syncMode")))
            syncMode->setCurrentIndex(settings.getValue(key("forcePlates/syncMode"), syncMode->currentIndex()));
    } else {
        numAverage->setEnabled(false);
        filter->setEnabled(false);
        syncMode->setEnabled(false);
    }
    // Connected after the values are in. Otherwise the first setValue would run positionChanged
    // and write the other widgets' unfilled values into the plate.
    for (VellimDoubleSpinBox* b : {width, length, x, z, angle, coverThickness})
        connect(b, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &ForcePlateSettingsDialog::positionChanged);
    connect(syncMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ForcePlateSettingsDialog::otherThingsChanged);
    connect(numAverage, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ForcePlateSettingsDialog::otherThingsChanged);
    connect(filter, QOverload<int>::of(&QSpinBox::valueChanged), this, &ForcePlateSettingsDialog::otherThingsChanged);
}

ForcePlateSettingsDialog::~ForcePlateSettingsDialog() = default;

QString ForcePlateSettingsDialog::key(const char* prefix) const {
    // The plate's id is appended in hexadecimal, so each plate has its own keys: id 255 turns
    // "forcePlates/average" into "forcePlates/averageff".
    return QString(prefix) + QString::asprintf("%zx", size_t(forcePlate->getUid()));
}

void ForcePlateSettingsDialog::setupUi() {
    setObjectName("ForcePlateSettingsDialog");
    setWindowTitle(tr("Force Plate Settings"));
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout_2");
    auto label = [&](int row, const char* name, const char* text) {
        auto* l = new QLabel(tr(text), this);
        l->setObjectName(name);
        grid->addWidget(l, row, 0);
    };
    label(0, "label_23", "Size:");
    width = realBox(this, "width", 100, 5000, " mm");
    width->setSingleStep(100);
    length = realBox(this, "length", 100, 5000, " mm");
    length->setSingleStep(100);
    grid->addWidget(width, 0, 1);
    grid->addWidget(length, 0, 2);
    label(1, "label_17", "Cover Thickness:");
    coverThickness = realBox(this, "coverThickness", 0, 1000, " mm");
    grid->addWidget(coverThickness, 1, 1, 1, 2);
    label(2, "label_18", "Position:");
    x = realBox(this, "x", -10000, 10000, " mm");
    z = realBox(this, "z", -10000, 10000, " mm");
    grid->addWidget(x, 2, 1);
    grid->addWidget(z, 2, 2);
    label(3, "label_22", "Rotation:");
    angle = realBox(this, "angle", -360, 360, "\u00b0");
    angle->setSingleStep(45);
    grid->addWidget(angle, 3, 1, 1, 2);
    onFloor = new QCheckBox(tr("On the floor"), this);
    onFloor->setObjectName("onFloor");
    grid->addWidget(onFloor, 4, 1, 1, 2);
    label(5, "label_19", "Filter:");
    filter = new QSpinBox(this);
    filter->setObjectName("filter");
    filter->setRange(1, 20);
    grid->addWidget(filter, 5, 1, 1, 2);
    label(6, "label_20", "Average:");
    numAverage = new QSpinBox(this);
    numAverage->setObjectName("numAverage");
    numAverage->setRange(1, 20);
    grid->addWidget(numAverage, 6, 1, 1, 2);
    label(7, "label_21", "Sync Mode:");
    syncMode = new VellimComboBox(this);
    syncMode->setObjectName("syncMode");
    // The order matters, because the index of the chosen item is what is stored and passed to
    // setSyncMode.
    syncMode->addItems({tr("No Sync"), tr("Master"), tr("Slave")});
    grid->addWidget(syncMode, 7, 1, 1, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 8, 0);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    grid->addWidget(buttonBox, 9, 0, 1, 3);
    // Ok goes through done(): a position change is announced once more.
    connect(buttonBox, &QDialogButtonBox::clicked, this, [this] { done(); });
}

void ForcePlateSettingsDialog::positionChanged() {
    try {
        // Starts from the current placement, so that elements not overwritten below keep their
        // values.
        CamMat4 m = placementOf(*forcePlate);
        const float a = float(angle->value() * M_PI / 180.0);
        forcePlate->size[0] = float(width->value());
        forcePlate->size[2] = float(length->value());
        const float c = std::cos(a), s = std::sin(a);
        // A rotation about the vertical axis alone; any tilt in the old matrix is replaced. At 90
        // degrees elements 0 and 10 become 0, element 2 becomes -1 and element 8 becomes 1.
        m.m[0] = c, m.m[1] = 0, m.m[2] = -s;
        m.m[4] = 0, m.m[5] = 1, m.m[6] = 0;
        m.m[8] = s, m.m[9] = 0, m.m[10] = c;
        m.m[12] = float(x->value());
        m.m[14] = float(z->value());
        // Off the floor, the offset is the cover plus the plate's own height, negated: a cover of
        // 5 on a height of 50 gives -55.
        m.m[13] = onFloor->isChecked() ? 0.0f : -(float(coverThickness->value()) + forcePlate->size[1]);
        forcePlate->coverThickness = float(coverThickness->value());
        forcePlate->setTransform(m);
        if (interface) interface->notifyCalibrationChanged();
        changed = true;
    } catch (const std::exception& e) {
        logWarning("force plate settings: %s", e.what());
    }
}

// Passes on all three values whichever one changed. Stored settings are updated only where the
// average key exists, so editing never creates them for a plate that had none.
void ForcePlateSettingsDialog::otherThingsChanged() {
    forcePlate->setAverage(numAverage->value());
    forcePlate->setFilter(filter->value());
    forcePlate->setSyncMode(syncMode->currentIndex());
    UiSettings& settings = UiSettings::instance();
    if (settings.contains(key("forcePlates/average"))) {
        settings.setInt(key("forcePlates/average").toUtf8().constData(), numAverage->value());
        settings.setInt(key("forcePlates/filter").toUtf8().constData(), filter->value());
        settings.setInt(key("forcePlates/syncMode").toUtf8().constData(), syncMode->currentIndex());
    }
}

// Takes no argument and so hides QDialog::done(int) within this class; accept() does the actual
// closing.
void ForcePlateSettingsDialog::done() {
    if (changed && interface) interface->notifyCalibrationChanged();
    accept();
}
