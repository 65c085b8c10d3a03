/*
 * Shows the measurement tree with an export button and writes the tree to a file the user picks. A
 * click runs exportMeasurements, which asks for the path, turns the tree into text with
 * measurementsText and saves it in one step. The named flag "fileDialogOpen" is true while the
 * file dialog is up and is cleared on every way out of it.
 */
#include "annotation/CWPluginAnnotation.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMainWindow>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

CWPluginAnnotation::CWPluginAnnotation(CWInterface* interface) : CWPlugin(interface, "annotation", "") {
    auto* content = new QWidget();
    content->setObjectName("AnnotationPanel");
    auto* layout = new QVBoxLayout(content);
    measurements = new QTreeWidget(content);
    measurements->setObjectName("measurements");
    measurements->setColumnCount(2);
    measurements->setHeaderLabels({tr("Measurement"), tr("Value")});
    // The last section would otherwise stretch and override the ResizeToContents mode set for the
    // value column.
    measurements->header()->setStretchLastSection(false);
    measurements->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    measurements->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(measurements);
    exportButton = new QPushButton(tr("Export Measurements..."), content);
    exportButton->setObjectName("exportButton");
    layout->addWidget(exportButton);
    createScrollPanel(content);
    connect(exportButton, &QPushButton::clicked, this, &CWPluginAnnotation::exportMeasurements);
    helpText = "<h1>Annotation</h1>The measurements of the annotations, by group. Export them as a CSV file.";
    hasAdvancedMode = false;
}

CWPluginAnnotation::~CWPluginAnnotation() = default;

// Reads two levels only. A group "Knee" with the child "Angle" and "12.5" gives
// "Knee\nAngle,12.5\n"; an empty tree gives empty text, which still exports as an empty file.
QByteArray CWPluginAnnotation::measurementsText() const {
    QByteArray text;
    for (int g = 0; g < measurements->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = measurements->topLevelItem(g);
        text += group->text(0).toUtf8() + "\n";
        for (int c = 0; c < group->childCount(); ++c) {
            const QTreeWidgetItem* child = group->child(c);
            text += child->text(0).toUtf8() + "," + child->text(1).toUtf8() + "\n";
        }
    }
    return text;
}

void CWPluginAnnotation::exportMeasurements() {
    try {
        UiSettings& settings = UiSettings::instance();
        // Both keys are declared before they are read, since the settings store refuses keys it
        // does not know.
        settings.defineText("directories/calibration", QString());
        settings.defineInt("qfileDialogFlags", 0);
        const QString start = settings.getText("directories/calibration");
        NamedFlags& flags = NamedFlags::instance();
        setStateFlag(flags, "fileDialogOpen", true);
        const QString path = QFileDialog::getSaveFileName(
            interface ? interface->mainWindow : nullptr, "Export Annotations", start,
            "CSV File (*.csv);;All files (*.*)", nullptr, QFileDialog::Options(settings.getInt("qfileDialogFlags")));
        setStateFlag(flags, "fileDialogOpen", false);
        // An empty path means the user cancelled; the flag is already cleared by then.
        if (path.isEmpty()) return;

        // Written beside the target and renamed over it, so a failed export
        // leaves an earlier file whole.
        QSaveFile file(path);
        // Taken after the dialog has closed, so the file holds the tree as it is at that moment.
        const QByteArray text = measurementsText();
        // A short write counts as a failure too. Returning without a successful commit makes
        // QSaveFile discard its temporary file.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
            logWarning("could not write the measurements to %s", path.toUtf8().constData());
            return;
        }
    } catch (const std::exception& e) {
        // The exception may have come while the dialog was open, before the normal reset was
        // reached.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("annotation export: %s", e.what());
    }
}
