/*
 * Builds a one-button panel and hands it to createScrollPanel; a click on the button runs
 * capture(), which writes a note to the log.
 */
#include "lightprobe/CWPluginLightProbe.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "core/misc/log.h"

CWPluginLightProbe::CWPluginLightProbe(CWInterface* interface) : CWPlugin(interface, "lightProbe", "") {
    auto* content = new QWidget();
    content->setObjectName("LightProbePanel");
    auto* layout = new QVBoxLayout(content);
    // The button is a child of content, so Qt deletes it together with the panel.
    captureButton = new QPushButton(tr("Capture Light Probe"), content);
    captureButton->setObjectName("captureButton");
    layout->addWidget(captureButton);
    createScrollPanel(content);
    connect(captureButton, &QPushButton::clicked, this, &CWPluginLightProbe::capture);
    hasAdvancedMode = false;
}

CWPluginLightProbe::~CWPluginLightProbe() = default;

void CWPluginLightProbe::capture() { logNote("capturing HDR light probe now"); }
