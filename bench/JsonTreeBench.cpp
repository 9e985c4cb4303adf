// The memory a parsed JSON value takes, per value and per byte of its text, for the shapes that
// cost most per byte (tiny numbers, empty objects, short-keyed records) and for one long string,
// beside the text itself. Counters: heapBytesPerValue, heapBytesPerTextByte (heap in use after
// parsing, over the value count and the text size; the text alone is 1 per byte).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "Support/Json/Json.hpp"

namespace {

using lumra::support::Json;
using lumra::support::parseJson;

constexpr int kElements = 1'000'000;

struct Shape {
  std::string text;
  double values = 0;  // every array element, member value and key counts as one
};

Shape repeated(std::string_view element, int valuesPerElement) {
  Shape shape;
  shape.text = "[";
  for (int i = 0; i < kElements; ++i) {
    if (i > 0) shape.text += ',';
    shape.text += element;
  }
  shape.text += ']';
  shape.values = 1.0 + static_cast<double>(kElements) * valuesPerElement;
  return shape;
}

// Heap in use, including the blocks large enough to be mapped on their own.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void measure(benchmark::State& state, const Shape& shape) {
  double heap = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    Json value = parseJson(shape.text);
    heap = static_cast<double>(heapInUse() - before);
    benchmark::DoNotOptimize(value);
  }
  state.counters["heapBytesPerValue"] = heap / shape.values;
  state.counters["heapBytesPerTextByte"] = heap / static_cast<double>(shape.text.size());
}

void BM_TinyNumbers(benchmark::State& state) { measure(state, repeated("0", 1)); }
void BM_Decimals(benchmark::State& state) { measure(state, repeated("-12.5e3", 1)); }
void BM_EmptyObjects(benchmark::State& state) { measure(state, repeated("{}", 1)); }
void BM_ShortRecords(benchmark::State& state) {
  measure(state, repeated(R"({"id":7,"name":"ab","ok":true})", 7));
}
void BM_OneLongString(benchmark::State& state) {
  measure(state, Shape{"\"" + std::string(20u * 1024 * 1024, 'x') + "\"", 1});
}

BENCHMARK(BM_TinyNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decimals)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmptyObjects)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ShortRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLongString)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
