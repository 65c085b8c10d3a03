#pragma once
// The annotation panel: a two-level tree of measurements (top-level items
// name a group, their children carry a name and a value) that the user
// exports as a plain comma-separated file: a line per group, then a
// "name,value" line per measurement, unquoted.
#include "common/framework/CWPlugin.h"

class QPushButton;
class QTreeWidget;

class CWPluginAnnotation : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginAnnotation(CWInterface* interface);
    ~CWPluginAnnotation() override;

    // The file's text for the tree as it stands.
    QByteArray measurementsText() const;

    QTreeWidget* measurements = nullptr;
    QPushButton* exportButton = nullptr;

public slots:
    void exportMeasurements();
};
