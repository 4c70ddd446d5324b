/*
 * Checks a model directory for its files, fingerprints them and turns them into a ready model with
 * its vocabulary. A directory is usable when it holds weights in either format together with the
 * vocabulary. Loading validates the vocabulary first, then takes config and weights from the pack
 * if there is one and from separate files otherwise, and builds the network last. Failures travel
 * back as Error values, several of them wrapped in a context that names the file or stage.
 */
#include "vanterol/qorin/provider/model_loading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "vanterol/qorin/formats/container_key.h"
#include "vanterol/qorin/provider/diagnostics.h"
#include "vanterol/qorin/formats/pack.h"
#include "vanterol/qorin/formats/safetensors.h"
#include "vanterol/support/files.h"
#include "vanterol/support/utf8.h"

namespace vanterol_qorin::provider {

namespace {

std::string quoted(const std::filesystem::path& path) {
  return diagnostics::quoted(path.native());
}

// Takes the cause by value and moves it, so callers hand over their error; the new context becomes
// the outermost message and the cause stays beneath it.
tl::unexpected<Error> failure(Error cause, std::string context) {
  return tl::unexpected<Error>(std::move(cause).context(std::move(context)));
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Either weights format is enough. The config file is not looked for, so a directory with loose
// weights and no config passes here and fails later, in read_config_and_weights.
bool model_weights_present(const std::filesystem::path& dir) {
  return path_exists(dir / kPackFile) || path_exists(dir / kSafetensorsFile);
}

// Gives nullopt when either the weights or the vocabulary is missing; no file content is read at
// this point.
std::optional<ModelPaths> resolve_model_paths(const std::filesystem::path& dir) {
  if (!model_weights_present(dir)) return std::nullopt;
  ModelPaths paths{dir, dir / kVocabFile};
  if (!path_exists(paths.vocab_path)) return std::nullopt;
  return paths;
}

// Stamps both weights formats, the config and the vocabulary, so adding a pack beside existing
// loose files changes the result too. ensure_loaded compares two stamps to decide whether a failed
// load is worth another try.
ModelFilesStamp stamp_model_files(const std::filesystem::path& model_dir,
                                  const std::filesystem::path& vocab_path) {
  const auto file = [](const std::filesystem::path& path) {
    struct stat st {};
    // A file that cannot be queried gets the default entry, so its later appearance shows up as a
    // difference instead of an error.
    if (::stat(path.c_str(), &st) != 0) return ModelFilesStamp::File{};
#if defined(__APPLE__)
    const auto& modified = st.st_mtimespec;
#else
    const auto& modified = st.st_mtim;
#endif
    // Device and inode reveal a file replaced by another of the same size and time. stat follows
    // links, so these values describe the target and not the link.
    return ModelFilesStamp::File{true,
                                 static_cast<std::uint64_t>(st.st_dev),
                                 static_cast<std::uint64_t>(st.st_ino),
                                 static_cast<std::uint64_t>(st.st_mode),
                                 static_cast<std::uint64_t>(st.st_size),
                                 static_cast<std::int64_t>(modified.tv_sec),
                                 static_cast<std::int64_t>(modified.tv_nsec)};
  };
  return {file(model_dir / kPackFile), file(model_dir / kSafetensorsFile),
          file(model_dir / kConfigFile), file(vocab_path)};
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes) {
  // A model directory may hold links (to weights kept elsewhere), so they are
  // followed; what they name must still be a regular file within the bound.
  auto bytes = vanterol_support::read_regular_file(path, max_bytes,
                                                   vanterol_support::FileLinks::Follow);
  if (!bytes) {
    const auto& error = bytes.error();
    return tl::unexpected<Error>(
        Error(error.message + " (os error " + std::to_string(error.code.value()) + ")"));
  }
  return std::move(*bytes);
}

Result<ConfigAndWeights> read_config_and_weights(const std::filesystem::path& model_dir) {
  const std::filesystem::path pack_path = model_dir / kPackFile;
  // The pack wins when both formats are present. Once it exists, a failure to read or unpack it is
  // returned as an error; the loose files are not tried instead.
  if (path_exists(pack_path)) {
    auto container = read_whole_file(pack_path, kMaxPackBytes);
    if (!container) return failure(std::move(container.error()), "reading " + quoted(pack_path));
    auto sections = formats::pack::unpack(*container, formats::container_key());
    // Drops the packed bytes before parsing, so they are not held beside the unpacked sections.
    // clear() alone would keep the capacity. This relies on the sections owning their data.
    container->clear();
    container->shrink_to_fit();
    if (!sections) return failure(std::move(sections.error()), "decrypting model.pack");
    auto config = Config::from_json(std::span<const std::uint8_t>(sections->config));
    if (!config) return failure(std::move(config.error()), "config.json (from pack)");
    auto tensors = formats::Safetensors::from_bytes(std::move(sections->model));
    if (!tensors) return tl::unexpected<Error>(std::move(tensors.error()));
    return ConfigAndWeights{std::move(*config), WeightSource(std::move(*tensors))};
  }

  auto text = read_whole_file(model_dir / kConfigFile, kMaxConfigBytes);
  if (!text) return failure(std::move(text.error()), "config.json");
  const std::string_view chars(reinterpret_cast<const char*>(text->data()), text->size());
  // Checked before parsing, so badly encoded text is reported under the same config.json context
  // as a failed read.
  if (!vanterol_support::is_valid_utf8(chars)) {
    return failure(Error("stream did not contain valid UTF-8"), "config.json");
  }
  auto config = Config::from_json(chars);
  if (!config) return tl::unexpected<Error>(std::move(config.error()));
  auto tensors = formats::Safetensors::map_file(model_dir / kSafetensorsFile);
  if (!tensors) return tl::unexpected<Error>(std::move(tensors.error()));
  return ConfigAndWeights{std::move(*config), WeightSource(std::move(*tensors))};
}

Result<Loaded> Loaded::load(const std::filesystem::path& model_dir,
                            const std::filesystem::path& vocab_path) {
  // The vocabulary comes first, so a missing or invalid one ends the load before the weights are
  // touched.
  auto trie = read_whole_file(vocab_path, kMaxVocabBytes);
  if (!trie) return failure(std::move(trie.error()), "reading packed vocab " + quoted(vocab_path));
  auto vocab = Vocab::validate(std::move(*trie));
  if (!vocab) return tl::unexpected<Error>(std::move(vocab.error()));
  auto parts = read_config_and_weights(model_dir);
  if (!parts) return tl::unexpected<Error>(std::move(parts.error()));
  // The model copies its tensors, so the buffer or mapping goes with `parts`.
  auto model = T5ForConditionalGeneration::load(parts->weights, parts->config);
  if (!model) return tl::unexpected<Error>(std::move(model.error()));
  return Loaded{std::move(*model), Device::Cpu, std::move(*vocab)};
}

}  // namespace vanterol_qorin::provider
