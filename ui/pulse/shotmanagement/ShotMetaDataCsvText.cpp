/*
 * Writes and reads semicolon-separated text with quoted cells. Writing builds a line cell by cell,
 * quoting where needed. Reading is a single pass over the characters, with flags telling whether
 * it is inside a quoted cell or just past its closing quote. Finished cells gather into a record
 * and finished records into the result, which is emptied on failure.
 */
#include "shotmanagement/ShotMetaDataCsv.h"

namespace shotcsv {

// A quote inside the cell is doubled as well: a"b becomes "a""b".
std::string quoteCell(const std::string& value) {
    if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string formatRecord(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ';';
        out += quoteCell(cells[i]);
    }
    out += '\n';
    return out;
}

bool parseRecords(const std::string& text, std::vector<std::vector<std::string>>& records, std::string& error) {
    records.clear();
    if (text.size() > MAX_FILE_BYTES) {
        error = "the file is larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MiB";
        return false;
    }
    size_t line = 1;
    std::vector<std::string> record;
    std::string cell;
    bool quoted = false;      // inside a quoted cell
    bool wasQuoted = false;   // the current cell was quoted and has been closed
    bool recordStarted = false;
    size_t quoteLine = 0; // where the open quote began
    auto fail = [&](const std::string& why) {
        error = why + " in line " + std::to_string(line);
        records.clear();
        return false;
    };
    auto endCell = [&]() -> bool {
        if (record.size() >= MAX_CELLS_PER_RECORD) return false;
        record.push_back(std::move(cell));
        // A moved-from string has an unspecified value, so it is cleared before the next cell.
        cell.clear();
        wasQuoted = false;
        return true;
    };
    auto endRecord = [&]() -> bool {
        if (!endCell()) return false;
        if (records.size() >= MAX_RECORDS) return false;
        records.push_back(std::move(record));
        record.clear();
        recordStarted = false;
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Two quotes stand for one; skipping the second keeps it from closing the cell.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                    wasQuoted = true;
                }
            } else {
                if (c == '\n') ++line;
                cell += c;
            }
            continue;
        }
        if (c == ';') {
            recordStarted = true;
            if (!endCell()) return fail("more than " + std::to_string(MAX_CELLS_PER_RECORD) + " cells");
        } else if (c == '\n' || c == '\r') {
            // CRLF is one break; without the skip its LF would add an empty record.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (!endRecord()) return fail("too many cells or records");
            ++line;
        } else if (c == '"' && cell.empty() && !wasQuoted) {
            // A quote opens a quoted cell only as its first character; in ab"c it is kept as plain
            // text.
            quoted = true;
            quoteLine = line;
            recordStarted = true;
        } else if (wasQuoted) {
            return fail("text after a closing quote");
        } else {
            cell += c;
            recordStarted = true;
        }
    }
    if (quoted) {
        // Report the line of the opening quote, since the scan has run to the end of the text.
        line = quoteLine;
        return fail("a quoted cell is not closed");
    }
    // A last line without a break still counts: "a;" gives the cells "a" and "", while text ending
    // in a break adds nothing here.
    if (recordStarted || !cell.empty() || wasQuoted || !record.empty()) {
        if (!endRecord()) return fail("too many cells or records");
    }
    return true;
}

} // namespace shotcsv
