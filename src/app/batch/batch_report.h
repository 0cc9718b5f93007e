// What quorvane-batch tells: the English message texts, the SOURCE<TAB>OUTPUT lines, the JSON
// summary, and the failed and skipped sources on standard error.
#pragma once

#include <string>

#include "app/core/messages.h"
#include "app/core/run_host.h"

// The texts the tool speaks: English, from the English language file when it is installed.
TMessageTable EnglishMessages();

// The summary object of --json, ending with a newline.
std::string JsonSummary(const TRunResult& result, double seconds, bool dryRun);

// One line per output on standard output: SOURCE<TAB>OUTPUT, with <TAB>PAGE for a page of a
// merged document.
void PrintOutputs(const TRunResult& result);

// On standard error: the skipped sources ("path<TAB>skipped: OUTPUT exists").
void PrintSkipped(const TRunResult& result);

// On standard error: the skipped and failed sources, the cancellation and, with `summary`, the
// line "N converted, M failed".
void PrintOutcome(const TRunResult& result, const TMessageTable& messages, bool summary);

// The exit status of a run: 0 when every source was converted or skipped, 1 when some were not,
// 130 when it was cancelled.
int ExitStatus(const TRunResult& result);
