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

// The things a day's chat is about: family, food and the kitchen, the body,
// home and clothes, weather, school and work, health, shopping, feelings.
// They are many, and a word raised far takes many spellings, so they rise
// less far than the words above.
constexpr std::array<std::string_view, 102> kDailyTopics{
    // Family.
    "បងប្អូន", "ម៉ែ", "ឪ", "ជីដូន", "ជីតា", "ក្មួយ", "ចៅ", "បងប្រុស", "បងស្រី", "ប្អូនប្រុស",
    "ប្អូនស្រី", "គ្រួសារ", "ក្មេង",
    // Food and the kitchen.
    "សាច់", "ត្រី", "មាន់", "ជ្រូក", "ពងមាន់", "បន្លែ", "ផ្លែឈើ", "ស្ករ", "អំបិល", "តែ", "នំ",
    "គុយទាវ", "បបរ", "ឆា", "ចៀន", "ស្ងោរ", "ផ្អែម", "ជូរ", "ហឹរ",
    "ប្រៃ", "ល្វីង", "ចាន", "កែវ", "ស្លាបព្រា", "ចង្កឹះ", "ទឹកកក",
    // The body.
    "ក្បាល", "ភ្នែក", "ច្រមុះ", "មាត់", "ត្រចៀក", "ធ្មេញ", "ដៃ", "ជើង", "ពោះ", "ខ្នង",
    // Home and clothes.
    "បន្ទប់", "គ្រែ", "តុ", "កៅអី", "ទ្វារ", "បង្អួច", "ភ្លើង", "កង្ហារ", "ផ្ទះបាយ", "បង្គន់",
    "ខោ", "មួក", "ស្បែកជើង", "កន្សែង",
    // Weather.
    "ភ្លៀង", "ខ្យល់", "មេឃ", "ពពក", "រងា",
    // School and work.
    "គ្រូ", "សិស្ស", "សៀវភៅ", "ប្រឡង", "មេរៀន", "ថ្នាក់", "ក្រុមហ៊ុន", "ថៅកែ", "ប្រាក់ខែ",
    "ម៉ោង", "ប្រជុំ", "មមាញឹក", "បុគ្គលិក",
    // Health.
    "ពេទ្យ", "ថ្នាំ", "ក្អក", "ផ្តាសាយ", "គ្រុន", "មន្ទីរពេទ្យ",
    // Shopping.
    "ហាង", "តម្លៃ", "ដុល្លារ", "រៀល", "កាបូប",
    // Feelings.
    "អផ្សុក", "ខ្លាច", "ព្រួយ", "រីករាយ", "ធុញ", "ខកចិត្ត", "អៀន", "ចូលចិត្ត", "ស្អប់", "ខ្មាស",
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
std::span<const std::string_view> daily_topic_words() { return kDailyTopics; }

std::size_t raise_chat_word_counts(vanterol_core::roman_lookup::StringCountMap& counts) {
  // Every floor is read off the counts as the source gave them.
  std::vector<std::uint32_t> all;
  all.reserve(counts.size());
  for (const auto& [word, count] : counts) all.push_back(count);
  std::vector<std::uint32_t> copy = all;
  std::vector<std::uint32_t> topics = all;
  return raise_to_rank(counts, kEveryMessage, kEveryMessageRank, all) +
         raise_to_rank(counts, kEveryDay, kEverydayRank, copy) +
         raise_to_rank(counts, kDailyTopics, kDailyTopicRank, topics);
}

}  // namespace vanterol_lexicon
