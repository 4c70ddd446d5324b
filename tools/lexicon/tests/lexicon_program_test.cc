// Runs the built tool on files that are not what it expects.
#include <gtest/gtest.h>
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

ToolRun run_tool(const std::vector<std::string>& args) {
  const auto err_path = fs::temp_directory_path() / ("vanterol_lexicon_err_" + std::to_string(getpid()));
  std::string command = VANTEROL_LEXICON_PATH;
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

TEST(LexiconProgram, HelpAndUsageErrors) {
  const ToolRun help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"build", "--sources", "--places", "--out", "verify", "stats", "--help"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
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
      {"build", "--frob", "x", "--out", "y"}};
  for (const auto& args : usage_errors) {
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("usage: vanterol-lexicon"), std::string::npos) << run.err;
  }
}

}  // namespace
