#include "app/core/conversion_run.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <new>

#include "app/core/history.h"
#include "app/core/messages.h"
#include "app/core/output_options.h"
#include "app/core/pipeline.h"
#include "image/bitmap.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "platform/app_folder.h"
#include "proc/resample.h"
#include "proc/rounding.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUnitsPerItem = 200;
constexpr int kPreviewSide = 500;

// Plain stat calls: these run twice per source, and a filesystem::path costs more than the call.
bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Any directory entry of that name (a folder or a dangling link too) makes a name taken.
bool NameTaken(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string ReasonOf(const TImageIO& io, const char* fallback) {
  const std::string reason = io.LastFailure().ToString();
  return reason.empty() ? fallback : reason;
}
std::string KindOf(const TImageIO& io) {
  return io.LastFailure().Empty() ? std::string() : qv::FailKindName(io.LastFailure().kind);
}

enum class TMerge { None, Tiff, Dcx, Pdf, Ps };

TMerge MergeOf(const TConvertOptions& options) {
  if (!options.CheckBoxInOne) return TMerge::None;
  switch (options.ComboBoxType) {
    case kTypeTiff:
      return TMerge::Tiff;
    case kTypeDcx:
      return TMerge::Dcx;
    case kTypePdf:
      return TMerge::Pdf;
    case kTypePs:
      return TMerge::Ps;
    default:
      return TMerge::None;
  }
}

// One run: the working bitmap, the reader and the writer live as long as it does.
class TConversion {
 public:
  TConversion(const TConvertOptions& options, const TImBitmap* watermark, TRunHost& host)
      : options_(options),
        watermark_(watermark),
        host_(host),
        messages_(host.Messages()),
        merge_(MergeOf(options)),
        originalMode_(options.ComboBoxType == kTypeOriginal) {
    if (!originalMode_ && IsOutputType(options.ComboBoxType)) {
      extension_ = kOutputItems[options.ComboBoxType].Extension;
      formatId_ = kOutputItems[options.ComboBoxType].FormatId;
    }
    auto progress = [this](TImageIO&, int percent) {
      host_.UpdateRunProgress(std::string(), progressBase_ + percent);
    };
    reader_.OnProgress = progress;
    writer_.OnProgress = progress;
  }

  TRunResult Run(const std::vector<TRunItem>& items) {
    result_.Checked = CheckedCount(items);
    host_.ShowRunPanel(kUnitsPerItem * result_.Checked);
    int done = 0;
    for (const TRunItem& item : items) {
      if (host_.CancelRequested()) {
        if (host_.AskYesNo(messages_.Text("MS_Confirm"), messages_.Text("MS_StopConvert"))) break;
        host_.SetCancelRequested(false);
      }
      progressBase_ = done * kUnitsPerItem;
      host_.UpdateRunProgress(item.Caption, done * kUnitsPerItem);
      if (!item.Checked) continue;
      const std::string source = qv::WithTrailingSeparator(item.Folder) + item.Caption;
      std::string reason;
      if (!IsFile(source)) {
        reason = "the file does not exist";
      } else {
        reason = ConvertGuarded(item, source, done);
      }
      if (reason.empty()) {
        ++result_.Converted;
      } else {
        result_.FailedFiles.push_back({source, reason, failKind_});
      }
      failKind_.clear();
      ++done;
    }
    FinishMergedDocument();
    reader_.DetachBitmap();
    writer_.DetachBitmap();
    result_.Cancelled = host_.CancelRequested();
    host_.HideRunPanel();
    const TEndMessage end = EndMessage(result_, messages_);
    host_.ShowEndMessage(end.Kind, end.Caption, end.Text, end.Detail);
    return result_;
  }

 private:
  // One item; an exception from any step fails this source only, and the run goes on.
  std::string ConvertGuarded(const TRunItem& item, const std::string& source, int done) {
    std::string reason;
    try {
      return Convert(item, source, done);
    } catch (const std::bad_alloc&) {
      reason = "out of memory";
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "unexpected error";
    }
    // A merged document that was begun for this item but holds no page is dropped, so that the
    // next source begins it afresh (under its own name).
    if (mergedPageNumber_ == 1) {
      writer_.AbandonPDFDocument();
      writer_.AbandonPSDocument();
    }
    return reason.empty() ? "unexpected error" : reason;
  }

  // Loads, processes and writes one source; "" on success, else why it failed.
  std::string Convert(const TRunItem& item, const std::string& source, int done) {
    std::string extension = extension_;
    int formatId = formatId_;
    if (originalMode_) {
      extension = ExtensionWithDotOf(item.Caption);
      formatId = FormatFromExtension(extension);
      if (!IsOutputFormat(formatId)) {
        formatId = fmtJPEG;
        extension = ".jpg";
      }
    }

    reader_.DetachBitmap();
    reader_.Params().ResetInfo(TIOParams::kResetAll);
    int width = 0, height = 0;
    if (!LoadSourceImage(source, bitmap_, width, height, false, item.PageIndex, &reader_)) {
      failKind_ = KindOf(reader_);
      return ReasonOf(reader_, "the image could not be read");
    }
    if (!ProcessImage(options_, bitmap_, watermark_, width, height, false)) {
      failKind_ = qv::FailKindName(qv::FailKind::kTooLarge);
      return "the processed image does not fit in memory";
    }

    const std::string folder = qv::WithTrailingSeparator(options_.ComboBoxPath);
    const std::string base = BaseNameOf(item.Caption);
    const std::string outputName = MakeOutputName(folder, base, extension);
    writer_.DetachBitmap();
    writer_.Params().ResetInfo(TIOParams::kResetAll);
    writer_.AttachBitmap(&bitmap_);
    FillWriterParams(options_, writer_, reader_, formatId, originalMode_);
    FlattenAlpha(bitmap_, formatId);
    progressBase_ = done * kUnitsPerItem + kUnitsPerItem / 2;

    // A file that takes the chosen name while this one is being written is never replaced: the
    // output then takes the next free name.
    writer_.NextFreeName = [folder, base, extension](const std::string&) {
      return MakeOutputName(folder, base, extension);
    };
    if (!Write(outputName, formatId)) {
      failKind_ = KindOf(writer_);
      return ReasonOf(writer_, "the output could not be written");
    }
    ++mergedPageNumber_;
    if (merge_ == TMerge::Pdf || merge_ == TMerge::Ps) mergedSources_.push_back(source);
    if (!KeepExif(options_, reader_, formatId, writer_.Params().FileName)) {
      return ReasonOf(reader_, "the EXIF block could not be written");
    }
    return std::string();
  }

  // The write table: merged documents page by page, WBMP always to its own file, everything else
  // by the output's format.
  bool Write(const std::string& outputName, int formatId) {
    const bool first = mergedPageNumber_ == 1;
    if (options_.ComboBoxType == kTypeWbmp) return writer_.SaveToFile(outputName, fmtWBMP);
    switch (merge_) {
      case TMerge::Pdf:
      case TMerge::Ps: {
        const bool pdf = merge_ == TMerge::Pdf;
        if (first &&
            !(pdf ? writer_.BeginPDFDocument(outputName) : writer_.BeginPSDocument(outputName))) {
          return false;
        }
        if (pdf ? writer_.AddPDFPage() : writer_.AddPSPage()) return true;
        // A document whose first page failed is dropped; the next source begins it afresh.
        if (first) pdf ? writer_.AbandonPDFDocument() : writer_.AbandonPSDocument();
        return false;
      }
      case TMerge::Tiff:
      case TMerge::Dcx: {
        const bool tiff = merge_ == TMerge::Tiff;
        if (first) {
          if (!(tiff ? writer_.WriteTIFF(outputName) : writer_.WriteDCX(outputName))) return false;
          mergedFileName_ = writer_.Params().FileName;  // the name the file took
          return true;
        }
        writer_.Params().SetPageIndex(mergedPageNumber_ - 1);
        return tiff ? writer_.AppendTIFFPage(mergedFileName_)
                    : writer_.AppendDCXPage(mergedFileName_);
      }
      case TMerge::None:
        break;
    }
    return writer_.SaveToFile(outputName, formatId);
  }

  // An open PDF or PostScript document is finished at the end of every run, also a cancelled one.
  // If that fails, the pages it held are lost: their sources are listed as failed.
  void FinishMergedDocument() {
    if (merge_ != TMerge::Pdf && merge_ != TMerge::Ps) return;
    std::string reason;
    try {
      const bool ok =
          merge_ == TMerge::Pdf ? writer_.FinishPDFDocument() : writer_.FinishPSDocument();
      if (!ok) reason = ReasonOf(writer_, "the document could not be finished");
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (reason.empty()) return;
    for (const std::string& source : mergedSources_) {
      result_.FailedFiles.push_back({source, reason});
      --result_.Converted;
    }
  }

  const TConvertOptions& options_;
  const TImBitmap* watermark_;
  TRunHost& host_;
  const TMessageTable& messages_;
  const TMerge merge_;
  const bool originalMode_;
  std::string extension_;  // explicit output format: fixed for the run
  int formatId_ = fmtUnknown;

  TImBitmap bitmap_;
  TImageIO reader_;
  TImageIO writer_;
  int progressBase_ = 0;
  int mergedPageNumber_ = 1;  // images written so far plus one
  std::string mergedFileName_;
  std::vector<std::string> mergedSources_;  // sources in the open PDF or PostScript document
  std::string failKind_;                    // kind of the current source's failure, if known
  TRunResult result_;
};

}  // namespace

int CheckedCount(const std::vector<TRunItem>& items) {
  int count = 0;
  for (const TRunItem& item : items) count += item.Checked ? 1 : 0;
  return count;
}

std::string StartCheckMessage(const std::vector<TRunItem>& items, const TConvertOptions& options,
                              const TMessageTable& messages) {
  if (items.empty()) return messages.Text("MS_AddSource");
  if (CheckedCount(items) == 0) return messages.Text("MS_SelSource");
  std::error_code ec;
  if (!fs::is_directory(options.ComboBoxPath, ec)) {
    return "\"" + options.ComboBoxPath + "\"" + messages.Text("MS_NotExists");
  }
  // Without an output format the run would write nothing and report success.
  if (!IsOutputType(options.ComboBoxType)) return messages.Text("MS_SelFormat");
  return std::string();
}

std::optional<TRunResult> StartConversion(const TConvertOptions& options,
                                          const std::vector<TRunItem>& items,
                                          const TImBitmap* watermark, TRunHost& host,
                                          std::vector<std::string>& history) {
  const TMessageTable& messages = host.Messages();
  const std::string refusal = StartCheckMessage(items, options, messages);
  if (!refusal.empty()) {
    host.ShowMessage(TMessageKind::Information, messages.Text("MS_Info"), refusal);
    return std::nullopt;
  }
  if (!host.AskYesNo(messages.Text("MS_Confirm"), messages.Text("MS_Convert"))) {
    return std::nullopt;
  }
  host.SetCancelRequested(false);
  TRunResult result = RunConversion(options, items, watermark, host);
  AddDestinationToHistory(history, options.ComboBoxPath);
  return result;
}

TRunResult RunConversion(const TConvertOptions& options, const std::vector<TRunItem>& items,
                         const TImBitmap* watermark, TRunHost& host) {
  if (!IsOutputType(options.ComboBoxType)) {
    // Refused rather than run: a run without an output format would write nothing.
    const TMessageTable& messages = host.Messages();
    host.ShowMessage(TMessageKind::Information, messages.Text("MS_Info"),
                     messages.Text("MS_SelFormat"));
    TRunResult refused;
    refused.Checked = CheckedCount(items);
    return refused;
  }
  TConversion conversion(options, watermark, host);
  return conversion.Run(items);
}

TEndMessage EndMessage(const TRunResult& result, const TMessageTable& messages) {
  if (!result.FailedFiles.empty()) {
    std::string text = messages.Text("MS_Fail") + ":";
    std::string detail;
    for (const TFailedSource& failed : result.FailedFiles) {
      text += "\n" + failed.Path;
      if (!detail.empty()) detail += "\n";
      detail += failed.Path + " \u2014 " + failed.Reason;
    }
    return {TMessageKind::Error, messages.Text("MS_Error"), text, detail};
  }
  if (result.Cancelled) {
    return {TMessageKind::Information, messages.Text("MS_Info"), messages.Text("MS_Canceled"), {}};
  }
  return {TMessageKind::Information, messages.Text("MS_Info"), messages.Text("MS_Succeed"), {}};
}

std::string MakeOutputName(const std::string& folder, const std::string& base,
                           const std::string& ext) {
  std::string candidate = folder + base + ext;
  for (int n = 1; NameTaken(candidate); ++n) {
    candidate = folder + base + "_" + std::to_string(n) + ext;
  }
  return candidate;
}

std::string BaseNameOf(const std::string& fileName) {
  const size_t pos = fileName.find_last_of("./:");
  return pos != std::string::npos && fileName[pos] == '.' ? fileName.substr(0, pos) : fileName;
}

std::string ExtensionWithDotOf(const std::string& fileName) {
  const size_t pos = fileName.find_last_of("./:");
  return pos != std::string::npos && fileName[pos] == '.' ? fileName.substr(pos) : std::string();
}

bool LoadSourceImage(const std::string& fileName, TImBitmap& bitmap, int& width, int& height,
                     bool preview, int pageIndex, TImageIO* io,
                     const std::function<void(int percent)>& previewProgress) {
  std::unique_ptr<TImageIO> own;
  TImageIO* reader = io;
  if (reader == nullptr) {
    own = std::make_unique<TImageIO>();
    reader = own.get();
  }
  reader->AttachBitmap(&bitmap);
  std::function<void(TImageIO&, int)> savedProgress;
  if (preview) {
    savedProgress = reader->OnProgress;
    reader->OnProgress = [&previewProgress](TImageIO&, int percent) {
      if (previewProgress) previewProgress(percent);
    };
    // Decode at about the preview's size, fast.
    TIOParams& hints = reader->Params();
    hints.Width = kPreviewSide;
    hints.Height = kPreviewSide;
    hints.JpegScale = 0;
    hints.JpegDCTMethod = 1;
    hints.GetThumbnail = false;
    hints.JpegGetExifThumbnail = false;
    hints.RawHalfSize = true;
    hints.RawGetEmbeddedThumbnail = false;
  }
  reader->Params().SetPageIndex(pageIndex);
  const bool ok = reader->LoadFromFile(fileName, true);
  if (ok) {
    // The size as stored, before any reduced-size decoding.
    const TIOParams& params = reader->Params();
    width = params.OriginalWidth > 0 ? params.OriginalWidth : bitmap.Width();
    height = params.OriginalHeight > 0 ? params.OriginalHeight : bitmap.Height();
    const int bw = bitmap.Width(), bh = bitmap.Height();
    if (preview && (bw > kPreviewSide || bh > kPreviewSide)) {
      int nw = kPreviewSide, nh = kPreviewSide;
      if (static_cast<double>(bw) / kPreviewSide > static_cast<double>(bh) / kPreviewSide) {
        nh = static_cast<int>(qv::RoundEven(static_cast<double>(bh) * kPreviewSide / bw));
      } else {
        nw = static_cast<int>(qv::RoundEven(static_cast<double>(bw) * kPreviewSide / bh));
      }
      Resample(bitmap, std::max(nw, 1), std::max(nh, 1), false, false, rfFastLinear);
    }
  }
  reader->DetachBitmap();
  if (preview) reader->OnProgress = savedProgress;
  return ok;
}
