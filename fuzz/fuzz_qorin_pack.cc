// Opens arbitrary bytes as a model container under the build's key: never
// crashes, and anything that opens seals back to the same bytes. The input is
// also packed as a configuration and a model and must open unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vanterol/qorin/formats/container_key.h"
#include "vanterol/qorin/formats/pack.h"

namespace pack = vanterol_qorin::formats::pack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto& key = vanterol_qorin::formats::container_key();

  if (auto opened = pack::unpack(input, key)) {
    vanterol_qorin::formats::aead::Nonce nonce;
    std::copy_n(data + 8, nonce.size(), nonce.begin());
    auto again = pack::pack(opened->config, opened->model, key, nonce);
    if (!again || !std::equal(again->begin(), again->end(), input.begin(), input.end())) std::abort();
  }

  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  auto sealed = pack::pack(input.first(split), input.subspan(split), key, {});
  if (!sealed) std::abort();
  auto back = pack::unpack(*sealed, key);
  if (!back || !std::equal(back->config.begin(), back->config.end(), data, data + split) ||
      !std::equal(back->model.begin(), back->model.end(), data + split, data + size)) {
    std::abort();
  }
  return 0;
}
