#pragma once
// OpenCV's thread count for the lifetime of the guard, the earlier one restored
// after (the count is process-wide).
#include <opencv2/core/utility.hpp>

namespace benchopencv {

class OpenCVThreads {
public:
    explicit OpenCVThreads(int n) : before_(cv::getNumThreads()) { cv::setNumThreads(n); }
    ~OpenCVThreads() { cv::setNumThreads(before_); }
    OpenCVThreads(const OpenCVThreads&) = delete;
    OpenCVThreads& operator=(const OpenCVThreads&) = delete;

private:
    int before_;
};

} // namespace benchopencv
