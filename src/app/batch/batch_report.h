// What quorvane-batch tells: the English message texts, the SOURCE<TAB>OUTPUT lines, the JSON
// summary, and the failed and skipped sources on standard error.
#pragma once

#include <string>
#include <vector>

#include "app/core/messages.h"
#include "app/core/run_host.h"

// The texts the tool speaks: English, from the English language file when it is installed.
TMessageTable EnglishMessages();

// What the summary says besides the run's result.
struct TReport {
  double Seconds = 0;
  bool DryRun = false;
  std::vector<std::string> Warnings;  // options replaced or without effect
  std::vector<std::string> Folders;   // a dry run: the folders the run would create
  char End = '\n';                    // what ends a line of standard output (-z: NUL)
};

// The summary object of --json: every path absolute, ended by report.End.
std::string JsonSummary(const TRunResult& result, const TReport& report);

// The summary on standard output.
void PrintJson(const TRunResult& result, const TReport& report);

// The reason shown for a failed source ("is a folder" says how to take the pictures in it).
std::string ReasonText(const TFailedSource& failed);

// One line per output on standard output: SOURCE<TAB>OUTPUT, with <TAB>PAGE for a page of a
// merged document, each ended by `end`.
void PrintOutputs(const TRunResult& result, char end);

// On standard error: one "warning:" line each.
void PrintWarnings(const std::vector<std::string>& warnings);

// On standard error: the skipped sources ("path<TAB>skipped: OUTPUT exists").
void PrintSkipped(const TRunResult& result);

// On standard error: the skipped and failed sources, the cancellation, a merged document that
// the cancel left partial ("OUTPUT<TAB>partial: 18 of 42 pages") and, with `summary`, the line
// "N converted, M failed".
void PrintOutcome(const TRunResult& result, const TMessageTable& messages, bool summary);

// The exit status of a run: 0 when every source was converted or skipped, 1 when some were not;
// a cancelled run 128 + the number of the signal that stopped it (130 for SIGINT when none did).
int ExitStatus(const TRunResult& result, int signal);
