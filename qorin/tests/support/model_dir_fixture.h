// Model directories on disk for loading and arming tests and benchmarks: a
// temporary directory removed at the end, and writers of the plain layout
// ("config.json" + "model.safetensors"), the sealed "model.pack" and
// "vocab.trie".
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vanterol/qorin/formats/aead.h"
#include "vanterol/qorin/formats/container_key.h"
#include "vanterol/qorin/formats/pack.h"
#include "vanterol/qorin/formats/vocab.h"

namespace vanterol_qorin::test_support {

using namespace vanterol_qorin::formats;

// Gives a test its own directory and fills it with model files. The writers all end in write_file,
// which creates missing parent directories and throws on failure, so a broken fixture stops the
// test at its cause. TempDir must outlive every use of the paths taken from it, because its
// destructor deletes the whole tree.
class TempDir {
 public:
  TempDir() {
    // An empty TMPDIR counts as unset; otherwise the pattern would land in the filesystem root.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/vanterol_qorin_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string and is only a
    // real path after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the directory while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Truncation matters when a test rewrites a file with shorter content: no old tail remains.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers it.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
}

// Only a view: the text must outlive the returned span.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "config.json" and "model.safetensors".
inline void write_plain_model(const std::filesystem::path& dir, std::string_view config_json,
                              std::span<const std::uint8_t> safetensors) {
  write_file(dir / "config.json", config_json);
  write_file(dir / "model.safetensors", safetensors);
}

// A "model.pack" sealed under `key` with a fresh nonce.
inline void write_packed_model(const std::filesystem::path& dir, std::string_view config_json,
                               std::span<const std::uint8_t> safetensors,
                               const aead::Key& key = container_key()) {
  // A nonce must not repeat under one key, so each call draws its own, and sealing the same input
  // twice gives different files.
  auto sealed = pack::pack(as_bytes(config_json), safetensors, key, aead::random_nonce());
  if (!sealed) throw std::runtime_error("pack: " + sealed.error().to_string());
  write_file(dir / "model.pack", *sealed);
}

// Writes the built trie without validating it.
inline void write_vocab(const std::filesystem::path& path, std::vector<std::string_view> words) {
  write_file(path, build_vocab_trie(words));
}

}  // namespace vanterol_qorin::test_support
