// Page count of PDF files whose dictionaries nest deeply (an 800 KB file of "<<" … ">>"), and of
// a plain 100-page file: the count reads each byte once, so the nested file costs no more per
// byte than the plain one.
//   cmake --build build/bench -j2 --target bench_pdf_count && build/bench/bench/bench_pdf_count
#include <benchmark/benchmark.h>

#include <string>

#include "codecs/byte_reader.h"
#include "codecs/pdf_page_count.h"

namespace {

// The root around everything: every inner dictionary closes before it.
std::string Nested(int depth) {
  std::string text = "%PDF-1.4\n<< /Type /Pages /Count 3 ";
  for (int k = 0; k < depth; ++k) text += "<< /A ";
  for (int k = 0; k < depth; ++k) text += " >>";
  return text + " >>";
}

std::string Plain(int pages) {
  std::string text = "%PDF-1.4\n";
  for (int k = 0; k < pages; ++k) {
    text += std::to_string(k + 3) +
            " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 9 0 R "
            "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 >> >> >> >> endobj\n";
  }
  text += "2 0 obj << /Type /Pages /Count " + std::to_string(pages) + " /Kids [] >> endobj\n";
  return text;
}

void Count(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    qv::ByteReader in = qv::ByteReader::FromMemory(text.data(), text.size());
    benchmark::DoNotOptimize(qv::CountPdfPages(in));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_NestedDictionaries(benchmark::State& state) {
  static const std::string text = Nested(90000);  // about 800 KB
  Count(state, text);
}
BENCHMARK(BM_NestedDictionaries)->Unit(benchmark::kMillisecond);

void BM_PlainFile(benchmark::State& state) {
  static const std::string text = Plain(5000);
  Count(state, text);
}
BENCHMARK(BM_PlainFile)->Unit(benchmark::kMillisecond);

}  // namespace
