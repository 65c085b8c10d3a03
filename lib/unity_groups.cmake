# Written by tools/unity_lib_groups.py: library sources compiled together (see that script).
# Paths are relative to this folder; members are included in the order given.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/platform/Console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/CrashReporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/MappedFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/PlatformFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/PlatformThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/PlatformTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/SharedLibrary.cpp
  PROPERTIES UNITY_GROUP platform_0)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/platform/fbx/FbxDocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/fbx/FbxFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/fbx/FbxScene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/fbx/FbxWriteScene.cpp
  PROPERTIES UNITY_GROUP platform_1)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/platform/iir/ButterworthBandPass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/iir/ButterworthLowPass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/lenskit/LensKit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/lenskit/LensKitModels.cpp
  PROPERTIES UNITY_GROUP platform_2)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/bakeskeleton/BakeCarryOver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/bakeskeleton/BakeConversions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/bakeskeleton/BakeReroot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/bakeskeleton/BakeSkeleton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/bakeskeleton/ExportNaming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/bakeskeleton/FingerClassification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/bakeskeleton/PluginActorRecords.cpp
  PROPERTIES UNITY_GROUP core_0)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/ARTagBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/AnalogBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/BackgroundModelBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/Buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/BufferTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/ConstraintsBuffer.cpp
  PROPERTIES UNITY_GROUP core_1)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/DataBlockReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/DataBlockWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/DataBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/DataTrack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/DoubleBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/ExtendedBuffer.cpp
  PROPERTIES UNITY_GROUP core_2)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/ForcePlateBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/GaussImageBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/IMUBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/PoseBlend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/PoseBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/buffer/TextBuffer.cpp
  PROPERTIES UNITY_GROUP core_3)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/camera/CameraBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/camera/CameraBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/camera/Device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/camera/DistortionMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/camera/Camera.cpp
  PROPERTIES UNITY_GROUP core_4)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/devices/ADBoard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/devices/EMG.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/devices/ForcePlate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/devices/IMU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/devices/SensorDevice.cpp
  PROPERTIES UNITY_GROUP core_5)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/graph/Emitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/graph/FrameStatistics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/graph/Node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/graph/Receiver.cpp
  PROPERTIES UNITY_GROUP core_6)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/image/ComputeDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/image/Debayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/image/ImageBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/image/ImageRemap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/image/MemoryMappedFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/image/ofImageBlending.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/image/vellimMemPool.cpp
  PROPERTIES UNITY_GROUP core_7)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/jointangles/AngleAnchors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/jointangles/AngularSpeed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/jointangles/PhysiologicalAngles.cpp
  PROPERTIES UNITY_GROUP core_8)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/mesh/Character.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/mesh/MeshBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/mesh/SkinFile.cpp
  PROPERTIES UNITY_GROUP core_9)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/Clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/Rational.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/SettingsAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/StaticTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/StringUtils.cpp
  PROPERTIES UNITY_GROUP core_10)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/ThreadLineRoute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/ThreadWarnings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/VellimException.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/VellimMutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/VellimThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/VellimTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/misc/log.cpp
  PROPERTIES UNITY_GROUP core_11)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/BodyParts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/EulerAxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/Joint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/LabelNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/MarkerBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/MarkerSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/OptionalBodyParts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/BVHImport.cpp
  PROPERTIES UNITY_GROUP core_12)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/ProxyJoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/RestOrientations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/SimpleSkeleton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/Skeleton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/SkeletonBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/SkeletonQueries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/SkeletonState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/DofParameters.cpp
  PROPERTIES UNITY_GROUP core_13)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/SkeletonStructure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/SpineMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/JointLimits.cpp
  PROPERTIES UNITY_GROUP core_14)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/JointNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/SubSkeletons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/skeleton/QualisysSportsMarkers.cpp
  PROPERTIES UNITY_GROUP core_15)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/stream/CNumericLocale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/stream/SafeFileWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/stream/VellimIStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/stream/VellimOStream.cpp
  PROPERTIES UNITY_GROUP core_16)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/BodyPartBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/BoundedTracking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/ColorEstimation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/ConstraintMarkers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/CoreBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/CoreFramePreparation.cpp
  PROPERTIES UNITY_GROUP core_17)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/CpuCoreEnergy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/CpuCoreSimilarity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/SimilarityImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/TrackingNodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/tracking/TrackingParameters.cpp
  PROPERTIES UNITY_GROUP core_18)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/bakeskeleton/JointNameClassification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/filters/DofsSolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/filters/OrvantiSignalFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/histogram_textures/HistogramClassifiers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/histogram_textures/HistogramComputations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/matching/DTWMotionMatching.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/matching/ReferenceShot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/camera/LensModels.cpp
  PROPERTIES UNITY_GROUP core_19)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/segmentation/Segmentation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/vellimmath/CameraProjection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/segmentation/DataTerm.cpp
  PROPERTIES UNITY_GROUP core_20)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/core/segmentation/DataTermAvx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/vellimmath/VellimMath.cpp
  PROPERTIES UNITY_GROUP core_21)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/CalibrationDispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/CalibrationFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/CalibrationMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/FbxCalibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/GiantCalibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/ProjectCalibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/BoujouCalibration.cpp
  PROPERTIES UNITY_GROUP io_0)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/CsvCalibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/ImportSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/BtsCalibration.cpp
  PROPERTIES UNITY_GROUP io_1)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/fbx/FBXReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/fbx/WriteFBX.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/fbx/WriteFBXCurves.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/fbx/WriteFBXSkeleton.cpp
  PROPERTIES UNITY_GROUP io_2)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/mesh/CharacterFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/mesh/CharacterSkeletonFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/mesh/ObjFile.cpp
  PROPERTIES UNITY_GROUP io_3)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/motion/BVHWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/motion/C3DWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/motion/JointTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/motion/MVNXWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/motion/MotionFileOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/motion/NuvaAngles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/motion/TableExport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/motion/TableExportMeasures.cpp
  PROPERTIES UNITY_GROUP io_4)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/video/CompressedBayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/FrameReadAhead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/LibAVDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/LiveCameraDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/LiveImageStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/ReadCameraStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/SequencePattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/AviStreamReader.cpp
  PROPERTIES UNITY_GROUP io_5)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/video/JpegFrameDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/StreamCopy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/StreamManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoaderFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoaderImageSequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoaderJpegSequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoaderLibAV.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoaderMJPEG.cpp
  PROPERTIES UNITY_GROUP io_6)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoaderRawDepthSequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoaderScheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoLoaderVpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/Zpng.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/video/VideoWriter.cpp
  PROPERTIES UNITY_GROUP io_7)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/LookAtCalibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/shot/FileSystemDatabase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/OptiTrackCalibration.cpp
  PROPERTIES UNITY_GROUP io_8)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/io/calibration/MayaCalibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/readc3d/ReadC3D.cpp
  PROPERTIES UNITY_GROUP io_9)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitialization.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitializationColor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitializationController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitializationDebug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitializationMasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitializationMultipose.cpp
  PROPERTIES UNITY_GROUP opt_0)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitializationScaling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitializationSnap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorScalingNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/SkeletonFitting.cpp
  PROPERTIES UNITY_GROUP opt_1)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/opt/optimizer/LsOptimizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/optimizer/Optimizee.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/optimizer/Optimizer.cpp
  PROPERTIES UNITY_GROUP opt_2)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/AutoMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/HipJoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/RetargetPose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/Retargeting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/RetargetingEditing.cpp
  PROPERTIES UNITY_GROUP opt_3)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/MappingConstraints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/RetargetingFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/TorsoChain.cpp
  PROPERTIES UNITY_GROUP opt_4)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/opt/actorinit/ActorInitializationSnapPose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/flooropt/FloorContactOptimizeeNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/gaussopt/GaussOptCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/limitopt/LimitOpt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/markerset/MarkerSetRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/retargeting/MappingGeometry.cpp
  PROPERTIES UNITY_GROUP opt_5)
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/opt/markeropt/MarkerOptimizeeNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opt/markeropt/MarkerDerivatives.cpp
  PROPERTIES UNITY_GROUP opt_6)
