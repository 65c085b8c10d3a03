/*
 * Lets the user attach a feedback element to a chart curve and keeps the elements in feedbacks,
 * keyed by the curve's CurveSource. addFeedback and the list's delete button change that map,
 * write it out through saveSettings and then call chartsChanged, which rebuilds the curve box and
 * the list from the charts and the map. Both widgets carry their key as a variant map under item
 * role 256, and sourceFromVariant turns it back into a CurveSource. The widgets hold no state of
 * their own that a rebuild must preserve.
 */
#include "feedback/CWPluginFeedback.h"

#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QVBoxLayout>

#include <exception>

#include "common/chart/Chart.h"
#include "common/chart/ChartText.h"
#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/viewport/DrawingFunctions.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

namespace {

// The colour is kept as a dynamic property because the button's icon is only a picture of it. A
// missing or unconvertible property gives an invalid QColor.
QColor buttonColor(const QPushButton* button) {
    const QVariant v = button->property("color");
    return v.canConvert<QColor>() ? v.value<QColor>() : QColor();
}

QVariant sourceToVariant(const CurveSource& source) { return toVariantMap(curveSourceToMap(source)); }

} // namespace

// Writes the fields in a fixed order with the caller's separators, so the same code can serve
// nested formats: serializeFeedbacks passes separators that differ from its own.
std::string Feedback::serialize(const std::string& sep, const std::string& end) const {
    std::string out;
    appendEntry(out, "version", sep, "1", end);
    appendEntry(out, "type", sep, chartNumber(type), end);
    appendEntry(out, "anchor", sep, chartNumber(anchor), end);
    appendEntry(out, "label", sep, label, end);
    const std::pair<const char*, float> reals[] = {{"x", x},           {"y", y},           {"sizeX", sizeX},
                                                   {"sizeY", sizeY},   {"opacity", opacity}, {"colorR", colorR},
                                                   {"colorG", colorG}, {"colorB", colorB}};
    for (const auto& r : reals) appendEntry(out, r.first, sep, chartNumber(r.second), end);
    return out;
}

CWPluginFeedback::CWPluginFeedback(CWInterface* cw) : CWPlugin(cw, "feedback", "") {
    auto* content = new QWidget();
    content->setObjectName("FeedbackPanel");
    auto* layout = new QVBoxLayout(content);
    auto* form = new QFormLayout();
    curveBox = new QComboBox(content);
    curveBox->setObjectName("curveBox");
    typeBox = new QComboBox(content);
    typeBox->setObjectName("typeBox");
    // addFeedback stores the index of the chosen entry as the feedback's type, so the order of
    // these entries is part of the saved data. Reordering them would change what existing numbers
    // mean.
    typeBox->addItems({tr("Bar"), tr("Arrow"), tr("Traffic light"), tr("Text")});
    xSpin = new QSpinBox(content);
    ySpin = new QSpinBox(content);
    opacitySpin = new QSpinBox(content);
    for (QSpinBox* s : {xSpin, ySpin, opacitySpin}) {
        // Position and opacity are edited as whole percentages and divided by 100 in addFeedback,
        // while the two sizes below are stored as entered.
        s->setRange(0, 100);
        s->setSuffix(" %");
    }
    xSpin->setObjectName("xSpin");
    ySpin->setObjectName("ySpin");
    opacitySpin->setObjectName("opacitySpin");
    opacitySpin->setValue(100);
    sizeXSpin = new QDoubleSpinBox(content);
    sizeYSpin = new QDoubleSpinBox(content);
    for (QDoubleSpinBox* s : {sizeXSpin, sizeYSpin}) {
        s->setRange(0, 10);
        s->setSingleStep(0.05);
        s->setValue(0.25);
    }
    sizeXSpin->setObjectName("sizeXSpin");
    sizeYSpin->setObjectName("sizeYSpin");
    colorButton = new QPushButton(content);
    colorButton->setObjectName("colorButton");
    colorButton->setProperty("color", QColor(Qt::red));
    colorButton->setIcon(QPixmap::fromImage(colorDotImage(QColor(Qt::red))));
    labelEdit = new QLineEdit(content);
    labelEdit->setObjectName("labelEdit");
    labelEdit->setPlaceholderText(tr("curve name"));
    form->addRow(tr("Curve"), curveBox);
    form->addRow(tr("Type"), typeBox);
    form->addRow(tr("X"), xSpin);
    form->addRow(tr("Y"), ySpin);
    form->addRow(tr("Width"), sizeXSpin);
    form->addRow(tr("Height"), sizeYSpin);
    form->addRow(tr("Opacity"), opacitySpin);
    form->addRow(tr("Colour"), colorButton);
    form->addRow(tr("Label"), labelEdit);
    layout->addLayout(form);
    addButton = new QPushButton(tr("Add Feedback"), content);
    addButton->setObjectName("addButton");
    layout->addWidget(addButton);
    feedbackList = new QListWidget(content);
    feedbackList->setObjectName("feedbackList");
    listDelegate = new VellimItemDelegate(feedbackList);
    listDelegate->splitPixmap(QPixmap(":/Ravarid/trash.png"), false);
    feedbackList->setItemDelegate(listDelegate);
    layout->addWidget(feedbackList);
    createScrollPanel(content);

    connect(addButton, &QPushButton::clicked, this, &CWPluginFeedback::addFeedback);
    connect(colorButton, &QPushButton::clicked, this, &CWPluginFeedback::pickColor);
    // The refresh after a selection runs once the click is over: it rebuilds
    // the list, whose items the click's release still needs.
    connect(feedbackList, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem*, QListWidgetItem*) { feedbackSelected(nullptr, nullptr); },
            Qt::QueuedConnection);
    connect(listDelegate, &VellimItemDelegate::buttonClicked, this, &CWPluginFeedback::clickedFeedbackCharacterButton);
    helpText = "<h1>Feedback</h1>Choose a chart curve and define a feedback element for it: its type, position, "
               "size, opacity, colour and label.";
    hasAdvancedMode = false;
    // Must come last: chartsChanged uses curveBox, feedbackList and listDelegate, which have to
    // exist by then.
    chartsChanged(0);
}

CWPluginFeedback::~CWPluginFeedback() = default;

// Either chart may be null. Without curves the curve box stays empty; without the naming chart an
// empty label stays empty.
void CWPluginFeedback::setCharts(std::shared_ptr<Chart> naming, std::shared_ptr<Chart> curves) {
    namingChart = std::move(naming);
    curvesChart = std::move(curves);
    chartsChanged(0);
}

// Serves two purposes: the base that sourceFromVariant fills in, and the query with which
// chartsChanged asks the chart for its curves.
CurveSource CWPluginFeedback::defaultSource() {
    CurveSource s;
    s.curveType = 0;
    s.id = -1;
    s.id2nd = -1;
    s.skelId = -1;
    s.shotId = 0;
    s.axis = 7;
    s.group = 0;
    s.side = 0;
    return s;
}

// Lays the stored entries over the defaults, so an entry absent from the variant keeps its default
// value. An invalid variant, such as the current data of an empty curve box, has no entries and
// yields the defaults alone.
CurveSource CWPluginFeedback::sourceFromVariant(const QVariant& value) {
    std::map<std::string, int32_t> m = curveSourceToMap(defaultSource());
    for (const auto& entry : fromVariantMap(value.toMap())) m[entry.first] = entry.second;
    return curveSourceFromMap(m);
}

// Each feedback gives two consecutive records, first its curve and then its values, in the map's
// order. With saveSettings' arguments they become two lines starting with "id, - " and "feedback,
// - ". The inner separators are fixed here.
std::string CWPluginFeedback::serializeFeedbacks(const std::string& separator, const std::string& terminator) const {
    std::string out;
    for (const auto& entry : feedbacks) {
        out += "id" + separator + Curve::serializeSource(entry.first, " = ", ", ") + terminator;
        out += "feedback" + separator + entry.second.serialize(" - ", ", ") + terminator;
    }
    return out;
}

// Rewrites the whole file from the map. QSaveFile writes to a temporary file that replaces the old
// one only on commit, and the chain of conditions reaches commit only after every byte was
// accepted. A failure is logged and leaves the map as it is, so the next successful save includes
// the change.
void CWPluginFeedback::saveSettings() {
    UiSettings& settings = UiSettings::instance();
    settings.defineText("dataDirectory", QString());
    const std::string path = settings.getText("dataDirectory").toStdString() + "/feedbacks.settings";
    const std::string text = serializeFeedbacks(", - ", "\n");
    QSaveFile file(QString::fromStdString(path));
    // Unbuffered, so that a short write shows before the rename.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                         file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
    if (!written) {
        // The error text is read before cancelWriting is called on the file.
        logWarning("Feedback: cannot write '%s' (%s); the previous file is kept", path.c_str(),
                   file.errorString().toUtf8().constData());
        file.cancelWriting();
    }
}

void CWPluginFeedback::addFeedback() {
    try {
        const CurveSource key = sourceFromVariant(curveBox->currentData(256));
        Feedback f;
        f.anchor = 6;
        f.type = typeBox->currentIndex();
        // The spin box holds percent, so 35 is stored as 0.35.
        f.x = float(xSpin->value()) / 100.f;
        f.y = float(ySpin->value()) / 100.f;
        f.sizeX = float(sizeXSpin->value());
        f.sizeY = float(sizeYSpin->value());
        f.opacity = float(opacitySpin->value()) / 100.f;
        const QColor c = buttonColor(colorButton);
        f.colorR = float(c.redF());
        f.colorG = float(c.greenF());
        f.colorB = float(c.blueF());
        f.label = labelEdit->text().toStdString();
        // An empty label is replaced by the curve's name at this moment. The name is stored as
        // text, so a later change of charts does not alter it.
        if (f.label.empty() && namingChart) f.label = namingChart->getCurveNameBySource(key);
        // A curve has at most one feedback: adding a second for the same source replaces the
        // first.
        feedbacks[key] = f;
        saveSettings();
        chartsChanged(0);
    } catch (const std::exception& e) {
        logWarning("Feedback: %s", e.what());
    }
}

void CWPluginFeedback::clickedFeedbackCharacterButton(int button, QModelIndex mi) {
    try {
        QListWidgetItem* item = feedbackList->item(mi.row());
        // The row may no longer exist in the list, in which case item() returns null.
        if (!item) return;
        // The key is copied out of the item, because chartsChanged below deletes the list's items.
        const CurveSource key = sourceFromVariant(item->data(256));
        if (button == 0) {
            if (feedbacks.size() > 1) {
                // Moving the current row would emit currentItemChanged and queue one more rebuild
                // through feedbackSelected, so signals are blocked during the move. Row 0 stays at
                // 0 instead of going to -1.
                const QSignalBlocker block(feedbackList);
                feedbackList->setCurrentRow(std::max(0, mi.row() - 1));
            }
            feedbacks.erase(key);
            saveSettings();
        }
        // Buttons other than 0 change nothing in the map and only cause this rebuild.
        chartsChanged(0);
    } catch (const std::exception& e) {
        logWarning("Feedback: %s", e.what());
    }
}

// The arguments are ignored; the constructor's queued connection passes null for both.
void CWPluginFeedback::feedbackSelected(QTreeWidgetItem*, QTreeWidgetItem*) {
    try {
        chartsChanged(0);
    } catch (const std::exception& e) {
        logWarning("Feedback: %s", e.what());
    }
}

void CWPluginFeedback::pickColor() {
    try {
        const QColor initial = buttonColor(colorButton);
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QColor chosen = QColorDialog::getColor(initial, interface ? interface->mainWindow : nullptr,
                                                     "Select feedback color");
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // A cancelled dialog returns an invalid colour, and the button keeps its current one.
        if (!chosen.isValid()) return;
        // Property and icon change together, since addFeedback reads the property while the user
        // sees the icon.
        colorButton->setProperty("color", chosen);
        colorButton->setIcon(QPixmap::fromImage(colorDotImage(chosen)));
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("Feedback: %s", e.what());
    }
}

// Rebuilds both widgets from scratch; the argument is unused. Clearing drops the current choice,
// so the curve box ends on its first entry when there are curves.
void CWPluginFeedback::chartsChanged(int) {
    {
        const QSignalBlocker block(curveBox);
        curveBox->clear();
        if (curvesChart) {
            for (const Curve_p& curve : curvesChart->getCurves(defaultSource(), curveKind != 0, 4, false)) {
                // Null curves are skipped, so a box index need not match the curve's position in
                // the chart. The source stored with the entry identifies the curve instead.
                if (!curve) continue;
                curveBox->addItem(QIcon(), QString::fromStdString(curvesChart->getCurveName(*curve)));
                curveBox->setItemData(curveBox->count() - 1, sourceToVariant(curve->curveId), 256);
            }
        }
    }
    // Clearing a list with a current item would emit currentItemChanged, and the queued
    // feedbackSelected would then call this method again.
    const QSignalBlocker block(feedbackList);
    feedbackList->clear();
    for (const auto& entry : feedbacks) {
        QListWidgetItem* item = listDelegate->makeListItem(QString::fromStdString(entry.second.label),
                                                           VellimItemDelegate::BUTTONS_SHOWN,
                                                           {QPixmap(":/Ravarid/trash.png")});
        // The key travels with the item, which lets the delete handler find the map entry without
        // relying on row numbers matching the map's order.
        item->setData(256, sourceToVariant(entry.first));
        feedbackList->addItem(item);
    }
}
