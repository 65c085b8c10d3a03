// The new-shot dialog's form, its starting state, the OK rule, the delete
// buttons of the rows and the calibration file dialog.
#include "shotmanagement/NewProjectDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

namespace {

// Pixels of the list's width kept free for column 1, which holds the stats and the delete button,
// when update_ok_button_enabled caps column 0.
constexpr int STATS_COLUMN_ROOM = 220;
const char* const GREY_LABEL = "QLabel {\n\tcolor: #808080;\n}\n";
const char* const NO_ROWS_NOTE =
    "<html><head/><body><p><img src=\":/Ravarid/warning.png\"/>Select some videos.</p></body></html>";
const char* const ZERO_RATE_NOTE =
    "<html><head/><body><p><img src=\":/Ravarid/warning.png\"/>The frame rate must not be 0.</p></body></html>";
const char* const CALIBRATION_FILTER =
    "Calibration/Project/FBX file (*.calib *.proj *.fbx *.Fbx *.FBX *.qca.txt *.xml *.xcp *.cal *.mcal *.toml "
    "*.giant *.giant_calibration camera_extrinsic.csv);;All files (*.*)";

} // namespace

// The order matters: setupUi makes the widgets that the delegate and the connections need, and its
// own value changes reach no slot because nothing is connected yet. The starting state is set
// last.
NewProjectDialog::NewProjectDialog(QString projectDirectory_, QString shotName_, uint64_t shotId_, QWidget* parent)
    : QDialog(parent), projectDirectory(std::move(projectDirectory_)), shotName(std::move(shotName_)),
      shotId(shotId_) {
    setupUi();
    delegate = new VellimItemDelegate(this);
    delegate->splitPixmap(QPixmap(":/Ravarid/trash.png"), false);
    imageFiles->setItemDelegate(delegate);

    connect(pattern, &QLineEdit::textChanged, this, [this] { updateAddPattern_enabled(); });
    connect(addPattern, &QToolButton::clicked, this, [this] { addPattern_clicked(); });
    connect(fillFromImageFile, &QToolButton::clicked, this, [this] { fillFromImageFile_clicked(); });
    // Both buttons arrive at buttonBox_clicked. The box's accepted and rejected signals are not
    // connected here, so pressing OK does not close the dialog by itself; the slot decides.
    connect(buttonBox, &QDialogButtonBox::clicked, this, &NewProjectDialog::buttonBox_clicked);
    connect(browseCalibration, &QToolButton::clicked, this, [this] { browseCalibration_clicked(); });
    connect(imageFiles, &QTreeWidget::itemChanged, this, [this] { update_ok_button_enabled(); });
    // Rows dragged within the list leave and enter the model.
    connect(imageFiles->model(), &QAbstractItemModel::rowsInserted, this, [this] { update_ok_button_enabled(); });
    // Sent once the row has left the model, so the count read by the rule is already the new one:
    // deleting the last row disables OK and shows the note about missing videos.
    connect(imageFiles->model(), &QAbstractItemModel::rowsRemoved, this, [this] { update_ok_button_enabled(); });
    // In Qt 5 valueChanged also exists with a text argument; QOverload picks the one that carries
    // the number.
    connect(frameRate, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this] { update_ok_button_enabled(); });
    connect(delegate, &VellimItemDelegate::buttonClicked, this, &NewProjectDialog::processDelegateButton);

    int mode = 0;
    try {
        mode = UiSettings::instance().getInt("newShot/importMode");
    } catch (const std::exception& e) {
        logWarning("NewProjectDialog: %s", e.what());
    }
    // The stored mode is used only when it is an index of the combo box, which setupUi has filled
    // by now. With three entries, 2 selects Link, while -1 or 3 falls back to Copy, as does a
    // setting that cannot be read.
    copyVideos->setCurrentIndex(mode >= 0 && mode < copyVideos->count() ? mode : 0);
    // The OK rule has not run yet. OK is disabled by hand and the note stays hidden, so a fresh
    // dialog does not open with a warning; the first change of the rows or the rate brings the
    // rule in.
    notes->hide();
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    frameRate->setEnabled(true);
}

NewProjectDialog::~NewProjectDialog() {
    // The rows die with the list, after this part of the dialog: their removal
    // must not run the OK rule any more.
    imageFiles->model()->disconnect(this);
    // Disconnecting works per sender, so the list, its model, the spin box and the delegate are
    // each cut off. They are children that QWidget's destructor deletes, when the members of this
    // class are already gone but connections to the base object still stand. A new connection from
    // a child that can signal while it dies belongs here too.
    imageFiles->disconnect(this);
    frameRate->disconnect(this);
    delegate->disconnect(this);
}

// Lays the form out from top to bottom: frame rate, streams, calibration, buttons. The widgets get
// a parent and are deleted with the dialog. Texts are left to retranslateUi, which must come last
// because it writes into the labels, the list header and the combo entries made here.
void NewProjectDialog::setupUi() {
    setObjectName("Dialog");
    resize(800, 485);
    setMinimumWidth(800);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");

    frame_2 = new QFrame(this);
    frame_2->setObjectName("frame_2");
    formLayout = new QFormLayout(frame_2);
    formLayout->setObjectName("formLayout");
    label_4 = new QLabel(frame_2);
    label_4->setObjectName("label_4");
    auto* rateRow = new QHBoxLayout();
    frameRate = new VellimDoubleSpinBox(frame_2);
    frameRate->setObjectName("frameRate");
    frameRate->setFixedWidth(100);
    frameRate->setDecimals(2);
    // Zero can be entered; it is the OK rule that refuses it, with a note that gives the reason.
    // Two decimals also mean that a proposed rate of 30000/1001 is held as 29.97.
    frameRate->setMinimum(0);
    frameRate->setMaximum(1000);
    frameRate->setValueAndDefault(60, 60);
    rateRow->addWidget(frameRate);
    rateRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    formLayout->setWidget(0, QFormLayout::LabelRole, label_4);
    formLayout->setLayout(0, QFormLayout::FieldRole, rateRow);
    verticalLayout->addWidget(frame_2);

    InternalLayout1 = new QFrame(this);
    InternalLayout1->setObjectName("InternalLayout1");
    gridLayout = new QGridLayout(InternalLayout1);
    gridLayout->setObjectName("gridLayout");
    label_7 = new QLabel(InternalLayout1);
    label_7->setObjectName("label_7");
    pattern = new QLineEdit(InternalLayout1);
    pattern->setObjectName("pattern");
    addPattern = new QToolButton(InternalLayout1);
    addPattern->setObjectName("addPattern");
    // The pattern starts empty and textChanged has not fired yet, so the button has to start
    // disabled here; updateAddPattern_enabled takes over with the first typed character.
    addPattern->setEnabled(false);
    gridLayout->addWidget(label_7, 0, 0);
    gridLayout->addWidget(pattern, 0, 1);
    gridLayout->addWidget(addPattern, 0, 2);
    patternNotes = new QLabel(InternalLayout1);
    patternNotes->setObjectName("patternNotes");
    patternNotes->setStyleSheet(GREY_LABEL);
    patternNotes->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    gridLayout->addWidget(patternNotes, 1, 1);
    label_2 = new QLabel(InternalLayout1);
    label_2->setObjectName("label_2");
    label_2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    gridLayout->addWidget(label_2, 2, 0);
    imageFiles = new QTreeWidget(InternalLayout1);
    imageFiles->setObjectName("imageFiles");
    imageFiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    imageFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    imageFiles->setDragEnabled(true);
    // A row's position is its stream index, so dragging rows is how the user changes the order of
    // the cameras. InternalMove moves a row within this list and takes no drops from other
    // widgets.
    imageFiles->setDragDropMode(QAbstractItemView::InternalMove);
    imageFiles->setDefaultDropAction(Qt::MoveAction);
    imageFiles->setRootIsDecorated(false);
    imageFiles->setTextElideMode(Qt::ElideMiddle);
    imageFiles->setColumnCount(2);
    imageFiles->header()->setVisible(false);
    gridLayout->addWidget(imageFiles, 2, 1);
    auto* sideColumn = new QVBoxLayout();
    fillFromImageFile = new QToolButton(InternalLayout1);
    fillFromImageFile->setObjectName("fillFromImageFile");
    sideColumn->addWidget(fillFromImageFile);
    sideColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    gridLayout->addLayout(sideColumn, 2, 2);
    copyVideos = new VellimComboBox(InternalLayout1);
    copyVideos->setObjectName("copyVideos");
    // Empty entries, one for each ImportMode value; retranslateUi names them by using the enum as
    // the index. A new mode needs a higher count here, since setItemText does nothing for an index
    // that does not exist.
    for (int i = 0; i < 3; ++i) copyVideos->addItem(QString());
    gridLayout->addWidget(copyVideos, 3, 1);
    notes = new QLabel(InternalLayout1);
    notes->setObjectName("notes");
    notes->setStyleSheet(GREY_LABEL);
    notes->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    gridLayout->addWidget(notes, 4, 1);
    verticalLayout->addWidget(InternalLayout1);

    frame = new QFrame(this);
    frame->setObjectName("frame");
    gridLayout_2 = new QGridLayout(frame);
    gridLayout_2->setObjectName("gridLayout_2");
    label = new QLabel(frame);
    label->setObjectName("label");
    calibrationFile = new QLineEdit(frame);
    calibrationFile->setObjectName("calibrationFile");
    browseCalibration = new QToolButton(frame);
    browseCalibration->setObjectName("browseCalibration");
    gridLayout_2->addWidget(label, 0, 0);
    gridLayout_2->addWidget(calibrationFile, 0, 1);
    gridLayout_2->addWidget(browseCalibration, 0, 2);
    formLayout_2 = new QFormLayout();
    formLayout_2->setObjectName("formLayout_2");
    label_6 = new QLabel(frame);
    label_6->setObjectName("label_6");
    calibScale = new VellimDoubleSpinBox(frame);
    calibScale->setObjectName("calibScale");
    calibScale->setDecimals(4);
    // The smallest step that four decimals can show, which keeps the scale above zero.
    calibScale->setMinimum(0.0001);
    calibScale->setMaximum(10000);
    calibScale->setValueAndDefault(1, 1);
    formLayout_2->setWidget(0, QFormLayout::LabelRole, label_6);
    formLayout_2->setWidget(0, QFormLayout::FieldRole, calibScale);
    gridLayout_2->addLayout(formLayout_2, 1, 1);
    verticalLayout->addWidget(frame);

    buttonBox = new QDialogButtonBox(this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    verticalLayout->addWidget(buttonBox);

    setTabOrder(frameRate, pattern);
    setTabOrder(pattern, addPattern);
    setTabOrder(addPattern, imageFiles);
    setTabOrder(imageFiles, fillFromImageFile);
    setTabOrder(fillFromImageFile, copyVideos);
    setTabOrder(copyVideos, calibrationFile);
    setTabOrder(calibrationFile, browseCalibration);
    setTabOrder(browseCalibration, calibScale);

    retranslateUi();
}

void NewProjectDialog::retranslateUi() {
    // Hides QObject::tr, which would look the texts up under the class name; the translations of
    // this form are filed under the context "Dialog".
    auto tr = [](const char* text) { return QCoreApplication::translate("Dialog", text); };
    setWindowTitle(tr("Initialize New Shot"));
    label_4->setText(tr("Framerate:"));
    frameRate->setToolTip(tr("Set the framerate of the video streams"));
    label_7->setText(tr("Pattern:"));
    addPattern->setText(tr("Add Pattern"));
    patternNotes->setText(QString());
    label_2->setText(tr("Videos:"));
    imageFiles->headerItem()->setText(0, tr("name"));
    imageFiles->headerItem()->setText(1, tr("stats"));
    fillFromImageFile->setText(tr("Add Files"));
    copyVideos->setItemText(Copy, tr("Copy Videos to New Shot"));
    copyVideos->setItemText(ImportMjpeg, tr("Import Videos as MJPEG"));
    copyVideos->setItemText(Link, tr("Link to Original Videos"));
    label->setText(tr("Camera Calibration:"));
    browseCalibration->setText(tr("Browse"));
    label_6->setText(tr("Scale:"));
}

// Runs after changes of the rows or the frame rate and may be called at any time, as it derives
// everything from the current widgets. The empty list is tested first, so its note wins when the
// rate is zero too. Comparing with exactly 0.0 works because the spin box rounds to two decimals:
// 0.004 becomes 0 and is refused, 0.01 passes.
void NewProjectDialog::update_ok_button_enabled() {
    QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok);
    if (imageFiles->topLevelItemCount() == 0) {
        notes->setText(NO_ROWS_NOTE);
        notes->show();
        ok->setEnabled(false);
    } else if (frameRate->value() == 0.0) {
        notes->setText(ZERO_RATE_NOTE);
        notes->show();
        ok->setEnabled(false);
    } else {
        notes->hide();
        ok->setEnabled(true);
    }
    // Column 0 is first fitted to its texts and then cut back if too wide, so it can shrink again
    // after a long row is deleted.
    imageFiles->resizeColumnToContents(0);
    // Long paths are elided in the middle rather than push the stats and the
    // delete buttons out of sight.
    const int room = imageFiles->viewport()->width() - STATS_COLUMN_ROOM;
    // A viewport of 760 leaves 540: a column of 900 is cut to 540, one of 300 stays. At 320 or
    // less the room is no more than 100 and the fitted width is kept, as a cap would leave almost
    // nothing of the path.
    if (room > 100 && imageFiles->columnWidth(0) > room) imageFiles->setColumnWidth(0, room);
}

// Whichever button the delegate reports, the row is removed; the list is flat, so the index's row
// is the top-level position.
void NewProjectDialog::processDelegateButton(int button, QModelIndex index) {
    (void)button;
    // takeTopLevelItem hands the item's ownership to the caller, hence the delete. For a row that
    // does not exist it returns null, and deleting null does nothing.
    delete imageFiles->takeTopLevelItem(index.row());
    update_ok_button_enabled();
}

void NewProjectDialog::browseCalibration_clicked() {
    int options = 0;
    try {
        options = UiSettings::instance().getInt("qfileDialogFlags");
    } catch (const std::exception& e) {
        logWarning("NewProjectDialog: %s", e.what());
    }
    // The flag is up while the modal file dialog blocks here and its event loop goes on serving
    // other events. The two calls are a pair: a return placed between them would leave the flag
    // set.
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
    const QString chosen = QFileDialog::getOpenFileName(this, "Select a calibration file", projectDirectory,
                                                        CALIBRATION_FILTER, nullptr, QFileDialog::Options(options));
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
    // A cancelled dialog returns an empty string, and the path entered before is kept.
    if (!chosen.isEmpty()) calibrationFile->setText(chosen);
}

// Column 0 holds what the user reads, and its UserRole data holds the source behind the row. They
// are equal for videos but differ for image sequences, where the text is a display name and the
// source a sequence pattern.
QTreeWidgetItem* NewProjectDialog::addRow(const QString& text, const QString& stats, const QString& source) {
    QTreeWidgetItem* item = delegate->makeTreeItemFromTexts(QStringList{text, stats},
                                                            VellimItemDelegate::BUTTONS_SHOWN, 1);
    item->setData(0, Qt::UserRole, source);
    item->setTextAlignment(1, Qt::AlignHCenter | Qt::AlignVCenter);
    // Rows are dragged within the list, never dropped onto one another.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    // The item is complete before it enters the list: its setters raise no itemChanged while it
    // belongs to no tree, and the insertion then runs the OK rule through rowsInserted. From here
    // on the list owns the item, and the returned pointer is valid until the row is deleted.
    imageFiles->addTopLevelItem(item);
    return item;
}
