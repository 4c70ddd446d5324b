/*
 * Builds small model directories on disk and checks how they are recognised and loaded.
 * Recognition goes by file names alone, while loading reads the trie, the configuration and the
 * weights, from either a sealed container or two plain files. Most cases start from one shared
 * tiny model and spoil a single part, so the error that comes back can be pinned to that part. The
 * expected error texts are built per directory, because they quote paths that are known only once
 * the temporary directory exists.
 */
#include "vanterol/qorin/provider/model_loading.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/model_dir_fixture.h"
#include "support/t5_fixture.h"
#include "vanterol/qorin/formats/safetensors.h"

namespace vanterol_qorin::provider {
namespace {

using namespace vanterol_qorin::formats;
using namespace vanterol_qorin::network;

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

const std::string kKa = "\xE1\x9E\x80";

// The member order matters: config and weights are initialised from options, so options has to be
// declared first.
struct Tiny {
  test_support::T5FixtureOptions options;
  std::string config = test_support::t5_fixture_config_json(options);
  std::vector<std::uint8_t> weights = test_support::t5_fixture_bytes(options);
};

// Built on first use and then shared by the tests; it is const, so a test that needs other options
// copies them first.
const Tiny& tiny() {
  static const Tiny t;
  return t;
}

// Neither this helper nor packed() writes a trie, so a test that expects a successful load has to
// call vocab() as well.
void plain(const fs::path& dir) { test_support::write_plain_model(dir, tiny().config, tiny().weights); }
void packed(const fs::path& dir) { test_support::write_packed_model(dir, tiny().config, tiny().weights); }
void vocab(const fs::path& dir) { test_support::write_vocab(dir / "vocab.trie", {kKa}); }

// Puts the path in quotes as the expected error texts show it, without escaping anything inside.
std::string q(const fs::path& p) { return "\"" + p.string() + "\""; }

TEST(ModelDirectoryTest, WeightsAndTrieAreLookedForByName) {
  // Each file holds just "x" and some names are directories, yet they count as present: the lookup
  // goes by name and leaves bad contents for the load to report. A config.json alone does not
  // count as weights.
  const struct {
    const char* name;
    std::vector<std::string> files;  // a trailing "/" makes a directory
    bool weights;
    bool resolves;
  } cases[] = {
      {"empty", {}, false, false},
      {"config only", {"config.json", "vocab.trie"}, false, false},
      {"safetensors without trie", {"model.safetensors"}, true, false},
      {"safetensors and trie", {"model.safetensors", "vocab.trie"}, true, true},
      {"pack and trie", {"model.pack", "vocab.trie"}, true, true},
      {"a directory named model.pack", {"model.pack/", "vocab.trie"}, true, true},
      {"a directory named vocab.trie", {"model.pack", "vocab.trie/"}, true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const std::string& f : c.files) {
      if (f.back() == '/') {
        // Drops the trailing slash, so "model.pack/" creates a directory named model.pack.
        fs::create_directories(dir / f.substr(0, f.size() - 1));
      } else {
        write_file(dir / f, "x");
      }
    }
    // The two answers are separate: model.safetensors without a trie gives true here, but no
    // resolved paths below.
    EXPECT_EQ(model_weights_present(dir.path()), c.weights) << c.name;
    const auto paths = resolve_model_paths(dir.path());
    EXPECT_EQ(paths.has_value(), c.resolves) << c.name;
    if (paths) {
      EXPECT_EQ(paths->model_dir, dir.path()) << c.name;
      EXPECT_EQ(paths->vocab_path, dir / "vocab.trie") << c.name;
    }
  }
  // A directory that does not exist is answered with false.
  EXPECT_FALSE(model_weights_present("/nonexistent/vanterol"));
}

TEST(LoadedTest, LoadsFromEitherLayoutAndPrefersTheContainer) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"plain", [](const fs::path& d) { plain(d); }},
      {"packed", [](const fs::path& d) { packed(d); }},
      {"pack beside broken plain files",
       [](const fs::path& d) {
         packed(d);
         // Reading either of these files would make the load fail, so a successful load shows that
         // the container was used and the plain files beside it were ignored.
         write_file(d / "config.json", "{");
         write_file(d / "model.safetensors", "junk");
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir.path());
    vocab(dir.path());
    auto loaded = Loaded::load(dir.path(), dir / "vocab.trie");
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().to_string();
    EXPECT_EQ(loaded->device, Device::Cpu);
    EXPECT_TRUE(loaded->vocab.is_complete_word(kKa)) << c.name;
    EXPECT_EQ(loaded->model.d_model(), tiny().options.d_model) << c.name;
  }
}

TEST(LoadedTest, EachFailureCarriesItsContextOverItsCause) {
  const std::vector<std::uint8_t> broken_trie = {'K', 'H', 'V'};
  // The expected text comes from the validator itself. The load must return the same text with
  // nothing put in front, and a change of wording there does not break this test.
  const std::string broken_trie_error = Vocab::validate(broken_trie).error().to_string();
  const std::string bad_json_error = Config::from_json(std::string_view("{\"d_model\": }")).error().to_string();
  aead::Key wrong_key = container_key();
  // Flipping one bit is enough for a key that is certain to differ from the real one.
  wrong_key[0] ^= 1;

  // make prepares the directory and error gives the whole text expected for it. The os error
  // numbers are Linux errno values: 2 ENOENT, 21 EISDIR, 22 EINVAL and 27 EFBIG.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<std::string(const fs::path&)> error;
  } cases[] = {
      {"no trie", [](const fs::path& d) { plain(d); },
       [](const fs::path& d) {
         return "reading packed vocab " + q(d / "vocab.trie") + ": No such file or directory (os error 2)";
       }},
      {"trie is a directory",
       [](const fs::path& d) {
         plain(d);
         fs::create_directories(d / "vocab.trie");
       },
       [](const fs::path& d) { return "reading packed vocab " + q(d / "vocab.trie") + ": Is a directory (os error 21)"; }},
      // Only bounded regular files are read: nothing blocks or floods memory.
      {"trie is a link to /dev/zero",
       [](const fs::path& d) {
         plain(d);
         fs::create_symlink("/dev/zero", d / "vocab.trie");
       },
       [](const fs::path& d) {
         return "reading packed vocab " + q(d / "vocab.trie") + ": not a regular file (os error 22)";
       }},
      {"trie is a FIFO",
       [](const fs::path& d) {
         plain(d);
         // A failed ASSERT leaves just this lambda, not the test; the load below would then run on
         // a directory without the FIFO.
         ASSERT_EQ(::mkfifo((d / "vocab.trie").c_str(), 0600), 0);
       },
       [](const fs::path& d) {
         return "reading packed vocab " + q(d / "vocab.trie") + ": not a regular file (os error 22)";
       }},
      {"trie larger than its bound",
       [](const fs::path& d) {
         plain(d);
         write_file(d / "vocab.trie", "");
         // The smallest size that is refused. Resizing needs an existing file, hence the empty
         // write before it, and extends it without the test having to write that many bytes.
         fs::resize_file(d / "vocab.trie", kMaxVocabBytes + 1);
       },
       [](const fs::path& d) {
         return "reading packed vocab " + q(d / "vocab.trie") + ": larger than " +
                std::to_string(kMaxVocabBytes) + " bytes (os error 27)";
       }},
      {"config.json is a FIFO",
       [](const fs::path& d) {
         // The trie and the weights are good here, so config.json is the one thing left that can
         // fail.
         vocab(d);
         write_file(d / "model.safetensors", tiny().weights);
         ASSERT_EQ(::mkfifo((d / "config.json").c_str(), 0600), 0);
       },
       [](const fs::path&) { return std::string("config.json: not a regular file (os error 22)"); }},
      {"model.pack larger than its bound",
       [](const fs::path& d) {
         vocab(d);
         write_file(d / "model.pack", "");
         fs::resize_file(d / "model.pack", kMaxPackBytes + 1);
       },
       [](const fs::path& d) {
         return "reading " + q(d / "model.pack") + ": larger than " + std::to_string(kMaxPackBytes) +
                " bytes (os error 27)";
       }},
      {"broken trie",
       [&](const fs::path& d) {
         plain(d);
         write_file(d / "vocab.trie", broken_trie);
       },
       [&](const fs::path&) { return broken_trie_error; }},
      {"no config.json",
       [](const fs::path& d) {
         vocab(d);
         write_file(d / "model.safetensors", tiny().weights);
       },
       [](const fs::path&) { return std::string("config.json: No such file or directory (os error 2)"); }},
      {"config.json not UTF-8",
       [](const fs::path& d) {
         plain(d);
         vocab(d);
         // The byte 0xff cannot occur in UTF-8, so the load stops at the text check and does not
         // get as far as reporting JSON.
         write_file(d / "config.json", "{\"d_model\": \"\xff\"}");
       },
       [](const fs::path&) { return std::string("config.json: stream did not contain valid UTF-8"); }},
      {"config.json not valid JSON",
       [](const fs::path& d) {
         plain(d);
         vocab(d);
         write_file(d / "config.json", "{\"d_model\": }");
       },
       [&](const fs::path&) { return bad_json_error; }},
      {"no model.safetensors",
       [](const fs::path& d) {
         vocab(d);
         write_file(d / "config.json", tiny().config);
       },
       [](const fs::path& d) {
         // Mapping the same missing path directly gives the expected text, so the load has to pass
         // that error on with no context of its own.
         return Safetensors::map_file(d / "model.safetensors").error().to_string();
       }},
      {"wrong container key",
       [&](const fs::path& d) {
         vocab(d);
         test_support::write_packed_model(d, tiny().config, tiny().weights, wrong_key);
       },
       [](const fs::path&) { return std::string("decrypting model.pack: pack decryption/authentication failed"); }},
      {"broken pack beside valid plain files",
       [](const fs::path& d) {
         plain(d);
         vocab(d);
         // The plain files are complete, yet the load fails: once model.pack exists there is no
         // falling back to them. A fallback would hide a damaged container behind a possibly
         // different model.
         write_file(d / "model.pack", "KHMQPK01 but nothing sealed in it");
       },
       [](const fs::path&) { return std::string("decrypting model.pack: pack decryption/authentication failed"); }},
      {"model.pack is a directory",
       [](const fs::path& d) {
         plain(d);
         vocab(d);
         // A directory counts as a container by its name, as in the lookup test above, so the
         // valid plain files are not tried here either.
         fs::create_directories(d / "model.pack");
       },
       [](const fs::path& d) { return "reading " + q(d / "model.pack") + ": Is a directory (os error 21)"; }},
      {"pack with a bad configuration",
       [](const fs::path& d) {
         vocab(d);
         // Sealed with the right key, so decryption succeeds and the parse error surfaces. Its
         // prefix tells this configuration from a config.json lying in the directory.
         test_support::write_packed_model(d, "{\"d_model\": }", tiny().weights);
       },
       [&](const fs::path&) { return "config.json (from pack): " + bad_json_error; }},
      {"pack with a bad model section",
       [](const fs::path& d) {
         vocab(d);
         // The configuration is good and the three bytes are sealed properly, so the error is the
         // one the weights parser gives for those same bytes.
         test_support::write_packed_model(d, tiny().config, std::vector<std::uint8_t>{1, 2, 3});
       },
       [](const fs::path&) {
         return Safetensors::from_bytes(std::vector<std::uint8_t>{1, 2, 3}).error().to_string();
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir.path());
    auto loaded = Loaded::load(dir.path(), dir / "vocab.trie");
    ASSERT_FALSE(loaded) << c.name;
    // Compares the complete text, so a missing, added or reordered piece of context fails the
    // case.
    EXPECT_EQ(loaded.error().to_string(), c.error(dir.path())) << c.name;
  }
}

TEST(LoadedTest, AModelThatCannotBeBuiltFailsWithTheModelsError) {
  // The configuration promises an untied head the weights do not carry.
  test_support::T5FixtureOptions untied = tiny().options;
  // Changes the local copy alone; the weights written below still come from the shared options.
  untied.tie_word_embeddings = false;
  TempDir dir;
  test_support::write_plain_model(dir.path(), test_support::t5_fixture_config_json(untied), tiny().weights);
  vocab(dir.path());
  auto loaded = Loaded::load(dir.path(), dir / "vocab.trie");
  ASSERT_FALSE(loaded);
  // Looks just for the tensor's name, leaving the rest of the model's wording free to change.
  EXPECT_NE(loaded.error().to_string().find("lm_head.weight"), std::string::npos)
      << loaded.error().to_string();
}

TEST(ReadConfigAndWeightsTest, NeedsNoTrie) {
  TempDir dir;
  // No vocab() call follows: the configuration and weights can be read from a directory that
  // Loaded::load would refuse.
  packed(dir.path());
  auto parts = read_config_and_weights(dir.path());
  ASSERT_TRUE(parts) << parts.error().to_string();
  EXPECT_EQ(parts->config.d_model, tiny().options.d_model);
  EXPECT_TRUE(parts->weights.contains_tensor("shared.weight"));
}

}  // namespace
}  // namespace vanterol_qorin::provider
