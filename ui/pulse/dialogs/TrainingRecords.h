#pragma once
// The records of the training tool: a training subject (numeric id and text
// values under text keys) and the description of one input field of the
// subject form.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TrainingActor {
public:
    // Copies the values (made empty with clearValues, the keys kept), then
    // derives the id with setId(0).
    TrainingActor(const std::map<std::string, std::string>& values, bool clearValues);

    // A non-zero id is taken as it is. With 0 the id is read from the "id"
    // value (leading blanks and a sign allowed, the number ends at the first
    // other character), or made from the clock when there is no such value.
    // The "id" value is then the id's decimal text. A value without a leading
    // number throws std::invalid_argument, one out of range std::out_of_range;
    // the subject is then left as it was.
    void setId(int64_t newId);

    // The subject's lines of a settings file: "key" + separator + value +
    // terminator per value in key order. A subject without an "id" value gets
    // one (the decimal id) first.
    std::string serialize(const std::string& separator, const std::string& terminator);

    int64_t id = 0;
    std::map<std::string, std::string> values;
};

struct TrainingFieldInfo {
    int32_t inputType = 1; // 0 label, 1 line edit, 2 check box, 3 choice, 4 number, 5 button
    std::string key;
    std::string label;
    std::string tooltip;
    std::string options;
    std::string defaultOption;
    bool visible = true;

    // Seven lines: visible (1/0), key, label, inputType, options, defaultOption, tooltip.
    std::string serialize(const std::string& separator, const std::string& terminator) const;
};
