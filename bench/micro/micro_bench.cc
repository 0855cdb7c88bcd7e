// Micro-benchmarks of WEFT's hot paths, over one in-process run of a
// synthetic capture: the scanner with the header parser (bytes per second),
// an index build (per key), FIND (at random and once per message), GO and
// SKIP, Append, and the output copy (bytes per second).  Built with the
// tests; `make bench` runs them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "intake/message_table.h"
#include "output/threaded_output.h"
#include "support/in_process_run.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "threading/thread_builder.h"
#include "worktables/work_tables.h"

namespace weft::test {
namespace {

constexpr int kMessages = 40000;
constexpr int kSections = 8;

// A capture of kMessages messages in kSections sections; about half answer
// a recent message of their section.
std::string make_input() {
  std::mt19937 random(7);
  std::vector<std::vector<int>> by_section(kSections);
  std::string input;
  int number = 100000;
  const char* words[] = {"modem", "printer", "driver", "memory", "config", "backup"};
  for (int i = 0; i < kMessages; ++i) {
    number += 1 + int(random() % 3);
    const int section = int(random() % kSections);
    std::vector<int>& earlier = by_section[size_t(section)];
    const std::string sec = std::to_string(section + 1);
    const std::string body = std::string(words[random() % 6]) + " " + words[random() % 6] +
                             " and more words on the line\r\nA second line of the body.";
    if (!earlier.empty() && random() % 2 == 0) {
      const int parent =
          earlier[earlier.size() - 1 - random() % std::min<size_t>(earlier.size(), 40)];
      input += msg(std::to_string(number), sec,
                   "#" + std::to_string(parent) + "-Topic " + std::to_string(parent % 97), body);
    } else {
      input += msg(std::to_string(number), sec, "Topic " + std::to_string(number % 97), body);
    }
    earlier.push_back(number);
  }
  return input;
}

// The one run every benchmark works on: threaded and lists written, then
// the work tables open again with their indexes, as during the output, and
// the scanner attached to the input.
struct Fixture {
  std::string input = make_input();
  InProcessRun run{"x.mes", input, {"x", "quiet", "lists"}};

  void reopen() {
    Select(1);
    USE("d:\\x.msg alias msgtable", &msgtable, sizeof msgtable);
    Set_Index_To(message_key, "d:\\x.min", 1);
    Select(2);
    USE("d:\\x.tor alias thdorder", &thdorder, sizeof thdorder);
    Select(3);
    USE("d:\\x.tst alias thdstart", &thdstart, sizeof thdstart);
    Set_Index_To(thread_key, "d:\\x.tin", 1);
    Select(4);
    USE("d:\\x.sub alias substart", &substart, sizeof substart);
    Set_Index_To(subject_key, "d:\\x.sin", 1);
    hold_input_again();
  }

  // A scanner attached to the input and holding it, as start-up leaves it:
  // the output copies from the held input.
  static void hold_input_again() {
    if (the_scanner) scanner::destroy(the_scanner);
    the_scanner = scanner::create();
    scanner::attach(*the_scanner, "d:\\x.mes");
    scanner::hold_input(*the_scanner);
  }
};

Fixture& fixture() {
  static std::unique_ptr<Fixture> f = [] {
    auto made = std::make_unique<Fixture>();
    int code = made->run.setup_code();
    if (code == 0) code = made->run.phase([&] { made->reopen(); });
    if (code != 0) {
      std::fprintf(stderr, "the run ended with %d:\n%s\n", code, made->run.console().c_str());
      std::exit(1);
    }
    return made;
  }();
  return *f;
}

// Runs a benchmark's body; an end of the run it meets fails the benchmark
// with what the console received.
template <class F>
void guarded(benchmark::State& state, F body) {
  try {
    body();
  } catch (const RunEnd& end) {
    const std::string text = fixture().run.console();
    state.SkipWithError(("the run ended with " + std::to_string(end.code) + ": " + text).c_str());
  }
}

void BM_ScanAndParse(benchmark::State& state) {
  guarded(state, [&] {
    Fixture& f = fixture();
    for (auto _ : state) {
      if (the_scanner) scanner::destroy(the_scanner);
      the_scanner = scanner::create();
      scanner::attach(*the_scanner, "d:\\x.mes");
      scanner::load_window(*the_scanner);
      SelectAlias("msgtable");
      int64_t found = 0;
      do {
        parse_message();
        ++found;
      } while (!scanner::at_end(*the_scanner));
      benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.input.size()));
  });
}
BENCHMARK(BM_ScanAndParse)->Unit(benchmark::kMillisecond);

void BM_IndexBuildPerKey(benchmark::State& state) {
  guarded(state, [&] {
    fixture();
    SelectAlias("msgtable");
    const int32_t n = RecCount();
    for (auto _ : state) Index_On(message_key, "d:\\bench.min");
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
  });
}
BENCHMARK(BM_IndexBuildPerKey)->Unit(benchmark::kMillisecond);

// The FIND keys of the thread builder: section and number, for records
// taken at random.
std::vector<std::string> find_keys() {
  SelectAlias("msgtable");
  std::mt19937 random(11);
  std::vector<std::string> keys;
  for (int i = 0; i < 4096; ++i) {
    GO(int32_t(1 + random() % uint32_t(RecCount())));
    keys.push_back(msgtable.sec_num.full() + msgtable.current.full());
  }
  return keys;
}

// FIND of each key in turn, as long as the state asks.
void time_finds(benchmark::State& state, const std::vector<std::string>& keys) {
  size_t i = 0;
  for (auto _ : state) {
    FIND(keys[i++ % keys.size()]);
    benchmark::DoNotOptimize(Found());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Find(benchmark::State& state) {
  guarded(state, [&] {
    fixture();
    const std::vector<std::string> keys = find_keys();
    time_finds(state, keys);
  });
}
BENCHMARK(BM_Find);

// FIND once per message in record order, as the thread builder walks them:
// the searches spread over the whole index instead of a few thousand keys.
void BM_FindEachMessage(benchmark::State& state) {
  guarded(state, [&] {
    fixture();
    SelectAlias("msgtable");
    std::vector<std::string> keys;
    for (int32_t r = 1; r <= RecCount(); ++r) {
      GO(r);
      keys.push_back(msgtable.sec_num.full() + msgtable.current.full());
    }
    time_finds(state, keys);
  });
}
BENCHMARK(BM_FindEachMessage);

void BM_GoAtRandom(benchmark::State& state) {
  guarded(state, [&] {
    fixture();
    SelectAlias("msgtable");
    std::mt19937 random(13);
    std::vector<int32_t> targets(4096);
    for (int32_t& t : targets) t = int32_t(1 + random() % uint32_t(RecCount()));
    size_t i = 0;
    for (auto _ : state) GO(targets[i++ % targets.size()]);
    state.SetItemsProcessed(int64_t(state.iterations()));
  });
}
BENCHMARK(BM_GoAtRandom);

void BM_SkipInKeyOrder(benchmark::State& state) {
  guarded(state, [&] {
    fixture();
    SelectAlias("msgtable");
    GoTop();
    for (auto _ : state) {
      SKIP(1);
      if (dEOF()) {
        state.PauseTiming();
        GoTop();
        state.ResumeTiming();
      }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
  });
}
BENCHMARK(BM_SkipInKeyOrder);

void BM_Append(benchmark::State& state) {
  guarded(state, [&] {
    fixture();
    FieldSpec fields[3] = {};
    const char* names[] = {"name", "number", "flag"};
    const char types[] = {'c', 'n', 'l'};
    const uint8_t widths[] = {24, 8, 1};
    for (int i = 0; i < 3; ++i) {
      std::snprintf(fields[i].name, sizeof fields[i].name, "%s", names[i]);
      fields[i].type = types[i];
      fields[i].width = widths[i];
    }
    TableRecord scratch;
    CreateDbf(scratch, "d:\\bench.dbf", 3, fields);
    Select(0);
    USE("d:\\bench.dbf alias bench", nullptr, 0);
    int32_t appended = 0;
    for (auto _ : state) {
      ClearRecord();
      Append();
      if (++appended == 200000) {
        state.PauseTiming();
        ZAP();
        appended = 0;
        state.ResumeTiming();
      }
    }
    USE("", nullptr, 0);
    state.SetItemsProcessed(int64_t(state.iterations()));
  });
}
BENCHMARK(BM_Append);

void BM_OutputCopy(benchmark::State& state) {
  guarded(state, [&] {
    Fixture& f = fixture();
    Fixture::hold_input_again();
    const std::string output = f.run.dir().file("x.001");
    for (auto _ : state) {
      std::remove(output.c_str());
      create_output();
      state.PauseTiming();
      f.run.console();  // what the phase wrote is dropped
      state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.input.size()));
  });
}
BENCHMARK(BM_OutputCopy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace weft::test

BENCHMARK_MAIN();
