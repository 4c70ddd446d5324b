// The live engine as the input method uses it: building it from the built-in
// data, and one keystroke through a session (page size 10, automatic
// segmentation) with every prefix of the typing evaluation set's inputs, in
// Shadow and in Hybrid mode. The keystroke cases report the latency
// percentiles of single keys as counters (milliseconds), for inputs of at most
// 30 characters and for all of them. Further keystroke cases, all in Shadow
// mode with the percentiles of single keys: five phrases typed twenty times
// each in one session; the key that brings run-on phrases to 5, 10, 20, 30 or
// 60 letters, or to the longest composition that is decoded; a pasted input
// of 200 letters that no word covers; pastes of 1,000 and 10,000 letters
// (with the total time). BM_Keystroke and BM_KeystrokeUnderLoad build each
// session as the input method does before its field is ready (the shared
// model's warm-up, the typing thread's tables prepared), outside the timing:
// they stand for the keys a person types into a ready field. Also the
// resident memory after warm-up, with one text field and with two (engines
// over the shared lexicon model, as the input method builds them), what one
// field's anonymous memory grows by over 1,000 words typed and committed, and
// the composer's analysis alone for inputs of 5, 15, 30 and 100 characters.
// The keystroke cases also report the memory a key reads, where it can be
// counted, and BM_KeystrokeUnderLoad repeats the Shadow case while four
// threads stream through 256 MB.
// BM_EditingKey times Left, Right, Tab, Up, Down and BackSpace in
// compositions of 10 to 60 letters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <linux/perf_event.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "vanterol/core/builtin_data.h"
#include "vanterol/core/builtin_shared_data.h"
#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/session/adapter_contract.h"
#include "vanterol/session/ime_session.h"

namespace {

using vanterol_core::decoder::DecoderConfig;
using vanterol_core::decoder::DecoderMode;
using vanterol_core::roman_lookup::Transliterator;

// The live configuration. VANTEROL_BENCH_UNBUDGETED=1 makes its time budget
// too large to run out (still enforced, so the live routes are taken), so
// that a run under callgrind, where keys would run out of it, counts the
// work the keys do at full speed.
DecoderConfig live(DecoderMode mode) {
  DecoderConfig config = vanterol_core::decoder::live_decoder_config(std::nullopt, std::nullopt);
  config.mode = mode;
  const char* unbudgeted = std::getenv("VANTEROL_BENCH_UNBUDGETED");
  if (unbudgeted != nullptr && std::string_view(unbudgeted) == "1") {
    config.time_budget_ms = std::numeric_limits<std::size_t>::max();
  }
  return config;
}

// The romanised column of an evaluation set that lives beside the tool. A set
// that cannot be read ends the run: timing an empty set would look like a result.
std::vector<std::string> eval_inputs(const char* name) {
  const std::string path = std::string(VANTEROL_EVAL_DIR) + "/" + name;
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(0, line.find('\t')));
  }
  if (out.empty()) {
    std::fprintf(stderr, "typing_bench: no inputs read from %s\n", path.c_str());
    std::exit(1);
  }
  return out;
}

const std::vector<std::string>& typed_inputs() {
  static const std::vector<std::string> inputs = eval_inputs("typing_eval.tsv");
  return inputs;
}

std::unique_ptr<const Transliterator> engine(DecoderMode mode) {
  auto built = Transliterator::from_default_data_with_config(live(mode));
  if (!built) return nullptr;
  return std::make_unique<const Transliterator>(std::move(*built));
}

void BM_EngineBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto built = Transliterator::from_default_data_with_config(live(DecoderMode::Shadow));
    if (!built) {
      state.SkipWithError("the built-in engine does not build");
      return;
    }
    benchmark::DoNotOptimize(built);
  }
}
// The process's first engine build: what the embedded data's one-time checks
// cost on top of a repeated build. Run it alone (--benchmark_filter), first in
// its process; later runs in the same process time a repeated build.
void BM_EngineBuildFirst(benchmark::State& state) { BM_EngineBuild(state); }
BENCHMARK(BM_EngineBuildFirst)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EngineBuild)->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// A field's session as the input method has it when the field is ready: the
// engine over the process's shared lexicon model, whose first build also
// reads the data ahead and faults in what the first word reads, and the
// engine's per-thread tables prepared on the thread that types.
std::optional<vanterol_session::ImeSession> keystroke_session(DecoderMode mode) {
  auto shared = vanterol_core::builtin::shared_data();
  if (!shared) return std::nullopt;
  vanterol_session::ImeSessionBuilder builder;
  builder.live = std::make_unique<const Transliterator>(
      Transliterator::from_shared_data_with_config(*shared, live(mode)));
  builder.page_size = 10;
  builder.segmentation = 2;
  vanterol_session::ImeSession session = std::move(builder).build();
  session.live().prepare_thread();
  return session;
}

// A session over an engine of its own, in a process warmed up as the input
// method's is before its first field is ready (the data read ahead, their
// hot parts on huge pages).
vanterol_session::ImeSession live_session(DecoderMode mode) {
  static_cast<void>(vanterol_core::builtin::shared_data());
  vanterol_session::ImeSessionBuilder builder;
  builder.live = engine(mode);
  builder.page_size = 10;
  builder.segmentation = 2;
  return std::move(builder).build();
}

double timed_keyval(vanterol_session::ImeSession& session, std::uint32_t keyval) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(session.process_key_event(keyval, 0, 0));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double timed_key(vanterol_session::ImeSession& session, char c) {
  return timed_keyval(session, static_cast<unsigned char>(c));
}

void report_keys(benchmark::State& state, const std::vector<double>& keys) {
  state.counters["keys"] = static_cast<double>(keys.size());
  state.counters["p50_ms"] = percentile(keys, 0.50);
  state.counters["p95_ms"] = percentile(keys, 0.95);
  state.counters["max_ms"] = percentile(keys, 1.0);
}

// The memory each key reads, counted key by key in a pass of its own after
// the timed keys (clearing the pages' referenced bits costs the next key its
// TLB, so timed keys are never counted): last-level cache misses where
// perf_event_open gives them (`misses_per_key`), and the pages the key
// touched (`pages_per_key`: what /proc/self/smaps_rollup reports referenced
// since the bits were cleared; a few of them are the counting's own). A
// counter that cannot be read is not reported.
class KeyMemoryCounters {
 public:
  // Without `count_pages`, only the misses: the pages referenced are the
  // whole process's, so other threads' pages would count too.
  explicit KeyMemoryCounters(bool count_pages) {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof(attr);
    attr.config = PERF_COUNT_HW_CACHE_MISSES;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    misses_fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    pages_readable_ = count_pages && clear_referenced() && referenced_kb().has_value();
  }
  KeyMemoryCounters(const KeyMemoryCounters&) = delete;
  KeyMemoryCounters& operator=(const KeyMemoryCounters&) = delete;
  ~KeyMemoryCounters() {
    if (misses_fd_ >= 0) ::close(misses_fd_);
  }

  // Runs `key` and counts what it reads.
  template <typename Key>
  void count(Key&& key) {
    if (pages_readable_) pages_readable_ = clear_referenced();
    if (misses_fd_ >= 0) {
      ::ioctl(misses_fd_, PERF_EVENT_IOC_RESET, 0);
      ::ioctl(misses_fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    key();
    if (misses_fd_ >= 0) {
      ::ioctl(misses_fd_, PERF_EVENT_IOC_DISABLE, 0);
      std::uint64_t misses = 0;
      if (::read(misses_fd_, &misses, sizeof(misses)) == sizeof(misses)) {
        misses_ += misses;
      } else {
        ::close(misses_fd_);
        misses_fd_ = -1;
      }
    }
    if (pages_readable_) {
      const std::optional<std::uint64_t> kb = referenced_kb();
      pages_readable_ = kb.has_value();
      if (kb) pages_ += *kb * 1024 / static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    ++keys_;
  }

  void report(benchmark::State& state) const {
    if (keys_ == 0) return;
    const auto keys = static_cast<double>(keys_);
    if (misses_fd_ >= 0) state.counters["misses_per_key"] = static_cast<double>(misses_) / keys;
    if (pages_readable_) state.counters["pages_per_key"] = static_cast<double>(pages_) / keys;
  }

 private:
  static bool clear_referenced() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "1";
    clear.flush();
    return static_cast<bool>(clear);
  }
  static std::optional<std::uint64_t> referenced_kb() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Referenced:", 0) == 0) return std::stoull(line.substr(11));
    }
    return std::nullopt;
  }

  int misses_fd_ = -1;
  bool pages_readable_ = false;
  std::uint64_t misses_ = 0;
  std::uint64_t pages_ = 0;
  std::uint64_t keys_ = 0;
};

// Every input of the set typed key by key into `session`, reset after each;
// `key(input, i)` types the i-th key of `input`.
template <typename Key>
void type_inputs(vanterol_session::ImeSession& session, Key&& key) {
  for (const std::string& input : typed_inputs()) {
    for (std::size_t i = 0; i < input.size(); ++i) key(input, i);
    session.reset();
  }
}

// One iteration types every input of the set, key by key, into a fresh
// session; each key's time is one sample. The memory counters are read in
// one more pass over the set (the pages only when `count_pages`).
void keystroke_case(benchmark::State& state, DecoderMode mode, bool count_pages = true) {
  if (typed_inputs().size() < 200) {
    state.SkipWithError("the evaluation set is missing or short");
    return;
  }
  std::vector<double> short_keys, all_keys;
  double slowest = 0;
  std::string slowest_prefix;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<vanterol_session::ImeSession> session = keystroke_session(mode);
    if (!session) {
      state.SkipWithError("the built-in engine does not build");
      return;
    }
    state.ResumeTiming();
    type_inputs(*session, [&](const std::string& input, std::size_t i) {
      const double ms = timed_key(*session, input[i]);
      all_keys.push_back(ms);
      if (ms > slowest) {
        slowest = ms;
        slowest_prefix = input.substr(0, i + 1);
      }
      if (i < 30) short_keys.push_back(ms);
    });
  }
  state.SetLabel("slowest key ends " + slowest_prefix);
  state.counters["keys"] = static_cast<double>(all_keys.size());
  state.counters["p50_ms"] = percentile(short_keys, 0.50);
  state.counters["p95_ms"] = percentile(short_keys, 0.95);
  state.counters["max_ms"] = percentile(short_keys, 1.0);
  state.counters["all_p95_ms"] = percentile(all_keys, 0.95);
  state.counters["all_max_ms"] = percentile(all_keys, 1.0);

  std::optional<vanterol_session::ImeSession> session = keystroke_session(mode);
  if (!session) return;
  KeyMemoryCounters counters(count_pages);
  type_inputs(*session, [&](const std::string& input, std::size_t i) {
    counters.count([&] {
      benchmark::DoNotOptimize(
          session->process_key_event(static_cast<unsigned char>(input[i]), 0, 0));
    });
  });
  counters.report(state);
}

void BM_Keystroke(benchmark::State& state) {
  keystroke_case(state, static_cast<DecoderMode>(state.range(0)));
}
BENCHMARK(BM_Keystroke)
    ->Arg(static_cast<int>(DecoderMode::Shadow))
    ->Arg(static_cast<int>(DecoderMode::Hybrid))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Threads of this process streaming through a buffer (each its share, a
// read and a write per cache line) from construction to destruction: what
// other work on a busy machine does to the caches and the memory bus.
class MemoryLoad {
 public:
  MemoryLoad(std::size_t bytes, std::size_t threads)
      : buffer_(bytes / sizeof(std::uint64_t), 1) {
    const std::size_t share = buffer_.size() / threads;
    for (std::size_t t = 0; t < threads; ++t) {
      threads_.emplace_back([this, share, t] { stream(t * share, (t + 1) * share); });
    }
  }
  MemoryLoad(const MemoryLoad&) = delete;
  MemoryLoad& operator=(const MemoryLoad&) = delete;
  ~MemoryLoad() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& t : threads_) t.join();
  }

 private:
  void stream(std::size_t begin, std::size_t end) {
    constexpr std::size_t kLine = 64 / sizeof(std::uint64_t);
    // The stop flag is read once per megabyte.
    constexpr std::size_t kStretch = (std::size_t{1} << 20) / sizeof(std::uint64_t);
    std::size_t at = begin;
    while (!stop_.load(std::memory_order_relaxed)) {
      const std::size_t stop = std::min(end, at + kStretch);
      for (std::size_t i = at; i < stop; i += kLine) buffer_[i] += 1;
      at = stop == end ? begin : stop;
    }
  }

  std::vector<std::uint64_t> buffer_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// BM_Keystroke in Shadow mode while four threads stream through 256 MB.
void BM_KeystrokeUnderLoad(benchmark::State& state) {
  const MemoryLoad load(std::size_t{256} << 20, 4);
  // The streaming threads reference thousands of pages while a key runs.
  keystroke_case(state, DecoderMode::Shadow, false);
}
BENCHMARK(BM_KeystrokeUnderLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// Unspaced typing: the set's inputs joined, from the `skip`-th input on.
std::string run_on(std::size_t skip, std::size_t length) {
  const auto& inputs = typed_inputs();
  std::string text;
  for (std::size_t i = skip; text.size() < length && !inputs.empty(); ++i) {
    text += inputs[i % inputs.size()];
  }
  text.resize(length, 'a');
  return text;
}

// The shape of the usual comparison with other romanised input engines: five
// phrases of 5 to 20 letters, each typed and cleared twenty times, all in one
// session.
void BM_KeystrokeRepeated(benchmark::State& state) {
  const std::vector<std::string> phrases = {"khnhom", "sokbtay", "khnhomtovsala",
                                            "arkunchran", "thveukarnovphnompenh"};
  const auto type_rounds = [&](vanterol_session::ImeSession& session, const auto& key) {
    for (int round = 0; round < 20; ++round) {
      for (const std::string& phrase : phrases) {
        for (char c : phrase) key(c);
        session.reset();
      }
    }
  };
  std::vector<double> keys;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = live_session(DecoderMode::Shadow);
    state.ResumeTiming();
    type_rounds(session, [&](char c) { keys.push_back(timed_key(session, c)); });
  }
  report_keys(state, keys);

  auto session = live_session(DecoderMode::Shadow);
  KeyMemoryCounters counters(true);
  type_rounds(session, [&](char c) {
    counters.count([&] {
      benchmark::DoNotOptimize(session.process_key_event(static_cast<unsigned char>(c), 0, 0));
    });
  });
  counters.report(state);
}
BENCHMARK(BM_KeystrokeRepeated)->Unit(benchmark::kMillisecond)->Iterations(1);

// The key that brings a run-on phrase to the given length, over 20 phrases
// cut from different places of the evaluation set.
void BM_KeystrokeAtLength(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::vector<double> keys;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = live_session(DecoderMode::Shadow);
    state.ResumeTiming();
    for (std::size_t k = 0; k < 20; ++k) {
      const std::string text = run_on(k * 7, length);
      for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        session.process_key_event(static_cast<unsigned char>(text[i]), 0, 0);
      }
      keys.push_back(timed_key(session, text.back()));
      session.reset();
    }
  }
  report_keys(state, keys);
}
BENCHMARK(BM_KeystrokeAtLength)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Arg(30)
    ->Arg(60)
    ->Arg(static_cast<int>(vanterol_session::kMaxDecodedChars))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Editing keys in compositions of 10 to 60 letters: run-on phrases cut
// from five places of the set at each of 10, 20, ... 60 letters, each typed
// untimed into the session, then two keys of the kind timed, the first of
// them (but for Up and Down) after a segment was retyped, when the
// composition's phrase rows are read afresh. Left and Right move the
// segment being edited (Tab starts the edit, Rights move it on, and a
// BackSpace retypes the segment), Tab starts an edit and, after a
// BackSpace, ends it; Up and Down cycle the candidates of the focused
// segment; BackSpace drops the composition's last letter, then the edited
// segment's.
enum class EditingKey { Left, Right, Tab, Up, Down, BackSpace };

void press_editing_keys(vanterol_session::ImeSession& session, EditingKey kind,
                        std::vector<double>& keys) {
  namespace keysym = vanterol_session::keysym;
  const auto press = [&](std::uint32_t keyval) { session.process_key_event(keyval, 0, 0); };
  const auto timed = [&](std::uint32_t keyval) { keys.push_back(timed_keyval(session, keyval)); };
  switch (kind) {
    case EditingKey::Left:
      for (const std::uint32_t k : {keysym::Tab, keysym::Right, keysym::Right, keysym::BackSpace}) {
        press(k);
      }
      timed(keysym::Left);
      timed(keysym::Left);
      break;
    case EditingKey::Right:
      press(keysym::Tab);
      press(keysym::BackSpace);
      timed(keysym::Right);
      timed(keysym::Right);
      break;
    case EditingKey::Tab:
      timed(keysym::Tab);
      press(keysym::BackSpace);
      timed(keysym::Tab);
      break;
    case EditingKey::Up:
      timed(keysym::Up);
      timed(keysym::Up);
      break;
    case EditingKey::Down:
      timed(keysym::Down);
      timed(keysym::Down);
      break;
    case EditingKey::BackSpace:
      timed(keysym::BackSpace);
      press(keysym::Tab);
      timed(keysym::BackSpace);
      break;
  }
}

void BM_EditingKey(benchmark::State& state, EditingKey kind) {
  std::vector<double> keys;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = live_session(DecoderMode::Shadow);
    state.ResumeTiming();
    for (std::size_t length = 10; length <= 60; length += 10) {
      for (std::size_t k = 0; k < 5; ++k) {
        const std::string text = run_on(k * 11 + length, length);
        state.PauseTiming();
        for (char c : text) session.process_key_event(static_cast<unsigned char>(c), 0, 0);
        state.ResumeTiming();
        press_editing_keys(session, kind, keys);
        session.reset();
      }
    }
  }
  report_keys(state, keys);
}
BENCHMARK_CAPTURE(BM_EditingKey, Left, EditingKey::Left)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_EditingKey, Right, EditingKey::Right)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_EditingKey, Tab, EditingKey::Tab)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_EditingKey, Up, EditingKey::Up)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_EditingKey, Down, EditingKey::Down)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_EditingKey, BackSpace, EditingKey::BackSpace)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Letters in an order no word of the lexicon has (a fixed pseudo-random
// sequence of rare consonants and vowels).
std::string uncovered_letters(std::size_t length) {
  static constexpr char kLetters[] = "qxzjvfwq";
  std::string text;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    text += kLetters[(x >> 16) % 8];
  }
  return text;
}

// A paste: every letter one key into one composition. Reports every key's
// percentiles and the whole paste's time.
void BM_Paste(benchmark::State& state, std::string text) {
  std::vector<double> keys;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = live_session(DecoderMode::Shadow);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (char c : text) keys.push_back(timed_key(session, c));
    total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (session.raw() != text) state.SkipWithError("the composition lost letters");
  }
  report_keys(state, keys);
  state.counters["total_s"] = total;
}
BENCHMARK_CAPTURE(BM_Paste, uncovered200, uncovered_letters(200))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Paste, runon1000, run_on(0, 1000))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Paste, runon10000, run_on(0, 10000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// VmRSS of this process in megabytes, or 0 when it cannot be read.
double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double resident_mb_of(vanterol_support::Bytes blob);
void report_blobs(benchmark::State& state);
double heap_in_use_mb();

// The resident memory of a process holding one warmed live engine: built, and
// a few keys typed (the image's pages are not touched first, as in the
// command-line tool). Run it alone (--benchmark_filter) for a figure of the
// engine rather than of the benchmarks before it.
void BM_ResidentAfterWarmUp(benchmark::State& state) {
  const double before = resident_mb();
  for (auto _ : state) {
    auto session = live_session(DecoderMode::Shadow);
    for (char c : std::string("khnhomtovsala")) session.process_key_event(static_cast<unsigned char>(c), 0, 0);
    state.counters["rss_mb"] = resident_mb();
    state.counters["rss_before_mb"] = before;
    report_blobs(state);
    state.counters["heap_mb"] = heap_in_use_mb();
  }
}
BENCHMARK(BM_ResidentAfterWarmUp)->Unit(benchmark::kMillisecond)->Iterations(1);

// Megabytes of the given embedded blob that this process has resident now
// (mapped pages, from /proc/self/pagemap: the page cache may hold more).
double resident_mb_of(vanterol_support::Bytes blob) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (blob.empty() || page_size <= 0) return 0;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto first = reinterpret_cast<std::uintptr_t>(blob.data()) / page;
  const auto last = (reinterpret_cast<std::uintptr_t>(blob.data() + blob.size()) - 1) / page;
  std::ifstream pagemap("/proc/self/pagemap", std::ios::binary);
  if (!pagemap) return 0;
  pagemap.seekg(static_cast<std::streamoff>(first * 8));
  std::vector<std::uint64_t> entries(last - first + 1);
  if (!pagemap.read(reinterpret_cast<char*>(entries.data()),
                    static_cast<std::streamsize>(entries.size() * 8))) {
    return 0;
  }
  const auto present = std::count_if(entries.begin(), entries.end(),
                                     [](std::uint64_t e) { return (e >> 63) & 1; });
  return static_cast<double>(present) * static_cast<double>(page) / (1024.0 * 1024.0);
}

// What of the resident memory is which embedded blob.
void report_blobs(benchmark::State& state) {
  namespace builtin = vanterol_core::builtin;
  state.counters["image_resident_mb"] = resident_mb_of(builtin::dictionary_image());
  state.counters["side_index_resident_mb"] = resident_mb_of(builtin::side_index());
  state.counters["other_blobs_resident_mb"] = resident_mb_of(builtin::compiled_lexicon()) +
                                              resident_mb_of(builtin::corpus_stats()) +
                                              resident_mb_of(builtin::next_word_stats());
}

// Megabytes the allocator has handed out and not had back.
double heap_in_use_mb() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Text fields as the input method runs them: each field's session has its own
// live engine, assembled from the process's one shared lexicon model (whose
// first build faults the image in). Reports the resident memory before, with
// one field and with two, and what of it is the image and the heap. Run it
// alone (--benchmark_filter), first in its process.
void BM_ResidentPerField(benchmark::State& state) {
  for (auto _ : state) {
    state.counters["rss_before_mb"] = resident_mb();
    std::vector<vanterol_session::ImeSession> fields;
    for (const char* counter : {"rss_one_field_mb", "rss_two_fields_mb"}) {
      auto shared = vanterol_core::builtin::shared_data();
      if (!shared) {
        state.SkipWithError("the built-in engine does not build");
        return;
      }
      vanterol_session::ImeSessionBuilder builder;
      builder.live = std::make_unique<const Transliterator>(
          Transliterator::from_shared_data_with_config(*shared, live(DecoderMode::Shadow)));
      builder.page_size = 10;
      builder.segmentation = 2;
      fields.push_back(std::move(builder).build());
      for (char c : std::string("khnhomtovsala")) {
        fields.back().process_key_event(static_cast<unsigned char>(c), 0, 0);
      }
      state.counters[counter] = resident_mb();
    }
    report_blobs(state);
    state.counters["heap_mb"] = heap_in_use_mb();
  }
}
BENCHMARK(BM_ResidentPerField)->Unit(benchmark::kMillisecond)->Iterations(1);

// RssAnon of this process in megabytes (resident memory no file backs), or
// 0 when it cannot be read.
double anonymous_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
  }
  return 0;
}

// What one text field's anonymous memory grows by over 1,000 words, each
// typed letter by letter into the one session and committed with Return
// (so the commit history grows too): the inputs of the typing and chat
// evaluation sets in turn. The first 100 words warm the session up (its
// engine's tables, the memos filling) and are not counted.
void BM_AnonymousGrowthPerThousandWords(benchmark::State& state) {
  std::vector<std::string> words = typed_inputs();
  for (std::string& word : eval_inputs("chat_eval.tsv")) words.push_back(std::move(word));
  if (words.size() < 200) {
    state.SkipWithError("the evaluation sets are missing or short");
    return;
  }
  for (auto _ : state) {
    auto session = live_session(DecoderMode::Shadow);
    std::size_t next = 0;
    const auto type_words = [&](std::size_t count) {
      for (std::size_t k = 0; k < count; ++k, ++next) {
        for (char c : words[next % words.size()]) {
          session.process_key_event(static_cast<unsigned char>(c), 0, 0);
        }
        session.process_key_event(vanterol_session::keysym::Return, 0, 0);
      }
    };
    type_words(100);
    const double before = anonymous_mb();
    const double heap_before = heap_in_use_mb();
    type_words(1000);
    state.counters["anon_before_mb"] = before;
    state.counters["anon_growth_mb"] = anonymous_mb() - before;
    state.counters["heap_growth_mb"] = heap_in_use_mb() - heap_before;
  }
}
BENCHMARK(BM_AnonymousGrowthPerThousandWords)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ComposerAnalyze(benchmark::State& state) {
  static const auto live_engine = engine(DecoderMode::Shadow);
  if (!live_engine) {
    state.SkipWithError("the built-in engine does not build");
    return;
  }
  // Unspaced typing: the set's inputs joined, cut to the length asked for.
  std::string input;
  for (const auto& s : typed_inputs()) {
    if (input.size() >= static_cast<std::size_t>(state.range(0))) break;
    input += s;
  }
  input.resize(static_cast<std::size_t>(state.range(0)), 'a');
  const auto& composer = *live_engine->manager().composer;
  for (auto _ : state) benchmark::DoNotOptimize(composer.analyze(input));
}
BENCHMARK(BM_ComposerAnalyze)->Arg(5)->Arg(15)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
