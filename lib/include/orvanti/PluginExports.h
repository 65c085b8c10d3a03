/* The functions the application exports to plug-ins. Every one of them checks
 * its arguments and answers with its failure value (null, 0, -1 or an
 * unwritten output) rather than crashing; each refusal is logged once with the
 * prefix "PluginInterface: ".
 *
 * Live flag: non-zero selects the live shot, zero the shot the user has open.
 * Texts passed in are NUL-terminated and read as Latin-1; texts handed back
 * are UTF-8 copies that the plug-in releases with pulseFree. A text copied
 * into a buffer of n bytes holds at most n - 1 bytes and a zero.
 *
 * Each declaration names one export on one line beginning with ORVANTI_API:
 * the build makes the program's export list from these lines. */
#ifndef ORVANTI_PLUGIN_EXPORTS_H
#define ORVANTI_PLUGIN_EXPORTS_H

#include "orvanti/PluginRecords.h"

#ifdef __cplusplus
#define ORVANTI_API extern "C" __attribute__((visibility("default")))
#else
#define ORVANTI_API extern
#endif

/* ---- memory */
ORVANTI_API void pulseFree(void* block);

/* ---- host suites and log */
ORVANTI_API void* pulseGetHostSuite(const char* name);
ORVANTI_API void pulseLogInfo(const char* format, ...);
ORVANTI_API void pulseLogWarning(const char* format, ...);
ORVANTI_API void pulseLogError(const char* format, ...);
ORVANTI_API int32_t pulseGetNumCameras(int32_t live);

/* ---- callbacks */
ORVANTI_API void pulseRegisterPoseCallback(OrvantiPoseCallback callback);
ORVANTI_API void pulseUnregisterPoseCallback(OrvantiPoseCallback callback);
ORVANTI_API void pulseRegisterARTagCallback(OrvantiARTagCallback callback);
ORVANTI_API void pulseUnregisterARTagCallback(OrvantiARTagCallback callback);
ORVANTI_API void pulseRegisterIMUCallback(OrvantiIMUCallback callback);
ORVANTI_API void pulseUnregisterIMUCallback(OrvantiIMUCallback callback);
ORVANTI_API void pulseRegisterEditorCameraCallback(OrvantiEditorCameraCallback callback);
ORVANTI_API void pulseUnregisterEditorCameraCallback(OrvantiEditorCameraCallback callback);
ORVANTI_API int32_t pulseRegisterVideoCallback(uint64_t cameraId, OrvantiVideoCallback callback);
ORVANTI_API void pulseUnregisterVideoCallback(uint64_t cameraId);

/* ---- actors and poses */
/* The host's cached record: never freed by the plug-in. */
ORVANTI_API OrvantiActor* pulseGetActor(int32_t actorId, int32_t live);
ORVANTI_API int32_t pulseGetActorIds(int32_t capacity, int64_t* ids, int32_t live);
/* Each name slot holds at least 32 bytes. */
ORVANTI_API int32_t pulseGetActorNames(int32_t capacity, char** names, int32_t live);
ORVANTI_API int32_t pulseGetNumActors(int32_t live);
ORVANTI_API OrvantiPose* pulseGetCurrentPose(int32_t actorId, int32_t live);
ORVANTI_API OrvantiImage* pulseGetTexture(int32_t actorId, int32_t live);
ORVANTI_API int32_t pulseMapJoint(int32_t actorId, int32_t jointIndex);
ORVANTI_API int32_t pulseGetActorMode(int32_t actorId, int32_t live);
ORVANTI_API int32_t pulseGetScalingProgress(int32_t actorId, int32_t live);

/* ---- cameras and images */
ORVANTI_API OrvantiCamera* pulseGetCamera(uint64_t cameraId, int32_t live);
ORVANTI_API int32_t pulseGetCameraIds(uint32_t capacity, uint64_t* ids, int32_t live);
ORVANTI_API uint64_t pulseGetCurrentCameraId(void);
/* The packed image block in *data and its byte count in *size; *size 0 when
 * there is none. */
ORVANTI_API void pulseGetCurrentImage(uint64_t cameraId, int32_t* size, void** data);
/* Renders the current viewport (0: its own width or height); not from the GUI
 * thread. */
ORVANTI_API void pulseGetCurrentScreen(int32_t width, int32_t height, int32_t* size, void** data);
ORVANTI_API void pulseGetTrackingVolume(float* minimum, float* maximum, int32_t live);
ORVANTI_API float pulseGetBrightness(uint64_t cameraId);
ORVANTI_API int32_t pulseGetWhiteBalance(uint64_t cameraId, float* red, float* blue);

/* ---- time, state and other values */
ORVANTI_API double pulseGetFramerate(int32_t live);
ORVANTI_API int64_t pulseGetTime(void);
ORVANTI_API void pulseGetLatency(int64_t* first, int64_t* second, int64_t* third);
ORVANTI_API int32_t pulseIsTracking(int32_t live);
ORVANTI_API int32_t pulseIsSearching(int32_t live);
ORVANTI_API void pulseGetCurrentShotDirectory(char** directory);
ORVANTI_API int32_t pulseGetMarkerTransform(uint64_t actorId, int32_t index, OrvantiTransform* transform,
                                            uint64_t* value);
ORVANTI_API int32_t pulseSetMarkerTransform(uint64_t actorId, int32_t index, const OrvantiTransform* transform,
                                            uint64_t value);
ORVANTI_API const char* pulseGetVersion(void);
ORVANTI_API char* pulseGetStatus(void);
ORVANTI_API int32_t pulseGetBackgroundQuality(void);
ORVANTI_API float pulseGetCalibrationAccuracy(void);
ORVANTI_API int32_t pulseGetTrackingQuality(void);

/* ---- panel commands (queued to the GUI thread) */
ORVANTI_API void pulseDeleteShot(const char* shotName);
ORVANTI_API void pulseEnableShotManagementMinimalMode(int32_t on);
/* Waits for the GUI thread: never call it there. */
ORVANTI_API int32_t pulseGetCurrentFrame(void);
ORVANTI_API int32_t pulseSetCurrentFrame(int32_t frame);
ORVANTI_API void pulseSetProjectDirectory(const char* directory);
ORVANTI_API void pulseSetShotName(const char* shotPath);
ORVANTI_API void pulseSwitchToPlayback(int32_t on);
ORVANTI_API void pulseDeleteActor(int32_t actorId);
ORVANTI_API void pulseRecolorActor(int32_t actorId, int32_t updateColours);
ORVANTI_API void pulseRescaleActor(int32_t actorId);
ORVANTI_API void pulseSetActorHeightRange(float minimumHeight, float maximumHeight);
ORVANTI_API void pulseSnapActor(float x, float z, float radius, float headingDegrees, const char* skeletonName,
                                int32_t unused, int32_t quickScaling);
ORVANTI_API void pulseStartSearching(void);
ORVANTI_API void pulseStartTracking(int32_t actorId, float x, float z, float headingDegrees);
ORVANTI_API void pulseStopTracking(int32_t actorId);
ORVANTI_API void pulseSetFocusAssist(int32_t on);
ORVANTI_API void pulseStartStopFocusAssist(void);

/* ---- annotations of an actor in the open shot */
ORVANTI_API int32_t pulseAddAnnotation(int32_t actorId, int32_t frame, const char* text);
ORVANTI_API int32_t pulseGetAnnotation(int32_t actorId, int32_t frame, char** text);
ORVANTI_API int32_t pulseRemoveAnnotation(int32_t actorId, int32_t frame);
ORVANTI_API int32_t pulseClearAnnotations(int32_t actorId);

/* ---- direct commands (off the GUI thread they are queued there) */
ORVANTI_API void pulseSetActorName(int32_t actorId, const char* name);
ORVANTI_API void pulseSwitchToCamera(uint64_t cameraId);
ORVANTI_API void pulseShowMenubar(int32_t show);
ORVANTI_API void pulseShowToolbar(int32_t show);
ORVANTI_API int32_t pulseSetWhiteBalance(uint64_t cameraId, float red, float blue);

/* ---- accepted and ignored: features this host does not have */
ORVANTI_API void pulseCalibrateExtrinsics(void);
ORVANTI_API void pulseCalibrateIntrinsics(void);
ORVANTI_API void pulseCancelExtrinsicsCalibration(void);
ORVANTI_API void pulseCancelIntrinsicsCalibration(void);
ORVANTI_API void pulseCancelSettingReferenceFrame(void);
ORVANTI_API void pulseSetCalibrationBoard(void);
ORVANTI_API void pulseSetReferenceFrame(void);
ORVANTI_API void pulseSetUseVerticalFloor(void);
ORVANTI_API void pulseTransformGlobalCoordinateSystem(void);
ORVANTI_API void pulseStartDetectingExtrinsicsBoard(void);
ORVANTI_API void pulseStopDetectingExtrinsicsBoard(void);
ORVANTI_API void pulseStartDetectingIntrinsicsBoard(void);
ORVANTI_API void pulseStopDetectingIntrinsicsBoard(void);
ORVANTI_API void pulseRegisterBoardDetectionCallback(OrvantiBoardDetectionCallback callback);
ORVANTI_API void pulseUnregisterBoardDetectionCallback(OrvantiBoardDetectionCallback callback);
ORVANTI_API void pulseStartCapturingBackground(void);
ORVANTI_API void pulseStopCapturingBackground(void);
ORVANTI_API void pulseStopRecording(void);
ORVANTI_API void pulseStopRecordingAndWait(void);
ORVANTI_API int32_t pulseSetBrightness(void);
ORVANTI_API int64_t pulseStartRecording(void);
ORVANTI_API int64_t pulseStartRecordingDefault(void);

/* ---- the plug-in's own settings, stored under "<plug-in name>/<key>" */
ORVANTI_API int32_t pulseStoreDouble(PluginDescriptor* descriptor, const char* key, double value);
ORVANTI_API int32_t pulseStoreInt(PluginDescriptor* descriptor, const char* key, int32_t value);
ORVANTI_API int32_t pulseStoreString(PluginDescriptor* descriptor, const char* key, const char* value);
ORVANTI_API double pulseRetrieveDouble(PluginDescriptor* descriptor, const char* key, double defaultValue);
ORVANTI_API int32_t pulseRetrieveInt(PluginDescriptor* descriptor, const char* key, int32_t defaultValue);
ORVANTI_API char* pulseRetrieveString(PluginDescriptor* descriptor, const char* key, char* buffer, int32_t size,
                                      const char* defaultValue);

/* ---- maths: the result goes into the last argument, which is returned and
 * must not overlap an input */
ORVANTI_API float* pulseEulerToMatrix(const float* euler, float* matrix);
ORVANTI_API float* pulseEulerToQuaternion(const float* euler, float* quaternion);
ORVANTI_API float* pulseMatrixToEuler(const float* matrix, float* euler);
ORVANTI_API float* pulseMatrixToQuaternion(const float* matrix, float* quaternion);
ORVANTI_API float* pulseQuaternionToEuler(const float* quaternion, float* euler);
ORVANTI_API float* pulseQuaternionToMatrix(const float* quaternion, float* matrix);
ORVANTI_API float* pulseTransformToMatrix(const OrvantiTransform* transform, float* matrix);
ORVANTI_API float* pulseInvertMatrix(const float* matrix, float* inverse);
ORVANTI_API float* pulseMatrixMatrix(const float* a, const float* b, float* product);
ORVANTI_API float* pulseMatrixVector(const float* matrix, const float* point, float* result);
ORVANTI_API float* pulseSwapHandedness(const float* matrix, float* result);
ORVANTI_API int32_t pulseReconstructRays(int32_t count, const OrvantiRay* rays, float* point, int32_t live);

/* ---- the plug-in's panel (GUI thread) */
ORVANTI_API void* pulseAddPanel(PluginDescriptor* descriptor);
ORVANTI_API void pulsePanelAddButton(PluginDescriptor* descriptor, const char* name, const char* text);
ORVANTI_API void pulsePanelAddCheckBox(PluginDescriptor* descriptor, const char* name, const char* label,
                                       int32_t* value);
ORVANTI_API void pulsePanelAddSpinBox(PluginDescriptor* descriptor, const char* name, const char* label,
                                      int32_t minimum, int32_t maximum, int32_t* value, int32_t step);
ORVANTI_API void pulsePanelAddDoubleSpinBox(PluginDescriptor* descriptor, const char* name, const char* label,
                                            double minimum, double maximum, double* value, double step);
ORVANTI_API void pulsePanelAddLineEdit(PluginDescriptor* descriptor, const char* name, const char* label);
ORVANTI_API void pulsePanelAddTextEdit(PluginDescriptor* descriptor, const char* name, const char* label);
ORVANTI_API void pulsePanelAddComboBox(PluginDescriptor* descriptor, const char* name, const char* label,
                                       int32_t editable);
ORVANTI_API void pulsePanelAddComboBoxItem(PluginDescriptor* descriptor, const char* comboName, const char* text);
ORVANTI_API void pulsePanelAddList(PluginDescriptor* descriptor, const char* name, const char* label);
ORVANTI_API void pulsePanelAddListItem(PluginDescriptor* descriptor, const char* listName, const char* text,
                                       int32_t index);
ORVANTI_API void pulsePanelAddLabel(PluginDescriptor* descriptor, const char* name, const char* text);
ORVANTI_API void pulsePanelAddSeparator(PluginDescriptor* descriptor);
ORVANTI_API void pulsePanelAddRibbonTab(PluginDescriptor* descriptor);
ORVANTI_API void pulsePanelClearList(PluginDescriptor* descriptor, const char* listName);
ORVANTI_API void pulsePanelDeleteListItem(PluginDescriptor* descriptor, const char* listName, int32_t index);
ORVANTI_API void pulsePanelDockBottom(PluginDescriptor* descriptor);
ORVANTI_API void pulsePanelDockLeftRight(PluginDescriptor* descriptor);
ORVANTI_API void pulsePanelGetComboBoxText(PluginDescriptor* descriptor, const char* comboName, char* buffer,
                                           int32_t size);
ORVANTI_API void pulsePanelGetLineEditText(PluginDescriptor* descriptor, const char* name, char* buffer,
                                           int32_t size);
ORVANTI_API void pulsePanelGetTextEditText(PluginDescriptor* descriptor, const char* name, char* buffer,
                                           int32_t size);
ORVANTI_API int32_t pulsePanelGetSpinBoxValue(PluginDescriptor* descriptor, const char* name);
ORVANTI_API double pulsePanelGetDoubleSpinBoxValue(PluginDescriptor* descriptor, const char* name);
ORVANTI_API int32_t pulsePanelIsCheckBoxChecked(PluginDescriptor* descriptor, const char* name);
ORVANTI_API int32_t pulsePanelGetSelectedListItem(PluginDescriptor* descriptor, const char* listName);
ORVANTI_API void pulsePanelSetButtonText(PluginDescriptor* descriptor, const char* name, const char* text);
ORVANTI_API void pulsePanelSetCheckBoxChecked(PluginDescriptor* descriptor, const char* name, int32_t checked);
ORVANTI_API void pulsePanelSetSpinBoxMinMax(PluginDescriptor* descriptor, const char* name, int32_t minimum,
                                            int32_t maximum);
ORVANTI_API void pulsePanelSetSpinBoxValue(PluginDescriptor* descriptor, const char* name, int32_t value);
ORVANTI_API void pulsePanelSetDoubleSpinBoxMinMax(PluginDescriptor* descriptor, const char* name, double minimum,
                                                  double maximum);
ORVANTI_API void pulsePanelSetDoubleSpinBoxValue(PluginDescriptor* descriptor, const char* name, double value);
ORVANTI_API void pulsePanelSetLineEditText(PluginDescriptor* descriptor, const char* name, const char* text);
ORVANTI_API void pulsePanelHideWidget(PluginDescriptor* descriptor, const char* name);
ORVANTI_API void pulsePanelShowWidget(PluginDescriptor* descriptor, const char* name);
/* 1 when the widget is visible. */
ORVANTI_API int32_t pulsePanelIsWidgetHidden(PluginDescriptor* descriptor, const char* name);

#endif
