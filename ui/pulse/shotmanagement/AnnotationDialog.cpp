/*
 * Builds and runs the dialog that edits one shot's annotations. Each change goes straight into the
 * shot, and refreshList then rebuilds the rows from it and passes on to selectFrame, which fills
 * the fields. Rows hold no pointer to an annotation, only its 1-based start frame and its name,
 * and with these two the slots look it up again. The shot stores 0-based starts, so 1 is taken off
 * on the way in and added on the way out. The modified flag records that the shot or the chosen
 * colour was touched, and decides how save and reject end the dialog.
 */
#include "shotmanagement/AnnotationDialog.h"

#include <QColorDialog>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "common/framework/StateFlag.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "shotmanagement/ShotManagementDrawing.h"

namespace {

const char* const COLOR_DIALOG_TITLE = "Select annotation color";

// A colour dialog bracketed by the "fileDialogOpen" flag, so that playback
// does not run on behind it.
QColor askColor(const QColor& initial, QWidget* parent) {
    // The flag has to be cleared on the cancelled path too. getColor returns an invalid colour
    // when the user cancels, so callers test isValid before they use the result.
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
    const QColor chosen = QColorDialog::getColor(initial, parent, COLOR_DIALOG_TITLE);
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
    return chosen;
}

} // namespace

AnnotationDialog::AnnotationDialog(QWidget* parent, Shot* shot_, QString title, int startFrame_, int endFrame_)
    : QDialog(parent), shot(shot_) {
    // Taken by value before any slot can run, since the row buttons edit the shot directly and
    // reject needs the earlier state to restore. A null shot is allowed; the dialog then has an
    // empty list and nothing to save to.
    if (shot) {
        openedWith_ = shot->annotations;
        openedNeedsSaving_ = shot->needsSaving;
    }
    setObjectName("AnnotationDialog");
    resize(336, 267);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");

    annotations = new QTreeWidget(this);
    annotations->setObjectName("annotations");
    annotations->setUniformRowHeights(true);
    annotations->setItemsExpandable(false);
    annotations->setRootIsDecorated(false);
    annotations->setHeaderLabels({"Marker", "Start", "End"});
    layout->addWidget(annotations);

    auto* nameRow = new QHBoxLayout();
    nameRow->setObjectName("annotationLayout_2");
    name = new QLineEdit(this);
    name->setObjectName("name");
    name->setToolTip("Marker Name");
    color = new QToolButton(this);
    color->setObjectName("color");
    color->setToolTip("Set marker color");
    color->setIcon(QIcon(":/dark/advanced.png"));
    nameRow->addWidget(name);
    nameRow->addWidget(color);
    layout->addLayout(nameRow);

    auto* frameRow = new QHBoxLayout();
    frameRow->setObjectName("annotationLayout");
    startFrame = new VellimSpinBox(this);
    startFrame->setObjectName("startFrame");
    startFrame->setToolTip("Marker Start Frame");
    endFrame = new VellimSpinBox(this);
    endFrame->setObjectName("endFrame");
    endFrame->setToolTip("Marker End Frame");
    frameRow->addWidget(startFrame);
    frameRow->addWidget(endFrame);
    layout->addLayout(frameRow);

    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName("buttonBox");
    layout->addWidget(buttonBox);
    setTabOrder(startFrame, endFrame);
    setTabOrder(endFrame, annotations);
    setWindowTitle(title);

    // Each row carries its own pictures (refreshList); these are the defaults.
    delegate = new VellimItemDelegate(this);
    delegate->splitPixmap(QPixmap(":/Ravarid/trash.png"), false);
    delegate->splitPixmap(QPixmap(":/dark/advanced.png"), false);
    annotations->setItemDelegate(delegate);
    // closeEditor also passes a hint, which the slot does not take. The cast picks the QWidget*
    // overload of editingFinished.
    connect(delegate, &QAbstractItemDelegate::closeEditor, delegate,
            static_cast<void (VellimItemDelegate::*)(QWidget*)>(&VellimItemDelegate::editingFinished));
    connect(delegate, &VellimItemDelegate::buttonClicked, this, &AnnotationDialog::clickedAnnotationListButton);
    connect(annotations, &QTreeWidget::currentItemChanged, this, &AnnotationDialog::selectionChanged);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &AnnotationDialog::save);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &AnnotationDialog::reject);
    connect(color, &QToolButton::clicked, this, &AnnotationDialog::pickColor);

    // An empty shot still offers frame 1.
    const int last = std::max(1, shot ? static_cast<int>(std::min<unsigned>(shot->durationInFrames(), 0x7fffffffu)) : 1);
    // Both ranges must be set before refreshList fills in the frames at the end of the
    // constructor, because a spin box cuts a value to the range it has at that moment.
    for (VellimSpinBox* box : {startFrame, endFrame}) {
        box->setMinimum(1);
        box->setMaximum(last);
    }

    setButtonColor(Qt::white);

    QStringList names;
    if (shot)
        for (const auto& entry : shot->annotations) names << QString::fromStdString(entry.second.text);
    auto* completer = new QCompleter(names, name);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    name->setCompleter(completer);

    // If an annotation begins at startFrame_, its row is selected and its name and colour are
    // loaded. Otherwise the fields describe a new marker with an empty name.
    refreshList(startFrame_, endFrame_);
}

AnnotationDialog::~AnnotationDialog() = default;

int AnnotationDialog::startFrameValue() const { return std::min(startFrame->value(), endFrame->value()); }

// The "color" property is the value that pickColor and save read back; the icon only displays it.
// Set both together here so that they cannot differ.
void AnnotationDialog::setButtonColor(const QColor& c) {
    color->setProperty("color", c);
    color->setIcon(QIcon(QPixmap::fromImage(colorDotImage(c))));
}

// Signals of the tree stay blocked during the rebuild, so clear and setCurrentItem do not call
// selectionChanged on half-built rows. selectFrame is called once at the end instead. With the
// default -1 no row is selected.
void AnnotationDialog::refreshList(int frame, int endFrame_) {
    const bool blocked = annotations->blockSignals(true);
    annotations->clear();
    QTreeWidgetItem* current = nullptr;
    std::string currentName;
    const QPixmap trash(":/Ravarid/trash.png");
    if (shot) {
        for (const auto& entry : shot->annotations) {
            const ShotAnnotation& a = entry.second;
            // Widened before the additions, so that a large start plus its length cannot overflow
            // an int. A start of 10 with length 9 is listed as 11 to 20.
            const long long first = static_cast<long long>(entry.first) + 1;
            const long long last = first + a.length;
            // The picture order gives the button numbers the click handler receives: trash first
            // as TRASH_BUTTON (0), the colour dot second as COLOR_BUTTON (1).
            QTreeWidgetItem* item = delegate->makeTreeItemFromTexts(
                {QString::fromStdString(a.text), QString::number(first), QString::number(last)},
                VellimItemDelegate::BUTTONS_SHOWN, 2,
                {trash, QPixmap::fromImage(colorDotImage(pointToColor(a.point)))});
            item->setData(0, Qt::UserRole, static_cast<int>(first));
            annotations->addTopLevelItem(item);
            // When several annotations start at this frame, the last one in map order becomes
            // current, and its name tells selectFrame which one to load.
            if (frame != -1 && first == frame) {
                current = item;
                currentName = a.text;
            }
        }
    }
    if (current) {
        annotations->setCurrentItem(current);
    } else {
        annotations->clearSelection();
        annotations->setCurrentItem(nullptr);
    }
    annotations->resizeColumnToContents(0);
    annotations->setColumnWidth(0, annotations->columnWidth(0) + 60);
    annotations->blockSignals(blocked);
    selectFrame(frame, currentName, endFrame_);
}

void AnnotationDialog::selectFrame(int frame, std::string annotationStr, int endFrame_) {
    selectedFrame = frame;
    // A frame of -1 means no selection and must not reach findAnnotation, where it would become
    // -2.
    ShotAnnotation* found = shot && frame != -1 ? shot->findAnnotation(frame - 1, annotationStr) : nullptr;
    const bool b1 = name->blockSignals(true);
    const bool b2 = startFrame->blockSignals(true);
    const bool b3 = endFrame->blockSignals(true);
    if (found) {
        name->setText(QString::fromStdString(found->text));
        startFrame->setValue(frame);
        // A given end frame wins over the stored length. Without one, frame 11 with length 9 gives
        // 20.
        endFrame->setValue(endFrame_ != -1 ? endFrame_ : frame + found->length);
        setButtonColor(pointToColor(found->point));
    } else {
        name->clear();
        const int f = frame == -1 ? 1 : frame;
        startFrame->setValue(f);
        endFrame->setValue(endFrame_ != -1 ? endFrame_ : f);
    }
    name->blockSignals(b1);
    startFrame->blockSignals(b2);
    endFrame->blockSignals(b3);
}

// Losing the current row leaves the fields as they are. The -1 makes selectFrame work out the end
// from the annotation's own length.
void AnnotationDialog::selectionChanged(QTreeWidgetItem* newTWI, QTreeWidgetItem*) {
    if (!newTWI) return;
    selectFrame(newTWI->data(0, Qt::UserRole).toInt(), newTWI->text(0).toStdString(), -1);
}

void AnnotationDialog::clickedAnnotationListButton(int button, const QModelIndex& index) {
    QTreeWidgetItem* row = annotations->topLevelItem(index.row());
    if (!row || !shot) return;
    const int frame = row->data(0, Qt::UserRole).toInt() - 1;
    const std::string text = row->text(0).toStdString();
    if (button == TRASH_BUTTON) {
        shot->removeAnnotations(frame, text, false);
        modified = true;
        // Without arguments the fields return to a new marker: empty name, both frames 1.
        refreshList();
    } else if (button == COLOR_BUTTON) {
        ShotAnnotation* a = shot->findAnnotation(frame, text);
        if (!a) return;
        const QColor chosen = askColor(pointToColor(a->point), this);
        if (!chosen.isValid()) return;
        // The dialog ran an event loop: look the annotation up again.
        a = shot->findAnnotation(frame, text);
        if (!a) return;
        a->point = colorToPoint(chosen);
        modified = true;
        refreshList(frame + 1, frame + a->length + 1);
    }
}

void AnnotationDialog::pickColor() {
    const QVariant v = color->property("color");
    const QColor initial = v.canConvert<QColor>() ? v.value<QColor>() : QColor();
    const QColor chosen = askColor(initial, this);
    if (!chosen.isValid() || chosen == initial) return;
    setButtonColor(chosen);
    // Set even when no row is selected, so OK with an empty name then accepts the dialog. The
    // colour stays on the button for the annotation that save adds.
    modified = true;
    QTreeWidgetItem* row = annotations->currentItem();
    if (!row || !shot) return;
    const int frame = row->data(0, Qt::UserRole).toInt() - 1;
    ShotAnnotation* a = shot->findAnnotation(frame, row->text(0).toStdString());
    if (!a) return;
    a->point = colorToPoint(chosen);
    refreshList(frame + 1, frame + a->length + 1);
}

// Replaces rather than edits: the selected annotation is removed and a new one added, so a changed
// name or start frame leaves no old entry behind. Without a selected row it only adds.
void AnnotationDialog::save() {
    const int first = std::min(startFrame->value(), endFrame->value());
    const int last = std::max(startFrame->value(), endFrame->value());
    const std::string text = name->text().toStdString();
    QTreeWidgetItem* row = annotations->currentItem();
    if (!text.empty() && shot) {
        if (row) {
            const std::string rowText = row->text(0).toStdString();
            ShotAnnotation* selected = shot->findAnnotation(selectedFrame - 1, rowText);
            if (selected && selected->text == rowText) shot->removeAnnotations(selectedFrame - 1, rowText, false);
        }
        const QVariant v = color->property("color");
        const QColor c = v.canConvert<QColor>() ? v.value<QColor>() : QColor(Qt::white);
        // The fields may be filled in either order. With 20 and 11, first is 11 and last is 20,
        // stored as start 10 and length 9; a one-frame marker has length 0.
        shot->addAnnotation(first - 1, text, last - first, colorToPoint(c));
        accept();
        return;
    }
    if (row) logNote("Cannot save empty annotation");
    // No annotation was written from the fields, but earlier row edits or a colour choice still
    // count as accepted. With none of these there is nothing to restore, so the base reject is
    // enough.
    if (modified) {
        accept();
    } else {
        QDialog::reject();
    }
}

// QDialog also calls this for Escape and for closing the window, so those undo the changes just as
// Cancel does.
void AnnotationDialog::reject() {
    // The row buttons change the shot at once; a cancelled dialog must not leave
    // those changes behind unmarked.
    if (modified && shot) {
        shot->annotations = openedWith_;
        shot->needsSaving = openedNeedsSaving_;
    }
    QDialog::reject();
}
