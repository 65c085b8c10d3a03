/*
 * Builds a panel with one button and, on its click, runs a modal file dialog and reads the chosen
 * FBX file into faceModel. The whole load happens inside loadMesh, which raises the fileDialogOpen
 * flag for the time of the dialog and reports exceptions as a warning.
 */
#include "facealignment/CWPluginFaceAlignment.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "core/mesh/Character.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/fbx/FBXReader.h"

CWPluginFaceAlignment::CWPluginFaceAlignment(CWInterface* interface) : CWPlugin(interface, "faceAlignment", "") {
    auto* content = new QWidget();
    content->setObjectName("FaceAlignmentPanel");
    auto* layout = new QVBoxLayout(content);
    loadButton = new QPushButton(tr("Load Face Mesh..."), content);
    loadButton->setObjectName("loadButton");
    layout->addWidget(loadButton);
    createScrollPanel(content);
    connect(loadButton, &QPushButton::clicked, this, &CWPluginFaceAlignment::loadMesh);
    hasAdvancedMode = false;
}

CWPluginFaceAlignment::~CWPluginFaceAlignment() = default;

void CWPluginFaceAlignment::loadMesh() {
    try {
        std::fputs("Loading the Mesh model\n", stdout);
        UiSettings& settings = UiSettings::instance();
        // The setting is defined with 0 before getInt reads it below, where its value becomes the
        // dialog's option flags.
        settings.defineInt("qfileDialogFlags", 0);
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QString chosen = QFileDialog::getOpenFileName(
            interface ? interface->mainWindow : nullptr, "Select a mesh file", QString(),
            "FBX Mesh file (*.fbx *.Fbx *.FBX);;All files (*.*)", nullptr,
            QFileDialog::Options(settings.getInt("qfileDialogFlags")));
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // A cancelled dialog returns an empty name; faceModel then keeps its earlier value.
        if (chosen.isEmpty()) {
            std::fputs("Please, select an FBX mesh model\n", stdout);
            std::fflush(stdout);
            return;
        }
        const std::string path = QFileInfo(chosen).absoluteFilePath().toStdString();
        std::printf("%s\n", path.c_str());
        std::shared_ptr<FBXReader> reader = loadFbxFile(path, true);
        // faceModel changes only once a character has been obtained, so a file without one leaves
        // the previous model in place.
        if (reader && reader->getNumCharacters() >= 1) {
            if (std::shared_ptr<Character> character = reader->getCharacterMesh(0, true)) {
                faceModel = character;
                std::printf("%s\n", character->skeleton ? character->skeleton->name.c_str() : "");
            }
        }
        // Releases the reader's mutex whether or not the file held a character.
        if (reader) reader->releaseFbxMutex();
        std::fflush(stdout);
    } catch (const std::exception& e) {
        // The exception may have come from the dialog, before the flag was lowered above.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("face alignment: %s", e.what());
    }
}

void CWPluginFaceAlignment::process() {}
