// The panel's tools: live data, adding curves and shots, filters and floor
// regions, gait annotations, the display-setting slots, the drawing into the
// scene and the dialogs. Each is declared so that the form's controls are
// wired; until a tool is built its slot leaves the chart as it is.
#include "chart/CWPluginCurves.h"

bool CWPluginCurves::mousePressEvent(const MouseEventRecord&) { return false; }
bool CWPluginCurves::mouseMoveEvent(const MouseEventRecord&) { return false; }
bool CWPluginCurves::mouseReleaseEvent(const MouseEventRecord&) { return false; }
void CWPluginCurves::streamsDetected() {}

void CWPluginCurves::drawCurrentValues(CentralWindow*, QPainter*) {}
void CWPluginCurves::drawToolHints(CentralWindow*, QPainter*) {}
void CWPluginCurves::drawFloorTools(CentralWindow*) {}
void CWPluginCurves::drawCenterOfMass(CentralWindow*) {}
void CWPluginCurves::drawTracks(CentralWindow*) {}
void CWPluginCurves::drawJointAngles(CentralWindow*) {}

void CWPluginCurves::addCurve() {}
void CWPluginCurves::curveTypeChanged(int) {}
void CWPluginCurves::openCurveMenu(const QPoint&) {}
void CWPluginCurves::curvesReordered(const QModelIndex&, int, int, const QModelIndex&, int) {}
void CWPluginCurves::shotDropped(int, QString) {}
void CWPluginCurves::filterTypeSelected(int) {}
void CWPluginCurves::addFilter() {}
void CWPluginCurves::removeFilter() {}
void CWPluginCurves::periodizationTypeSelected(int) {}
void CWPluginCurves::importPeriodAnnotations() {}
void CWPluginCurves::resetPeriodAnnotations() {}
void CWPluginCurves::annotateThreshold() {}
void CWPluginCurves::deannotateThreshold() {}
void CWPluginCurves::clickedShotCharacterButton(int, QModelIndex) {}
void CWPluginCurves::clickedCurveCharacterButton(int, QModelIndex) {}
void CWPluginCurves::shotGroupChanged(int) {}
