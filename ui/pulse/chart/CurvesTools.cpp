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

void CWPluginCurves::checkToggled() {}
void CWPluginCurves::resetChartSettings() {}
void CWPluginCurves::scaleOffsetChanged() {}
void CWPluginCurves::gridsgridOffsetChanged() {}
void CWPluginCurves::gridsCountChanged() {}
void CWPluginCurves::backOpacityChanged() {}
void CWPluginCurves::labelLineXChanged() {}
void CWPluginCurves::labelLineYChanged() {}
void CWPluginCurves::chartDisplaySelected(int) {}
void CWPluginCurves::periodicMode() {}
void CWPluginCurves::fullMode() {}
void CWPluginCurves::threeDimMode() {}
void CWPluginCurves::pickTitleColor() {}
void CWPluginCurves::pickFrameColor() {}
void CWPluginCurves::pickGridColorX() {}
void CWPluginCurves::pickGridColorY() {}
void CWPluginCurves::pickBackColor() {}
void CWPluginCurves::pickTrackLineColor() {}
void CWPluginCurves::pickTrackPointColor() {}
void CWPluginCurves::pickExtremesColor() {}
void CWPluginCurves::pickStridesColor() {}
void CWPluginCurves::pickCOMColor() {}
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
void CWPluginCurves::thicknessChanged() {}
void CWPluginCurves::timeRangeChanged() {}
void CWPluginCurves::timeDivisionChanged() {}
void CWPluginCurves::track3DFrameCountChanged() {}
void CWPluginCurves::track3DSizeChanged() {}
void CWPluginCurves::treadmillSpeedChanged() {}
void CWPluginCurves::thresholdTypeSelected(int) {}
void CWPluginCurves::showReferenceChart() {}
void CWPluginCurves::clickedShotCharacterButton(int, QModelIndex) {}
void CWPluginCurves::clickedCurveCharacterButton(int, QModelIndex) {}
void CWPluginCurves::shotGroupChanged(int) {}
