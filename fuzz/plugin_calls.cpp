// libFuzzer target: the exported plug-in functions called with numbers and
// buffer sizes the fuzzer chooses, over the live shot with one actor and a
// camera. Every call must refuse what it cannot use (a failure value, a log
// line) without a sanitizer report.
// needs: orvanti_pulse
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "orvanti/PluginExports.h"

namespace {

// Reads little-endian values off the input, zeros once it runs out.
struct Input {
    const uint8_t* data;
    size_t size;
    template <class T> T take() {
        T v{};
        const size_t n = size < sizeof(T) ? size : sizeof(T);
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

int32_t setUp() {
    Shot* live = Shot::getLiveShot();
    auto skeleton = std::make_shared<Skeleton>();
    try {
        skeleton->loadSkeletonFile(ORVANTI_SOURCE_DIR "/resources/Ravarid/data/defaultLive.skel", 1.0f);
    } catch (const VellimException&) {
        return -1;
    }
    std::vector<float> pose(size_t(skeleton->getNumDofs()), 0.0f);
    const int id = live->addSkeleton(skeleton, pose, ACTOR_MODE_TRACKING);
    live->setPose(id, pose, 1);
    return id;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    maxLogCount = 1;
    static const int32_t actor = setUp();
    Input in{data, size};
    // Buffers of the chosen capacity, bounded so a run stays small.
    const int32_t capacity = in.take<int32_t>();
    const size_t room = size_t(uint32_t(capacity) % 64);
    std::vector<int64_t> ids(room);
    std::vector<char> names(room * 32);
    std::vector<char*> slots(room);
    for (size_t k = 0; k < room; ++k) slots[k] = names.data() + 32 * k;
    const int32_t live = in.take<int32_t>();
    const int32_t id = in.take<uint8_t>() % 2 ? actor : in.take<int32_t>();
    const int32_t index = in.take<int32_t>();

    pulseGetActorIds(int32_t(room), ids.data(), live);
    pulseGetActorNames(int32_t(room), slots.data(), live);
    if (OrvantiPose* pose = pulseGetCurrentPose(id, live)) pulseFree(pose);
    pulseGetActor(id, live);
    pulseMapJoint(id, index);
    pulseFree(pulseGetTexture(id, live));
    std::vector<uint64_t> cameras(room);
    pulseGetCameraIds(uint32_t(room), cameras.data(), live);
    pulseFree(pulseGetCamera(in.take<uint64_t>(), live));

    OrvantiTransform t;
    std::memset(&t, 0, sizeof(t));
    for (float& v : t.translation) v = in.take<float>();
    uint64_t value = 0;
    pulseSetMarkerTransform(uint64_t(id), index, &t, in.take<uint64_t>());
    pulseGetMarkerTransform(uint64_t(id), index, &t, &value);

    std::vector<OrvantiRay> rays(room);
    for (OrvantiRay& r : rays) {
        r.camera = in.take<int32_t>();
        r.x = in.take<float>();
        r.y = in.take<float>();
    }
    float point[3] = {0, 0, 0};
    // The count never exceeds the array: a plug-in's count is its array's size
    // (counts beyond any array are the boundary test's).
    pulseReconstructRays(int32_t(room), rays.empty() ? nullptr : rays.data(), point, live);

    float m[16], e[3] = {in.take<float>(), in.take<float>(), in.take<float>()}, q[4];
    for (float& v : m) v = in.take<float>();
    pulseMatrixToEuler(m, e);
    pulseMatrixToQuaternion(m, q);
    pulseQuaternionToEuler(q, e);
    pulseEulerToMatrix(e, m);
    float inverse[16];
    pulseInvertMatrix(m, inverse);

    const int32_t frame = in.take<int32_t>();
    char* text = nullptr;
    std::vector<char> note(room + 1, 'a');
    note.back() = '\0';
    pulseAddAnnotation(id, frame, note.data());
    if (pulseGetAnnotation(id, frame, &text)) pulseFree(text);
    pulseRemoveAnnotation(id, frame);
    return 0;
}
