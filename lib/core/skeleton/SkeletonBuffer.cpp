/*
 * Wraps a shared skeleton as an in-process buffer; the three packing calls raise an error, so
 * copy() is how its contents get duplicated for another holder.
 */
#include "core/skeleton/SkeletonBuffer.h"

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"

SimpleSkeletonBuffer::~SimpleSkeletonBuffer() = default;

SkeletonBuffer::SkeletonBuffer(std::shared_ptr<Skeleton> s, int64_t timestamp)
    : SimpleSkeletonBuffer(BUFFER_TYPE_SKELETON, timestamp), skeleton(std::move(s)) {}

SkeletonBuffer::~SkeletonBuffer() {
    skeleton.reset();
    simpleSkeleton.reset();
}

uint32_t SkeletonBuffer::getPackedSize() const { raiseError("Not supported!"); }

uint32_t SkeletonBuffer::pack(uint8_t*, uint32_t) const { raiseError("Not supported!"); }

uint32_t SkeletonBuffer::unpack(const uint8_t*, uint32_t) { raiseError("Not supported!"); }

std::unique_ptr<Buffer> SkeletonBuffer::copy() const {
    // A buffer without a skeleton copies to another empty one.
    std::shared_ptr<Skeleton> s = skeleton ? std::make_shared<Skeleton>(*skeleton) : nullptr;
    // The timestamp carries over; simpleSkeleton is not handed on, so that pointer is null in the
    // new buffer.
    return std::make_unique<SkeletonBuffer>(std::move(s), timestamp);
}
