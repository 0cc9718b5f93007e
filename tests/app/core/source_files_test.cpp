// What the source list learns of files before it holds them: picture formats and extensions, the
// pictures of a folder tree, why a file cannot be added, headers read in the background in order,
// and thumbnails.
#include "app/core/source_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "image/bitmap.h"
#include "io/image_io.h"
#include "run_test_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The extension check ignores case, looks only at the last dot of the final path component, and a
// name without a dot never matches.
TEST(PictureFormats, ComeFromTheFormatTable) {
  const std::vector<TPictureFormat> formats = PictureFormats();
  // Returns the extension list of the named format, or an empty list when no format has that name.
  const auto extensionsOf = [&formats](const std::string& name) {
    for (const TPictureFormat& f : formats) {
      if (f.Name == name) return f.Extensions;
    }
    return std::vector<std::string>{};
  };
  const std::vector<std::string> jpeg = extensionsOf("JPEG Image");
  EXPECT_NE(std::find(jpeg.begin(), jpeg.end(), "jpg"), jpeg.end());
  EXPECT_NE(std::find(jpeg.begin(), jpeg.end(), "jpeg"), jpeg.end());
  for (const char* name : {"photo.JPG", "scan.tiff", "a.b.png", "x.webp", "y.heic", "z.avif"}) {
    EXPECT_TRUE(HasPictureExtension(name)) << name;
  }
  // "dir.png/file" fails because only the file's own name counts, not a folder name above it.
  for (const char* name : {"notes.txt", "movie.avi", "noextension", "dir.png/file"}) {
    EXPECT_FALSE(HasPictureExtension(name)) << name;
  }
}

// The whole tree is searched; files with picture extensions in any case are kept, and other files
// and folders are skipped.
TEST(PictureFilesIn, EveryPictureOfTheTreeSortedByPath) {
  qvtest::TempDir dir;
  fs::create_directories(dir / "b" / "deep");
  fs::create_directories(dir / "a");
  for (const char* name : {"z.bmp", "b/deep/c.PNG", "a/a.jpg", "b/notes.txt", "b/x.bmp"}) {
    qvtest::WriteFileText(dir / name, "whatever");
  }
  fs::create_directories(dir / "folder.png");  // a folder is no picture, whatever its name
  // The result is sorted by full path string, so the top-level z.bmp comes after everything in a
  // and b.
  const std::vector<std::string> want = {(dir / "a/a.jpg").string(),
                                         (dir / "b/deep/c.PNG").string(),
                                         (dir / "b/x.bmp").string(), (dir / "z.bmp").string()};
  EXPECT_EQ(PictureFilesIn(dir.Str()), want);
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(PictureFilesIn((dir / "missing").string()).empty());
}

// A zero-byte file, a text file named .png and a cut PNG: each gets its own reason.
TEST(ReadSourceHeader, SaysWhyAFileCannotBeAdded) {
  qvtest::TempDir dir;
  qvtest::WriteBmp(dir / "good.bmp", 30, 20);
  qvtest::WriteFileText(dir / "empty.png", "");
  qvtest::WriteFileText(dir / "text.png", "These are words, not pixels.\n");
  {
    TImBitmap picture(64, 64, im24RGB);
    TImageIO io(&picture);
    ASSERT_TRUE(io.SaveToFile((dir / "whole.png").string(), fmtPNG));
    const std::string bytes = qvtest::ReadFileText(dir / "whole.png");
    // The first 20 bytes of a valid PNG still identify it as PNG, but the data after them is cut
    // off.
    qvtest::WriteFileText(dir / "cut.png", bytes.substr(0, 20));
  }
  // The second argument is the page index; 0 is the first page.
  const TSourceHeader good = ReadSourceHeader((dir / "good.bmp").string(), 0);
  EXPECT_TRUE(good.Ok());
  EXPECT_EQ(good.Width, 30);
  EXPECT_EQ(good.Height, 20);
  EXPECT_EQ(good.BitsPerPixel, 24);
  EXPECT_EQ(good.PageCount, 1);

  EXPECT_EQ(ReadSourceHeader((dir / "empty.png").string(), 0).Unreadable, TUnreadable::Empty);
  EXPECT_EQ(ReadSourceHeader((dir / "text.png").string(), 0).Unreadable, TUnreadable::NotPicture);
  // A missing file is reported as NotPicture, not Empty.
  EXPECT_EQ(ReadSourceHeader((dir / "missing.png").string(), 0).Unreadable,
            TUnreadable::NotPicture);
  const TSourceHeader cut = ReadSourceHeader((dir / "cut.png").string(), 0);
  EXPECT_EQ(cut.Unreadable, TUnreadable::Failed);
  // The failure reason begins with the format name.
  EXPECT_EQ(cut.Reason.rfind("PNG", 0), 0U) << cut.Reason;
}

TEST(ReadSourceHeader, CountsThePagesOfAMultiPageFile) {
  qvtest::TempDir dir;
  const std::string file = (dir / "three.tif").string();
  TImBitmap page(8, 6, im24RGB);
  TImageIO io(&page);
  ASSERT_TRUE(io.WriteTIFF(file));
  // Pages 1 and 2 are appended to the first page, three in all.
  for (int i = 1; i < 3; ++i) {
    io.Params().SetPageIndex(i);
    ASSERT_TRUE(io.AppendTIFFPage(file));
  }
  // Page index 2 is read, yet PageCount still reports every page of the file.
  const TSourceHeader header = ReadSourceHeader(file, 2);
  ASSERT_TRUE(header.Ok()) << header.Reason;
  EXPECT_EQ(header.PageCount, 3);
  EXPECT_EQ(header.Width, 8);
}

// Sixty jobs, with every seventh one (3, 10, 17, …) not a picture, read on 3 threads; results must
// come out strictly in job order even when a later job finishes first.
TEST(THeaderReader, HandsTheHeadersOutInTheOrderOfTheJobs) {
  qvtest::TempDir dir;
  std::vector<TSourceJob> jobs;
  for (int i = 0; i < 60; ++i) {
    const fs::path path = dir / ("f" + std::to_string(i) + (i % 7 == 3 ? ".png" : ".bmp"));
    if (i % 7 == 3) {
      qvtest::WriteFileText(path, "not a picture");
    } else {
      // A width of 1 + i lets each header be matched to its job.
      qvtest::WriteBmp(path, 1 + i, 2);
    }
    jobs.push_back({path.string(), 0});
  }
  THeaderReader reader(jobs, 3);
  ASSERT_EQ(reader.Count(), 60U);
  size_t expected = 0;
  while (!reader.Done()) {
    size_t index = 0;
    TSourceHeader header;
    // False means the next header in order is not ready yet, so the loop yields and polls again.
    if (!reader.TakeNext(index, header)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(index, expected);
    EXPECT_EQ(reader.Job(index).FileName, jobs[index].FileName);
    if (index % 7 == 3) {
      EXPECT_EQ(header.Unreadable, TUnreadable::NotPicture) << index;
    } else {
      EXPECT_EQ(header.Width, 1 + static_cast<int>(index));
    }
    ++expected;
  }
  EXPECT_EQ(expected, 60U);

  // Dropped before it is done: what has not started never starts, and nothing is left running.
  { THeaderReader dropped(jobs, 2); }
}

// The thumbnail fits inside the 96-pixel square with its shape kept: 800×600 scaled by 96/800
// gives 96×72.
TEST(LoadThumbnail, FitsTheSquare) {
  qvtest::TempDir dir;
  qvtest::WriteBmp(dir / "wide.bmp", 800, 600);
  qvtest::WriteBmp(dir / "small.bmp", 20, 30);
  TImBitmap thumbnail;
  ASSERT_TRUE(LoadThumbnail((dir / "wide.bmp").string(), 0, 96, thumbnail));
  EXPECT_EQ(thumbnail.Width(), 96);
  EXPECT_EQ(thumbnail.Height(), 72);
  ASSERT_TRUE(LoadThumbnail((dir / "small.bmp").string(), 0, 96, thumbnail));
  EXPECT_EQ(thumbnail.Width(), 20);  // never enlarged
  // A missing file returns false.
  EXPECT_FALSE(LoadThumbnail((dir / "missing.bmp").string(), 0, 96, thumbnail));
}

}  // namespace
