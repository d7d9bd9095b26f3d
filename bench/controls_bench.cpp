// What one repaint of a skinned progress bar costs next to what the update
// worker spends on the data that moves it: the bar is repainted for every
// progress report, and a report comes at most once per decoded 16 KiB chunk.
// The repaint should stay below a tenth of a chunk's decode.
#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "controls/ALProgressBar.h"

namespace {

// The launcher's bar: 661 x 18, all four layers, peak offset -1.
void Skin(TALProgressBar& bar) {
  QImage background(661, 18, QImage::Format_RGB32), fill(661, 18, QImage::Format_RGB32);
  QImage peak(15, 18, QImage::Format_ARGB32), decoration(661, 18, QImage::Format_ARGB32);
  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 661; ++x) {
      background.setPixel(x, y, qRgb(25 + y, 25, 30));
      fill.setPixel(x, y, qRgb(30 + x / 4, 160, 50 + y * 4));
      decoration.setPixel(x, y, x % 66 == 0 ? qRgba(255, 255, 255, 110) : qRgba(0, 0, 0, 0));
    }
    for (int x = 0; x < 15; ++x) peak.setPixel(x, y, qRgba(255, 250, 220, 255 - 30 * std::abs(x - 7)));
  }
  bar.SetBackground(background);
  bar.SetBar(fill);
  bar.SetPeak(peak);
  bar.SetDecoration(decoration);
  bar.SetPeakX(-1);
}

void BM_BarRepaint(benchmark::State& state) {
  TALProgressBar bar;
  Skin(bar);
  int64_t position = 0;
  for (auto _ : state) {
    // Positions strictly inside 0..100, so every paint draws the peak too.
    position = position % 99 + 1;
    bar.SetPosition(position);
    benchmark::DoNotOptimize(bar.Composed().constBits());
  }
}
BENCHMARK(BM_BarRepaint);

// Game-client-like binary data: the shared libraries the launcher ships
// with, cut to 8 MiB, compressed once as the update server would.
std::vector<char> CompressedGameData() {
  std::vector<char> data;
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6", "/usr/lib/x86_64-linux-gnu/libQt6Gui.so.6",
                           "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"}) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  data.resize(8u << 20);  // zero-filled if the libraries are smaller or absent
  std::vector<char> compressed(data.size() + data.size() / 100 + 600);
  auto length = static_cast<unsigned>(compressed.size());
  const int rc = BZ2_bzBuffToBuffCompress(compressed.data(), &length, data.data(), static_cast<unsigned>(data.size()),
                                          9, 0, 0);
  if (rc != BZ_OK) {
    std::fprintf(stderr, "bzip2 compression failed: %d\n", rc);
    std::exit(1);
  }
  compressed.resize(length);
  return compressed;
}

struct BzDecoder {
  bz_stream stream{};
  BzDecoder() {
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) std::abort();
  }
  ~BzDecoder() { BZ2_bzDecompressEnd(&stream); }
  BzDecoder(const BzDecoder&) = delete;
  BzDecoder& operator=(const BzDecoder&) = delete;
};

// One iteration feeds the next 16 KiB of the stream and drains everything it
// yields through 64 KiB output buffers; the stream restarts when it ends.
void BM_Bzip2Chunk(benchmark::State& state) {
  static const std::vector<char> compressed = CompressedGameData();
  constexpr size_t kChunk = 16 * 1024;
  std::vector<char> out(64 * 1024);
  auto decoder = std::make_unique<BzDecoder>();
  size_t offset = 0;
  int64_t produced = 0;
  for (auto _ : state) {
    if (offset >= compressed.size()) {
      state.PauseTiming();
      decoder = std::make_unique<BzDecoder>();
      offset = 0;
      state.ResumeTiming();
    }
    bz_stream& s = decoder->stream;
    const size_t n = std::min(kChunk, compressed.size() - offset);
    s.next_in = const_cast<char*>(compressed.data() + offset);
    s.avail_in = static_cast<unsigned>(n);
    do {
      s.next_out = out.data();
      s.avail_out = static_cast<unsigned>(out.size());
      const int rc = BZ2_bzDecompress(&s);
      produced += static_cast<int64_t>(out.size() - s.avail_out);
      if (rc == BZ_STREAM_END) break;
      if (rc != BZ_OK) {
        state.SkipWithError("BZ2_bzDecompress failed");
        return;
      }
    } while (s.avail_in > 0 || s.avail_out == 0);
    offset += n;
  }
  state.counters["ratio"] = static_cast<double>(8u << 20) / static_cast<double>(compressed.size());
  state.SetBytesProcessed(produced);
}
BENCHMARK(BM_Bzip2Chunk);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
