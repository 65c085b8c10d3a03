/*
 * Turns a chosen path into a filled-in form and the form into a loaded character. A path set by
 * the constructor, the browse button or typing ends up in fileNameChanged; for an FBX file
 * analyseFbx measures the content and fills in proposals, then applyStoredChoices puts remembered
 * values over them. analysedPath records the last path handled, so that a repeated signal does no
 * work, and extents runs parallel to the entries of the character list. OK opens the file a second
 * time with the values in the form, leaves the result in character and writes the whole options
 * map back to the settings.
 */
#include "retarget/ImportFBXDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/bakeskeleton/JointNameClassification.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/FBXReader.h"
#include "io/mesh/CharacterFiles.h"

namespace {

// The order must match the index numbering of axisFromIndex and indexFromAxis, because the axis
// boxes are filled from this list and their current index is converted with those two functions.
const char* const AXIS_ITEMS[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};

bool endsWithNoCase(const QString& text, const char* suffix) {
    return text.endsWith(QString::fromLatin1(suffix), Qt::CaseInsensitive);
}

// An axis number outside the numbering, 0 included, maps to index 0 and so reads "+X"; 2 reads
// "recommended: +Y".
QString recommended(int axis) {
    return QString("recommended: %1").arg(AXIS_ITEMS[indexFromAxis(axis)]);
}

// The names of signed axis numbers -3 .. 3.
const char* axisName(int axis) {
    // Ordered by signed number, unlike AXIS_ITEMS: -3 lands on entry 0 ("-Z") and 2 on entry 5
    // ("+Y"). The empty middle entry stands for 0, so an unknown axis stays blank instead of
    // passing for "+X".
    static const char* const names[7] = {"-Z", "-Y", "-X", "", "+X", "+Y", "+Z"};
    return axis >= -3 && axis <= 3 ? names[axis + 3] : "";
}

// The key is looked up first, so a setting that does not exist yields 0, which means no special
// dialog options.
int fileDialogOptions() {
    UiSettings& s = UiSettings::instance();
    return s.contains("qfileDialogFlags") ? s.getInt("qfileDialogFlags") : 0;
}

// The mesh is measured when it has vertices, otherwise the skeleton. A character with neither
// gives an extent of zero in all three directions, which later counts as zero volume and leaves
// the automatic scale at 1.
std::array<float, 3> characterExtent(const Character& c) {
    Float3 lo{0, 0, 0}, hi{0, 0, 0};
    if (c.baseMesh && c.baseMesh->getNumVertices() > 0) c.baseMesh->getBoundingBox(lo, hi, -1);
    else if (c.skeleton) c.skeleton->getBoundingBox(lo, hi);
    return {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
}

// The initial values, +Y up and +Z forward, are what analyseFbx displays when no character with a
// skeleton was found.
struct Recommendation {
    int up = 2;
    int forward = 3;
};

// Up from the head over the hips (or the spread of the centre joints), forward
// against the vector from the left to the right side.
Recommendation recommendAxes(const Skeleton& skeleton) {
    std::vector<std::string> labels;
    std::vector<int> sides;
    std::string prefix;
    // Gives each joint a label and a side. As used below, a negative side is right, a positive one
    // left and 0 the centre; the prefix is needed only for the call.
    classifySkeletonJoints(skeleton, labels, sides, prefix);
    // The joints are measured in the pose where every degree of freedom is zero.
    SkeletonState state(&skeleton, std::vector<float>(skeleton.dofs.size(), 0.0f));
    VELLIM_CHECK(state.isValid());
    const std::vector<Float3>& p = state.jointPositions().jointPositions;
    Float3 r{0, 0, 0}, centreSum{0, 0, 0};
    int centreCount = 0, rightLeg = -1, leftLeg = -1, head = -1;
    // The three lists are indexed together, so the loop stops at the shortest of them.
    const size_t n = std::min({p.size(), labels.size(), sides.size()});
    for (size_t i = 0; i < n; ++i) {
        // Right joints are added and left ones subtracted, so r becomes a vector pointing from
        // left to right; centre joints contribute nothing. A right hand at x = -600 and a left
        // hand at x = 600 add up to -1200.
        const float sign = sides[i] < 0 ? 1.0f : sides[i] > 0 ? -1.0f : 0.0f;
        for (int a = 0; a < 3; ++a) r[a] += sign * p[i][a];
        if (sides[i] == 0) {
            for (int a = 0; a < 3; ++a) centreSum[a] += p[i][a];
            ++centreCount;
        }
        if (labels[i] == "upperleg" && sides[i] < 0) rightLeg = int(i);
        if (labels[i] == "upperleg" && sides[i] > 0) leftLeg = int(i);
        if (labels[i] == "head" && sides[i] == 0) head = int(i);
    }
    Float3 u{0, 0, 0};
    // The direction from the middle of the two upper legs to the head is used only when all three
    // joints were recognised. Otherwise the absolute deviations of the centre joints from their
    // mean are summed per axis, so the axis along which the spine and its neighbours spread most
    // has the largest value.
    if (head >= 0 && rightLeg >= 0 && leftLeg >= 0) {
        for (int a = 0; a < 3; ++a) u[a] = p[size_t(head)][a] - (p[size_t(rightLeg)][a] + p[size_t(leftLeg)][a]) * 0.5f;
    } else if (centreCount > 0) {
        Float3 mean{0, 0, 0};
        for (int a = 0; a < 3; ++a) mean[a] = centreSum[a] / float(centreCount);
        for (size_t i = 0; i < n; ++i)
            if (sides[i] == 0)
                for (int a = 0; a < 3; ++a) u[a] += std::fabs(p[i][a] - mean[a]);
    }
    logNote("right %g %g %g, up %g %g %g", double(r[0]), double(r[1]), double(r[2]), double(u[0]), double(u[1]),
            double(u[2]));
    Recommendation rec;
    // Picks the largest component by signed value, so the result is 1, 2 or 3. With u = (0, 700,
    // 20) the second branch compares 700 with 20 and gives 2, which is +Y.
    if (u[0] > u[1]) rec.up = u[0] > u[2] ? 1 : 3;
    else rec.up = u[1] > u[2] ? 2 : 3;
    int axis = 2; // Z
    if (std::fabs(r[0]) > std::fabs(r[1])) {
        if (std::fabs(r[0]) > std::fabs(r[2])) axis = 0;
    } else if (std::fabs(r[1]) > std::fabs(r[2])) {
        axis = 1;
    }
    // axis is the index of the component of r with the largest magnitude; adding 1 makes it an
    // axis number, and the sign is turned against r. For r = (-1200, 10, 5) the axis is 0 and the
    // result +1; for r = (1200, 10, 5) it is -1. If r is zero, the result is +3.
    rec.forward = (r[size_t(axis)] > 0 ? -1 : 1) * (axis + 1);
    return rec;
}

} // namespace

void ImportFBXDialogForm::setupUi(QDialog* dialog) {
    dialog->setObjectName("ImportFBXDialog");
    dialog->resize(320, 442);
    dialog->setWindowTitle("Import Character");
    dialog->setStyleSheet("font-family: \"Roboto Condensed\"; font-size: 9pt;");
    // The widgets get the dialog as parent and the layouts are attached to it, so the dialog
    // deletes them all; the form only keeps plain pointers.
    verticalLayout = new QVBoxLayout(dialog);
    pathRow = new QHBoxLayout();
    pathRow->setContentsMargins(-1, -1, -1, 0);
    fileName = new QLineEdit(dialog);
    fileName->setObjectName("fileName");
    fileName->setToolTip("Where would you like to save the file?");
    browseForFile = new QToolButton(dialog);
    browseForFile->setObjectName("browseForFile");
    browseForFile->setText("Browse");
    browseForFile->setToolTip("Choose output filename by browsing for it.");
    pathRow->addWidget(fileName);
    pathRow->addWidget(browseForFile);
    verticalLayout->addLayout(pathRow);
    characters = new VellimComboBox(dialog);
    characters->setObjectName("characters");
    verticalLayout->addWidget(characters);

    formLayout = new QFormLayout();
    formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto label = [dialog](const char* object, const char* text) {
        auto* l = new QLabel(text, dialog);
        l->setObjectName(object);
        return l;
    };
    // Both axis boxes hold the same six entries in the same order, which is what lets one pair of
    // conversion functions serve them.
    auto axisBox = [dialog](const char* object) {
        auto* b = new VellimComboBox(dialog);
        b->setObjectName(object);
        for (const char* item : AXIS_ITEMS) b->addItem(item);
        b->setCurrentIndex(0);
        return b;
    };
    upAxisLabel = label("upAxisLabel", "Up Axis:");
    upAxis = axisBox("upAxis");
    formLayout->addRow(upAxisLabel, upAxis);
    upInFile = label("upInFile", "");
    formLayout->addRow(nullptr, upInFile);
    forwardAxisLabel = label("forwardAxisLabel", "Forward Axis:");
    forwardAxis = axisBox("forwardAxis");
    formLayout->addRow(forwardAxisLabel, forwardAxis);
    forwardInFile = label("forwardInFile", "");
    formLayout->addRow(nullptr, forwardInFile);
    // The member has to be reached through this, because the local lambda of the same name hides
    // it.
    this->label = label("label", "Height in File:");
    dimsInFile = label("dimsInFile", "");
    formLayout->addRow(this->label, dimsInFile);
    globalScaleLabel = label("globalScaleLabel", "Global Scale:");
    globalScale = new VellimDoubleSpinBox(dialog);
    globalScale->setObjectName("globalScale");
    // The precision is set before the range: with the default of two decimals the minimum of 0.001
    // would be rounded to 0. The range in turn comes before the value, since values are clamped to
    // it.
    globalScale->setDecimals(3);
    globalScale->setMinimum(0.001);
    globalScale->setMaximum(10000);
    globalScale->setValue(1);
    formLayout->addRow(globalScaleLabel, globalScale);
    label_2 = label("label_2", "Height after Scale:");
    dimsAfterScale = label("dimsAfterScale", "");
    formLayout->addRow(label_2, dimsAfterScale);
    mirrorLabel = label("mirrorLabel", "Mirror:");
    mirror = new QCheckBox(dialog);
    mirror->setObjectName("mirror");
    formLayout->addRow(mirrorLabel, mirror);
    label_3 = label("label_3", "Name:");
    name = new QLineEdit(dialog);
    name->setObjectName("name");
    formLayout->addRow(label_3, name);
    info = label("info", "");
    formLayout->addRow(info);
    verticalLayout->addLayout(formLayout);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    buttonBox->setObjectName("buttonBox");
    verticalLayout->addWidget(buttonBox);
    // This connection is made before the constructor connects okClicked to the same signal, and
    // slots run in the order of connection. The dialog is therefore already accepted while the
    // character loads, so an accepted result alone does not tell that there is one: callers have
    // to look at character.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QWidget::setTabOrder(fileName, browseForFile);
    QWidget::setTabOrder(browseForFile, characters);
    QWidget::setTabOrder(characters, upAxis);
    QWidget::setTabOrder(upAxis, forwardAxis);
    QWidget::setTabOrder(forwardAxis, globalScale);
    QWidget::setTabOrder(globalScale, buttonBox);
}

ImportFBXDialog::ImportFBXDialog(QWidget* parent, const QString& path) : QDialog(parent) {
    form.setupUi(this);
    connect(form.browseForFile, &QToolButton::clicked, this, &ImportFBXDialog::browseClicked);
    connect(form.fileName, &QLineEdit::editingFinished, this, &ImportFBXDialog::fileNameChanged);
    connect(form.buttonBox, &QDialogButtonBox::accepted, this, &ImportFBXDialog::okClicked);
    connect(form.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(form.characters, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ImportFBXDialog::somethingChanged);
    connect(form.globalScale, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &ImportFBXDialog::somethingChanged);

    form.globalScale->setDefaultValue(1.0, true);
    form.characters->hide();
    // OK and the axis controls start disabled. With an empty path they stay that way, since
    // fileNameChanged finds the text equal to the empty analysedPath and returns at once.
    form.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    setAxisControlsEnabled(false);
    form.fileName->setPlaceholderText("FBX file name");

    UiSettings& s = UiSettings::instance();
    // The records must be in the map before fileNameChanged runs below, because applyStoredChoices
    // searches them.
    readFbxImportOptions(s.contains("importFbx/options") ? s.getText("importFbx/options") : QString(), importOptions);

    filePath = path;
    form.fileName->setText(path);
    // Called directly, because setText does not send editingFinished.
    fileNameChanged();
}

ImportFBXDialog::~ImportFBXDialog() {
    // Hiding a shown dialog takes the focus from the path field, which then
    // reports the end of an edit: it must not reach a dialog being destroyed.
    disconnect(form.fileName, nullptr, this, nullptr);
}

// With a factor of 0.001, an extent of 500, 1800 and 300 gives "0.5m x 1.8m x 0.3m".
QString ImportFBXDialog::extentText(const std::array<float, 3>& e, float factor) {
    char text[128];
    std::snprintf(text, sizeof(text), "%.1fm x %.1fm x %.1fm", double(e[0] * factor), double(e[1] * factor),
                  double(e[2] * factor));
    return QString::fromLatin1(text);
}

float ImportFBXDialog::automaticScale(std::array<float, 3> e) {
    auto largest = [&e]() { return std::max({e[0], e[1], e[2]}); };
    float s = 1.0f;
    // The second condition ends the loop for an infinite extent, which no division would bring
    // into range. The lower bound of the next loop does the same for an extent of zero, so both
    // cases return 1.
    while (largest() > 10000.0f && largest() < 1e30f) {
        s *= 0.1f;
        for (float& v : e) v *= 0.1f;
    }
    while (largest() < 100.0f && largest() > 1e-6f) {
        s *= 10.0f;
        for (float& v : e) v *= 10.0f;
    }
    return s;
}

QString ImportFBXDialog::unitText(double m) {
    const struct {
        double mm;
        const char* text;
    } units[] = {{1, "mm"},        {10, "cm"},      {100, "dm"},      {1000, "m"},
                 {25.4, "inches"}, {304.8, "feet"}, {914.4, "yards"}};
    // Compared with a small tolerance, since the unit is a computed floating-point number. 25.4
    // gives "inches"; a value that matches no entry, such as 2, gives "factor 2".
    for (const auto& u : units)
        if (std::fabs(m - u.mm) < 1e-6) return u.text;
    char text[64];
    std::snprintf(text, sizeof(text), "factor %g", m);
    return QString::fromLatin1(text);
}

// Besides the axis boxes this also switches the scale, the mirror box and the labels of all of
// them; name and character list are not affected.
void ImportFBXDialog::setAxisControlsEnabled(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{form.upAxisLabel, form.upAxis, form.forwardAxisLabel,
                                                      form.forwardAxis, form.globalScaleLabel, form.globalScale,
                                                      form.mirrorLabel, form.mirror})
        w->setEnabled(on);
}

void ImportFBXDialog::browseClicked() {
    try {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QString chosen = QFileDialog::getOpenFileName(
            this, "Import Character from FBX", filePath,
            "Skeleton files (*.fbx *.FBX *.Fbx *.skel);;FBX file (*.fbx *.Fbx *.FBX);;Orvanti skeleton file "
            "(*.skel);;All Files (*.*)",
            nullptr, QFileDialog::Options(fileDialogOptions()));
        // The flag is set only while the file dialog is open. It is cleared here and again in the
        // handler, so that an exception does not leave it set.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // A cancelled dialog returns an empty string: path and form keep what they had.
        if (chosen.isEmpty()) return;
        filePath = chosen;
        form.fileName->setText(chosen);
        fileNameChanged();
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("ImportFBXDialog: %s", e.what());
    }
}

void ImportFBXDialog::fileNameChanged() {
    try {
        const QString text = form.fileName->text();
        // editingFinished also arrives when the field merely loses the focus. Without this test
        // each such event would read the file again and overwrite the values the user has set
        // since.
        if (text == analysedPath) return;
        if (endsWithNoCase(text, ".fbx")) {
            analyseFbx(text);
            // analyseFbx stores the path only after finding a character. If it did not, there is
            // nothing to apply stored choices to, and the same path is analysed again at the next
            // signal.
            if (analysedPath != text) return;
        } else {
            // A file that is not FBX is not opened here. Its axis and scale controls are switched
            // off, and OK depends on the suffix alone.
            setAxisControlsEnabled(false);
            form.upInFile->clear();
            form.forwardInFile->clear();
            form.info->clear();
            form.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(endsWithNoCase(text, ".skel"));
            analysedPath = text;
        }
        // Has to follow the analysis, which would otherwise replace the remembered values with its
        // proposals.
        applyStoredChoices(text);
    } catch (const std::exception& e) {
        logWarning("ImportFBXDialog: analysing %s failed: %s", form.fileName->text().toUtf8().constData(), e.what());
    }
}

void ImportFBXDialog::analyseFbx(const QString& text) {
    setAxisControlsEnabled(true);
    std::shared_ptr<FBXReader> reader = loadFbxFile(text.toUtf8().toStdString(), true);
    const double unit = reader->getScale();
    const int fileUp = reader->getUpAxis(), fileForward = reader->getForwardAxis();
    const bool leftHanded = reader->isLeftHanded();
    const int64_t n = reader->getNumCharacters();
    {
        // Clearing and filling the list changes its current index. The signal is blocked so that
        // somethingChanged does not run while list and extents are out of step.
        const QSignalBlocker block(form.characters);
        form.characters->clear();
    }
    extents.clear();
    Recommendation rec;
    for (int64_t i = 0; i < n; ++i) {
        std::shared_ptr<Character> c = reader->getCharacterMesh(int(i), false);
        // An entry without a character or skeleton gets neither a list item nor an extent, which
        // keeps the two lists equally long.
        if (!c || !c->skeleton) continue;
        {
            const QSignalBlocker block(form.characters);
            form.characters->addItem(QString::fromUtf8(c->skeleton->getName().c_str()));
        }
        extents.push_back(characterExtent(*c));
        rec = recommendAxes(*c->skeleton);
    }
    form.upInFile->setText(recommended(rec.up));
    form.forwardInFile->setText(recommended(rec.forward));
    QPushButton* ok = form.buttonBox->button(QDialogButtonBox::Ok);
    // Without a usable character OK is disabled and analysedPath keeps its old value, which is how
    // fileNameChanged recognises the failure.
    if (extents.empty()) {
        ok->setEnabled(false);
        return;
    }
    form.characters->setVisible(extents.size() > 1);
    ok->setEnabled(true);
    // Preselects the character with the largest bounding volume: 500 x 1800 x 300 wins over a prop
    // of 100 x 100 x 100. The first one wins a tie, and index 0 remains if all volumes are zero.
    size_t chosen = 0;
    if (extents.size() > 1) {
        float best = 0.0f;
        for (size_t i = 0; i < extents.size(); ++i) {
            const float v = extents[i][0] * extents[i][1] * extents[i][2];
            if (v > best) {
                best = v;
                chosen = i;
            }
        }
    }
    {
        const QSignalBlocker block(form.characters);
        form.characters->setCurrentIndex(int(chosen));
    }
    form.globalScale->setValue(double(automaticScale(extents[chosen])));
    // Both size labels are written here because the list signal was blocked above and a scale
    // equal to the previous one sends no signal.
    form.dimsInFile->setText(extentText(extents[chosen], 0.001f));
    // Reads the scale back from the box rather than using the computed one, so the label reflects
    // the rounding to three decimals and the limits of the box. The 0.001 turns millimetres into
    // metres.
    form.dimsAfterScale->setText(extentText(extents[chosen], float(form.globalScale->value() * 0.001)));
    form.upAxis->setCurrentIndex(indexFromAxis(rec.up));
    form.forwardAxis->setCurrentIndex(indexFromAxis(rec.forward));
    form.mirror->setChecked(leftHanded);
    form.name->setText(form.characters->itemText(int(chosen)));
    // Set only now, after everything that can fail while reading: an exception before this point
    // leaves the old path, and the file can be tried again.
    analysedPath = text;
    form.info->setText(QString("file units: %1\nup axis: %2\nforward axis: %3")
                           .arg(unitText(unit), axisName(fileUp), axisName(fileForward)));
}

void ImportFBXDialog::applyStoredChoices(const QString& text) {
    const uint32_t id = fbxImportFileId(text);
    const auto it = importOptions.find(id);
    if (it == importOptions.end()) {
        logNote("fbx import options for %zx not found", size_t(id));
        return;
    }
    // Signals are not blocked here, so a changed scale or character refreshes the size labels
    // through somethingChanged.
    const FbxImportOptions o = it->second;
    form.upAxis->setCurrentIndex(indexFromAxis(o.upAxis));
    form.forwardAxis->setCurrentIndex(indexFromAxis(o.forwardAxis));
    form.globalScale->setValue(double(o.scale));
    form.mirror->setChecked(o.mirror);
    form.characters->setCurrentIndex(o.characterIndex);
    form.name->setText(o.name.empty() ? QFileInfo(text).baseName() : QString::fromUtf8(o.name.c_str()));
    logNote("found fbx import options for %zx", size_t(id));
}

void ImportFBXDialog::somethingChanged() {
    const int i = form.characters->currentIndex();
    // The current index is -1 when nothing is selected, and the list can be empty. Both labels are
    // then cleared instead of reading outside extents.
    if (i >= 0 && size_t(i) < extents.size()) {
        form.dimsInFile->setText(extentText(extents[size_t(i)], 0.001f));
        form.dimsAfterScale->setText(extentText(extents[size_t(i)], float(form.globalScale->value() * 0.001)));
    } else {
        form.dimsInFile->clear();
        form.dimsAfterScale->clear();
    }
}

void ImportFBXDialog::loadChosenCharacter() {
    const QString text = form.fileName->text();
    const std::string path = text.toUtf8().toStdString();
    if (endsWithNoCase(text, ".fbx")) {
        // The reader of the analysis is gone by now, so the file is opened again.
        std::shared_ptr<FBXReader> reader = loadFbxFile(path, true);
        // Scale, axes and mirror flag are given to the reader before the character is taken from
        // it.
        reader->scaleBy(float(form.globalScale->value()));
        reader->setAxes(axisFromIndex(form.upAxis->currentIndex()), axisFromIndex(form.forwardAxis->currentIndex()),
                        form.mirror->isChecked());
        const int k = form.characters->currentIndex();
        if (k >= 0 && k < reader->getNumCharacters()) {
            character = reader->getCharacterMesh(k, true);
            // The character keeps the reader alive through fbxSource. Without this release the
            // program-wide FBX lock would stay held along with it.
            reader->releaseFbxMutex();
            if (character) character->fbxSource = reader;
        }
    } else if (endsWithNoCase(text, ".skel")) {
        std::vector<float> discarded;
        // For a skeleton file only the scale is passed on; the axis and mirror controls have no
        // effect. The vector is required by the call and its content is dropped.
        character = loadCharacter(path, discarded, float(form.globalScale->value()));
    }
}

void ImportFBXDialog::okClicked() {
    try {
        loadChosenCharacter();
        // Without a character there is nothing to name and nothing worth
        // remembering: choices stored for a file that did not load would be
        // offered again as if they had worked.
        if (!character) {
            QMessageBox::warning(this, "Loading of actor failed!",
                                 QString("No character could be loaded from %1.").arg(form.fileName->text()));
            return;
        }
        // An empty name field (a skeleton file imported for the first time)
        // would leave the character nameless in every list: it takes the
        // file's base name, as a stored record without name does.
        QString name = form.name->text();
        if (name.isEmpty()) name = QFileInfo(form.fileName->text()).baseName();
        character->setName(name.toUtf8().toStdString());
        // Creates the record if the file has none, otherwise overwrites the existing one.
        FbxImportOptions& o = importOptions[fbxImportFileId(form.fileName->text())];
        o.upAxis = axisFromIndex(form.upAxis->currentIndex());
        o.forwardAxis = axisFromIndex(form.forwardAxis->currentIndex());
        o.scale = float(form.globalScale->value());
        o.mirror = form.mirror->isChecked();
        o.characterIndex = form.characters->currentIndex();
        // Stores the text of the field, not the base name substituted above. An empty name stays
        // empty in the record, and the next import derives it from the file again.
        o.name = form.name->text().toUtf8().toStdString();
        // The setting holds the records of all files in one text, so the complete map is written,
        // not just the changed record.
        UiSettings::instance().writeValue("importFbx/options", formatFbxImportOptions(importOptions));
    } catch (const std::exception& e) {
        QMessageBox::warning(this, "Loading of actor failed!", QString::fromUtf8(e.what()));
    }
}
