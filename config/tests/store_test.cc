/*
 * Runs saves and loads of the config and its packs against real files in a temporary directory,
 * then inspects both the returned data and what is left on disk. The config's list of enabled
 * packs decides which pack files a load reads, while a save writes every pack it is given. Many
 * tests first save a good set, then provoke a failure and check that the old set still loads
 * whole. Others plant files, links, temporaries or a journal by hand to imitate other programs or
 * a save that was killed. Environment variables, the umask and the file-size limit belong to the
 * whole process, so tests that change them must not run in parallel threads.
 */
#include "vanterol/config/store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace vanterol_config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The exact bytes a save of default data must produce. Several tests compare against it, so a
// change of layout or of a default value has to be made here too.
constexpr std::string_view kDefaultText =
    "[next_word]\nenabled = true\ncount = 5\nlearn_from_typing = true\n\n"
    "[packs]\nenabled = [\"personal\"]\n";

// The array goes in as raw TOML, so callers can pass either kind of quote, or bytes that are not
// UTF-8.
std::string config_with_packs(std::string_view array) {
  return "[next_word]\nenabled = true\ncount = 5\nlearn_from_typing = true\n\n[packs]\nenabled = " +
         std::string(array) + "\n";
}

// Creates missing parents, so a test can plant a pack before any save has made the directory. The
// stream is a temporary: it is flushed and closed by the end of the statement, before anything
// reads the file.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Directory order is unspecified, hence the sort. It is bytewise, so "Slang.tsv" comes before
// "personal.tsv". Names with a leading dot are listed too, which lets callers detect leftover
// temporaries and journals.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A save under a file-size limit of 4096 bytes, so that a write of a larger
// file fails half-way as on a full disk (the limit binds root too).
tl::expected<void, ConfigError> save_with_file_size_limit(const DesktopConfigStore& store,
                                                          const ConfigStoreData& data) {
  struct rlimit old_limit {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Growing a file past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write return an error that the save can report.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges. Callers use an 8192-byte value to exceed it, while the config still fits.
  small.rlim_cur = 4096;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = store.save(data);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  // The limit and the handler are back in place here, so the caller's own checks and later tests
  // are not affected.
  return saved;
}

// A fresh directory per test, with the environment pointing at nothing real.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so it needs a writable string rather than a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "vanterol-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The root is named but not created, so each test starts as on a first run and has to make
    // whatever it needs.
    root_ = dir_ / "root";
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds a new store on each call, so a load after a save cannot lean on anything held in the
  // earlier object.
  DesktopConfigStore store() const { return DesktopConfigStore(root_); }
  // Joins the key as it stands, without the checks of pack_path, so use it with plain names.
  fs::path pack_file(std::string_view key) const {
    return root_ / "packs" / (std::string(key) + ".tsv");
  }

  fs::path dir_;
  fs::path root_;
};

TEST_F(StoreTest, MissingRootGivesDefaultsAndCreatesNothing) {
  auto data = store().load();
  ASSERT_TRUE(data.has_value()) << data.error().text();
  EXPECT_EQ(*data, ConfigStoreData{});
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(StoreTest, MissingConfigStillReadsTheDefaultPack) {
  write_file(pack_file("personal"), "Sok\tសុខ\n");
  auto data = store().load();
  ASSERT_TRUE(data.has_value()) << data.error().text();
  EXPECT_EQ(data->config, Config{});
  // With no config file the default list still names "personal", so that pack is read. Its key
  // "Sok" comes back in lower case.
  EXPECT_THAT(data->packs, ElementsAre(LexiconPack{"personal", "1", {{"sok", {"សុខ"}}}}));
  EXPECT_FALSE(fs::exists(root_ / "config.toml"));
}

TEST_F(StoreTest, SavingDefaultsWritesTheDefaultText) {
  ASSERT_TRUE(store().save(ConfigStoreData{}).has_value());
  EXPECT_EQ(read_file(root_ / "config.toml"), kDefaultText);
  EXPECT_TRUE(fs::is_directory(root_ / "packs"));
  EXPECT_THAT(names_in(root_ / "packs"), IsEmpty());
  EXPECT_THAT(names_in(root_), ElementsAre("config.toml", "packs"));  // no temporary left
}

TEST_F(StoreTest, SaveThenLoad) {
  ConfigStoreData data;
  data.config.next_word = {false, 12, true};
  data.config.packs.enabled = {"Slang", "personal", "Slang", "absent"};
  // The second field is empty here and "1" after loading: the pack file holds only the entries,
  // and load fills that field in itself.
  data.packs = {
      {"Slang", "", {{"bong", {"បង"}}, {"oun", {"អូន"}}}},
      {"personal", "", {{"sok", {"សុខ", "សុខា"}}}},
      {"unlisted", "", {{"x", {"y"}}}},
  };
  ASSERT_TRUE(store().save(data).has_value());
  EXPECT_EQ(read_file(root_ / "config.toml"),
            "[next_word]\nenabled = false\ncount = 12\nlearn_from_typing = true\n\n[packs]\n"
            "enabled = [\n    \"Slang\",\n    \"personal\",\n    \"Slang\",\n    \"absent\",\n]\n");
  EXPECT_THAT(names_in(root_ / "packs"), ElementsAre("Slang.tsv", "personal.tsv", "unlisted.tsv"));
  EXPECT_EQ(read_file(pack_file("Slang")), "bong\tបង\noun\tអូន");

  auto back = store().load();
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->config, data.config);
  // Listed order with repeats; the missing and the unlisted packs are absent.
  EXPECT_THAT(back->packs, ElementsAre(LexiconPack{"Slang", "1", data.packs[0].entries},
                                       LexiconPack{"personal", "1", data.packs[1].entries},
                                       LexiconPack{"Slang", "1", data.packs[0].entries}));
}

TEST_F(StoreTest, KeyWithCapitalsNamesTheFileButKeysInsideAreLowered) {
  write_file(root_ / "config.toml", config_with_packs("[\"MyPack\"]"));
  // The capitals must match in the listed key and the file name, whereas "Hello World" inside the
  // file is normalized to "helloworld".
  write_file(pack_file("MyPack"), "Hello World\tសួស្តី\n");
  auto data = store().load();
  ASSERT_TRUE(data.has_value());
  EXPECT_THAT(data->packs, ElementsAre(LexiconPack{"MyPack", "1", {{"helloworld", {"សួស្តី"}}}}));
}

TEST_F(StoreTest, UnknownKeysAreDroppedBySave) {
  write_file(root_ / "config.toml",
             "theme = 'dark'\n[next_word]\nenabled = true\ncount = 5\nlearn_from_typing = true\n"
             "speed = 3\n[packs]\nenabled = []\n[extra]\na = 1\n");
  auto data = store().load();
  ASSERT_TRUE(data.has_value()) << data.error().text();
  EXPECT_THAT(data->config.packs.enabled, IsEmpty());
  ASSERT_TRUE(store().save(*data).has_value());
  // Save writes from the structure alone, so "theme", "speed" and "[extra]" have nowhere to
  // survive.
  EXPECT_EQ(read_file(root_ / "config.toml"), config_with_packs("[]"));
}

TEST_F(StoreTest, UnreadableFilesAreIoErrors) {
  // The pack cases write no config.toml, so the defaults apply and list "personal", which is what
  // makes load reach the bad pack. In the last case "packs" is itself a file, which must count as
  // an error and not as a missing pack.
  const struct {
    const char* name;
    void (*arrange)(const fs::path& root);
  } cases[] = {
      {"config is a directory",
       [](const fs::path& r) { fs::create_directories(r / "config.toml"); }},
      {"config is not UTF-8",
       [](const fs::path& r) { write_file(r / "config.toml", config_with_packs("['\xff']")); }},
      {"pack is not UTF-8",
       [](const fs::path& r) { write_file(r / "packs" / "personal.tsv", "a\t\xc3\n"); }},
      {"pack is a directory",
       [](const fs::path& r) { fs::create_directories(r / "packs" / "personal.tsv"); }},
      {"a path component is a file",
       [](const fs::path& r) { write_file(r / "packs", "not a directory"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each arrangement needs an empty root, or the bad config of an earlier case would hide the
    // pack error under test.
    fs::remove_all(root_);
    c.arrange(root_);
    auto data = store().load();
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error().kind(), ConfigError::Kind::Io);
  }
}

TEST_F(StoreTest, ParseErrorNamesTheKey) {
  write_file(root_ / "config.toml",
             "[next_word]\nenabled = true\nlearn_from_typing = true\n[packs]\nenabled = []\n");
  auto data = store().load();
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().kind(), ConfigError::Kind::Parse);
  EXPECT_THAT(data.error().text(), HasSubstr("`count`"));
}

// Pack keys come from a file the user edits; none may reach outside "packs".
TEST_F(StoreTest, KeysThatCannotNameAPackFileAreRefused) {
  // The last key needs its explicit length of 5, because a view made from the bare literal would
  // end at the NUL.
  const std::string_view refused[] = {"", "..", "../evil", "a/b", "/abs", {"nul\0x", 5}};
  for (std::string_view key : refused) EXPECT_FALSE(pack_path(root_, key).has_value()) << key;
  EXPECT_EQ(pack_path(root_, "My.Pack"), root_ / "packs" / "My.Pack.tsv");
  // A single dot is accepted, since adding the extension gives "..tsv", an ordinary file name
  // inside "packs".
  EXPECT_EQ(pack_path(root_, "."), root_ / "packs" / "..tsv");

  // Loading skips them as if the pack were missing...
  write_file(root_ / "evil.tsv", "a\tstolen\n");
  // This file and evil.tsv sit exactly where 'sub/x' and '../evil' would lead, so following either
  // key would put a visible extra pack in the result.
  write_file(root_ / "packs" / "sub" / "x.tsv", "a\tnested\n");
  write_file(pack_file("ok"), "a\tfine\n");
  write_file(root_ / "config.toml",
             config_with_packs("['../evil', 'sub/x', '', '..', 'nul\\u0000', 'ok']"));
  auto data = store().load();
  ASSERT_TRUE(data.has_value()) << data.error().text();
  EXPECT_THAT(data->packs, ElementsAre(LexiconPack{"ok", "1", {{"a", {"fine"}}}}));

  // ...and saving stops with an Io error before writing anything at all.
  const std::string old_config = read_file(root_ / "config.toml");
  for (std::string key : {"../escaped", "", ".."}) {
    SCOPED_TRACE(key);
    ConfigStoreData bad;
    // The good pack comes first on purpose: if keys were checked only as each pack is written,
    // first.tsv would already exist when the bad key is met.
    bad.packs = {{"first", "", {{"a", {"b"}}}}, {key, "", {{"a", {"b"}}}}};
    auto r = store().save(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Io);
    EXPECT_FALSE(fs::exists(pack_file("first")));
    EXPECT_EQ(read_file(root_ / "config.toml"), old_config);
  }
  // This is where "../escaped" would land, seen from the packs directory.
  EXPECT_FALSE(fs::exists(root_ / "escaped.tsv"));
  EXPECT_THAT(names_in(root_), ElementsAre("config.toml", "evil.tsv", "packs"));
}

// A save that fails on any pack leaves every file as it was, so the next load
// still works.
TEST_F(StoreTest, AFailedSaveLeavesThePreviousFiles) {
  // Common file systems allow 255 bytes in a name, so 300 passes the key check but fails when the
  // file is created.
  const std::string too_long(300, 'k');
  const struct {
    const char* name;
    std::string key;
    void (*arrange)(const fs::path& packs);
  } cases[] = {
      {"refused key", "../evil", nullptr},
      {"name longer than the file system allows", too_long, nullptr},
      {"a directory where the pack goes", "blocked",
       [](const fs::path& packs) { fs::create_directories(packs / "blocked.tsv"); }},
      {"a link into a missing directory", "dangling",
       [](const fs::path& packs) {
         // The link resolves to a path whose directory does not exist, so no file can be created
         // at its target.
         fs::create_symlink("no-such-dir/dangling.tsv", packs / "dangling.tsv");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    ConfigStoreData before;
    before.config.packs.enabled = {"ok"};
    before.packs = {{"ok", "", {{"a", {"old"}}}}};
    ASSERT_TRUE(store().save(before).has_value());
    // Runs after the good save, which has created "packs". It is null where the key alone makes
    // the save fail.
    if (c.arrange) c.arrange(root_ / "packs");
    const std::string old_config = read_file(root_ / "config.toml");

    ConfigStoreData after;
    after.config.packs.enabled = {"ok", c.key};
    // The good pack changes too and precedes the failing one, so replacing files one by one would
    // show up as "a\tnew" in ok.tsv.
    after.packs = {{"ok", "", {{"a", {"new"}}}}, {c.key, "", {{"a", {"b"}}}}};
    auto r = store().save(after);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::Io);
    EXPECT_EQ(read_file(root_ / "config.toml"), old_config);
    EXPECT_EQ(read_file(pack_file("ok")), "a\told");
    // The old config lists only "ok", so the obstacle still lying in "packs" is not read and
    // cannot fail this load.
    auto loaded = store().load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(*loaded, (ConfigStoreData{before.config, {{"ok", "1", {{"a", {"old"}}}}}}));
    for (const auto& name : names_in(root_ / "packs")) {
      EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    }
  }
}

// A link at the path stays a link: the file it names is replaced, keeping its
// mode; a new file gets the default mode.
TEST_F(StoreTest, SavingThroughALinkKeepsTheLinkAndTheMode) {
  const fs::path real = dir_ / "elsewhere";
  fs::create_directories(real);
  fs::create_directories(root_ / "packs");
  write_file(real / "config.toml", kDefaultText);
  write_file(real / "personal.tsv", "a\told");
  // 0600 and 0640 both differ from 0644, the mode a new file gets under the common umask 022, so a
  // lost mode would be noticed.
  ASSERT_EQ(::chmod((real / "config.toml").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((real / "personal.tsv").c_str(), 0640), 0);
  // A relative target is resolved from the link's own directory: from "root", "../elsewhere" is
  // dir_/elsewhere, whatever the working directory.
  fs::create_symlink("../elsewhere/config.toml", root_ / "config.toml");  // relative
  fs::create_symlink(real / "personal.tsv", pack_file("personal"));       // absolute

  ConfigStoreData data;
  data.config.next_word.count = 9;
  data.packs = {{"personal", "", {{"a", {"new"}}}}, {"fresh", "", {{"k", {"v"}}}}};
  ASSERT_TRUE(store().save(data).has_value());

  const struct {
    fs::path link;
    fs::path target;
    mode_t mode;
  } kept[] = {{root_ / "config.toml", real / "config.toml", 0600},
              {pack_file("personal"), real / "personal.tsv", 0640}};
  for (const auto& k : kept) {
    SCOPED_TRACE(k.link.string());
    EXPECT_TRUE(fs::is_symlink(k.link));
    struct stat st {};
    ASSERT_EQ(::stat(k.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, k.mode);
  }
  EXPECT_THAT(read_file(real / "config.toml"), HasSubstr("count = 9"));
  EXPECT_EQ(read_file(real / "personal.tsv"), "a\tnew");
  // The directory behind the links must hold no leftover temporary either.
  EXPECT_THAT(names_in(real), ElementsAre("config.toml", "personal.tsv"));

  // The umask can be read only by setting it, so it is set to 0 and put back at once. With 022 the
  // expected mode below is 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  // lstat does not follow links, so a link in place of the new file would fail the next check.
  ASSERT_EQ(::lstat(pack_file("fresh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

// What is at a path may be anything: only a regular file of sane size is
// read, and nothing blocks or exhausts memory.
TEST_F(StoreTest, OnlyBoundedRegularFilesAreRead) {
  // Each kind hurts a plain reader differently: opening a FIFO without a writer blocks, /dev/zero
  // never ends, and the sparse file claims 1 GiB while using almost no disk.
  const struct {
    const char* name;
    void (*arrange)(const fs::path& file);
  } kinds[] = {
      {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
      {"oversized sparse file",
       [](const fs::path& f) {
         // resize_file needs an existing file, so an empty one is made first.
         write_file(f, "");
         fs::resize_file(f, std::uint64_t{1} << 30);
       }},
      {"directory", [](const fs::path& f) { fs::create_directories(f); }},
  };
  for (bool pack : {false, true}) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(pack ? "pack " : "config ") + k.name);
      fs::remove_all(root_);
      fs::create_directories(root_ / "packs");
      // For a pack no config is written, so the defaults lead load to "personal".
      k.arrange(pack ? pack_file("personal") : root_ / "config.toml");
      auto data = store().load();
      ASSERT_FALSE(data.has_value());
      EXPECT_EQ(data.error().kind(), ConfigError::Kind::Io);
      EXPECT_FALSE(data.error().text().empty());
    }
  }
  // A link to a regular file is read through.
  fs::remove_all(root_);
  write_file(dir_ / "real.toml", config_with_packs("[]"));
  fs::create_directories(root_);
  fs::create_symlink(dir_ / "real.toml", root_ / "config.toml");
  auto data = store().load();
  ASSERT_TRUE(data.has_value()) << data.error().text();
  EXPECT_THAT(data->config.packs.enabled, IsEmpty());
}

// Temporaries left by a save that was killed half-way go with the next load
// or save: those whose process is gone at once, any after a day; a recent one
// of a running process (a save still going) and other hidden files stay.
TEST_F(StoreTest, LoadAndSaveRemoveStaleTemporaries) {
  const std::string self = std::to_string(::getpid());
  for (const bool by_save : {false, true}) {
    SCOPED_TRACE(by_save ? "save" : "load");
    fs::remove_all(root_);
    fs::create_directories(root_ / "packs");
    // The first name carries the test's own process id, so only its age can make it stale. The
    // other two use 999999999, above the highest process id Linux hands out, so they go however
    // new they are.
    const fs::path stale[] = {root_ / (".config.toml.tmp." + self + ".1700000000000000000.0"),
                              root_ / "packs" / ".personal.tsv.tmp.999999999.1.12",
                              root_ / ".config.toml.tmp.999999999.1.0"};
    // After the recent temporary come names that miss the pattern: "x" is not a process id,
    // ".hidden" has no ".tmp." part, and "old.tmp.1.2.3" lacks the leading dot.
    const fs::path kept[] = {root_ / (".config.toml.tmp." + self + ".1.0"),  // recent
                             root_ / ".config.toml.tmp.x.1.0", root_ / ".hidden",
                             root_ / "packs" / "old.tmp.1.2.3"};
    for (const auto& p : stale) write_file(p, "partial");
    for (const auto& p : kept) write_file(p, "partial");
    // Access and modification time, both one second after the epoch. Age is taken from the file's
    // times and not from the number in its name: kept[0] has a 1 there and still counts as recent.
    const struct timespec long_ago[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale[0].c_str(), long_ago, 0), 0);
    // kept[0] is left out because being new is what protects it. The other three are made old, so
    // their names alone must save them.
    for (const auto& p : {kept[1], kept[2], kept[3]})
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), long_ago, 0), 0);

    if (by_save) {
      ASSERT_TRUE(store().save(ConfigStoreData{}).has_value());
    } else {
      ASSERT_TRUE(store().load().has_value());
    }
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  }
}

// A write that fails half-way through a save (here the file-size limit, as a
// full disk would) leaves the whole old set: the old config with the old pack.
TEST_F(StoreTest, AWriteThatFailsMidSaveLeavesTheOldSetWhole) {
  ConfigStoreData before;
  before.config.next_word.count = 7;
  before.packs = {{"personal", "", {{"a", {"old"}}}}};
  ASSERT_TRUE(store().save(before).has_value());
  ConfigStoreData after;
  after.config.next_word.count = 9;
  // 8192 bytes pass the limit of 4096, so the pack fails while the small config could be written.
  // A save that put the config in place first would leave count 9 beside the old pack.
  after.packs = {{"personal", "", {{"a", {std::string(8192, 'x')}}}}};
  const auto r = save_with_file_size_limit(store(), after);
  ASSERT_FALSE(r.has_value());
  const auto loaded = store().load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(*loaded, (ConfigStoreData{before.config, {{"personal", "1", {{"a", {"old"}}}}}}));
  EXPECT_THAT(names_in(root_), ElementsAre("config.toml", "packs"));
  EXPECT_THAT(names_in(root_ / "packs"), ElementsAre("personal.tsv"));
}

// A save killed after its commit (the journal in place, some files not yet
// renamed) is finished by the next load, which sees the new set; one killed
// before it leaves temporaries only, and the old set loads.
TEST_F(StoreTest, ALoadFinishesASaveKilledAfterItsCommit) {
  ConfigStoreData before;
  before.packs = {{"personal", "", {{"a", {"old"}}}}};
  ASSERT_TRUE(store().save(before).has_value());
  // The count of 9 differs from the default 5 in the old set, which tells the two sets apart after
  // loading.
  const std::string new_config =
      "[next_word]\nenabled = true\ncount = 9\nlearn_from_typing = true\n\n"
      "[packs]\nenabled = [\"personal\"]\n";
  // The names follow the pattern of a save's temporaries with a process id that cannot be running,
  // so without a journal the load treats them as stale and deletes them.
  const fs::path config_temp = fs::absolute(root_ / ".config.toml.tmp.999999999.1.0");
  const fs::path pack_temp = fs::absolute(root_ / "packs" / ".personal.tsv.tmp.999999999.1.1");
  // The uncommitted case goes first because it must leave the old set intact, which the committed
  // case then starts from.
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "after the commit" : "before the commit");
    write_file(config_temp, new_config);
    write_file(pack_temp, "a\tnew");
    if (committed) {
      std::string journal;
      // The journal is a flat list of pairs, temporary then target, as absolute paths. Each path
      // ends in a NUL, the one byte a path cannot contain.
      for (const fs::path& p : {config_temp, fs::absolute(root_ / "config.toml"), pack_temp,
                                fs::absolute(pack_file("personal"))}) {
        journal += p.string() + '\0';
      }
      // The config's temporary is then renamed away, so its journal entry names a source that is
      // gone. Finishing the save must take that pair as done and go on to the pack.
      write_file(root_ / ".save-journal", journal);
      // The config was renamed before the kill; the pack was not.
      fs::rename(config_temp, root_ / "config.toml");
    }
    const auto loaded = store().load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->config.next_word.count, committed ? 9u : 5u);
    ASSERT_EQ(loaded->packs.size(), 1u);
    EXPECT_EQ(loaded->packs[0].entries.at("a"), std::vector<std::string>{committed ? "new" : "old"});
    // Hidden names are listed too, so this also shows that the journal is removed once finished;
    // left behind, it would be replayed by later loads.
    EXPECT_THAT(names_in(root_), ElementsAre("config.toml", "packs"));
    EXPECT_THAT(names_in(root_ / "packs"), ElementsAre("personal.tsv"));
  }
}

// An empty config (as an editor or a full disk leaves one) is the defaults;
// a pack past the bound is refused by name; a NUL byte is refused by line.
TEST_F(StoreTest, EmptyConfigIsTheDefaultsAndOversizedOrNulFilesAreRefused) {
  // The third text is a lone UTF-8 byte order mark, which must count as empty as well.
  for (const char* empty : {"", "\n  \n", "\xEF\xBB\xBF"}) {
    write_file(root_ / "config.toml", empty);
    const auto data = store().load();
    ASSERT_TRUE(data.has_value()) << data.error().text();
    EXPECT_EQ(data->config, Config{});
  }
  write_file(root_ / "config.toml", kDefaultText);
  write_file(pack_file("personal"), "");
  // 16 << 20 is 16777216 bytes, so the file is a single byte over the bound.
  fs::resize_file(pack_file("personal"), (std::uint64_t{16} << 20) + 1);
  auto data = store().load();
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().text(), "pack \"personal\" is larger than the 16 MB a pack may hold");
  write_file(pack_file("personal"), std::string("a\tb\nc\0\td\n", 9));
  data = store().load();
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().text(), "a NUL byte on line 2");
}

TEST_F(StoreTest, CountTooLargeIsSerializeErrorAndKeepsTheOldFile) {
  ASSERT_TRUE(store().save(ConfigStoreData{}).has_value());
  ConfigStoreData big;
  // TOML integers are signed 64-bit, while count is unsigned. This value, 9223372036854775808, is
  // the smallest that does not fit.
  big.config.next_word.count =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  big.packs = {{"personal", "", {{"a", {"b"}}}}};
  auto r = store().save(big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ConfigError::Kind::Serialize);
  EXPECT_EQ(read_file(root_ / "config.toml"), kDefaultText);
  // The pack itself is valid, so its absence shows that the config is turned into text before any
  // pack is put in place.
  EXPECT_FALSE(fs::exists(pack_file("personal")));
}

TEST_F(StoreTest, FailedWritesLeaveNoTemporaryFiles) {
  // The packs directory cannot be created: nothing is written.
  write_file(root_ / "packs", "a file in the way");
  auto r = store().save(ConfigStoreData{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ConfigError::Kind::Io);
  EXPECT_THAT(names_in(root_), ElementsAre("packs"));

  // Writing a pack fails half-way (the file-size limit): nothing replaces
  // anything, and no temporary stays.
  fs::remove(root_ / "packs");
  ConfigStoreData data;
  data.packs = {{"personal", "", {{"a", {std::string(8192, 'x')}}}}};
  r = save_with_file_size_limit(store(), data);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ConfigError::Kind::Io);
  // "packs" was created before the failure and may stay, but config.toml must be absent although
  // it would have fitted the limit.
  EXPECT_THAT(names_in(root_), ElementsAre("packs"));
  EXPECT_THAT(names_in(root_ / "packs"), IsEmpty());
}

TEST_F(StoreTest, AReaderDuringASaveSeesTheWholeOldFile) {
  ConfigStoreData first;
  // Three listed packs make the old text differ from the default text saved next.
  first.config.packs.enabled = {"a", "b", "c"};
  ASSERT_TRUE(store().save(first).has_value());
  const std::string old_text = read_file(root_ / "config.toml");
  // Opened before the second save: replacing the file by a rename leaves this descriptor on the
  // old contents, whereas writing in place would change what it reads.
  const int fd = ::open((root_ / "config.toml").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);

  ASSERT_TRUE(store().save(ConfigStoreData{}).has_value());
  // Larger than the config, so one read takes in the whole text.
  std::string seen(4096, '\0');
  const ssize_t n = ::read(fd, seen.data(), seen.size());
  ::close(fd);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(seen, old_text);  // not truncated or rewritten under the reader
  EXPECT_EQ(read_file(root_ / "config.toml"), kDefaultText);
}

TEST_F(StoreTest, ConfigDirectoryFromTheEnvironment) {
  const std::string home = (dir_ / "home").string();
  const std::string xdg = (dir_ / "xdg").string();
  // XDG_CONFIG_HOME wins, and an empty value counts as unset. HOME is the fallback, with ".config"
  // added, and with neither there is no directory. Nothing has to exist, as only paths are
  // computed.
  const struct {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::optional<fs::path> want;
  } cases[] = {
      {xdg.c_str(), home.c_str(), fs::path(xdg) / "vanterol"},
      {"", home.c_str(), fs::path(home) / ".config" / "vanterol"},
      {nullptr, home.c_str(), fs::path(home) / ".config" / "vanterol"},
      {xdg.c_str(), nullptr, fs::path(xdg) / "vanterol"},
      {"", nullptr, std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    // A null pointer must not reach setenv, so it selects unsetenv instead.
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(desktop_config_dir(), c.want);
    // With no directory from the environment, the default store falls back to "vanterol" under the
    // working directory. The last row leaves both variables unset; SetUp sets HOME again for the
    // next test.
    EXPECT_EQ(DesktopConfigStore().root, c.want.value_or(fs::path(".") / "vanterol"));
  }
}

TEST_F(StoreTest, SaveConfigAndLoadConfigUseTheUserDirectory) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
  ConfigStoreData data;
  data.packs = {{"personal", "", {{"k", {"v"}}}}};
  ASSERT_TRUE(save_config(data).has_value());
  // The xdg directory was not there before, so the save had to create the whole path. The default
  // list names "personal", so the load below picks up the pack just saved.
  EXPECT_EQ(read_file(dir_ / "xdg" / "vanterol" / "config.toml"), kDefaultText);
  auto back = load_config();
  ASSERT_TRUE(back.has_value());
  EXPECT_THAT(back->packs, ElementsAre(LexiconPack{"personal", "1", {{"k", {"v"}}}}));
}

}  // namespace
}  // namespace vanterol_config
