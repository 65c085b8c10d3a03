# Written by tools/unity_groups.py: test sources compiled together (see that script).
# Paths are relative to tests/.
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/bakeskeleton/BakeConversions_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/bakeskeleton/ExportNaming_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/bakeskeleton/JointNameClassification_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/buffer/BackgroundModelBuffer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/buffer/Buffers_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/buffer/ConstraintRequests_test.cpp
  PROPERTIES UNITY_GROUP core_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/buffer/DataBlockIndex_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/buffer/PoseBlend_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/camera/CameraBuffer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/camera/LensModels_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/filters/DofsSolver_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/filters/OrvantiSignalFilter_test.cpp
  PROPERTIES UNITY_GROUP core_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/graph/Emitter_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/graph/FrameStatistics_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/graph/Receiver_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/histogram_textures/HistogramClassifiers_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/image/ComputeDevices_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/image/Debayer_test.cpp
  PROPERTIES UNITY_GROUP core_2)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/image/ImageBuffer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/image/JpegDecode_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/image/MemoryMappedFile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/image/ofImageBlending_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/image/vellimMemPool_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/jointangles/PhysiologicalAngles_test.cpp
  PROPERTIES UNITY_GROUP core_3)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/matching/DTWMotionMatching_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/matching/ReferenceShot_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/mesh/Character_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/mesh/MeshBuffer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/mesh/SkinFile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/Clock_test.cpp
  PROPERTIES UNITY_GROUP core_4)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/Rational_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/StringUtils_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/VellimException_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/VellimMutex_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/VellimThread_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/VellimTime_test.cpp
  PROPERTIES UNITY_GROUP core_5)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/log_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/BVHImport_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/BodyParts_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/DofParameters_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/EulerAxes_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/JointLimits_test.cpp
  PROPERTIES UNITY_GROUP core_6)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/JointNames_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/LabelNames_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/OptionalBodyParts_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/ProxyJoints_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SkeletonBuffers_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SkeletonFile_test.cpp
  PROPERTIES UNITY_GROUP core_7)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SkeletonQueries_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SkeletonStateAllocation_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SkeletonState_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SkeletonStructure_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/Skeleton_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SubSkeletons_test.cpp
  PROPERTIES UNITY_GROUP core_8)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/stream/VellimStream_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/TrackingParameters_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/vellimmath/CameraProjection_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/vellimmath/ChooseEulerAngles_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/vellimmath/VellimMath_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/bakeskeleton/BakeSkeleton_test.cpp
  PROPERTIES UNITY_GROUP core_9)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/LocaleIndependentFiles_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/calibration/CalibrationDispatch_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/calibration/CalibrationFile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/calibration/CalibrationRobustness_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/calibration/CsvCalibration_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/calibration/ExternalCalibration_test.cpp
  PROPERTIES UNITY_GROUP io_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/calibration/ForeignCalibration_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/calibration/LookAtCalibration_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/fbx/FBXExternal_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/mesh/CharacterFiles_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/shot/FileSystemDatabase_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/CompressedBayer_test.cpp
  PROPERTIES UNITY_GROUP io_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/ContainerLoaders_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/SequencePattern_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/StreamManager_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/VideoLoaderScheduler_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/Zpng_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/motion/TableExport_test.cpp
  PROPERTIES UNITY_GROUP io_2)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/flooropt/FloorContact_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/limitopt/LimitOpt_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/markeropt/MarkerConvergence_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/markeropt/MarkerOptimizee_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/markerset/MarkerSetRegistry_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/AutoMapping_test.cpp
  PROPERTIES UNITY_GROUP opt_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/MappingConstraints_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/MappingGeometry_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/RetargetingEditing_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/RetargetingFile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/RetargetingStore_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/TorsoChain_test.cpp
  PROPERTIES UNITY_GROUP opt_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/MappedFile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/fbx/FbxFormat_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/fbx/FbxScene_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/iir/ButterworthBandPass_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/iir/ButterworthLowPass_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/lenskit/LensKit_test.cpp
  PROPERTIES UNITY_GROUP platform_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/DefaultSkeletons_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/Resources_test.cpp
  PROPERTIES UNITY_GROUP resources_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/ChartFixtures_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/ChartNames_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/ChartText_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/CurveCSV_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/CurveFilters_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/CurvePeriods_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/settings/SettingsRegistry_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/settings/SettingsStartup_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/settings/UiSettings_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/BatchProcessingList_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotDevices_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotEditing_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotExport_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotExternal_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotMetaData_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotProject_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/filter/FilterMotion_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/filter/FloorContact_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_2)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/filter/PoseFilterThread_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/TrackingPresets_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_3)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/framework/CWInterfaceLayout_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/framework/CWInterface_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/framework/CWPlugin_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/viewport/DrawingFunctions_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/viewport/RenderGeometry_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/viewport/ViewportMath_test.cpp
  PROPERTIES UNITY_GROUP ui_common_ui_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/widgets/Delegates_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/widgets/FoldableGroupBox_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/widgets/Gallery_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/widgets/InputWidgets_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/widgets/SpinBox_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/widgets/WarningDialogSearchBox_test.cpp
  PROPERTIES UNITY_GROUP ui_common_ui_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/viewport/CentralWindow_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/viewport/ViewportCamera_gltest.cpp
  PROPERTIES UNITY_GROUP ui_common_ui_gl_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/CommandLine_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/DemoProject_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/LogFile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/MainWindow_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/ShortcutEditor_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/Shutdown_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/UpdateCheck_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/ValidationCsv_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/followperson/FollowPerson_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/liveview/LiveViewMath_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/AnnotationDialog_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/PlaybackStream_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotCreation_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotManagementPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotManagementPlayback_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotScanning_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotTree_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/TimelineWidget_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_2)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/liveview/LiveViewScene_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/liveview/LiveView_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/ToolPanelsDemo_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsToolsDemo_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/face/FaceDemo_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugininterface/PluginProgram_gltest.cpp
  PROPERTIES UNITY_GROUP ui_pulse_gl_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/fbx/FBXHierarchy_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/FrameReadAhead_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/ImageSequenceDamaged_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/LibAVDamagedFiles_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/LiveCameraDevice_test.cpp
  PROPERTIES UNITY_GROUP io_3)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/ChartCSV_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/ChartGait_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/ChartLive_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ExportJobs_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/FixtureFrameCode_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotActorLock_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_4)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/ChartCurves_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotDeviceFiles_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotDuration_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotFileSets_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_5)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotActorFiles_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotDamagedFiles_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotDemoExport_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotExportMotion_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_6)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotStreamRates_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/filter/DemoFloorContact_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_7)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/DemoWalk_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/ExportPatternDialog_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/MainWindowLayout_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/MainWindowPanels_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/MainWindowView_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/NewProjectDialog_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_3)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/MainWindowFiles_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/NewShotInputs_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/RecordingSettings_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotContextMenu_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotExportTools_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/SubSequenceExport_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_4)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/dialogs/Dialogs_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotExportCommands_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotListEditing_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/recording/RecordingWindow_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_5)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotMetaDataCsv_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/recording/Recording_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_6)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/FirstStart_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/MainWindow_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/PreviewWindow_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/liveview/LiveViewReadAhead_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/recording/RecordingWindow_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugins/RemoteProgram_gltest.cpp
  PROPERTIES UNITY_GROUP ui_pulse_gl_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/bakeskeleton/PluginActorRecords_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/misc/DeviceClockCopy_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/BodyPartBuffer_test.cpp
  PROPERTIES UNITY_GROUP core_10)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/ColorEstimation_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/GaussCore_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/GaussReference_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/SimilarityImage_test.cpp
  PROPERTIES UNITY_GROUP core_11)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/markeropt/ConstraintDistance_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/RetargetPose_test.cpp
  PROPERTIES UNITY_GROUP opt_2)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/SharedLibrary_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/fbx/FbxIntegerRange_test.cpp
  PROPERTIES UNITY_GROUP platform_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/CurveSamples_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotChartExport_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_8)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/framework/PreviewDialog_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/viewport/CameraZoom_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/widgets/ChartWidget_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/framework/ui_testutil.cpp
  PROPERTIES UNITY_GROUP ui_common_ui_2)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/camerapreview/CameraPreview_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/camerapreview/PreviewDialogs_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/character/CharacterPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/character/HistogramView_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsDialogs_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsFiles_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_7)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/camerapreview/PreviewDevices_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsDisplay_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsOverlay_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart2/ChartTreeText_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/colormarker/ColorMarkers_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_8)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsParameters_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/dialogs/DeviceDialogs_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/meshes/MeshesPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/occupancy/Occupancy_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/referenceshot/ReferenceShotPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/videoexport/ProgressDialog_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_9)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart2/CWPluginChart_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugininterface/PluginLoader_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_10)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugininterface/PluginInterface_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotinfo/ShotInfoPanel_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_11)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/camerapreview/PreviewFirstStart_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/character/CharacterPanel_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/colormarker/PanelOverlays_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugininterface/PluginScreen_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/retarget/RetargetingDemo_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/skeldebug/SkelDebugDemo_gltest.cpp
  PROPERTIES UNITY_GROUP ui_pulse_gl_2)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/segmentation/DataTerm_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/segmentation/ModelPrior_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/segmentation/Segmentation_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/ConstraintMarkers_test.cpp
  PROPERTIES UNITY_GROUP core_12)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/actorinit/ActorInitializationController_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/actorinit/ActorInitializationDebug_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/actorinit/ActorInitialization_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/retargeting/RetargetingSolver_test.cpp
  PROPERTIES UNITY_GROUP opt_3)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/Charts_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/referenceshot/ReferenceBlend_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingPanelDemo_gltest.cpp
  PROPERTIES UNITY_GROUP ui_pulse_gl_3)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsAnnotations_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsCursor_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsLive_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/status/StatusPanel_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_12)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsFilters_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/videoexport/ExportVideoDialog_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_13)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/Charts3D_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/videoexport/VideoExport_gltest.cpp
  PROPERTIES UNITY_GROUP ui_pulse_gl_4)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsCurves_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/retarget/FbxImportOptions_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_14)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/dialogs/ReplaceActorDialog_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/retarget/ImportFBXDialog_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/retarget/RetargetingPanel_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_15)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SpineMapping_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/TrackingScene_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/camera/CameraBase_test.cpp
  PROPERTIES UNITY_GROUP core_13)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/motion/BVHInterchange_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/readc3d/ReadC3D_test.cpp
  PROPERTIES UNITY_GROUP io_4)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/gaussopt/GaussOptCommon_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/gaussopt/ShotTrackingScene_test.cpp
  PROPERTIES UNITY_GROUP opt_4)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/face/DefaultFaceModel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/face/FacePanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/face/FaceWidget_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_16)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart2/Chart2Demo_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/face/FaceWidget_gltest.cpp
  PROPERTIES UNITY_GROUP ui_pulse_gl_5)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/IssuesPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugininterface/PluginCallbacks_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugininterface/PluginPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/streaming/CWPluginStreaming_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_17)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/plugins/remote/RemotePlugin_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugins/remote/RemoteRobustness_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugins/remote/RemotePoseTruth_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugins/remote/RemoteProtocol_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugins/remote/RemoteStandIn_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugins/remote/RemoteStreaming_test.cpp
  PROPERTIES UNITY_GROUP plugins_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/actorinit/ActorInitializationMultipose_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/actorinit/ActorInitializationScaling_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/actorinit/ActorInitializationSnapPose_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/actorinit/ActorScalingNode_test.cpp
  PROPERTIES UNITY_GROUP opt_5)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/ActorInitializationReceiver_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/LiveTracking_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/ScalingQuestPipeline_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/ShotTrackingPipeline_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_9)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingPanelOffline_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingPanel_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_18)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/adboard/ADBoardPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/annotation/AnnotationExport_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/dnnbodypart/DNNBodyPart_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/facealignment/FaceAlignment_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/lightprobe/LightProbe_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/manualsync/ManualSync_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_19)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/cycling/Cycling_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/playbackswitch/PlaybackSwitch_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/skeldebug/SkelDebug_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingResults_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_20)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/detection/Detection_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/feedback/Feedback_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/persons/Persons_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_21)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/soccer/Soccer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/training/TrainingSettings_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_22)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/BatchTask_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/ExportThreads_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/RecuttingThread_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/ReplaceSkeletonThread_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/RescalingThread_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/training/TrainingTool_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_23)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugins/RemoteProgramShot_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/training/TrainingPanelsDemo_gltest.cpp
  PROPERTIES UNITY_GROUP ui_pulse_gl_6)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotBeforeShapeDofs_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/ActorInitializationLive_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_10)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/dofs/DofsPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/fixit/Fixit_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/focusassist/FocusAssist_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/manualscaling/ManualScaling_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/occluder/Occluder_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/RetrackingThread_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_24)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/PostProcessingPanel_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingContextMenu_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingSnapping_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_25)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/segmentation/DataTermRows_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/tracking/BoundedTracking_test.cpp
  PROPERTIES UNITY_GROUP core_14)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotExportReroot_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/TrackingShotLegs_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_11)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/DefaultCharts_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotWriting_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/Shot_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/RealTimeNodeGraph_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_12)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotImages_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotMesh_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotReadingCases_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotReading_test.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_13)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/bakeskeleton/BakeIdentity_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/buffer/DataTrack_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/camera/CameraCrossCheck_test.cpp
  PROPERTIES UNITY_GROUP core_15)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/bakeskeleton/BakeReroot_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/MarkerSets_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/camera/Camera_test.cpp
  PROPERTIES UNITY_GROUP core_16)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/devices/Devices_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/graph/Node_test.cpp
  PROPERTIES UNITY_GROUP core_17)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/calibration/MayaCalibration_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/fbx/FBXReader_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/SequenceLoaders_test.cpp
  PROPERTIES UNITY_GROUP io_5)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/fbx/WriteFBXMesh_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/fbx/WriteFBX_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/VideoLoader_test.cpp
  PROPERTIES UNITY_GROUP io_6)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/mesh/ObjFile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/motion/BVHWriter_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/ReadCameraStreamRun_test.cpp
  PROPERTIES UNITY_GROUP io_7)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/motion/C3DWriter_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/motion/JointTables_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/motion/MVNXWriter_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/motion/NuvaAngles_test.cpp
  PROPERTIES UNITY_GROUP io_8)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/AviReader_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/AviWriter_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/LibAV_test.cpp
  PROPERTIES UNITY_GROUP io_9)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/metrics/MetricsActor_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/metrics/MetricsNumerics_test.cpp
  PROPERTIES UNITY_GROUP metrics_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/actorinit/SkeletonFitting_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/opt/optimizer/LsOptimizer_test.cpp
  PROPERTIES UNITY_GROUP opt_6)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotWidgets_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingRescaleFromFile_test.cpp
  PROPERTIES UNITY_GROUP ui_pulse_26)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/PostProcessingDemo_gltest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingContextMenuDemo_gltest.cpp
  PROPERTIES UNITY_GROUP ui_pulse_gl_7)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/core/bakeskeleton/BakeTestUtil_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/jointangles/ClinicalActor_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/skeleton/SkeletonTestUtil_testutil.cpp
  PROPERTIES UNITY_GROUP core_support_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/io/motion/MotionTestUtil_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/video/SimulatedCamera_testutil.cpp
  PROPERTIES UNITY_GROUP io_support_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/metrics/ActorFill_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/metrics/Motion_testutil.cpp
  PROPERTIES UNITY_GROUP metrics_support_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/chart/ChartShot_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/settings/settings_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/shot/ShotExportTestUtil_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/common/tracking/TrackingGraph_testutil.cpp
  PROPERTIES UNITY_GROUP ui_common_shot_support_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/MainWindowSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/PulseTestSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/ScreenGrab_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/ToolPanelSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/camerapreview/CameraPreviewTestSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/chart/ChartsPanelSupport_testutil.cpp
  PROPERTIES UNITY_GROUP ui_pulse_support_0)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/liveview/LiveViewTestSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/plugininterface/PluginTestSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/postprocessing/JobTestSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/referenceshot/SlowWalk_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/retarget/RetargetTestSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotListTestSupport_testutil.cpp
  PROPERTIES UNITY_GROUP ui_pulse_support_1)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/shotmanagement/ShotManagementTestSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingPanelSupport_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/tracking/TrackingSnapping_testutil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/pulse/training/TrainingTestSupport_testutil.cpp
  PROPERTIES UNITY_GROUP ui_pulse_support_2)
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/metrics/MetricsDetectors_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/metrics/MetricsEdgeCases_test.cpp
  PROPERTIES UNITY_GROUP metrics_1)
