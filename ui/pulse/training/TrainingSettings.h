#pragma once
// The training tool's settings files: the exercise record, the text of the
// three files ("actor", "field" and "exercise" blocks of "key, value" lines,
// each block closed by an empty line), their reader and an atomic writer.
//
// The format has no escaping: a value holding a line end is written as it is
// and does not read back (the reader refuses the file and names the line).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/TrainingRecords.h"

struct TrainingExerciseInfo {
    std::string label;
    std::string page;

    // Two lines: label, page.
    std::string serialize(const std::string& separator, const std::string& terminator) const;
};

using TrainingActors = std::vector<std::shared_ptr<TrainingActor>>;
using TrainingFields = std::map<std::string, std::shared_ptr<TrainingFieldInfo>>;
using TrainingExercises = std::map<std::string, std::shared_ptr<TrainingExerciseInfo>>;

namespace training {

constexpr const char* ACTORS_FILE = "trainingActors.settings";
constexpr const char* FIELDS_FILE = "trainingFields.settings";
constexpr const char* EXERCISES_FILE = "trainingExercises.settings";

// The text of one file. Each record is written with ", " and "\n"; the
// terminator closes each block. Subjects in vector order, the others in key order.
std::string serializeActors(const TrainingActors& actors, const std::string& terminator);
std::string serializeFields(const TrainingFields& fields, const std::string& terminator);
std::string serializeExercises(const TrainingExercises& exercises, const std::string& terminator);

// Parsers of a file's text; name is the file named in the messages. False with
// a message naming the file, the line and what is wrong; the output is then
// left empty. Only what the writers above write is accepted.
bool parseActors(const std::string& text, const std::string& name, TrainingActors& actors, std::string& error);
bool parseFields(const std::string& text, const std::string& name, TrainingFields& fields, std::string& error);
bool parseExercises(const std::string& text, const std::string& name, TrainingExercises& exercises,
                    std::string& error);

// The whole file, at most MAX_FILE_BYTES; false with a message otherwise.
constexpr int64_t MAX_FILE_BYTES = int64_t(64) << 20;
bool readFile(const std::string& path, std::string& text, std::string& error);
// Writes the text to a temporary file beside path and renames it over path
// once every byte was written; on failure the previous file stays and error
// says why.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error);

} // namespace training
