// Runs the built tool as people and scripts do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// Spelled as UTF-8 bytes, so comparisons with the tool's output are byte for byte: five code
// points of three bytes each, 15 bytes in all.
const std::string kKhnhom = "\xE1\x9E\x81\xE1\x9F\x92\xE1\x9E\x89\xE1\x9E\xBB\xE1\x9F\x86";  // ខ្ញុំ
const std::string kKa = "\xE1\x9E\x80";                                                      // ក
const std::string kKo = "\xE1\x9E\x82";                                                      // គ

// What one run left behind. `status` stays -1 when the shell could not be started or did not exit
// normally, a value no real exit status (0 to 255) can take, so a check for 0, 1 or 2 fails in
// those cases.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any argument. Nothing is special to the shell inside single quotes
// except the quote itself, so each one closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'. An empty argument becomes '' and is still passed on, and broken
// UTF-8 goes through byte for byte.
std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// The tool with the given arguments, in an environment without the engine's
// variables unless `env` sets them.
// `feed`, when given, is a shell command piped to its standard input.
ToolRun run_cli(const std::vector<std::string>& args, const std::string& env = "",
                const std::string& feed = "") {
  // The process id keeps test processes that run at the same time from sharing this file. Runs
  // within one process follow each other, and each removes the file before it returns, so they can
  // use the same name.
  const auto err_path =
      std::filesystem::temp_directory_path() / ("vanterol_cli_err_" + std::to_string(getpid()));
  // `feed` and `env` go into the command unquoted, as shell text, while the tool's path and
  // arguments are quoted. The `env` command stands after the pipe, so its settings reach the tool
  // and not the feeding command. Its -u options come before the assignments, so a variable set
  // through `env` survives the unsetting.
  std::string command = (feed.empty() ? "" : feed + " | ") +
                        "env -u VANTEROL_DECODER_MODE -u VANTEROL_SPAN_PROPOSALS " + env + " " +
                        quoted(VANTEROL_CLI_PATH);
  for (const auto& a : args) command += " " + quoted(a);
  // The redirection belongs to the last command of the pipeline, so only the tool's messages land
  // in the file. popen hands back standard output alone; the file keeps the two streams apart.
  command += " 2>" + quoted(err_path.string());
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // Waits for the command to end, so the error file is complete when it is read below. The shell
  // reports the status of the last command in a pipeline, which is the tool and not the feed.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_path);
  std::stringstream text;
  text << err.rdbuf();
  run.err = text.str();
  std::filesystem::remove(err_path);
  return run;
}

// The tool answering with a decoder budget that cannot run out, so that what
// it answers does not depend on how busy the machine is.
ToolRun run_engine(std::vector<std::string> args) {
  // Puts the option right after the command word: {"type", "k"} runs as type --budget=86400000 k.
  // The list must therefore hold at least a command, which is why the runs without arguments go
  // through run_cli. The value is in milliseconds and comes to 24 hours.
  args.insert(args.begin() + 1, "--budget=86400000");
  return run_cli(args);
}

// Reads one JSON value per line, in order. The newline that ends the output adds no element, but a
// blank line or stray text makes Json::parse throw, which fails the test that called it.
std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST(CliProgram, SuggestJsonPrintsKhmerCandidatesOnly) {
  const ToolRun run = run_engine({"suggest", "--json", "khnhom", "tov"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  // One line for each operand, in the order given. The count has to hold before the lines are
  // indexed, hence the ASSERT.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0]["input"], "khnhom");
  ASSERT_FALSE(lines[0]["candidates"].empty());
  EXPECT_EQ(lines[0]["candidates"][0], kKhnhom);
  EXPECT_EQ(lines[1]["input"], "tov");
  EXPECT_FALSE(lines[1]["candidates"].empty());
  EXPECT_EQ(lines[0].size(), 2u);  // input and candidates, nothing else
}

// The modes need only offer the word somewhere in their list, since they may rank it differently.
// The run without --mode is stricter: there the word has to come first.
TEST(CliProgram, ModesAndReadableOutput) {
  for (const char* mode : {"legacy", "shadow", "wfst", "hybrid"}) {
    const ToolRun run = run_engine({"suggest", "--mode", mode, "--json", "khnhom"});
    ASSERT_EQ(run.status, 0) << mode << run.err;
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(std::find(lines[0]["candidates"].begin(), lines[0]["candidates"].end(), kKhnhom),
              lines[0]["candidates"].end())
        << mode;
  }
  const ToolRun readable = run_engine({"suggest", "khnhom"});
  ASSERT_EQ(readable.status, 0);
  // rfind with position 0 can match only at the start, so this is a starts-with test. It fixes the
  // heading line and the first numbered entry and leaves the rest of the list open.
  EXPECT_EQ(readable.out.rfind("khnhom\n   1. " + kKhnhom + "\n", 0), 0u) << readable.out;
}

TEST(CliProgram, PhrasesCarrySegmentsThatSpellTheInput) {
  const ToolRun run = run_engine({"phrases", "--json", "khnhomtov"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 1u);
  const Json& line = lines[0];
  ASSERT_FALSE(line["candidates"].empty());
  // The two arrays run in parallel: entry i of `segments` is the division of candidate i. The loop
  // below indexes both with the same i and depends on equal lengths.
  ASSERT_EQ(line["segments"].size(), line["candidates"].size());
  for (std::size_t i = 0; i < line["candidates"].size(); ++i) {
    std::string roman, khmer;
    // Each pair holds the typed letters first and their Khmer text second. Joined in order, the
    // first halves must give back the whole input and the second halves the candidate, so a letter
    // lost or repeated at a boundary shows up: khnhom and tov join to khnhomtov.
    for (const auto& pair : line["segments"][i]) {
      ASSERT_EQ(pair.size(), 2u);
      roman += pair[0].get<std::string>();
      khmer += pair[1].get<std::string>();
    }
    EXPECT_EQ(roman, "khnhomtov") << i;
    EXPECT_EQ(khmer, line["candidates"][i].get<std::string>()) << i;
  }
  // Only the beginning of the best phrase is fixed; what follows the first word may change with
  // the data.
  EXPECT_EQ(line["candidates"][0].get<std::string>().rfind(kKhnhom, 0), 0u);
}

TEST(CliProgram, TypeCommitsTheComposition) {
  const ToolRun run = run_engine({"type", "--json", "k", "h", "n", "h", "o", "m", "Return"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  // Every key gives one line, so six letters and Return make seven. Index 5 is the state after the
  // "m" and index 6 the state after Return.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["preedit"], "k");
  EXPECT_TRUE(lines[0]["consumed"]);
  // A key that commits nothing reports null, not an empty string.
  EXPECT_TRUE(lines[0]["commit"].is_null());
  EXPECT_EQ(lines[5]["preedit"], "khnhom");
  EXPECT_EQ(lines[5]["candidates"][0], kKhnhom);
  EXPECT_EQ(lines[5]["selected"], 0);
  // Return commits the entry that was selected on the line before, and the composition and its
  // list are empty afterwards.
  EXPECT_EQ(lines[6]["commit"], kKhnhom);
  EXPECT_TRUE(lines[6]["consumed"]);
  EXPECT_EQ(lines[6]["preedit"], "");
  EXPECT_TRUE(lines[6]["candidates"].empty());
}

TEST(CliProgram, TypeKeysMoveTheSelection) {
  const ToolRun run = run_engine({"type", "--json", "k", "space", "Down", "Up", "3", "Escape", "Escape"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 7u);
  // The moves below reach index 2, so the list needs three entries or more for the expected
  // positions to exist.
  ASSERT_GE(lines[0]["candidates"].size(), 3u);
  // The selection starts at 0 and each line shows it after its key: space moves to 1, Down to 2,
  // Up back to 1, and the digit jumps to 2. The first Escape then clears the composition and is
  // consumed.
  EXPECT_EQ(lines[1]["selected"], 1);
  EXPECT_EQ(lines[2]["selected"], 2);
  EXPECT_EQ(lines[3]["selected"], 1);
  EXPECT_EQ(lines[4]["selected"], 2);  // "3" picks the third entry of the page
  EXPECT_EQ(lines[5]["preedit"], "");
  EXPECT_TRUE(lines[5]["consumed"]);
  EXPECT_FALSE(lines[6]["consumed"]);  // Escape on an empty composition reaches the application
}

TEST(CliProgram, PageDownMovesByTenWhenThereAreMore) {
  const ToolRun run = run_engine({"type", "--json", "k", "Page_Down", "Page_Up"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  // With ten entries or fewer there would be no index 10 to move to, so a shorter list stops the
  // test here instead of giving a misleading failure below.
  ASSERT_GT(lines[0]["candidates"].size(), 10u);
  EXPECT_EQ(lines[1]["selected"], 10);
  EXPECT_TRUE(lines[1]["consumed"]);
  EXPECT_EQ(lines[2]["selected"], 0);
}

TEST(CliProgram, CapsLockTypesThroughTheNidaLayout) {
  // The first Caps_Lock turns the layout on and the second turns it off. In between, each letter
  // commits a character at once and leaves no pre-edit. S-k and K stand for the same shifted key
  // and so commit the same letter; after the switch back, k composes again.
  const ToolRun run = run_engine({"type", "--json", "Caps_Lock", "k", "S-k", "K", "Caps_Lock", "k"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["input_mode"], "nida");
  EXPECT_EQ(lines[1]["commit"], kKa);
  EXPECT_EQ(lines[2]["commit"], kKo);
  EXPECT_EQ(lines[3]["commit"], kKo);
  EXPECT_EQ(lines[1]["preedit"], "");
  EXPECT_EQ(lines[4]["input_mode"], "roman");
  EXPECT_TRUE(lines[5]["commit"].is_null());
  EXPECT_EQ(lines[5]["preedit"], "k");
}

TEST(CliProgram, ReadableTypeOutputShowsOutcomeAndSnapshot) {
  const ToolRun run = run_engine({"type", "k", "Return"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Compares only up to the number of the first candidate, and below only up to the opening quote
  // of the commit, so the test does not depend on which words the engine ranks first.
  EXPECT_NE(run.out.find("k: consumed\n  pre-edit: \"k\"\n  candidates:  [1. "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Return: consumed, commit \""), std::string::npos) << run.out;
}

TEST(CliProgram, UsageErrorsExitWithStatusTwo) {
  // The cases cover a missing command, an unknown option, mode, key and command, and operands that
  // are not UTF-8: FF occurs in no UTF-8 text, C3 lacks its second byte, and E1 9E is a three-byte
  // letter without its last byte.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"suggest", "--bogus", "khnhom"},
      {"suggest", "--mode", "fast", "khnhom"},
      {"suggest", "kh\xFF"},
      {"phrases", "--json", "\xC3"},
      {"type", "k", "F13"},
      {"type", "\xE1\x9E"},
      {"frobnicate", "x"},
  };
  for (const auto& args : cases) {
    const ToolRun run = run_cli(args);
    std::string joined;
    for (const auto& a : args) joined += a + ' ';
    EXPECT_EQ(run.status, 2) << joined;
    EXPECT_TRUE(run.out.empty()) << joined;
    EXPECT_EQ(run.err.rfind("vanterol-cli: ", 0), 0u) << joined << run.err;
  }
}

TEST(CliProgram, EvalReportsAccuracy) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto rows = dir / ("vanterol_eval_" + std::to_string(getpid()) + ".tsv");
  {
    // The inner block closes the stream, so the rows are in the file before the tool opens it.
    std::ofstream f(rows);
    // Both rows type the same input but expect different words, so at most one can be right at
    // first place: 1/2, or 50.0%. The first row ends in CR LF and must still match, so the CR may
    // not count as part of the expected word.
    f << "# two rows, one of them wrong\nkhnhom\t" << kKhnhom << "\r\nkhnhom\t" << kKa << "\n";
  }
  const auto second = dir / ("vanterol_eval_second_" + std::to_string(getpid()) + ".tsv");
  {
    std::ofstream f(second);
    f << "# class: words\nkhnhom\t" << kKhnhom << "\n";
  }
  // Each set is reported on its own, in the order given.
  const ToolRun run = run_engine({"eval", "--misses", rows.string(), second.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t first_set = run.out.find("set: " + rows.string() + "\nrows: 2\n");
  const std::size_t second_set = run.out.find("set: " + second.string() + "\nrows: 1\n");
  ASSERT_NE(first_set, std::string::npos) << run.out;
  ASSERT_NE(second_set, std::string::npos) << run.out;
  EXPECT_LT(first_set, second_set);
  EXPECT_NE(run.out.find("suggest  top-1: 1/2 (50.0%)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("suggest  top-1: 1/1 (100.0%)"), std::string::npos) << run.out;
  // Classes are reported for the set that has them, after its figures.
  const std::size_t class_line = run.out.find("class words: rows 1  suggest top-1: 1/1 (100.0%)");
  // npos is the largest size_t and would pass this comparison, so the next check is needed to show
  // that the line was found at all.
  EXPECT_GT(class_line, second_set) << run.out;
  EXPECT_NE(class_line, std::string::npos) << run.out;
  // The first "class " anywhere in the output must be the line found above, which shows that the
  // set without classes prints none.
  EXPECT_EQ(run.out.find("class "), class_line) << run.out;
  EXPECT_NE(run.out.find("top-5 suggestions that are not lexicon words: "), std::string::npos);
  EXPECT_NE(run.out.find("malformed suggestions: 0/"), std::string::npos) << run.out;
  // With --misses a missed row is printed as its input, the expected word and a further field,
  // separated by tabs. Only the second row of the first set is a miss here.
  EXPECT_NE(run.out.find("khnhom\t" + kKa + "\t"), std::string::npos) << run.out;
  std::filesystem::remove(second);

  {
    // Opening the file again empties it. The new row has a space where the tab belongs, for the
    // failing run at the end of this test.
    std::ofstream f(rows);
    f << "khnhom " << kKhnhom << "\n";
  }
  // A set from standard input counts as the same set from a file.
  const ToolRun piped = run_cli({"eval", "--budget=86400000", "-"},
                                "", "printf 'khnhom\\t" + kKhnhom + "\\n'");
  ASSERT_EQ(piped.status, 0) << piped.err;
  // A set read from standard input is reported under its operand, "-", where a file shows its
  // path.
  EXPECT_NE(piped.out.find("set: -\nrows: 1\n"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("suggest  top-1: 1/1 (100.0%)"), std::string::npos) << piped.out;

  const ToolRun bad = run_cli({"eval", rows.string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("line 1"), std::string::npos) << bad.err;
  std::filesystem::remove(rows);

}

// Every way an evaluation set can fail to be one ends with one line on
// standard error, nothing on standard output and a failure status. (An
// unreadable file cannot be made while the tests run as root, who reads
// anything.)
TEST(CliProgram, EvalSetsThatCannotBeReadFail) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vanterol_eval_faults_" + std::to_string(getpid()));
  // Creates the parent directory as well, so the files below have a place to go.
  std::filesystem::create_directories(dir / "a_directory");
  const auto write = [&](const std::string& name, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before the path is returned. Binary mode keeps them exactly as given.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string good = write("good.tsv", "khnhom\t" + kKhnhom + "\n");
  // One faulty set with the expected exit status and a piece of the message. In these cases 1
  // means that the path gives no usable set (missing, wrong kind, too large, without rows) and 2
  // that the text itself is malformed.
  struct Case {
    std::string path;
    int status;
    std::string says;
  };
  // Building the list also writes the small files through `write`. The fifo and huge.tsv are only
  // named here and are made below, before the loop runs. In cut_in_a_letter.tsv the four bytes
  // kept are one whole three-byte letter and the first byte of the next.
  const std::vector<Case> cases = {
      {(dir / "missing.tsv").string(), 1, "no such file"},
      {(dir / "a_directory").string(), 1, "a directory"},
      {"/dev/null", 1, "not a regular file"},
      {write("empty.tsv", ""), 1, "no rows"},
      {write("comments.tsv", "# nothing else\n"), 1, "no rows"},
      {write("cut_in_a_row.tsv", "khnhom\t" + kKhnhom + "\nkhn"), 2, "line 2"},
      {write("cut_in_a_letter.tsv", "khnhom\t" + kKhnhom.substr(0, 4)), 2, "not valid UTF-8"},
      {(dir / "fifo").string(), 1, "not a regular file"},  // at once: a read would hang
      {"/dev/zero", 1, "not a regular file"},
      {(dir / "huge.tsv").string(), 1, "larger than"},
  };
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  write("huge.tsv", "");
  // Raises the size to 1 GiB without writing the contents, so the size limit can be tested
  // quickly.
  std::filesystem::resize_file(dir / "huge.tsv", std::uint64_t{1} << 30);
  for (const Case& c : cases) {
    // A bad set after a good one fails too, before any result is printed.
    const ToolRun run = run_cli({"eval", good, c.path});
    EXPECT_EQ(run.status, c.status) << c.path;
    EXPECT_TRUE(run.out.empty()) << c.path << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.path << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.path << run.err;
  }
  std::filesystem::remove_all(dir);
}

TEST(CliProgram, HelpGoesToStandardOutputAndNamesEverything) {
  // Serves as the reference for the whole test: every other way of asking must print exactly this
  // text.
  const ToolRun help = run_cli({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"suggest", "phrases", "type", "eval", "--mode", "--budget", "--json",
                           "--misses", "--help"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  // Asked for after a command, among operands or in place of a value, help
  // still wins over running or refusing the rest.
  const std::vector<std::vector<std::string>> asks = {
      {"-h"},           {"suggest", "--help"},        {"phrases", "-h", "khnhom"},
      {"type", "k", "--help"}, {"eval", "--misses", "-h"}, {"suggest", "--mode", "--help"},
      {"frobnicate", "--help"}};
  for (const auto& args : asks) {
    const ToolRun run = run_cli(args);
    EXPECT_EQ(run.status, 0) << args.front() << " " << args.back();
    EXPECT_TRUE(run.err.empty()) << args.front() << " " << args.back() << run.err;
    EXPECT_EQ(run.out, help.out) << args.front() << " " << args.back();
  }
  const ToolRun version = run_cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.err.empty()) << version.err;
  // Only the fixed wording is compared, so a new version number or new built-in data does not
  // break the test.
  EXPECT_EQ(version.out.rfind("vanterol-cli ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("built-in data: sha256 "), std::string::npos) << version.out;
  // Running without arguments shows the usage too, but as an error: on standard error and with
  // status 2, where --help uses standard output and status 0.
  const ToolRun usage = run_cli({});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.out.empty());
  EXPECT_NE(usage.err.find("usage: vanterol-cli"), std::string::npos) << usage.err;
}

}  // namespace
