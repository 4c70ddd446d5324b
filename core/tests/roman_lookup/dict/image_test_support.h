// Hand-assembled dictionary images for tests: strings are interned in order of
// first use, and every other section is written value by value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup::testing {

class TestImage {
 public:
  // A composer root so that the record validation passes.
  TestImage() { values(image_section::kComposerNodes, {0, 0, 0, 0}); }

  // Id of `text`, added to the string table on first use.
  std::uint32_t id(std::string_view text) {
    for (std::size_t i = 0; i < strings_.size(); ++i) {
      if (strings_[i] == text) return static_cast<std::uint32_t>(i);
    }
    strings_.emplace_back(text);
    return static_cast<std::uint32_t>(strings_.size() - 1);
  }

  // Appends 4-byte values to section n.
  TestImage& values(std::uint32_t n, std::initializer_list<std::uint32_t> vs) {
    for (std::uint32_t v : vs) {
      auto& s = raw(n);
      const std::size_t at = s.size();
      s.resize(at + 4);
      vanterol_support::store_u32le(s.data() + at, v);
    }
    return *this;
  }

  // Overwrites 4-byte value `index` of section n.
  TestImage& set(std::uint32_t n, std::size_t index, std::uint32_t v) {
    vanterol_support::store_u32le(raw(n).data() + index * 4, v);
    return *this;
  }

  // Direct access to a section's bytes (sections 1 and 2 are generated).
  std::vector<std::uint8_t>& raw(std::uint32_t n) { return sections_[n - 1]; }

  // A key record in table n: (key, start, count).
  TestImage& key(std::uint32_t n, std::string_view text, std::uint32_t start, std::uint32_t count) {
    return values(n, {id(text), start, count});
  }

  std::vector<std::uint8_t> build() {
    ImageSectionBytes sections = sections_;
    auto& refs = sections[image_section::kStringRefs - 1];
    auto& bytes = sections[image_section::kStringBytes - 1];
    for (const auto& s : strings_) {
      const std::size_t at = refs.size();
      refs.resize(at + 8);
      vanterol_support::store_u32le(refs.data() + at, static_cast<std::uint32_t>(bytes.size()));
      vanterol_support::store_u32le(refs.data() + at + 4, static_cast<std::uint32_t>(s.size()));
      bytes.insert(bytes.end(), s.begin(), s.end());
    }
    for (const auto& o : overrides_) {
      vanterol_support::store_u32le(refs.data() + o.id * 8, o.offset);
      vanterol_support::store_u32le(refs.data() + o.id * 8 + 4, o.length);
    }
    return *layout_dictionary_image(sections);
  }

  // Makes string `id` point at (offset, length) of the string bytes instead.
  void override_ref(std::uint32_t id, std::uint32_t offset, std::uint32_t length) {
    overrides_.push_back({id, offset, length});
  }

 private:
  std::vector<std::string> strings_;
  struct Override {
    std::uint32_t id, offset, length;
  };
  std::vector<Override> overrides_;
  ImageSectionBytes sections_{};
};

inline vanterol_support::Bytes bytes_of(const std::vector<std::uint8_t>& v) {
  return {v.data(), v.size()};
}

}  // namespace vanterol_core::roman_lookup::testing
