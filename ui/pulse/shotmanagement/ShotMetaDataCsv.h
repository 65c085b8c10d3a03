#pragma once
// The text of the shot lists users keep in spreadsheets: cells separated by ";",
// records ended by a line break, quoting as in RFC 4180 (a cell holding ";", a
// quote or a line break is enclosed in quotes, inner quotes doubled).
#include <cstddef>
#include <string>
#include <vector>

namespace shotcsv {

// Limits of what an import reads; a larger file or record is refused whole.
constexpr size_t MAX_FILE_BYTES = size_t(64) << 20;
constexpr size_t MAX_CELLS_PER_RECORD = 10000;
constexpr size_t MAX_RECORDS = 1000000;

// One cell as written: quoted only when it must be.
std::string quoteCell(const std::string& value);
// Cells joined with ";" and ended with "\n".
std::string formatRecord(const std::vector<std::string>& cells);

// The records of a text. A record ends at LF, CRLF or CR outside quotes (the
// break is not part of any cell); a quoted cell may hold ";", line breaks and
// doubled quotes. An empty last line is no record. False, with the reason and
// the line where it was found, for an unterminated quote, text after a closing
// quote, or a text beyond the limits.
bool parseRecords(const std::string& text, std::vector<std::vector<std::string>>& records, std::string& error);

} // namespace shotcsv
