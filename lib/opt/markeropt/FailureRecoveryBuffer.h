#pragma once
// Announces that the tracking has recovered from a failure in the interval it
// covers. Only its arrival is read: while one is present the marker term
// leaves velocity markers out. It carries no data and has no packed form.
#include "core/buffer/Buffer.h"

class FailureRecoveryBuffer : public Buffer {
public:
    // Not one of the packed buffer types: it never leaves the process.
    static constexpr int32_t TYPE_ID = -1;

    explicit FailureRecoveryBuffer(int64_t timestamp = TIMESTAMP_DUMMY_VALUE) : Buffer(TYPE_ID, timestamp) {}
    std::unique_ptr<Buffer> copy() const override { return std::make_unique<FailureRecoveryBuffer>(*this); }
};
