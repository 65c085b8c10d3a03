/*
 * Turns subjects, fields and exercises into settings text and back, and moves such text between
 * memory and disk. Reading runs in two stages: splitBlocks cuts the text into blocks with their
 * line numbers, then each parser checks the keys and values of its blocks and builds the records.
 * The parsers fill a local collection and hand it over only after the last block has passed, so
 * one bad record rejects the whole text. Writers and parsers must change together, since key
 * names, key order and separators are checked strictly.
 */
#include "training/TrainingSettings.h"
#include "platform/PlatformFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <set>
#include <stdexcept>

// With ", " and a line end, label Jump and page 2 give the lines "label, Jump" and "page, 2".
// parseExercises expects these keys in this order.
std::string TrainingExerciseInfo::serialize(const std::string& separator, const std::string& terminator) const {
    return "label" + separator + label + terminator + "page" + separator + page + terminator;
}

namespace training {
namespace {

const std::string RECORD_SEPARATOR = ", ";
const std::string RECORD_TERMINATOR = "\n";
// More blocks than this are no settings of ours.
constexpr size_t MAX_BLOCKS = 1000000;

// One record as raw text. entries and lines grow together, so lines[i] is the line number of
// entries[i] and a parser can name the exact line of a bad value.
struct Block {
    size_t line = 0; // of the record word, counted from 1
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<size_t> lines;
};

std::string where(const std::string& name, size_t line) {
    return "'" + name + "' line " + std::to_string(line) + ": ";
}

// Splits the text into blocks of the record word; false with a message.
bool splitBlocks(const std::string& text, const std::string& name, const std::string& word,
                 std::vector<Block>& blocks, std::string& error) {
    size_t pos = 0, lineNumber = 0;
    // The block being filled, or null between blocks. It points into the vector, which stays valid
    // because a new block is added only while this is null.
    Block* open = nullptr;
    // An empty text skips the loop and succeeds with no blocks, which the parsers turn into an
    // empty collection.
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        ++lineNumber;
        // A text cut off in the middle of a line is refused here; one cut off between two lines of
        // a record is caught after the loop.
        if (end == std::string::npos) {
            error = where(name, lineNumber) + "the last line has no line end";
            return false;
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!open) {
            // Between blocks only the record word may stand, so a second empty line in a row is
            // refused as well.
            if (line != word) {
                error = where(name, lineNumber) + "expected the record word '" + word + "', found '" + line + "'";
                return false;
            }
            if (blocks.size() >= MAX_BLOCKS) {
                error = where(name, lineNumber) + "more than " + std::to_string(MAX_BLOCKS) + " records";
                return false;
            }
            blocks.emplace_back();
            blocks.back().line = lineNumber;
            open = &blocks.back();
            continue;
        }
        if (line.empty()) {
            open = nullptr;
            continue;
        }
        // The first separator splits the line, so a value may hold ", " itself but a key may not:
        // "label, Jump, left" gives the key "label" and the value "Jump, left". An empty value
        // still needs the separator after its key.
        const size_t separator = line.find(RECORD_SEPARATOR);
        if (separator == std::string::npos) {
            error = where(name, lineNumber) + "no ', ' between key and value in '" + line + "'";
            return false;
        }
        open->entries.emplace_back(line.substr(0, separator), line.substr(separator + RECORD_SEPARATOR.size()));
        open->lines.push_back(lineNumber);
    }
    if (open) {
        error = where(name, lineNumber) + "the last '" + word + "' record is not closed by an empty line";
        return false;
    }
    return true;
}

// The block's entries must be exactly these keys in this order.
bool expectKeys(const Block& block, const std::vector<const char*>& keys, const std::string& name,
                const std::string& word, std::string& error) {
    // Runs to the longer of the two lists, so that missing and surplus entries are both found. The
    // check for a missing entry comes first, which keeps the later access to entries[i] in range.
    for (size_t i = 0; i < keys.size() || i < block.entries.size(); ++i) {
        const size_t line = i < block.lines.size() ? block.lines[i] : block.line + i + 1;
        if (i >= block.entries.size()) {
            error = where(name, line) + "the '" + word + "' record lacks '" + keys[i] + "'";
            return false;
        }
        if (i >= keys.size() || block.entries[i].first != keys[i]) {
            error = where(name, line) + "unexpected key '" + block.entries[i].first + "' in a '" + word + "' record";
            return false;
        }
    }
    return true;
}

} // namespace

// Null entries are skipped. The terminator is used twice, after the record word and after the
// record; splitBlocks needs it to be a single line end, which makes the second one the empty
// closing line.
std::string serializeActors(const TrainingActors& actors, const std::string& terminator) {
    std::string out;
    for (const auto& actor : actors)
        if (actor) out += "actor" + terminator + actor->serialize(RECORD_SEPARATOR, RECORD_TERMINATOR) + terminator;
    return out;
}

std::string serializeFields(const TrainingFields& fields, const std::string& terminator) {
    std::string out;
    for (const auto& entry : fields)
        if (entry.second)
            out += "field" + terminator + entry.second->serialize(RECORD_SEPARATOR, RECORD_TERMINATOR) + terminator;
    return out;
}

std::string serializeExercises(const TrainingExercises& exercises, const std::string& terminator) {
    std::string out;
    for (const auto& entry : exercises)
        if (entry.second)
            out += "exercise" + terminator + entry.second->serialize(RECORD_SEPARATOR, RECORD_TERMINATOR) +
                   terminator;
    return out;
}

bool parseActors(const std::string& text, const std::string& name, TrainingActors& actors, std::string& error) {
    actors.clear();
    std::vector<Block> blocks;
    if (!splitBlocks(text, name, "actor", blocks, error)) return false;
    TrainingActors read;
    for (const Block& block : blocks) {
        std::map<std::string, std::string> values;
        // Comparing with the key before is enough to find repeats: "age" then "id" passes, while
        // "id" then "age" and "id" then "id" are refused.
        std::string previous;
        for (size_t i = 0; i < block.entries.size(); ++i) {
            const std::string& key = block.entries[i].first;
            // The writer goes through an ordered map: keys ascend and never repeat.
            if (i > 0 && !(previous < key)) {
                error = where(name, block.lines[i]) + "key '" + key + "' is out of order or repeated";
                return false;
            }
            previous = key;
            values[key] = block.entries[i].second;
        }
        // Checked before the subject is built, so that a missing or empty id gets its own message.
        const auto id = values.find("id");
        if (id == values.end() || id->second.empty()) {
            error = where(name, block.line) + "the subject has no id";
            return false;
        }
        std::shared_ptr<TrainingActor> actor;
        try {
            actor = std::make_shared<TrainingActor>(values, false);
        } catch (const std::exception&) {
            error = where(name, block.line) + "the subject's id '" + id->second + "' is no 64-bit number";
            return false;
        }
        read.push_back(actor);
    }
    actors = std::move(read);
    return true;
}

bool parseFields(const std::string& text, const std::string& name, TrainingFields& fields, std::string& error) {
    fields.clear();
    std::vector<Block> blocks;
    if (!splitBlocks(text, name, "field", blocks, error)) return false;
    TrainingFields read;
    for (const Block& block : blocks) {
        // Once this passes, the block has exactly seven entries, and the fixed indices 0 to 6
        // below are in range.
        if (!expectKeys(block, {"visible", "key", "label", "inputType", "options", "defaultOption", "tooltip"},
                        name, "field", error))
            return false;
        auto field = std::make_shared<TrainingFieldInfo>();
        const std::string& visible = block.entries[0].second;
        if (visible != "0" && visible != "1") {
            error = where(name, block.lines[0]) + "'visible' is '" + visible + "', not 1 or 0";
            return false;
        }
        field->visible = visible == "1";
        field->key = block.entries[1].second;
        field->label = block.entries[2].second;
        const std::string& type = block.entries[3].second;
        // stoll stops at the first character that is no digit and reports how many it used. For
        // "3x" that is 1 of 2 characters, so the value is refused; "7" is used up but lies above
        // 5. Text without a number, or one too large for long long, throws and leaves number at
        // -1.
        size_t used = 0;
        long long number = -1;
        try {
            number = std::stoll(type, &used, 10);
        } catch (const std::exception&) {
            used = 0;
        }
        if (type.empty() || used != type.size() || number < 0 || number > 5) {
            error = where(name, block.lines[3]) + "'inputType' is '" + type + "', not a number from 0 to 5";
            return false;
        }
        field->inputType = int32_t(number);
        field->options = block.entries[4].second;
        field->defaultOption = block.entries[5].second;
        field->tooltip = block.entries[6].second;
        // Without this check the later field would silently replace the earlier one in the map.
        if (read.count(field->key)) {
            error = where(name, block.line) + "a second field for the key '" + field->key + "'";
            return false;
        }
        read[field->key] = field;
    }
    fields = std::move(read);
    return true;
}

bool parseExercises(const std::string& text, const std::string& name, TrainingExercises& exercises,
                    std::string& error) {
    exercises.clear();
    std::vector<Block> blocks;
    if (!splitBlocks(text, name, "exercise", blocks, error)) return false;
    TrainingExercises read;
    for (const Block& block : blocks) {
        if (!expectKeys(block, {"label", "page"}, name, "exercise", error)) return false;
        auto exercise = std::make_shared<TrainingExerciseInfo>();
        exercise->label = block.entries[0].second;
        exercise->page = block.entries[1].second;
        // The label is the map key, so two exercises cannot share one.
        if (read.count(exercise->label)) {
            error = where(name, block.line) + "a second exercise labelled '" + exercise->label + "'";
            return false;
        }
        read[exercise->label] = exercise;
    }
    exercises = std::move(read);
    return true;
}

bool readFile(const std::string& path, std::string& text, std::string& error) {
    // QFile's open of a FIFO waits for its writer.
    int kind = 0;
    if (!platform::isRegularFile(path, kind) && kind < 0) {
        error = "cannot open '" + path + "': " + platform::fileErrorText(kind);
        return false;
    }
    QFile file(QString::fromStdString(path));
    // Opened without text translation, so the parsers see the bytes as stored. A line ending in
    // "\r\n" keeps its "\r", and "actor\r" is then no record word.
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot open '" + path + "': " + file.errorString().toStdString();
        return false;
    }
    // Checked before reading, so that an oversized file is not loaded into memory first.
    if (file.size() > MAX_FILE_BYTES) {
        error = "'" + path + "' has " + std::to_string(file.size()) + " bytes, more than a settings file holds";
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no way to report a failure and may return only part of the data, so the error
    // state is asked separately. text is still untouched at this point.
    if (file.error() != QFileDevice::NoError) {
        error = "cannot read '" + path + "': " + file.errorString().toStdString();
        return false;
    }
    text.assign(bytes.constData(), size_t(bytes.size()));
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    QSaveFile file(QString::fromStdString(path));
    // Unbuffered: a short write (a full disk) shows in write's count, where a
    // buffered one could be lost in the flush before the rename.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = "cannot write '" + path + "': " + file.errorString().toStdString();
        return false;
    }
    // write returns -1 on failure and a smaller count when only part was taken; both differ from
    // the size and abandon the temporary file.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        error = "cannot write '" + path + "': " + file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    // The rename happens here. Any return before it leaves the file at path as it was, because
    // QSaveFile drops its temporary file when it is destroyed without a commit.
    if (!file.commit()) {
        error = "cannot put '" + path + "' in place: " + file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace training
