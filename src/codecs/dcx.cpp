// The DCX container: the magic 987654321, a directory of up to 1024 page offsets (ended by 0),
// then the PCX pages.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/pcx.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

// The first little-endian 32-bit value of every DCX.
constexpr uint32_t kMagic = 987654321;
// Directory slots after the magic; a directory with no terminating 0 ends after this many offsets.
constexpr int kMaxPages = 1024;

// The page offsets of a DCX, or false when the magic is missing or an offset lies outside the
// stream.
bool ReadDirectory(qv::ByteReader& in, std::vector<int64_t>& offsets) {
  offsets.clear();
  // Seeks to 0 itself, so the reader's position on return lies after the directory, not at the
  // start.
  in.Seek(0);
  if (in.Size() < 4 || in.U32LE() != kMagic) return false;
  for (int i = 0; i < kMaxPages; ++i) {
    const uint32_t offset = in.U32LE();
    if (in.Failed()) return false;
    if (offset == 0) break;
    // One offset at or past the end of the stream rejects the whole directory; duplicates and
    // unsorted offsets are kept as they are.
    if (offset >= in.Size()) return false;
    offsets.push_back(offset);
  }
  return true;
}

// Bytes of page `i`: up to the nearest larger offset of another page, or to the end.
int64_t PageLength(const std::vector<int64_t>& offsets, size_t i, int64_t size) {
  // Offsets need not be sorted: offsets {4108, 100, 2000} in 5000 bytes give page 1 the bytes 100
  // to 2000 (1900) and page 0 the bytes 4108 to 5000 (892). Pages sharing an offset get the same
  // length.
  int64_t end = size;
  for (size_t j = 0; j < offsets.size(); ++j) {
    if (j != i && offsets[j] > offsets[i]) end = std::min(end, offsets[j]);
  }
  return end - offsets[i];
}

}  // namespace

bool ReadDcxStream(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   qv::Progress& progress) {
  std::vector<int64_t> offsets;
  if (!ReadDirectory(in, offsets)) {
    return progress.Fail(qv::FailKind::kCorrupt, fmtDCX, "not a valid DCX directory", in.Origin());
  }
  if (offsets.empty())
    return progress.Fail(qv::FailKind::kCorrupt, fmtDCX, "no pages", in.Origin());
  const int pages = static_cast<int>(offsets.size());
  // A request outside the directory reads the first or last page, and the page index records the
  // one actually read.
  const int index = std::clamp(params.DcxImageIndex, 0, pages - 1);
  params.SetPageIndex(index);
  const size_t i = static_cast<size_t>(index);
  // The sub-reader holds only this page's bytes, so the PCX reader cannot run into the next page.
  qv::ByteReader page = in.Sub(offsets[i], PageLength(offsets, i, in.Size()));
  const bool ok = ReadPcxStream(page, bitmap, params, paramsOnly, progress, page.Size());
  // Set after the PCX read, so it overrides any count stored during it, and it is set even when
  // the read fails.
  params.SetImageCount(pages);
  return ok;
}

namespace {

// A PCX page made apart from the container (it does not depend on where it lands).
struct DcxPage : qv::EncodedPage {
  // A complete PCX stream, copied byte for byte into the container.
  std::vector<uint8_t> bytes;
};

// Inserts a PCX image made by `writePage` at the writer's position.
template <class WritePage>
bool InsertPcxInto(qv::ByteReader& existing, qv::ByteWriter& out, TIOParams& params,
                   qv::Progress& progress, WritePage writePage) {
  std::vector<int64_t> offsets;
  std::vector<uint8_t> old;
  if (existing.Size() > 0) {
    if (!ReadDirectory(existing, offsets)) {
      return progress.Fail(qv::FailKind::kCorrupt, fmtDCX, "not a valid DCX directory",
                           existing.Origin());
    }
    if (offsets.size() >= static_cast<size_t>(kMaxPages)) {
      return progress.Fail(qv::FailKind::kUnsupported, fmtDCX,
                           "the DCX directory holds 1024 pages already");
    }
    // ReadDirectory left the position after the directory; the whole file is read from 0 so old
    // pages can be copied out of `old`.
    existing.Seek(0);
    if (!existing.ReadBytes(old, existing.Size()))
      return progress.Fail(qv::FailKind::kIo, fmtDCX, "cannot read the DCX file");
  }
  const size_t pages = offsets.size();
  // An index beyond the last page appends.
  const size_t at = static_cast<size_t>(
      std::clamp<int64_t>(params.DcxImageIndex, 0, static_cast<int64_t>(pages)));

  qv::ByteWriter document;
  document.U32LE(kMagic);
  // Slots for pages + 1 offsets plus the terminating 0: with 2 existing pages that is 16 bytes, so
  // the first page starts at offset 20.
  document.Fill(0, 4 * static_cast<int64_t>(pages + 2));
  std::vector<uint32_t> written;
  // Runs to p == pages so that at == pages appends after the last page; `written` gets the offsets
  // in file order, which becomes the directory order.
  for (size_t p = 0; p <= pages; ++p) {
    if (p == at) {
      written.push_back(static_cast<uint32_t>(document.Tell()));
      if (!writePage(document)) return false;
    }
    if (p < pages) {
      written.push_back(static_cast<uint32_t>(document.Tell()));
      // Old lengths come from the old directory and file size, so each old page is copied
      // unchanged, only moved.
      const int64_t length = PageLength(offsets, p, static_cast<int64_t>(old.size()));
      document.Write(old.data() + offsets[p], length);
    }
  }
  // DCX offsets are 32-bit, so a larger document could not be addressed; this is checked before
  // the slots are patched.
  if (document.Size() > INT64_C(0xFFFFFFFF))
    return progress.Fail(qv::FailKind::kTooLarge, fmtDCX, "DCX file larger than 4 GB");
  document.Seek(4);
  for (uint32_t offset : written) document.U32LE(offset);

  const std::vector<uint8_t>& bytes = document.Bytes();
  out.Seek(0);
  out.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The output is opened for update and may be longer than the new document, so its tail is cut
  // off.
  out.Truncate(static_cast<int64_t>(bytes.size()));
  if (out.Failed())
    return progress.Fail(qv::FailKind::kIo, fmtDCX, "the file could not be written");
  return true;
}

}  // namespace

bool InsertDcxPage(qv::ByteReader& existing, qv::ByteWriter& out, TImBitmap& bitmap,
                   TIOParams& params, qv::Progress& progress) {
  // Encodes the bitmap straight into the rebuilt document at the insertion point.
  return InsertPcxInto(existing, out, params, progress, [&](qv::ByteWriter& document) {
    return WritePcxStream(document, bitmap, params, progress);
  });
}

namespace qv::dcx {

bool IsDcx(ByteReader& in) {
  std::vector<int64_t> offsets;
  // Checks the whole directory rather than just the magic, so a file with the magic but an offset
  // beyond its end is not taken for a DCX.
  return ReadDirectory(in, offsets);
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  // The alpha channel is removed only for a pixel read; a header-only read leaves the bitmap as it
  // is.
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  return ReadDcxStream(in, bitmap, params, paramsOnly, progress);
}

int CountPages(ByteReader& in) {
  std::vector<int64_t> offsets;
  // Gives 0 both for an invalid directory and for a valid one that lists no pages.
  return ReadDirectory(in, offsets) ? static_cast<int>(offsets.size()) : 0;
}

bool InsertPage(ByteReader& existing, ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                Progress& progress) {
  return InsertDcxPage(existing, out, bitmap, params, progress);
}

std::unique_ptr<EncodedPage> EncodePage(TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  // Written to a buffer of its own, so nothing depends on where the page will land in a container.
  ByteWriter out;
  if (!WritePcxStream(out, bitmap, params, progress)) return nullptr;
  auto page = std::make_unique<DcxPage>();
  page->bytes = out.TakeBytes();
  return page;
}

bool InsertEncodedPage(ByteReader& existing, ByteWriter& out, EncodedPage& encoded,
                       TIOParams& params, Progress& progress) {
  // Refuses a page made by another format's EncodePageFn.
  auto* page = dynamic_cast<DcxPage*>(&encoded);
  if (page == nullptr) return progress.Fail(FailKind::kInternal, fmtDCX, "not a DCX page");
  return InsertPcxInto(existing, out, params, progress, [&](ByteWriter& document) {
    return document.Write(page->bytes.data(), static_cast<int64_t>(page->bytes.size()));
  });
}

}  // namespace qv::dcx
