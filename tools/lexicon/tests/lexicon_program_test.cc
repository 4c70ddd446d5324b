// Runs the built tool on files that are not what it expects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `feed`, when given, is a shell command piped to the tool's standard input.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& feed = "") {
  const auto err_path = fs::temp_directory_path() / ("vanterol_lexicon_err_" + std::to_string(getpid()));
  std::string command = (feed.empty() ? "" : feed + " | ") + VANTEROL_LEXICON_PATH;
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>'" + err_path.string() + "'";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::stringstream text;
  text << std::ifstream(err_path).rdbuf();
  run.err = text.str();
  fs::remove(err_path);
  return run;
}

// Each file argument as a directory, missing, empty and cut short: one line on
// standard error, a failure status, never an abort and never "built" or
// "verified". (An unreadable file cannot be made while the tests run as root.)
TEST(LexiconProgram, FilesThatAreNotWhatTheToolNeedsFail) {
  const fs::path dir = fs::temp_directory_path() / ("vanterol_lexicon_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "a_directory");
  const auto write = [&](const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  };
  // Sources whose words list is a directory; sources whose count file is cut.
  fs::create_directories(dir / "dir_words" / "words.txt");
  write(dir / "dir_words" / "word_frequencies.json", "{}");
  write(dir / "dir_words" / "corpus_sample.txt", "");
  write(dir / "cut_counts" / "words.txt", "\xE1\x9E\x80");
  write(dir / "cut_counts" / "word_frequencies.json", "{\"\xE1\x9E\x80\": 1");
  write(dir / "cut_counts" / "corpus_sample.txt", "");
  // A data folder whose first blob is empty.
  write(dir / "empty_data" / "lexicon.bin", "");
  const std::string out = (dir / "out").string();
  const std::vector<std::vector<std::string>> cases = {
      {"verify", (dir / "a_directory").string()},
      {"verify", (dir / "missing.img").string()},
      {"verify", write(dir / "empty.img", "")},
      {"verify", write(dir / "cut.img", "VNTR")},
      {"stats", (dir / "a_directory").string()},
      {"stats", (dir / "missing").string()},
      {"stats", (dir / "empty_data").string()},
      {"build", "--sources", (dir / "dir_words").string(), "--out", out},
      {"build", "--sources", (dir / "cut_counts").string(), "--out", out},
      {"build", "--sources", (dir / "missing").string(), "--out", out},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + ' ';
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 1) << joined << run.err;
    EXPECT_TRUE(run.out.empty()) << joined << run.out;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << joined << run.err;
    EXPECT_EQ(run.err.rfind("vanterol-lexicon: ", 0), 0u) << joined << run.err;
  }
  fs::remove_all(dir);
}

// A small set of sources that builds.
fs::path good_sources(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "words.txt") << "\xE1\x9E\x91\xE1\x9F\x85\n\xE1\x9E\x80\n";  // ទៅ, ក
  std::ofstream(dir / "word_frequencies.json")
      << "{\"\xE1\x9E\x91\xE1\x9F\x85\": 50, \"\xE1\x9E\x80\": 10}";
  std::ofstream(dir / "corpus_sample.txt") << "\xE1\x9E\x91\xE1\x9F\x85\n";
  return dir;
}

// Input that is not what the option takes never passes for a source with
// nothing in it: each is an error naming the file, never a hang, an abort or
// a build. (The FIFO has no writer: a read that waited on it would hang.)
TEST(LexiconProgram, BadSourcesAreErrorsNotSmallerBuilds) {
  const fs::path dir = fs::temp_directory_path() / ("vanterol_lexicon_bad_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path good = good_sources(dir / "good");
  const std::string out = (dir / "out").string();
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 250 + 1));
  const auto sources_with_words = [&](const std::string& name, const std::string& words) {
    const fs::path s = good_sources(dir / name);
    std::ofstream(s / "words.txt", std::ios::binary) << words;
    return s.string();
  };
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string huge = write("huge.tsv", "");
  fs::resize_file(huge, std::uint64_t{1} << 30);
  const struct {
    std::vector<std::string> extra;
    std::string sources;
    const char* says;
  } cases[] = {
      {{"--places", dir.string()}, good.string(), "a directory"},
      {{"--places", "/dev/zero"}, good.string(), "not a regular file"},
      {{"--places", (dir / "fifo").string()}, good.string(), "not a regular file"},
      {{"--places", huge}, good.string(), "larger than"},
      {{"--places", write("empty.tsv", "")}, good.string(), "holds no place names"},
      {{"--pronunciations", write("noise.tsv", noise)}, good.string(), "not valid UTF-8 on line"},
      {{"--pronunciations", write("latin.tsv", "go\tg o\ncome\tk a m\n")}, good.string(),
       "only 0 of 2 lines hold pronunciations"},
      {{"--pronunciations", write("nul.tsv", std::string("a\tb\n\0", 5))}, good.string(),
       "a NUL byte on line 2"},
      {{}, sources_with_words("noise_words", noise), "not valid UTF-8 on line"},
      {{}, sources_with_words("latin_words", "go\ncome\n\xE1\x9E\x80\n"), "only 1 of 3 lines hold words"},
      {{}, sources_with_words("empty_words", ""), "holds no words"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"build", "--sources", c.sources, "--out", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 1) << c.says << run.err;
    EXPECT_TRUE(run.out.empty()) << c.says << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.says << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // A 1 GB file is refused before it is read, whatever it starts with.
  const ToolRun verify = run_tool({"verify", huge});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.err.find("larger than"), std::string::npos) << verify.err;
  fs::remove_all(dir);
}

// The good sources build, their options given either way, a file of "-" from
// standard input; the image built verifies, from a file and from a pipe.
TEST(LexiconProgram, BuildsFromFilesOrStandardInputAndVerifies) {
  const fs::path dir = fs::temp_directory_path() / ("vanterol_lexicon_ok_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path good = good_sources(dir / "good");
  const ToolRun run = run_tool({"build", "--sources=" + good.string(), "--out", (dir / "out").string(),
                                "--pronunciations", "-"},
                               "printf '\xE1\x9E\x91\xE1\x9F\x85\tt ɨ w\n'");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string image = (dir / "out" / "dictionary.kdi1").string();
  const ToolRun file = run_tool({"verify", image});
  EXPECT_EQ(file.status, 0) << file.err;
  const ToolRun piped = run_tool({"verify", "-"}, "cat '" + image + "'");
  EXPECT_EQ(piped.status, 0) << piped.err;
  const ToolRun appended = run_tool({"verify", "-"}, "{ cat '" + image + "'; printf x; }");
  EXPECT_EQ(appended.status, 1);
  EXPECT_NE(appended.err.find("trailing bytes"), std::string::npos) << appended.err;
  // The side index it was built with passes every check; a damaged one, or
  // one for another image, is an error naming it.
  const std::string side = (dir / "out" / "side_index.ksi1").string();
  const ToolRun both = run_tool({"verify", image, side});
  EXPECT_EQ(both.status, 0) << both.err;
  {
    std::fstream damaged(side, std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(-1, std::ios::end);
    damaged.put('\x7F');
  }
  const ToolRun bad = run_tool({"verify", image, side});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("side_index.ksi1: side index refused"), std::string::npos) << bad.err;
  const ToolRun stats = run_tool({"stats", (dir / "out").string()});
  EXPECT_EQ(stats.status, 0) << stats.err;
  fs::remove_all(dir);
}

TEST(LexiconProgram, HelpAndUsageErrors) {
  const ToolRun help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"build", "--sources", "--places", "--out", "verify", "dictionary.kdi1",
                           "stats", "--help", "--version"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const ToolRun version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vanterol-lexicon ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("built-in data: none"), std::string::npos) << version.out;
  // After a command too, before its arguments are checked or any file read.
  const std::vector<std::vector<std::string>> asks = {
      {"-h"}, {"build", "--help"}, {"build", "--sources", "x", "-h"}, {"verify", "--help"},
      {"stats", "-h"}, {"frobnicate", "--help"}};
  for (const auto& args : asks) {
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 0) << args.front() << " " << args.back();
    EXPECT_TRUE(run.err.empty()) << args.front() << " " << args.back() << run.err;
    EXPECT_EQ(run.out, help.out) << args.front() << " " << args.back();
  }
  const std::vector<std::vector<std::string>> usage_errors = {
      {}, {"frobnicate"}, {"verify"}, {"stats", "a", "b"}, {"build", "--sources", "x"},
      {"build", "--frob", "x", "--out", "y"}, {"build", "--sources", "x", "--out"}};
  for (const auto& args : usage_errors) {
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("usage: vanterol-lexicon"), std::string::npos) << run.err;
  }
}

}  // namespace
