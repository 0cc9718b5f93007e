// Options of the command line that the run replaces by something else, or that have no effect on
// the chosen output: each gets a warning (a "warning:" line on standard error and an entry of the
// JSON summary's "warnings"), so that nothing is changed or ignored without a word.
#pragma once

#include <string>
#include <vector>

#include "app/batch/command_line.h"
#include "app/core/convert_options.h"
#include "app/core/run_host.h"

std::vector<std::string> OptionWarnings(const TBatchCommand& command,
                                        const TConvertOptions& options,
                                        const std::vector<TRunItem>& items);
