/*
 * Finds a model directory's files and loads them into a ready model with its vocabulary. Config
 * and weights come either from one encrypted pack or from a loose config file and a safetensors
 * file, and the pack wins when it exists. Both routes end in the same config and weight source, so
 * the model loader does not see which was used. Failures travel up as Result errors, in many
 * places with the file or step added as context.
 */
#include "vanterol/qorin/model_loading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "vanterol/qorin/container_key.h"
#include "vanterol/qorin/diagnostics.h"
#include "vanterol/qorin/pack.h"
#include "vanterol/qorin/safetensors.h"
#include "vanterol/support/utf8.h"

namespace vanterol_qorin {

namespace {

// Takes the code as an argument because errno may change before the message is built.
Error os_error(int err) {
  return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

std::string quoted(const std::filesystem::path& path) {
  return diagnostics::quoted(path.native());
}

tl::unexpected<Error> failure(Error cause, std::string context) {
  return tl::unexpected<Error>(std::move(cause).context(std::move(context)));
}

}  // namespace

// Follows links and does not look at the file type, so a directory counts as existing. Any stat
// failure, such as a denied permission, reads as absent.
bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool model_weights_present(const std::filesystem::path& dir) {
  return path_exists(dir / kPackFile) || path_exists(dir / kSafetensorsFile);
}

// Needs weights and vocabulary. A missing config file is not noticed here and fails later, in
// read_config_and_weights.
std::optional<ModelPaths> resolve_model_paths(const std::filesystem::path& dir) {
  if (!model_weights_present(dir)) return std::nullopt;
  ModelPaths paths{dir, dir / kVocabFile};
  if (!path_exists(paths.vocab_path)) return std::nullopt;
  return paths;
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected<Error>(os_error(errno));
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  // The size is only a hint: the file may change while it is read.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it delivered any data, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return tl::unexpected<Error>(os_error(err));
    }
    // Zero means end of file; the loop trusts this and not the size from fstat, so a file that
    // grew is still read to its end.
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

Result<ConfigAndWeights> read_config_and_weights(const std::filesystem::path& model_dir) {
  const std::filesystem::path pack_path = model_dir / kPackFile;
  // Once a pack exists it is the only source: if it cannot be read or decrypted, the error is
  // returned without trying the loose files.
  if (path_exists(pack_path)) {
    auto container = read_whole_file(pack_path);
    if (!container) return failure(std::move(container.error()), "reading " + quoted(pack_path));
    auto sections = pack::unpack(*container, container_key());
    // unpack returned its own copies, so the ciphertext can go now; otherwise it would take up
    // memory next to the decrypted model during parsing. clear alone would keep the allocation.
    container->clear();
    container->shrink_to_fit();
    if (!sections) return failure(std::move(sections.error()), "decrypting model.pack");
    auto config = Config::from_json(std::span<const std::uint8_t>(sections->config));
    if (!config) return failure(std::move(config.error()), "config.json (from pack)");
    // Moves the model bytes in, so the tensors own them and no second copy is made.
    auto tensors = Safetensors::from_bytes(std::move(sections->model));
    if (!tensors) return tl::unexpected<Error>(std::move(tensors.error()));
    return ConfigAndWeights{std::move(*config), WeightSource(std::move(*tensors))};
  }

  auto text = read_whole_file(model_dir / kConfigFile);
  if (!text) return failure(std::move(text.error()), "config.json");
  // Only a view into text, which has to stay alive until the config is parsed.
  const std::string_view chars(reinterpret_cast<const char*>(text->data()), text->size());
  if (!vanterol_support::is_valid_utf8(chars)) {
    return failure(Error("stream did not contain valid UTF-8"), "config.json");
  }
  auto config = Config::from_json(chars);
  if (!config) return tl::unexpected<Error>(std::move(config.error()));
  // Mapped instead of read whole, so weight pages are loaded as they are touched.
  auto tensors = Safetensors::map_file(model_dir / kSafetensorsFile);
  if (!tensors) return tl::unexpected<Error>(std::move(tensors.error()));
  return ConfigAndWeights{std::move(*config), WeightSource(std::move(*tensors))};
}

Result<Loaded> Loaded::load(const std::filesystem::path& model_dir,
                            const std::filesystem::path& vocab_path) {
  // The vocabulary comes first, so a bad one fails before any weights are read or decrypted.
  auto trie = read_whole_file(vocab_path);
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

}  // namespace vanterol_qorin
