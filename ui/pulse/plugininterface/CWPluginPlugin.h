#pragma once
// The panel a plug-in asks for and fills from top to bottom with simple
// widgets, each found again by the name the plug-in gave it. Valued widgets
// keep their values in the settings store under "<plug-in>/<widget>"; every
// change the user makes goes first to the plug-in's widgetChanged callback,
// then into the store.
//
// Everything here runs on the GUI thread.
#include <map>
#include <string>

#include "common/framework/CWPlugin.h"
#include "orvanti/PluginRecords.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class QWidget;
class VellimDoubleSpinBox;
class VellimSpinBox;

class CWPluginPlugin : public CWPlugin {
    Q_OBJECT
public:
    CWPluginPlugin(CWInterface* interface, PluginDescriptor* descriptor);
    ~CWPluginPlugin() override;

    void shotChanged() override;
    void paintGL(CentralWindow* viewport) override;

    // The plug-in's settings key of a widget.
    std::string key(const char* widgetName) const;

    QWidget* form = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    // One map per kind, names compared byte by byte; the first widget of a
    // name stays in its map.
    std::map<std::string, QPushButton*> buttons;
    std::map<std::string, VellimSpinBox*> spinBoxes;
    std::map<std::string, VellimDoubleSpinBox*> doubleSpinBoxes;
    std::map<std::string, QCheckBox*> checkBoxes;
    std::map<std::string, QLabel*> labels;
    std::map<std::string, QTextEdit*> textEdits;
    std::map<std::string, QLineEdit*> lineEdits;
    std::map<std::string, QListWidget*> lists;
    std::map<std::string, QComboBox*> comboBoxes;
    std::string lastShotDirectory;
    PluginDescriptor* descriptor = nullptr;

    // The named widget in the fixed search order of hide, show and the
    // visibility query; null when no kind has it.
    QWidget* findAnyWidget(const std::string& widgetName) const;

public slots:
    void buttonClicked();
    void spinboxChanged();
    void doubleSpinboxChanged();
    void checkboxClicked();
    void textChanged();
    void listSelectionChanged();
    void comboboxChanged();
};
