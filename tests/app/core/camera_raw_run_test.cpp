// A camera-raw source in the conversion run: converted through LibRaw when it is installed, and
// listed as failed (with nothing written) when it is not.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/conversion_run.h"
#include "app/core/output_options.h"
#include "codecs/camera_raw.h"
#include "dng_writer.h"
#include "run_test_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(CameraRawRun, ConvertedWithTheLibraryListedAsFailedWithout) {
  qvtest::TempDir dir;
  const fs::path source = dir / "shot.dng";
  // The top twelve rows get the sensor value 3000 and the bottom twelve 300, so the converted
  // picture should be bright above and dark below.
  const std::vector<uint8_t> dng =
      qvtest::MakeBayerDng(32, 24, [](int, int y, int) { return y < 12 ? 3000 : 300; });
  qvtest::WriteFileText(source, std::string(dng.begin(), dng.end()));
  // The same source runs twice, first hidden and then not, each into its own folder so that
  // is_empty sees only that pass.
  for (bool hide : {true, false}) {
    const fs::path out = dir / (hide ? "without" : "with");
    fs::create_directories(out);
    TConvertOptions options;
    options.ComboBoxType = kTypeBmp;
    options.ComboBoxPath = out.string();
    qvtest::RecordingHost host;
    TRunResult result;
    {
      // Held in an optional inside this block, the guard ends before the results are checked and
      // before the next pass.
      std::optional<qv::camera_raw::ScopedLibraryHidden> hidden;
      if (hide) hidden.emplace();
      result = RunConversion(options, {qvtest::Item(source)}, nullptr, host);
    }
    if (hide) {
      EXPECT_EQ(result.Converted, 0);
      ASSERT_EQ(result.FailedFiles.size(), 1u);
      EXPECT_EQ(result.FailedFiles[0].Path, source.string());
      EXPECT_TRUE(fs::is_empty(out));
      // Exactly one error message is shown, and it names the source path.
      ASSERT_EQ(host.shown.size(), 1u);
      EXPECT_EQ(host.shown[0].Kind, TMessageKind::Error);
      EXPECT_NE(host.shown[0].Text.find(source.string()), std::string::npos);
    } else {
      EXPECT_EQ(result.Converted, 1);
      EXPECT_TRUE(result.FailedFiles.empty());
      const auto written = qvtest::LoadImage(out / "shot.bmp");
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(written->Width(), 32);
      EXPECT_EQ(written->Height(), 24);
      // Row 4 lies in the bright half and row 20 in the dark half, so green must differ by more
      // than 80.
      EXPECT_GT(written->Pixel(16, 4).g, written->Pixel(16, 20).g + 80);
    }
  }
}

}  // namespace
