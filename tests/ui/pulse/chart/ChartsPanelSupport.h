#pragma once
// What the chart panel tests share: a window with four viewports and the
// panel over a private data folder, a shot of named actors made the active
// shot, message boxes answered as a user answers them and the presets file
// read by a reader we did not write.
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CWInterface;
class CWPluginCurves;
class Shot;

namespace charts_test {

// The application is made before any widget of the window.
struct ApplicationBeforeWidgets {
    ApplicationBeforeWidgets();
};

struct PanelWindow : ApplicationBeforeWidgets {
    PanelWindow();
    ~PanelWindow();
    // Gives every viewport its chart and follows the focused one, as the
    // paint hooks do.
    void paintAll();
    std::string presetsFile() const;
    std::string referenceFile() const;

    QTemporaryDir data;
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginCurves> panel;
};

// A recorded shot with one actor per name (mode per actor), its "Name" and
// "Filename" in the metadata registry, active while the object lives.
struct ShotOfActors {
    ShotOfActors(const std::vector<std::string>& names, const std::vector<int>& modes, const std::string& name,
                 const std::string& fileName);
    ~ShotOfActors();
    std::shared_ptr<Shot> shot;
    std::vector<int> ids;
};

// The next message box that opens is answered with the button; its text is
// stored in text.
void answerNextMessageBox(QMessageBox::StandardButton button, std::string* text);

// "path=value" lines of tests/tools/chart_text.py; empty when python3 is missing.
std::map<std::string, std::string> readPresetsFile(const std::string& path);
bool havePython();

} // namespace charts_test
