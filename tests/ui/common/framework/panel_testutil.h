/*
 * Stands in for a real panel in tests and turns the hooks it overrides into text or counters that
 * a test can compare. Notifications such as activation and shot changes go to calls, which count()
 * searches. Input, painting, stream and export hooks go to the list that order points at, with the
 * panel's name in front, so several panels can write into one list and show who came first. Input
 * hooks answer with consumeInput, and overlay lets a test draw.
 */
#pragma once
// A panel that records every hook the framework calls on it.
#include <QLabel>
#include <QPainter>

#include <functional>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "common/shot/Shot.h"

namespace uitest {

class RecordingPanel : public CWPlugin {
public:
    RecordingPanel(CWInterface* cw, const std::string& name, const std::string& group, bool withContent = true)
        : CWPlugin(cw, name, group) {
        if (withContent) {
            auto* label = new QLabel(QString::fromStdString("content of " + name));
            label->setMinimumHeight(120);
            createScrollPanel(label);
        }
    }

    void pluginAdded() override { calls.push_back("pluginAdded"); }
    void onActivated() override { calls.push_back(active ? "onActivated:on" : "onActivated:off"); }
    void refresh() override { calls.push_back("refresh"); }
    void clickedHelpLink(std::string cmd) override { calls.push_back("helpLink:" + cmd); }
    void shotClosing() override { calls.push_back("shotClosing"); }
    void shotChanged() override { calls.push_back("shotChanged"); }
    void playbackFrameChanged() override { calls.push_back("playbackFrameChanged"); }
    void focusedViewportChanged(CentralWindow*) override { calls.push_back("focusedViewportChanged"); }
    // Only counted and not listed, so count("viewportCameraChanged") stays 0.
    void viewportCameraChanged(CentralWindow*) override { ++cameraChanges; }
    void streamsDetected() override { order->push_back(name + ":streamsDetected"); }
    void streamsDetectedLate() override { order->push_back(name + ":streamsDetectedLate"); }
    void shotExported(Shot* shot) override {
        if (order) order->push_back(name + ":shotExported:" + (shot ? shot->directory : std::string("none")));
    }
    bool allowsCameraNavigation() override { return allowNavigation; }

    bool keyPressEvent(const KeyEventRecord&) override { return input("key"); }
    bool mousePressEvent(const MouseEventRecord& r) override {
        // Only a press is kept; release, move and double click leave lastMouse as it was.
        lastMouse = r;
        return input("press");
    }
    bool mouseReleaseEvent(const MouseEventRecord&) override { return input("release"); }
    bool mouseDoubleClickEvent(const MouseEventRecord&) override { return input("doubleClick"); }
    bool mouseMoveEvent(const MouseEventRecord&) override { return input("move"); }
    bool wheelEvent(const WheelEventRecord&) override { return input("wheel"); }
    bool dragEnterEvent(const DropEventRecord&, bool) override { return input("dragEnter"); }
    bool dropEvent(const DropEventRecord&) override { return input("drop"); }
    void paintUnderlay(CentralWindow* cw, QPainter*) override { paint("underlay", cw); }
    void paintGL(CentralWindow* cw) override { paint("gl", cw); }
    void paintOverlay(CentralWindow* cw, QPainter* p) override {
        paint("overlay", cw);
        // overlay is empty until a test sets it, and calling an empty std::function throws.
        if (overlay) overlay(cw, p);
    }

    // Compares whole entries: count("onActivated:on") finds activations, while
    // count("onActivated") is 0 because the state is part of the text.
    int count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : calls) n += c == call;
        return n;
    }

    std::vector<std::string> calls;
    // Shared between panels, for orders across panels.
    std::vector<std::string>* order = &ownOrder;
    // Takes the entries until a test points order at a shared list, which then has to outlive the
    // hook calls.
    std::vector<std::string> ownOrder;
    int cameraChanges = 0;
    bool allowNavigation = true;
    bool consumeInput = false;
    MouseEventRecord lastMouse;
    std::function<void(CentralWindow*, QPainter*)> overlay;

private:
    bool input(const char* what) {
        order->push_back(name + ":" + what);
        return consumeInput;
    }
    // The viewport is left out of the entry: a panel "a" painting in two viewports writes "a:gl"
    // twice.
    void paint(const char* phase, CentralWindow*) { order->push_back(name + ":" + phase); }
};

} // namespace uitest
