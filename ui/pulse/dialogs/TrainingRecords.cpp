#include "dialogs/TrainingRecords.h"

#include <stdexcept>
#include <string>

#include "core/misc/VellimTime.h"

TrainingActor::TrainingActor(const std::map<std::string, std::string>& v, bool clearValues) : values(v) {
    if (clearValues)
        for (auto& entry : values) entry.second.clear();
    setId(0);
}

void TrainingActor::setId(int64_t newId) {
    int64_t next = newId;
    if (next == 0) {
        const auto it = values.find("id");
        if (it != values.end() && !it->second.empty()) {
            size_t used = 0;
            try {
                next = int64_t(std::stoll(it->second, &used, 10));
            } catch (const std::invalid_argument&) {
                throw std::invalid_argument("invalid stol argument");
            } catch (const std::out_of_range&) {
                throw std::out_of_range("stol argument out of range");
            }
        } else {
            next = getTime();
        }
    }
    id = next;
    values["id"] = std::to_string(id);
}

std::string TrainingActor::serialize(const std::string& separator, const std::string& terminator) {
    if (!values.count("id")) values["id"] = std::to_string(id);
    std::string out;
    for (const auto& entry : values) out += entry.first + separator + entry.second + terminator;
    return out;
}

std::string TrainingFieldInfo::serialize(const std::string& separator, const std::string& terminator) const {
    std::string out;
    out += "visible" + separator + (visible ? "1" : "0") + terminator;
    out += "key" + separator + key + terminator;
    out += "label" + separator + label + terminator;
    out += "inputType" + separator + std::to_string(inputType) + terminator;
    out += "options" + separator + options + terminator;
    out += "defaultOption" + separator + defaultOption + terminator;
    out += "tooltip" + separator + tooltip + terminator;
    return out;
}
