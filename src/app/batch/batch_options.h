// The options of a quorvane-batch run: the settings it starts from (the built-in defaults, a
// settings file or the window's), the keys and plain options of the command line on top, and the
// watermark picture.
#pragma once

#include <string>

#include "app/batch/command_line.h"
#include "app/core/settings.h"
#include "image/bitmap.h"

struct TBatchOptions {
  TSettings Settings;          // as read, before the plain options that are not stored
  std::string SettingsSource;  // where they came from, for -v
  TConvertOptions Options;     // what the run gets
  TImBitmap Watermark;         // --watermark or --text-watermark
  bool HasWatermark = false;
};

// Fills `out` from the command. False with a message for a usage error (a settings file or a
// watermark that cannot be read, --merge with a format of one page, …).
bool MakeBatchOptions(const TBatchCommand& command, TBatchOptions& out, std::string& error);

// -v: where the settings came from, what the plain options changed and the resulting keys.
void PrintVerboseSettings(const TBatchCommand& command, const TBatchOptions& options);
