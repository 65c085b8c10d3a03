# Written by tools/unity_lib_groups.py: library sources compiled together (see that script).
# Paths are relative to this folder; members are included in the order given.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/Chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartCSV.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartCurves.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartEditing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartSerialization.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartGait.cpp
  PROPERTIES UNITY_GROUP shot_0)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartCompute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/Curve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/CurveCSV.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/CurveFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/CurvePeriods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/CurveText.cpp
  PROPERTIES UNITY_GROUP shot_1)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/ChartLive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/CurveUnits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/CurveValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/DefaultCharts.cpp
  PROPERTIES UNITY_GROUP shot_2)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/settings/RecordingSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/settings/SettingsRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/settings/TrackingSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/settings/UiSettings.cpp
  PROPERTIES UNITY_GROUP shot_3)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/BatchProcessingList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ExportJobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/RemoteArchive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/Shot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotBackgrounds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotDeviceReading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotDevices.cpp
  PROPERTIES UNITY_GROUP shot_4)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotActors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotDuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotEditing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotExport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotFileSets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotImages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotMetaData.cpp
  PROPERTIES UNITY_GROUP shot_5)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotFileChecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotPaths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotPlayback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotProject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotProjectWriting.cpp
  PROPERTIES UNITY_GROUP shot_6)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/filter/FilterMotion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/filter/FilterStages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/filter/FloorContact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/filter/PoseFilterThread.cpp
  PROPERTIES UNITY_GROUP shot_7)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/tracking/ActorInitializationLive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/tracking/ActorInitializationReceiver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/tracking/LiveFramePreparation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/tracking/LoadedPlugins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/tracking/RealTimeNodeGraph.cpp
  PROPERTIES UNITY_GROUP shot_8)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/chart/GaitPeriods.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/shot/ShotReading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/tracking/LiveTrackingController.cpp
  PROPERTIES UNITY_GROUP shot_9)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/framework/CWInterfaceLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/framework/CWInterfacePreview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/framework/CWPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/framework/PreviewDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/framework/StateFlag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/framework/CWInterface.cpp
  PROPERTIES UNITY_GROUP ui_common_0)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/viewport/CentralWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/viewport/CentralWindowCamera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/viewport/DrawingFunctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/viewport/RenderMesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/viewport/RenderSkeleton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/viewport/ShaderPrograms.cpp
  PROPERTIES UNITY_GROUP ui_common_1)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/ChartWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/ColorItemDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/FoldableGroupBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/SearchBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/ShotsWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/StarsItemDelegate.cpp
  PROPERTIES UNITY_GROUP ui_common_2)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/VellimComboBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/VellimItemDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/VellimKeySequenceWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/VellimSlider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/VellimSpinBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/widgets/VellimWarningDialog.cpp
  PROPERTIES UNITY_GROUP ui_common_3)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/app/BatchModes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/app/LogFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/app/Program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/app/ShutdownHooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/app/importC3DCharacter.cpp
  PROPERTIES UNITY_GROUP pulse_0)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/camerapreview/CameraPreviewActions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/camerapreview/CameraPreviewDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/camerapreview/CameraPreviewPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/camerapreview/CameraPreviewRefresh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/camerapreview/CameraPreviewView.cpp
  PROPERTIES UNITY_GROUP pulse_1)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/character/CWPluginCharacter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/character/CharacterDrawing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/character/HistogramView.cpp
  PROPERTIES UNITY_GROUP pulse_2)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CWPluginCurves.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/ChartReferenceDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesAnnotations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesChartList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesChooser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesCursor.cpp
  PROPERTIES UNITY_GROUP pulse_3)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurveSettingsPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesDisplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesDrawing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesFilters.cpp
  PROPERTIES UNITY_GROUP pulse_4)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesLive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesPaint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesPanelForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesParameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesRefresh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart/CurvesScene.cpp
  PROPERTIES UNITY_GROUP pulse_5)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart2/CWPluginChart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart2/CWPluginChartData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart2/ChartCurveKinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart2/ChartPanelForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart2/ChartTreeText.cpp
  PROPERTIES UNITY_GROUP pulse_6)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/ClockDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/ExportPatternDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/GpuStateDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/LatencyDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/PluginDialog.cpp
  PROPERTIES UNITY_GROUP pulse_7)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/ReplaceActorDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/TrainingActorDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/TrainingRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/UtilizationDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dialogs/XSensSettings.cpp
  PROPERTIES UNITY_GROUP pulse_8)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/face/CWPluginFace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/face/FaceMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/face/FaceWidget.cpp
  PROPERTIES UNITY_GROUP pulse_9)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/liveview/CWPluginLiveView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/liveview/LiveViewImages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/liveview/LiveViewSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/liveview/LiveViewUnderlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/liveview/LiveViewScene.cpp
  PROPERTIES UNITY_GROUP pulse_10)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/IssuesPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/MainWindowState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/PanelRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/Recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/RecorderActions.cpp
  PROPERTIES UNITY_GROUP pulse_11)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/RecorderCalibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/RecorderForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/RecorderStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/RecorderStyle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/mainwindow/RecorderWorkspaces.cpp
  PROPERTIES UNITY_GROUP pulse_12)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/CWPluginPlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/PluginStartup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/PluginActors.cpp
  PROPERTIES UNITY_GROUP pulse_13)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/BatchTask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/CWPluginPostProcessing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/ExportThreads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/PostProcessingBatchList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/PostProcessingControl.cpp
  PROPERTIES UNITY_GROUP pulse_14)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/RecuttingThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/ReplaceSkeletonThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/RescalingThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/RetrackedActors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/postprocessing/RetrackingThread.cpp
  PROPERTIES UNITY_GROUP pulse_15)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/retarget/FbxImportOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/retarget/ImportFBXDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/retarget/RetargetingPairing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/retarget/RetargetingPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/retarget/RetargetingPanelForm.cpp
  PROPERTIES UNITY_GROUP pulse_16)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/AnnotationDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/CWPluginShotManagement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/DirectoryScannerThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ExportDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/NewProjectDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/NewShotCalibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/NewShotCreation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/NewShotInputs.cpp
  PROPERTIES UNITY_GROUP pulse_17)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/NewProjectDialogInputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/NewShotManagementColumnDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/PlaybackStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/PluginBroadcast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/RecordingSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/RecordingSettingsValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotContextMenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotCreation.cpp
  PROPERTIES UNITY_GROUP pulse_18)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotExportCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotExportSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotExportTools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotIdPathMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotListEditing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotManagementCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotManagementFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotManagementNotifications.cpp
  PROPERTIES UNITY_GROUP pulse_19)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotManagementPanelForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotManagementPlayback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotManagementTimeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotMetaDataCsv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotMetaDataCsvText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotMetaDataReading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotScanning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotSubSequenceExport.cpp
  PROPERTIES UNITY_GROUP pulse_20)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotManagementSelection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotToolHooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotTreeColumns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/ShotTreeWidget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/TimelineWidget.cpp
  PROPERTIES UNITY_GROUP pulse_21)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/CWPluginTracking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingImu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingPanelForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingPanelParameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingRescaleFromFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingActors.cpp
  PROPERTIES UNITY_GROUP pulse_22)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingContextMenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingResults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingSnapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingSkeletons.cpp
  PROPERTIES UNITY_GROUP pulse_23)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/training/CWPluginTrainingtool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/training/ShotDatabase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/training/TrainingSettings.cpp
  PROPERTIES UNITY_GROUP pulse_24)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/videoexport/ExportVideoDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/videoexport/ProcessingThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/videoexport/ProgressDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/videoexport/VideoExportHooks.cpp
  PROPERTIES UNITY_GROUP pulse_25)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/adboard/ADBoardPanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/chart2/CWPluginChartCurves.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/colormarker/ColorMarkerDetection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/detection/NewMarkerSkeletonDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dnnbodypart/CWPluginDNNBodyPart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/dofs/CWPluginDofs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/facealignment/CWPluginFaceAlignment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/focusassist/CWPluginFocusAssist.cpp
  PROPERTIES UNITY_GROUP pulse_26)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/annotation/CWPluginAnnotation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/fixit/CWPluginFixit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/lightprobe/CWPluginLightProbe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/manualscaling/CWPluginManualScaling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/meshes/CWPluginMuscle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/occluder/CWPluginOccluder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/playbackswitch/CWPluginPlaybackSwitch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/PluginCallbacks.cpp
  PROPERTIES UNITY_GROUP pulse_27)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/camerapreview/ForcePlateSettingsDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/referenceshot/CWPluginReferenceShot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/retarget/RetargetingConstraints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shortcuts/ShortcutEditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shortcuts/ShortcutRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/recording/RecordingControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/recording/RecordingSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/PluginCommands.cpp
  PROPERTIES UNITY_GROUP pulse_28)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/camerapreview/IMUSettingsDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/recording/RecordingFinish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/skeldebug/CWPluginSkelDebug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/streaming/CWPluginStreaming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/tracking/TrackingScaling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/PluginLoader.cpp
  PROPERTIES UNITY_GROUP pulse_29)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/colormarker/CWPluginColorMarker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/videoexport/ExportVideoTask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/PluginPanel.cpp
  PROPERTIES UNITY_GROUP pulse_30)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/cycling/CWPluginCycling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/PluginScene.cpp
  PROPERTIES UNITY_GROUP pulse_31)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/detection/CWPluginDetection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/plugininterface/PluginUtility.cpp
  PROPERTIES UNITY_GROUP pulse_32)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/pulse/feedback/CWPluginFeedback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse/shotmanagement/recording/VideoRecorderThread.cpp
  PROPERTIES UNITY_GROUP pulse_33)
