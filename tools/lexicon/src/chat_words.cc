#include "vanterol/lexicon/chat_words.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace vanterol_lexicon {
namespace {

// The words nearly every chat message holds: how people call themselves and
// each other, answers, particles and question words, thanks.
constexpr std::array<std::string_view, 34> kEveryMessage{
    "ខ្ញុំ", "អូន", "បង", "គាត់", "យើង", "ឯង", "ប្អូន", "គេ", "ចាស", "បាទ", "អត់", "ទេ",
    "ហើយ", "ណា", "អី", "អ្វី", "ម៉េច", "ហ្នឹង", "សិន", "ណាស់", "ផង", "ដែរ", "អរគុណ",
    "សុំទោស", "ញ៉ាំ", "ចង់", "ដឹង", "ស្រឡាញ់", "មើល", "ចាំ", "លុយ", "ផ្ទះ", "នឹក", "ឃើញ",
};

// Everyday words of chat beyond those.
constexpr std::array<std::string_view, 121> kEveryDay{
    // People.
    "អញ", "ហ្អែង", "នាង", "ម៉ាក់", "ប៉ា", "ពូ", "មីង", "យាយ", "ម្តាយ", "ឪពុក", "មិត្ត", "សង្សារ",
    "ប្រពន្ធ", "ប្តី", "កូន", "គ្នា", "អ្នកណា", "នរណា",
    // Particles and question words.
    "ម្តេច", "នឹង", "ចុះ", "មែន", "ទៀត", "អញ្ចឹង", "ចឹង", "ប៉ុណ្ណឹង", "ប៉ុន្មាន", "ពេលណា",
    "ហេតុអី", "មិនអីទេ", "អូខេ", "ម៉ង", "បន្តិច", "តិច", "ច្រើន", "ខ្លះ",
    // Greetings.
    "សួស្តី", "ជម្រាបសួរ", "សុខសប្បាយ", "លាហើយ",
    // Doing.
    "ហូប", "ផឹក", "ដេក", "ក្រោក", "ដើរ", "ទិញ", "លក់", "ខឹង", "សើច", "យំ", "ងូតទឹក", "រៀន",
    "ស្តាប់", "រង់ចាំ", "ជួប", "ហៅ", "ខល", "ឆាត", "ផ្ញើ", "ឆ្លើយ", "សួរ", "ប្រាប់", "លេង", "ជិះ",
    "ចេះ", "យល់", "ភ្លេច", "ជួយ", "ឈប់", "ធ្វើការ", "ត្រឡប់", "មកដល់", "ចេញ", "ចូល", "រក",
    "និយាយ", "គិត",
    // Things of the day.
    "បាយ", "ទឹក", "ឡាន", "ម៉ូតូ", "ទូរស័ព្ទ", "កាហ្វេ", "ផ្សារ", "សាលា", "ការងារ", "ម្ហូប",
    "អាវ", "កង់", "រូប",
    // How things are.
    "ល្អ", "ស្អាត", "ឆ្ងាញ់", "ថ្លៃ", "ថោក", "ក្តៅ", "ត្រជាក់", "ឃ្លាន", "ឆ្អែត", "នឿយ", "ហត់",
    "ឈឺ", "សប្បាយ", "រវល់", "ទំនេរ", "ពិបាក", "ស្រួល", "ខ្ជិល", "ងងុយ", "ភ័យ", "ខុស", "ឆាប់",
    "យឺត",
    // When.
    "ថ្ងៃនេះ", "ស្អែក", "ម្សិលមិញ", "យប់", "ព្រឹក", "ល្ងាច", "ឥឡូវ", "ពេលនេះ",
};

std::size_t raise_to_rank(vanterol_core::roman_lookup::StringCountMap& counts,
                          std::span<const std::string_view> words, std::size_t rank,
                          std::vector<std::uint32_t>& all) {
  if (rank == 0 || all.size() < rank) return 0;
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rank - 1), all.end(),
                   std::greater<>());
  const std::uint32_t floor = all[rank - 1];
  std::size_t raised = 0;
  for (const std::string_view word : words) {
    const auto it = counts.find(word);
    if (it != counts.end() && it->second < floor) {
      it->second = floor;
      ++raised;
    }
  }
  return raised;
}

}  // namespace

std::span<const std::string_view> every_message_words() { return kEveryMessage; }
std::span<const std::string_view> everyday_words() { return kEveryDay; }

std::size_t raise_chat_word_counts(vanterol_core::roman_lookup::StringCountMap& counts) {
  // Both floors are read off the counts as the source gave them.
  std::vector<std::uint32_t> all;
  all.reserve(counts.size());
  for (const auto& [word, count] : counts) all.push_back(count);
  std::vector<std::uint32_t> copy = all;
  return raise_to_rank(counts, kEveryMessage, kEveryMessageRank, all) +
         raise_to_rank(counts, kEveryDay, kEverydayRank, copy);
}

}  // namespace vanterol_lexicon
