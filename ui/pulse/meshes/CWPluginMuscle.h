#pragma once
// The meshes panel: lists the submeshes of the character meshes the tracking
// panel ("track") offers, grouped by the prefix of their names ("Group:Leaf"),
// each with a check box. Unchecking a leaf hides that submesh in every
// viewport through the character panel; the hidden names persist in
// "rendering/disabledSubmeshes" (names separated by ";").
//
// The panel reaches the others only by name: the tracking panel's read-only
// property "characterMeshes" (a list of [display name, OBJ path] string
// lists) and the character panel's slots enableSubMeshes / disableSubMeshes.
#include <string>
#include <unordered_set>
#include <vector>

#include "common/framework/CWPlugin.h"

class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

struct MusclePanelForm {
    QVBoxLayout* verticalLayout = nullptr;
    QTreeWidget* submeshes = nullptr;
    void setupUi(QWidget* form);
};

class CWPluginMuscle : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginMuscle(CWInterface* interface);
    ~CWPluginMuscle() override;

    // The stored text as names: split at every ";", empty pieces kept.
    static std::unordered_set<std::string> parseDisabled(const std::string& text);
    // The names joined by ";" in the set's order.
    static std::string formatDisabled(const std::unordered_set<std::string>& names);

    const std::unordered_set<std::string>& getDisabledSubmeshes() const { return disabledSubmeshes; }
    // The main window creates this panel before the tracking panel: an empty
    // tree is filled when the panel is shown.
    void onActivated() override;

    MusclePanelForm form;

private slots:
    void itemChanged(QTreeWidgetItem* item, int column);

private:
    void buildTree();
    // Calls the character panel's slot with the name (nothing without one).
    void callCharacter(const char* slot, const std::string& name, bool withFlag);

    std::unordered_set<std::string> disabledSubmeshes;
};
