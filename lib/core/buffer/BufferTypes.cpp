/*
 * Fills the unpack factory's table for the core type ids. Each registered function receives the
 * whole packed buffer, header included, and gives back an object, none, or an error. Most build a
 * placeholder object and let its unpack fill it; others hand the bytes to a constructor. They
 * differ in how they treat bytes that unpack refuses, so a new entry has to choose between
 * dropping the result and keeping it.
 */
#include "core/buffer/ARTagBuffer.h"
#include "core/buffer/AnalogBuffer.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/Buffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/GaussImageBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/buffer/TextBuffer.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"

// Every buffer class of lib/core joins the unpack factory here. Kept in one place
// so that no registration depends on static initialisers surviving the link.
void registerCoreBufferTypes() {
    // The constructor arguments just provide an object for unpack to work on; unpackInto drops it
    // and answers none when unpack returns 0.
    registerBufferUnpacker(BUFFER_TYPE_CAMERA, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<CameraBuffer>(Camera("Camera"), -1, 0), s, n);
    });
    // The constructor does the reading here, so there is no unpack result to test and this
    // function itself never answers none.
    registerBufferUnpacker(BUFFER_TYPE_IMAGE, [](const uint8_t* s, uint32_t n) { return std::unique_ptr<Buffer>(new ImageBuffer(s, n, false)); });
    // The return type is spelled out because the two returns, nullptr and a PoseBuffer pointer,
    // would otherwise deduce different types.
    registerBufferUnpacker(BUFFER_TYPE_POSE, [](const uint8_t* s, uint32_t n) -> std::unique_ptr<Buffer> {
        // A pose fills its blob exactly: a value count that does not fit the
        // blob was overwritten.
        auto pose = std::make_unique<PoseBuffer>();
        // A blob of 100 bytes of which unpack reports 96 is refused. A result of 0 is refused too,
        // since unpackBuffer passes on no fewer than 12 bytes.
        if (pose->unpack(s, n) != n) return nullptr;
        return pose;
    });
    // Bytes that ConstraintsBuffer::unpack refuses give an empty buffer with timestamp 0, because
    // it returns before reading the header. Callers therefore can't take a non-null result as
    // proof of a good blob.
    registerBufferUnpacker(BUFFER_TYPE_CONSTRAINTS, [](const uint8_t* s, uint32_t n) -> std::unique_ptr<Buffer> {
        auto b = std::make_unique<ConstraintsBuffer>(0);
        b->unpack(s, n); // kept whatever unpack answers
        return b;
    });
    registerBufferUnpacker(BUFFER_TYPE_GAUSS_IMAGE, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<GaussImageBuffer>(videoframe_t{0, -1}, 0, 0, TIMESTAMP_DUMMY_VALUE),
                          s, n);
    });
    registerBufferUnpacker(BUFFER_TYPE_SIMILARITY, [](const uint8_t*, uint32_t) -> std::unique_ptr<Buffer> {
        raiseError("SimilarityBuffer::unpack not supported!");
    });
    // The parameters are unnamed because the bytes are ignored, whatever their content or length.
    registerBufferUnpacker(BUFFER_TYPE_BACKGROUND_MODEL, [](const uint8_t*, uint32_t) -> std::unique_ptr<Buffer> {
        return std::make_unique<BackgroundModelBuffer>(0); // never stored: always the empty model
    });
    registerBufferUnpacker(BUFFER_TYPE_DOUBLE, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<DoubleBuffer>(TIMESTAMP_DUMMY_VALUE), s, n);
    });
    registerBufferUnpacker(BUFFER_TYPE_TEXT, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<TextBuffer>(TIMESTAMP_DUMMY_VALUE), s, n);
    });
    registerBufferUnpacker(BUFFER_TYPE_ARTAG, [](const uint8_t* s, uint32_t n) -> std::unique_ptr<Buffer> {
        auto b = std::make_unique<ARTagBuffer>(0);
        b->unpack(s, n); // kept whatever unpack answers
        return b;
    });
    // Force plate, IMU and analog data are read by their constructors, so no result of 0 exists to
    // turn into none.
    registerBufferUnpacker(BUFFER_TYPE_FORCE_PLATE, [](const uint8_t* s, uint32_t n) -> std::unique_ptr<Buffer> {
        return std::make_unique<ForcePlateBuffer>(s, n);
    });
    registerBufferUnpacker(BUFFER_TYPE_IMU, [](const uint8_t* s, uint32_t n) -> std::unique_ptr<Buffer> {
        return std::make_unique<IMUBuffer>(s, n);
    });
    registerBufferUnpacker(BUFFER_TYPE_ANALOG, [](const uint8_t* s, uint32_t n) -> std::unique_ptr<Buffer> {
        return std::make_unique<AnalogBuffer>(s, n);
    });
    registerBufferUnpacker(BUFFER_TYPE_MESH, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<MeshBuffer>(), s, n);
    });
    // Starts from an empty marker list at timestamp 0; a result of 0 from unpack discards the
    // object.
    registerBufferUnpacker(BUFFER_TYPE_MARKER, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<MarkerBuffer>(std::vector<Marker>(), 0), s, n);
    });
    // Skeletons are never packed: unpacking one raises the buffer's own error.
    registerBufferUnpacker(BUFFER_TYPE_SKELETON, [](const uint8_t* s, uint32_t n) {
        return unpackInto(std::make_unique<SkeletonBuffer>(nullptr, 0), s, n);
    });
}
