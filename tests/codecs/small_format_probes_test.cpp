// The content probes of TGA, PBM/PGM/PPM, WBMP, icons, cursors and PSD: each takes the files of
// other programs in its format, and the probes with a signature refuse the files of the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/ico.h"
#include "codecs/psd.h"
#include "codecs/pxm.h"
#include "codecs/tga.h"
#include "codecs/wbmp.h"
#include "fixture_compare.h"

namespace {

struct Probe {
  const char* folder;
  std::vector<std::string> extensions;
  qv::SignatureFn probe;
  bool refusesOthers;  // TGA has no signature: its probe only checks that the header is plausible
};

const Probe kProbes[] = {
    {"tga", {".tga"}, qv::tga::IsTga, false},
    {"pxm", {".pbm", ".pgm", ".ppm"}, qv::pxm::IsPxm, true},
    {"wbmp", {".wbmp"}, qv::wbmp::IsWbmp, true},
    {"ico", {".ico"}, qv::ico::IsIcon, true},
    {"ico", {".cur"}, qv::ico::IsCursor, true},
    {"psd", {".psd", ".psb"}, qv::psd::IsPsd, true},
};

bool Accepts(qv::SignatureFn probe, const std::filesystem::path& file) {
  qv::ByteReader in;
  EXPECT_TRUE(in.OpenFile(file.string())) << file;
  return probe(in);
}

TEST(SmallFormatProbes, EachProbeTakesItsFormatAndRefusesTheOthers) {
  for (const Probe& own : kProbes) {
    const auto folder = std::filesystem::path(QV_TEST_DATA) / own.folder / "good";
    for (const auto& file : qvtest::FixtureFiles(folder, own.extensions)) {
      SCOPED_TRACE(file.filename().string());
      EXPECT_TRUE(Accepts(own.probe, file));
      for (const Probe& other : kProbes) {
        if (&other == &own || !other.refusesOthers) continue;
        EXPECT_FALSE(Accepts(other.probe, file)) << other.folder << other.extensions[0];
      }
    }
  }
}

}  // namespace
