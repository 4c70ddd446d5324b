// The interactive host in a real terminal: tmux types into it and reads
// the screen back.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.h"

namespace vanterol_term::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// The last screen of a host's output, its rows as plain lines: escape
// sequences are dropped, and each move to a row starts a new line.
std::string last_screen(const std::string& out) {
  const auto from = out.rfind("\x1b[?25l");
  std::string plain;
  for (std::size_t i = from == std::string::npos ? 0 : from; i < out.size(); ++i) {
    if (out[i] != '\x1b') {
      plain += out[i];
      continue;
    }
    std::size_t end = i + 1;
    if (end < out.size() && out[end] == '[') {
      ++end;
      while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
    }
    if (end < out.size() && out[end] == 'H') plain += '\n';
    i = end;
  }
  return plain;
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    home_ = fresh_dir("tmux");
    socket_ = "vanterol-term-test-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server > /dev/null 2>&1");
  }

  // Starts vanterol-term in a detached session of `size` ("-x 100 -y 30"),
  // its standard error in err.txt, `redirect` added to its command line and
  // `then` run after it ends (the pane stays a while for reading).
  int start(const std::string& size, const std::string& redirect, const std::string& then) {
    const std::string command = "env -u VANTEROL_SPAN_PROPOSALS -u XDG_STATE_HOME HOME='" + home_ +
                                "' '" + VANTEROL_TERM_PROGRAM + "' " + redirect + " 2> '" + home_ +
                                "/err.txt'; " + then + "sleep 30";
    return tmux("new-session -d -s term " + size + " \"" + command + "\"");
  }

  int tmux(const std::string& args) {
    return std::system(("tmux -L " + socket_ + " " + args).c_str());
  }
  std::string pane(bool escapes) {
    return capture("tmux -L " + socket_ + " capture-pane -p " + (escapes ? "-e " : "") +
                   "-t term 2>/dev/null");
  }
  // Polls until `ready` holds, for at most a minute.
  bool eventually(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string home_;
  std::string socket_;
};

TEST_F(TmuxTest, TypesMarkedTextSeesThePanelAndQuitRestoresTheTerminal) {
  const std::string after = home_ + "/after.txt";
  ASSERT_EQ(start("-x 100 -y 30", "", "stty -a > '" + after + ".tmp'; mv '" + after + ".tmp' '" +
                                           after + "'; "),
            0);
  ASSERT_TRUE(eventually([&] { return pane(false).find("status: ready") != std::string::npos; }))
      << pane(false);

  ASSERT_EQ(tmux("send-keys -t term -l khnhom"), 0);
  ASSERT_TRUE(eventually([&] {
    return pane(false).find(">1 \u1781\u17D2\u1789\u17BB\u17C6") != std::string::npos;
  })) << pane(false);
  const std::string styled = pane(true);
  // The marked text, underlined (tmux may merge the attribute into other parameters).
  EXPECT_THAT(styled, ContainsRegex("\x1b\\[[0-9;]*4m(\x1b\\[[0-9;]*m)*khnhom"));
  EXPECT_THAT(pane(false), HasSubstr("field A* | khnhom"));

  ASSERT_EQ(tmux("send-keys -t term Enter"), 0);
  ASSERT_TRUE(eventually([&] {
    return pane(false).find("field A* | \u1781\u17D2\u1789\u17BB\u17C6") != std::string::npos &&
           pane(false).find(">1") == std::string::npos;
  })) << pane(false);

  ASSERT_EQ(tmux("send-keys -t term C-q"), 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(after); })) << pane(false);
  const std::string modes = read_file(after);
  // Back in the shell's cooked mode, and out of the host's screen.
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"}) {
    EXPECT_THAT(modes, ContainsRegex(std::string("(^|[ \n])") + mode + "([ \n]|$)")) << mode;
  }
  EXPECT_EQ(pane(false).find("status:"), std::string::npos);
  EXPECT_EQ(read_file(home_ + "/err.txt"), "");
}

TEST_F(TmuxTest, AnUnfinishedEscapeSequenceSwallowsNoKeys) {
  const std::string quit = home_ + "/quit.txt";
  ASSERT_EQ(start("-x 100 -y 30", "", "touch '" + quit + "'; "), 0);
  ASSERT_TRUE(eventually([&] { return pane(false).find("status: ready") != std::string::npos; }))
      << pane(false);
  // Option-[ alone looks like the start of a control sequence: once it has
  // waited its short time it reaches the application as the key it is.
  ASSERT_EQ(tmux("send-keys -t term M-["), 0);
  ASSERT_TRUE(eventually([&] { return pane(false).find("field A* | [") != std::string::npos; }))
      << pane(false);
  // Bytes that cannot continue it end it at once; Ctrl-Q still quits.
  ASSERT_EQ(tmux("send-keys -t term M-[ 1 2 Enter BackSpace Space C-q"), 0);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(quit); })) << pane(false);
  EXPECT_EQ(read_file(home_ + "/err.txt"), "");
}

TEST_F(TmuxTest, ASmallTerminalShowsTheFieldsAndTheSelectionWithoutScrolling) {
  ASSERT_EQ(start("-x 40 -y 10", "", ""), 0);
  ASSERT_TRUE(eventually([&] { return pane(false).find("status: ready") != std::string::npos; }))
      << pane(false);
  // Segments, a separator, ten rows, the guide and the host keys would take
  // 19 rows: the panel gives up its far rows, and nothing scrolls away.
  ASSERT_EQ(tmux("send-keys -t term -l khnhomsoksabay"), 0);
  ASSERT_TRUE(eventually([&] { return pane(false).find(">1 ") != std::string::npos; }))
      << pane(false);
  const auto first_line_is_field_a = [&] {
    const std::string shown = pane(false);
    return shown.rfind("field A* | khnhomsoksabay", 0) == 0 &&
           shown.find("status: ready") != std::string::npos &&
           shown.find("field B  |") != std::string::npos;
  };
  EXPECT_TRUE(eventually(first_line_is_field_a)) << pane(false);
  ASSERT_EQ(tmux("send-keys -t term Tab Down"), 0);
  ASSERT_TRUE(eventually([&] { return pane(false).find(">2 ") != std::string::npos; }))
      << pane(false);
  EXPECT_TRUE(first_line_is_field_a()) << pane(false);
  EXPECT_EQ(read_file(home_ + "/err.txt"), "");
}

TEST_F(TmuxTest, EditingKeysReachTheFieldAndQuittingPrintsWhatWasTyped) {
  const std::string quit = home_ + "/quit.txt";
  const std::string out_path = home_ + "/out.txt";
  ASSERT_EQ(start("-x 200 -y 60", "> '" + out_path + "'", "touch '" + quit + "'; "), 0);
  // The screen goes to out.txt here (at the default size of 80 by 24). Each
  // key waits for the last screen to show what the one before it did: keys
  // read together are drawn once, and a field typed into while it warms up
  // passes its keys on untouched.
  const auto shows = [&](const std::string& text) {
    return eventually([&] { return last_screen(read_file(out_path)).find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows("status: ready")) << read_file(out_path);
  for (const auto& [key, seen] : {std::pair{"Home", "key Home"}, std::pair{"End", "key End"},
                                  std::pair{"DC", "key Delete"}}) {
    ASSERT_EQ(tmux(std::string("send-keys -t term ") + key), 0);
    ASSERT_TRUE(shows(std::string("passed | ") + seen)) << last_screen(read_file(out_path));
  }
  const std::string khnhom = "\u1781\u17D2\u1789\u17BB\u17C6", sok = "\u179F\u17BB\u1781";
  const struct {
    const char* keys;
    std::string then;
  } steps[] = {
      {"-l khnhom", "field A* | khnhom\n"},
      {"Enter", "field A* | " + khnhom + "\n"},
      {"C-t", "field B* |"},
      {"", "status: ready"},  // the second field's own input method
      {"-l sok", "field B* | sok\n"},
      {"Enter", "field B* | " + sok + "\n"},
  };
  for (const auto& step : steps) {
    if (*step.keys != '\0') {
      ASSERT_EQ(tmux(std::string("send-keys -t term ") + step.keys), 0);
    }
    ASSERT_TRUE(shows(step.then)) << step.keys << "\n" << last_screen(read_file(out_path));
  }
  ASSERT_EQ(tmux("send-keys -t term C-c"), 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(quit); }));
  const std::string out = read_file(out_path);
  // After the screen is left: each field's text on its own line.
  const std::string leave = "\x1b[?1049l";
  ASSERT_THAT(out, HasSubstr(leave));
  EXPECT_EQ(out.substr(out.rfind(leave) + leave.size()), khnhom + "\n" + sok + "\n");
  EXPECT_EQ(read_file(home_ + "/err.txt"), "");
}

TEST_F(TmuxTest, ALongPasteIsTakenWholeAndCommitted) {
  const std::string quit = home_ + "/quit.txt";
  ASSERT_EQ(start("-x 100 -y 30", "> '" + home_ + "/out.txt'", "touch '" + quit + "'; "), 0);
  ASSERT_TRUE(eventually([&] {
    return read_file(home_ + "/out.txt").find("status: ready") != std::string::npos;
  }));
  // Far past the letters the input method decodes: every one is kept, one
  // BackSpace takes one, and Return commits the rest as typed.
  std::string letters;
  for (int i = 0; i < 5000; ++i) letters += static_cast<char>('a' + i * 11 % 26);
  const std::string paste = home_ + "/paste.txt";
  std::ofstream(paste) << letters;
  ASSERT_EQ(tmux("load-buffer '" + paste + "'"), 0);
  ASSERT_EQ(tmux("paste-buffer -t term"), 0);
  ASSERT_EQ(tmux("send-keys -t term BSpace Enter C-c"), 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(quit); }));
  const std::string out = read_file(home_ + "/out.txt");
  const std::string leave = "\x1b[?1049l";
  ASSERT_THAT(out, HasSubstr(leave));
  EXPECT_EQ(out.substr(out.rfind(leave) + leave.size()), letters.substr(0, 4999) + "\n");
  EXPECT_EQ(read_file(home_ + "/err.txt"), "");
}

}  // namespace
}  // namespace vanterol_term::testing
