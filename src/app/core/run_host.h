// How the conversion run talks to whoever started it (the main window or quorvane-batch): the
// run knows nothing of widgets or terminals, only this interface.
#pragma once

#include <string>
#include <vector>

class TMessageTable;

// One entry of the source list, as the run reads it.
struct TRunItem {
  std::string Folder;   // with a trailing separator
  std::string Caption;  // file name with extension
  int PageIndex = 0;    // page of a multi-page source
  bool Checked = true;
  int ListIndex = -1;  // position in the whole source list for %i of a name pattern (-1: here)
  // The folder under the destination that the output goes to, relative and ending with a
  // separator ("": the destination itself); created as needed, and never outside the destination.
  std::string OutputFolder = {};
};

// A source that was not converted, and a short reason (for logs and the batch tool).
struct TFailedSource {
  std::string Path;  // full path
  std::string Reason;
  std::string Kind;  // "truncated", "too large", … (FailKindName), or "" when no codec said
};

// A source converted as far as it could be read (CheckBoxLenient): what was damaged and which
// rows were left blank.
struct TSourceWarning {
  std::string Path;  // full path
  std::string Text;  // "GIF: invalid LZW code … rows 18 to 40 of 40 left blank"
};

// What a run did, for the end message and the batch tool's summary and exit code.
struct TRunResult {
  int Checked = 0;    // checked items of the list
  int Converted = 0;  // sources written (into their own file or into the merged document)
  std::vector<TFailedSource> FailedFiles;  // in the order they failed
  bool Cancelled = false;                  // the cancel flag was set at the end of the run
  // Every output written, in list order: the source, the file it went to and, for a page of a
  // merged document, the page number (from 1; 0 for a file of its own).
  struct TOutput {
    std::string Source;
    std::string Output;
    int Page = 0;
    // The name this output would have had, when an output earlier in the run was written under
    // it: no run writes one name twice.
    std::string InsteadOf = {};
    // What of the source's metadata the output carries ("EXIF, XMP, IPTC, ICC profile"), or "".
    std::string Metadata = {};
  };
  std::vector<TOutput> Outputs;
  std::vector<TOutput> Skipped;  // sources not converted because their output name was taken
  // A merged document that a cancel ended early: its name, the pages it holds and the pages the
  // run would have given it (the checked items). Empty Output when there is none.
  struct TPartial {
    std::string Output;
    int Pages = 0;
    int Of = 0;
  };
  TPartial Partial;
  std::vector<TSourceWarning> Warnings;  // damaged sources converted as far as they were read
};

enum class TMessageKind { Information, Warning, Error };

class TRunHost {
 public:
  virtual ~TRunHost() = default;

  // The texts of the current language.
  virtual const TMessageTable& Messages() const = 0;
  // A message box (or a line on a terminal).
  virtual void ShowMessage(TMessageKind kind, const std::string& caption,
                           const std::string& text) = 0;
  // The message at the end of a run, with details (one failed source per line, with its reason)
  // that a window shows on request; by default the message alone.
  virtual void ShowEndMessage(TMessageKind kind, const std::string& caption,
                              const std::string& text, const std::string& /*detail*/) {
    ShowMessage(kind, caption, text);
  }
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;

  // The progress panel: `total` units in all; each checked item owns 200 of them (0 … 100 for
  // loading, 100 … 200 for writing). The label starts with the MS_Ready text.
  virtual void ShowRunPanel(int total) = 0;
  // A non-empty `text` (the caption of the item the run comes to) makes the label the MS_Press
  // text followed by "... " and `text`; an empty one only moves the bar. The window processes
  // pending events here, which is when a Cancel click can arrive.
  virtual void UpdateRunProgress(const std::string& text, int position) = 0;
  virtual void HideRunPanel() = 0;
  // Called now and then while the run waits for images being converted on other threads: the
  // window processes pending events here (a Cancel click, repaints). Does nothing by default.
  virtual void ProcessEvents() {}

  // Set by the Cancel button; read by the run at the top of each item.
  virtual bool CancelRequested() const = 0;
  virtual void SetCancelRequested(bool value) = 0;
  // A request to stop at once: the picture in hand is dropped whole rather than finished (the
  // batch tool's second interrupt). False by default.
  virtual bool AbortRequested() const { return false; }

  // An output has taken its final name: a file of its own once it is written, each page of a
  // merged document once the document is complete under its name. Does nothing by default.
  virtual void OutputWritten(const TRunResult::TOutput& /*output*/) {}
};
