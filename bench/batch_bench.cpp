// The batch engine's own cost. 1000 small BMP files (64 x 48, in /dev/shm when there is one) are
// converted to BMP by RunConversion, and the same files go through a bare loop of the three steps
// the run cannot avoid (load, ProcessImage, save) in the same iteration. The time of the run is the
// benchmark's time; the counters give per file:
//   run_us      the whole run
//   bare_us     load + process + save alone
//   overhead_us the difference: what the run adds (existence check, output name, progress,
//               writer parameters, the name-keeping commit)
// (processor time of the thread, so that other programs on the machine do not count), and the
// memory of the process (resident set) after 100 files and after the last one, so that
// growth over a batch shows:
//   rss_growth_kb  resident size after file 1000 minus after file 100 (same run)
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
//     -DQV_BUILD_TESTS=OFF
//   cmake --build build/bench -j2 --target bench_batch && build/bench/bench/bench_batch
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/core/conversion_run.h"
#include "app/core/messages.h"
#include "app/core/output_options.h"
#include "app/core/pipeline.h"
#include "image/bitmap.h"
#include "io/image_io.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;

// Processor time of this thread: the machine is shared, and time spent waiting for the processor
// would otherwise count as the batch's.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long ResidentKb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The sources, made once.
struct Sources {
  Sources() {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    folder = base / ("qv-batch-bench-" + std::to_string(getpid()));
    fs::create_directories(folder / "src");
    std::mt19937 rng(7);
    TImBitmap bitmap(64, 48, im24RGB);
    for (int i = 0; i < kFiles; ++i) {
      for (int y = 0; y < 48; ++y) {
        uint8_t* row = bitmap.Scanline(y);
        for (int x = 0; x < 64 * 3; ++x) row[x] = static_cast<uint8_t>(rng());
      }
      char name[32];
      std::snprintf(name, sizeof name, "img%04d.bmp", i);
      TImageIO io(&bitmap);
      io.SaveToFile((folder / "src" / name).string(), fmtBMP);
      TRunItem item;
      item.Folder = (folder / "src").string() + "/";
      item.Caption = name;
      items.push_back(item);
    }
  }
  ~Sources() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
  std::vector<TRunItem> items;
};

Sources& TheSources() {
  static Sources sources;
  return sources;
}

// A host that shows nothing and notes the resident size after the 100th file.
class QuietHost : public TRunHost {
 public:
  const TMessageTable& Messages() const override { return messages_; }
  void ShowMessage(TMessageKind, const std::string&, const std::string&) override {}
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  void ShowRunPanel(int) override {}
  void UpdateRunProgress(const std::string& text, int) override {
    if (!text.empty() && ++items_ == 101) residentAt100 = ResidentKb();
  }
  void HideRunPanel() override {}
  bool CancelRequested() const override { return false; }
  void SetCancelRequested(bool) override {}

  long residentAt100 = 0;

 private:
  TMessageTable messages_;
  int items_ = 0;
};

void FreshFolder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

// Load, process and save every source, in a fresh destination; returns the seconds taken.
double BareLoop(const Sources& sources, const fs::path& out, const TConvertOptions& options) {
  FreshFolder(out);
  const double start = ThreadSeconds();
  TImBitmap bitmap;
  TImageIO reader(&bitmap), writer(&bitmap);
  for (const TRunItem& item : sources.items) {
    reader.LoadFromFile(item.Folder + item.Caption);
    ProcessImage(options, bitmap, nullptr, bitmap.Width(), bitmap.Height(), false);
    writer.SaveToFile(out.string() + "/" + item.Caption, fmtBMP);
  }
  return ThreadSeconds() - start;
}

void BM_Batch1000(benchmark::State& state) {
  Sources& sources = TheSources();
  const fs::path out = sources.folder / "out";
  TConvertOptions options;
  options.ComboBoxType = kTypeBmp;
  options.ComboBoxPath = out.string();
  double runSeconds = 0, bareSeconds = 0;
  long growth = 0;
  bool bareFirst = false;
  for (auto _ : state) {
    // Whichever goes first after the destination was emptied pays a few microseconds per file
    // more (the file system settling), so the two take turns.
    if (bareFirst) bareSeconds += BareLoop(sources, out, options);
    FreshFolder(out);
    QuietHost host;
    const auto start = Clock::now();
    const double cpuStart = ThreadSeconds();
    const TRunResult result = RunConversion(options, sources.items, nullptr, host);
    const double run = ThreadSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    growth = ResidentKb() - host.residentAt100;
    if (result.Converted != kFiles) state.SkipWithError("files failed");
    if (!bareFirst) bareSeconds += BareLoop(sources, out, options);
    bareFirst = !bareFirst;
    runSeconds += run;
    state.SetIterationTime(wall);
  }
  const double perFile = 1e6 / (static_cast<double>(state.iterations()) * kFiles);
  state.counters["run_us"] = runSeconds * perFile;
  state.counters["bare_us"] = bareSeconds * perFile;
  state.counters["overhead_us"] = (runSeconds - bareSeconds) * perFile;
  state.counters["rss_growth_kb"] = static_cast<double>(growth);
  state.counters["rss_kb"] = static_cast<double>(ResidentKb());
}
BENCHMARK(BM_Batch1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
