// The destination history, DPath.his: one folder per line, lines ended by CR LF, the most recent
// first, at most kPathHistoryMax lines once a run has added to it.
#pragma once

#include <string>
#include <vector>

inline constexpr int kPathHistoryMax = 10;

// The lines of the file (a leading UTF-8 byte-order mark is skipped); a missing or unreadable
// file gives an empty history.
std::vector<std::string> LoadPathHistory(const std::string& fileName);
// Writes the lines (the file is replaced only once it is complete). False when it could not be
// written; callers ignore that.
bool SavePathHistory(const std::string& fileName, const std::vector<std::string>& items);
// Parses the text of a history file.
std::vector<std::string> ParsePathHistory(const std::string& text);

// After a run: `destination` moves to (or is put at) the top of `items`, which keeps at most
// kPathHistoryMax entries. Returns the destination text to show, the first item. Folder names
// compare with case, as the file system does, after normalising ("/x/out/" and "/x/./out" are
// "/x/out"): an entry naming the same folder is replaced by `destination`.
std::string AddDestinationToHistory(std::vector<std::string>& items,
                                    const std::string& destination);
