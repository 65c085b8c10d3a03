/* The records that plug-ins and the application exchange, byte for byte.
 *
 * Every record but PluginDescriptor is packed: each field sits at the offset
 * its comment gives, so 64-bit fields and pointers may be unaligned (read them
 * with memcpy on platforms that care). Little-endian, int32 = 32-bit signed,
 * pointers 64 bits. Lengths in millimetres, angles in degrees, timestamps in
 * microseconds of the program clock. An Euler triple (rx, ry, rz) stands for
 * Rz(rz) * Ry(ry) * Rx(rx); a 4 x 4 matrix is 16 floats row by row with the
 * translation in elements 3, 7 and 11; a quaternion is w, x, y, z.
 *
 * Who frees what: records a plug-in receives from a pulse... query are its
 * own and go back through pulseFree, except the actor records of
 * pulseGetActor, which the host keeps. Records handed to callbacks belong to
 * the host and live only for the call.
 *
 * Plain C99; the sizes and offsets are checked when this header is compiled. */
#ifndef ORVANTI_PLUGIN_RECORDS_H
#define ORVANTI_PLUGIN_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANTI_INTERFACE_VERSION 112
#define ORVANTI_NUM_BLEND_SHAPES 52

#pragma pack(push, 1)

/* One joint of an actor's skeleton (105 bytes; joint records follow each
 * other without gaps). */
typedef struct OrvantiJoint {
    char name[64];         /*   0 at most 63 characters */
    int32_t parent;        /*  64 index of the parent joint, -1 for a root */
    float offset[3];       /*  68 from the parent, in the parent's frame, mm */
    float orientation[3];  /*  80 x, y, z of the rest orientation; w >= 0 implied */
    float scale[3];        /*  92 */
    int8_t type;           /* 104 joint-type code of the name, -1 unclassified */
} OrvantiJoint;

/* One proxy sphere of the body model (32 bytes). */
typedef struct OrvantiProxy {
    int32_t joint;         /*  0 joint index within the actor record */
    float position[3];     /*  4 relative to that joint, mm */
    float radius;          /* 16 mm */
    float colour[3];       /* 20 mean colour of the proxy's colour model */
} OrvantiProxy;

/* One actor (72 bytes). The block holds the record, then numJoints joints,
 * numProxies proxies and numBlendShapes names of 64 bytes. */
typedef struct OrvantiActor {
    char name[32];                /*  0 at most 31 characters */
    int32_t id;                   /* 32 */
    int32_t numJoints;            /* 36 */
    OrvantiJoint* joints;         /* 40 */
    int32_t numProxies;           /* 48 */
    OrvantiProxy* proxies;        /* 52 */
    int32_t numBlendShapes;       /* 60 52 or 0 */
    char (*blendShapes)[64];      /* 64 */
} OrvantiActor;

/* Position and Euler angles of one joint or tag (24 bytes). */
typedef struct OrvantiTransform {
    float translation[3];  /*  0 mm */
    float rotation[3];     /* 12 (rx, ry, rz), degrees */
} OrvantiTransform;

/* One actor's pose at one instant (40 bytes); the transforms follow at offset
 * 40 in the same block, one per joint of the actor record, then the weights. */
typedef struct OrvantiPose {
    int32_t actor;                 /*  0 */
    int64_t timestamp;             /*  4 */
    int32_t numTransforms;         /* 12 */
    OrvantiTransform* transforms;  /* 16 global transforms */
    int32_t reserved;              /* 24 0 */
    int32_t numBlendShapes;        /* 28 52 or 0 */
    float* blendShapes;            /* 32 weights in dof order */
} OrvantiPose;

/* One AR tag (28 bytes). */
typedef struct OrvantiARTag {
    int32_t id;                  /* 0 */
    OrvantiTransform transform;  /* 4 */
} OrvantiARTag;

/* A camera frame or a texture (36 bytes). */
typedef struct OrvantiImage {
    int32_t width;      /*  0 */
    int32_t height;     /*  4 */
    int32_t camera;     /*  8 low 32 bits of the camera id, -1 for none */
    int64_t timestamp;  /* 12 0 for textures */
    void* data;         /* 20 pixel rows, top row first */
    void* reserved;     /* 28 null */
} OrvantiImage;

/* One camera's calibration at full resolution (300 bytes). */
typedef struct OrvantiCamera {
    char name[32];              /*   0 at most 31 characters */
    int32_t reserved;           /*  32 0 */
    float position[3];          /*  36 camera centre, mm */
    float orientation[3];       /*  48 Euler angles of camera-to-world, degrees */
    float sensorSize[2];        /*  60 */
    float focalLength;          /*  68 */
    float lensCenter[2];        /*  72 */
    char distortionModel[16];   /*  80 at most 15 characters */
    float distortion[30];       /*  96 unused entries 0 */
    float extrinsic[12];        /* 216 world-to-camera 3 x 4, column by column */
    float intrinsic[9];         /* 264 3 x 3, column by column */
} OrvantiCamera;

/* One image ray for pulseReconstructRays (24 bytes). */
typedef struct OrvantiRay {
    int32_t camera;        /*  0 index in the shot's camera list */
    float x;               /*  4 image point */
    float y;               /*  8 */
    uint8_t reserved[12];  /* 12 not read */
} OrvantiRay;

#pragma pack(pop)

struct PluginDescriptor;
typedef struct PluginDescriptor PluginDescriptor;

typedef void (*PluginDescriptorFunction)(PluginDescriptor* descriptor);
typedef void (*PluginStopFunction)(void);
typedef void (*PluginDrawGLFunction)(void* panel, void* viewport);
typedef int (*PluginGetConstraintsFunction)(int capacity, void* constraints);
typedef void (*PluginWidgetChangedFunction)(const char* key);
typedef void (*PluginShotChangedFunction)(const char* previousDirectory, const char* newDirectory);
typedef void (*PluginIntPairFunction)(int32_t first, int32_t second);
typedef void (*PluginActorModeFunction)(int32_t actorId, int32_t mode);
typedef void* (*PluginGetHostSuiteFunction)(const char* name);
typedef int (*PluginForwardShotChangedFunction)(PluginDescriptor* descriptor, const char* previousDirectory,
                                                const char* newDirectory);
typedef int (*PluginForwardIntPairFunction)(PluginDescriptor* descriptor, int32_t first, int32_t second);
typedef int (*PluginForwardActorModeFunction)(PluginDescriptor* descriptor, int32_t actorId, int32_t mode);
typedef void (*PluginExportFinishedFunction)(PluginDescriptor* descriptor, const char* shotDirectory);

/* One record per loaded plug-in (160 bytes, natural alignment). The host
 * zero-fills it and sets the values in the comments before the entry point
 * runs; the plug-in may overwrite any field there. */
struct PluginDescriptor {
    int32_t interfaceVersion;                          /*   0 112 */
    const char* name;                                  /*   8 */
    int32_t reservedInt1;                              /*  16 1 */
    int32_t reservedInt2;                              /*  20 1 */
    int32_t dockArea;                                  /*  24 1 left, 2 right, 8 bottom */
    PluginDescriptorFunction deinit;                   /*  32 */
    PluginDescriptorFunction start;                    /*  40 */
    PluginStopFunction stop;                           /*  48 */
    PluginDrawGLFunction drawGL;                       /*  56 */
    PluginGetConstraintsFunction getConstraints;       /*  64 */
    PluginWidgetChangedFunction widgetChanged;         /*  72 */
    PluginShotChangedFunction shotChanged;             /*  80 */
    PluginIntPairFunction intPairEvent;                /*  88 */
    PluginActorModeFunction actorModeChanged;          /*  96 */
    PluginGetHostSuiteFunction getHostSuite;           /* 104 */
    PluginForwardShotChangedFunction forwardShotChanged;   /* 112 */
    PluginForwardIntPairFunction forwardIntPairEvent;      /* 120 */
    PluginForwardActorModeFunction forwardActorModeChanged; /* 128 */
    PluginExportFinishedFunction exportFinished;       /* 136 */
    void* module;                                      /* 144 */
    void* panelHolder;                                 /* 152 */
};

/* What "ovInitPlugin" receives (24 bytes). */
typedef struct PluginInitRecord {
    PluginDescriptor* descriptor;          /*  0 */
    PluginGetHostSuiteFunction getHostSuite; /*  8 */
    int (*zero)(void);                     /* 16 returns 0 */
} PluginInitRecord;

/* Entry points a plug-in library exports. */
typedef const char* (*OvInitPluginFunction)(PluginInitRecord* init);
typedef uint8_t (*InitPluginFunction)(PluginDescriptor* descriptor);

/* Callbacks. */
typedef void (*OrvantiPoseCallback)(OrvantiPose* pose, int32_t q);
typedef void (*OrvantiARTagCallback)(int64_t timestamp, int32_t count, OrvantiARTag* tags);
typedef void (*OrvantiVideoCallback)(OrvantiImage* image);
/* Stored but never called by this host. */
typedef void (*OrvantiIMUCallback)(void);
typedef void (*OrvantiEditorCameraCallback)(void);
typedef void (*OrvantiBoardDetectionCallback)(void);

/* Host suites, fetched by exact name through pulseGetHostSuite. */
typedef struct OrvantiMemorySuite { /* "Memory" */
    void* (*allocate)(size_t size);
    void (*release)(void* block);
} OrvantiMemorySuite;

typedef struct OrvantiLogSuite { /* "Log" */
    void (*logInfo)(const char* format, ...);
    void (*logWarning)(const char* format, ...);
    void (*logError)(const char* format, ...);
} OrvantiLogSuite;

/* "NetworkLog": for the lines that say what a plug-in exposes on the network
   (where it listens, and why not where it was told to). They reach the log
   whatever else filled its rate limit. A host without it answers null; the
   plug-in then logs through "Log". */
typedef struct OrvantiNetworkLogSuite { /* "NetworkLog" */
    void (*logInfo)(const char* format, ...);
    void (*logWarning)(const char* format, ...);
} OrvantiNetworkLogSuite;

/* "ClientLog": for a plug-in that carries other programs' requests into the
   host. While a thread of the plug-in has a client line function, the lines
   the host writes because of that thread's calls (also those it writes later
   on its own GUI thread for them) go, finished, to the function instead of
   the log; the function decides which reach the log, and how. Lines the
   plug-in writes through "Log" go as it wrote them. Null gives the thread
   back to the log. A host without the suite answers null. */
typedef void (*OrvantiClientLineFunction)(int32_t level, const char* line);
typedef struct OrvantiClientLogSuite { /* "ClientLog" */
    void (*setClientLineFunction)(OrvantiClientLineFunction function);
} OrvantiClientLogSuite;

typedef struct OrvantiSettingsSuite { /* "Settings": keys used unchanged */
    int32_t (*storeString)(PluginDescriptor* descriptor, const char* key, const char* value);
    int32_t (*storeInt)(PluginDescriptor* descriptor, const char* key, int32_t value);
    int32_t (*storeDouble)(PluginDescriptor* descriptor, const char* key, double value);
    char* (*retrieveString)(PluginDescriptor* descriptor, const char* key, char* buffer, int32_t length,
                            const char* defaultValue);
    int32_t (*retrieveInt)(PluginDescriptor* descriptor, const char* key, int32_t defaultValue);
    double (*retrieveDouble)(PluginDescriptor* descriptor, const char* key, double defaultValue);
} OrvantiSettingsSuite;

typedef struct OrvantiStreamSuite { /* "Stream" */
    int32_t (*getNumActors)(int32_t live);
    int32_t (*getActorIds)(int32_t capacity, int32_t* ids, int32_t live);
    OrvantiActor* (*getActorRecord)(int32_t actorId);
    int32_t (*getActorMode)(int32_t actorId);
    void* reserved5;
    int32_t (*getNumCameras)(int32_t live);
    int32_t (*getCameraIds)(int32_t capacity, uint32_t* ids, int32_t live);
    uint64_t (*getCurrentCameraId)(void);
    OrvantiCamera* (*getCameraRecord)(uint64_t cameraId);
    float* (*getCurrentDofs)(int32_t actorId, int32_t live, float* buffer, int32_t* count);
} OrvantiStreamSuite;

typedef struct OrvantiDeviceSuite { /* "Device" */
    void* reserved1;
    void* reserved2;
    void (*nothing)(void);
    void* reserved4;
} OrvantiDeviceSuite;

typedef struct OrvantiChartSuite { /* "Chart" */
    int32_t (*selectChart)(const char* name);
    int32_t (*selectSkeleton)(int32_t actorId);
    float (*getJointAngle)(int32_t actorId, int32_t code);
} OrvantiChartSuite;

typedef struct OrvantiConfigSuite { /* "Config" */
    void (*addSpinBox)(PluginDescriptor* descriptor, const char* key, const char* label, int32_t minimum,
                       int32_t maximum, int32_t step);
    void (*addDoubleSpinBox)(PluginDescriptor* descriptor, const char* key, const char* label, double minimum,
                             double maximum, double step);
    void (*addCheckBox)(PluginDescriptor* descriptor, const char* key, const char* label);
} OrvantiConfigSuite;

/* Compile-time layout checks: a negative array size stops the build. */
#define ORVANTI_LAYOUT_CHECK(name, condition) typedef char orvanti_layout_##name[(condition) ? 1 : -1]

ORVANTI_LAYOUT_CHECK(joint_size, sizeof(OrvantiJoint) == 105);
ORVANTI_LAYOUT_CHECK(joint_parent, offsetof(OrvantiJoint, parent) == 64);
ORVANTI_LAYOUT_CHECK(joint_offset, offsetof(OrvantiJoint, offset) == 68);
ORVANTI_LAYOUT_CHECK(joint_orientation, offsetof(OrvantiJoint, orientation) == 80);
ORVANTI_LAYOUT_CHECK(joint_scale, offsetof(OrvantiJoint, scale) == 92);
ORVANTI_LAYOUT_CHECK(joint_type, offsetof(OrvantiJoint, type) == 104);
ORVANTI_LAYOUT_CHECK(proxy_size, sizeof(OrvantiProxy) == 32);
ORVANTI_LAYOUT_CHECK(proxy_radius, offsetof(OrvantiProxy, radius) == 16);
ORVANTI_LAYOUT_CHECK(proxy_colour, offsetof(OrvantiProxy, colour) == 20);
ORVANTI_LAYOUT_CHECK(actor_size, sizeof(OrvantiActor) == 72);
ORVANTI_LAYOUT_CHECK(actor_id, offsetof(OrvantiActor, id) == 32);
ORVANTI_LAYOUT_CHECK(actor_joints, offsetof(OrvantiActor, joints) == 40);
ORVANTI_LAYOUT_CHECK(actor_num_proxies, offsetof(OrvantiActor, numProxies) == 48);
ORVANTI_LAYOUT_CHECK(actor_proxies, offsetof(OrvantiActor, proxies) == 52);
ORVANTI_LAYOUT_CHECK(actor_num_blend_shapes, offsetof(OrvantiActor, numBlendShapes) == 60);
ORVANTI_LAYOUT_CHECK(actor_blend_shapes, offsetof(OrvantiActor, blendShapes) == 64);
ORVANTI_LAYOUT_CHECK(transform_size, sizeof(OrvantiTransform) == 24);
ORVANTI_LAYOUT_CHECK(pose_size, sizeof(OrvantiPose) == 40);
ORVANTI_LAYOUT_CHECK(pose_timestamp, offsetof(OrvantiPose, timestamp) == 4);
ORVANTI_LAYOUT_CHECK(pose_num_transforms, offsetof(OrvantiPose, numTransforms) == 12);
ORVANTI_LAYOUT_CHECK(pose_transforms, offsetof(OrvantiPose, transforms) == 16);
ORVANTI_LAYOUT_CHECK(pose_reserved, offsetof(OrvantiPose, reserved) == 24);
ORVANTI_LAYOUT_CHECK(pose_num_blend_shapes, offsetof(OrvantiPose, numBlendShapes) == 28);
ORVANTI_LAYOUT_CHECK(pose_blend_shapes, offsetof(OrvantiPose, blendShapes) == 32);
ORVANTI_LAYOUT_CHECK(artag_size, sizeof(OrvantiARTag) == 28);
ORVANTI_LAYOUT_CHECK(image_size, sizeof(OrvantiImage) == 36);
ORVANTI_LAYOUT_CHECK(image_timestamp, offsetof(OrvantiImage, timestamp) == 12);
ORVANTI_LAYOUT_CHECK(image_data, offsetof(OrvantiImage, data) == 20);
ORVANTI_LAYOUT_CHECK(image_reserved, offsetof(OrvantiImage, reserved) == 28);
ORVANTI_LAYOUT_CHECK(camera_size, sizeof(OrvantiCamera) == 300);
ORVANTI_LAYOUT_CHECK(camera_position, offsetof(OrvantiCamera, position) == 36);
ORVANTI_LAYOUT_CHECK(camera_sensor, offsetof(OrvantiCamera, sensorSize) == 60);
ORVANTI_LAYOUT_CHECK(camera_focal, offsetof(OrvantiCamera, focalLength) == 68);
ORVANTI_LAYOUT_CHECK(camera_model, offsetof(OrvantiCamera, distortionModel) == 80);
ORVANTI_LAYOUT_CHECK(camera_distortion, offsetof(OrvantiCamera, distortion) == 96);
ORVANTI_LAYOUT_CHECK(camera_extrinsic, offsetof(OrvantiCamera, extrinsic) == 216);
ORVANTI_LAYOUT_CHECK(camera_intrinsic, offsetof(OrvantiCamera, intrinsic) == 264);
ORVANTI_LAYOUT_CHECK(ray_size, sizeof(OrvantiRay) == 24);
ORVANTI_LAYOUT_CHECK(descriptor_size, sizeof(PluginDescriptor) == 160);
ORVANTI_LAYOUT_CHECK(descriptor_name, offsetof(PluginDescriptor, name) == 8);
ORVANTI_LAYOUT_CHECK(descriptor_dock, offsetof(PluginDescriptor, dockArea) == 24);
ORVANTI_LAYOUT_CHECK(descriptor_deinit, offsetof(PluginDescriptor, deinit) == 32);
ORVANTI_LAYOUT_CHECK(descriptor_drawgl, offsetof(PluginDescriptor, drawGL) == 56);
ORVANTI_LAYOUT_CHECK(descriptor_suite, offsetof(PluginDescriptor, getHostSuite) == 104);
ORVANTI_LAYOUT_CHECK(descriptor_forward, offsetof(PluginDescriptor, forwardShotChanged) == 112);
ORVANTI_LAYOUT_CHECK(descriptor_export, offsetof(PluginDescriptor, exportFinished) == 136);
ORVANTI_LAYOUT_CHECK(descriptor_module, offsetof(PluginDescriptor, module) == 144);
ORVANTI_LAYOUT_CHECK(descriptor_panel, offsetof(PluginDescriptor, panelHolder) == 152);
ORVANTI_LAYOUT_CHECK(init_record_size, sizeof(PluginInitRecord) == 24);
ORVANTI_LAYOUT_CHECK(stream_suite_size, sizeof(OrvantiStreamSuite) == 80);
ORVANTI_LAYOUT_CHECK(device_suite_size, sizeof(OrvantiDeviceSuite) == 32);

#ifdef __cplusplus
}
#endif

#endif
