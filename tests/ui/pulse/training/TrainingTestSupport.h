#pragma once
// What the training tool's tests share: the log lines written meanwhile.
#include <string>
#include <vector>

namespace training_test {

class LogLines {
public:
    LogLines();
    ~LogLines();
    bool contains(const std::string& text) const;
    std::vector<std::string> lines() const;
};

} // namespace training_test
