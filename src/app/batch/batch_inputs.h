// The sources of a quorvane-batch run: FILE arguments, lists of files (standard input and
// --files-from), folders with -r and single pages, turned into the items of the run's list.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "app/batch/command_line.h"
#include "app/core/run_host.h"

// One source and its page (-1: the first, or every page with --all-pages), and for a picture
// found in a folder with -r the folder it lies in relative to that one ("" or ending with "/").
struct TSource {
  std::string Path;
  int Page = -1;
  std::string Folder = {};
};

// The entries of a list of files: lines (a trailing carriage return dropped) or NUL-separated.
std::vector<std::string> ReadList(std::istream& in, bool nul);

// The sources in command-line order: FILE arguments, lists (- and --files-from), folders with -r
// (pictures by extension, sorted, chosen by --include and --exclude on their path relative to the
// folder; links to folders are not followed), FILE[N] for page N of a file of that name without
// the brackets.
// False with a message when a list cannot be read.
bool CollectSources(const TBatchCommand& command, std::vector<TSource>& sources,
                    std::string& error);

// The run's items: one per source, or per page with --all-pages; each keeps its position in the
// whole list, and --shard K/N keeps the positions K-1, K-1+N, … With --mirror each output goes to
// the source's folder relative to the folder it was found in.
std::vector<TRunItem> SourceItems(const TBatchCommand& command,
                                  const std::vector<TSource>& sources);
