#include "vanterol/lexicon/chat_phrases.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "vanterol/lexicon/rows.h"

namespace vanterol_lexicon {
namespace {

using vanterol_core::roman_lookup::Entry;

// Doing: what people ask and answer about with a particle after it.
constexpr std::array<std::string_view, 46> kActions{
    "ញ៉ាំ", "ហូប", "ផឹក", "ដេក", "ក្រោក", "ទិញ", "លក់", "មើល", "ស្តាប់", "ចាំ", "រង់ចាំ", "ជួប",
    "ហៅ", "ខល", "ឆាត", "ផ្ញើ", "ឆ្លើយ", "សួរ", "ប្រាប់", "លេង", "ជិះ", "ចេះ", "យល់", "ដឹង",
    "ភ្លេច", "ជួយ", "ឈប់", "ធ្វើ", "ធ្វើការ", "រៀន", "រក", "និយាយ", "គិត", "ស្រឡាញ់", "នឹក",
    "ឃើញ", "ចង់", "មាន", "បាន", "អត់", "ស្គាល់", "ខឹង", "សើច", "យំ", "ងូតទឹក", "ចូលចិត្ត",
};
constexpr std::array<std::string_view, 6> kActionParticles{
    "ទេ", "អី", "ហើយ", "សិន", "ផង", "ដែរ",
};

// Going and staying: asked where, said to be back or already there.
constexpr std::array<std::string_view, 9> kMotions{
    "ទៅ", "មក", "នៅ", "ដើរ", "ត្រឡប់", "ចេញ", "ចូល", "ដល់", "មកដល់",
};
constexpr std::array<std::string_view, 5> kMotionParticles{
    "ណា", "វិញ", "ហើយ", "ទេ", "សិន",
};

// How things and people are: said to be very so, asked whether so.
constexpr std::array<std::string_view, 27> kQualities{
    "ល្អ", "ស្អាត", "ឆ្ងាញ់", "ថ្លៃ", "ថោក", "ក្តៅ", "ត្រជាក់", "ឃ្លាន", "ឆ្អែត", "នឿយ",
    "ហត់", "ឈឺ", "សប្បាយ", "រវល់", "ទំនេរ", "ពិបាក", "ស្រួល", "ខ្ជិល", "ងងុយ", "ភ័យ",
    "ខុស", "ឆាប់", "យឺត", "ច្រើន", "សុខសប្បាយ", "ខ្លាច", "ត្រូវ",
};
constexpr std::array<std::string_view, 4> kQualityParticles{
    "ណាស់", "ទេ", "ហើយ", "ដែរ",
};

// How people name themselves and each other at the start of a sentence.
constexpr std::array<std::string_view, 13> kPronouns{
    "ខ្ញុំ", "អូន", "បង", "គាត់", "យើង", "ឯង", "ប្អូន", "គេ", "អញ", "ហ្អែង", "នាង", "ម៉ាក់", "ប៉ា",
};
// What comes right after them: negation, auxiliaries, going, and the verbs
// of chat.
constexpr std::array<std::string_view, 21> kPronounFollowers{
    "អត់", "មិន", "ចង់", "នៅ", "ទៅ", "មក", "បាន", "កំពុង", "ត្រូវ", "នឹង", "ស្រឡាញ់",
    "នឹក", "ដឹង", "ញ៉ាំ", "ចាំ", "មើល", "ធ្វើ", "មាន", "ទិញ", "ដេក", "ជួប",
};

// Answers, thanks, apologies and greetings, with the address term people
// put after them.
constexpr std::array<std::string_view, 8> kCourtesies{
    "ចាស", "បាទ", "អរគុណ", "សុំទោស", "សួស្តី", "ជម្រាបសួរ", "លាហើយ", "អូខេ",
};
constexpr std::array<std::string_view, 9> kAddressTerms{
    "បង", "អូន", "ប្អូន", "ពូ", "មីង", "ម៉ាក់", "ប៉ា", "យាយ", "គ្រូ",
};

// What people ask someone to do, softened to "a little" (ចាំតិច, ជួយបន្តិច).
constexpr std::array<std::string_view, 22> kRequests{
    "ចាំ", "រង់ចាំ", "ជួយ", "ញ៉ាំ", "ហូប", "ផឹក", "ដេក", "សម្រាក", "មើល", "ស្តាប់", "និយាយ",
    "ប្រាប់", "ពន្យល់", "ឈប់", "ធ្វើ", "រៀន", "ដើរ", "លេង", "រក", "គិត", "សាក", "បង្រៀន",
};
constexpr std::array<std::string_view, 2> kSofteners{"តិច", "បន្តិច"};

// Calling, sending and moving, with the way it goes: to the speaker or away
// (ខលមក, ផ្ញើទៅ, ឆាប់មក).
constexpr std::array<std::string_view, 18> kDirected{
    "ខល", "ឆាត", "ផ្ញើ", "ឆ្លើយ", "ប្រាប់", "ហៅ", "យក", "នាំ", "ទិញ", "ឆាប់",
    "ត្រឡប់", "រត់", "ឡើង", "ចុះ", "ដើរ", "ជិះ", "ចូល", "ចេញ",
};
constexpr std::array<std::string_view, 2> kDirections{"មក", "ទៅ"};

constexpr std::array<PhraseRule, 7> kRules{{
    {"action and particle", kActions, kActionParticles},
    {"going and particle", kMotions, kMotionParticles},
    {"quality and particle", kQualities, kQualityParticles},
    {"pronoun and verb", kPronouns, kPronounFollowers},
    {"courtesy and address term", kCourtesies, kAddressTerms},
    {"request and softener", kRequests, kSofteners},
    {"verb and direction", kDirected, kDirections},
}};

// Row frequencies are rounded down, so a spelling one step less typical
// than its word's first keeps a hair under kPhraseMinShare of it (4836 of
// 12092); it still counts as that step.
constexpr double kFlooredShare = 0.999;

struct PartSpelling {
  std::string_view roman;
  std::uint32_t frequency;
};

struct Join {
  double share;
  std::size_t ranks;  // the two spellings' places among their words', summed
  std::uint32_t rarer;  // the lower frequency of the two spellings
  std::string roman;
};

}  // namespace

std::span<const PhraseRule> chat_phrase_rules() { return kRules; }

std::vector<Entry> chat_phrase_rows(std::span<const Entry> word_rows,
                                    std::span<const PhraseRule> rules,
                                    ChatPhraseReport* report) {
  std::unordered_set<std::string_view> parts;
  for (const PhraseRule& rule : rules) {
    parts.insert(rule.firsts.begin(), rule.firsts.end());
    parts.insert(rule.seconds.begin(), rule.seconds.end());
  }
  // Each word's own spellings: a pair that is already a word keeps them.
  std::unordered_map<std::string_view, std::vector<std::string_view>> words;
  std::unordered_map<std::string_view, std::vector<PartSpelling>> spellings;
  for (const Entry& row : word_rows) {
    words[row.target].push_back(row.roman);
    if (!parts.contains(row.target)) continue;
    spellings[row.target].push_back({row.roman, row.frequency});
  }
  for (auto& part : spellings) {
    std::vector<PartSpelling>& own = part.second;
    std::stable_sort(own.begin(), own.end(), [](const PartSpelling& x, const PartSpelling& y) {
      return x.frequency > y.frequency;
    });
    if (own.size() > kPhrasePartSpellings) own.resize(kPhrasePartSpellings);
  }

  std::vector<Entry> out;
  std::unordered_set<std::string> made;
  if (report) *report = {};
  for (const PhraseRule& rule : rules) {
    ChatPhraseReport::Made made_here;
    const std::size_t rows_before = out.size();
    for (const std::string_view first : rule.firsts) {
      const auto a = spellings.find(first);
      if (a == spellings.end()) continue;
      for (const std::string_view second : rule.seconds) {
        const auto b = spellings.find(second);
        if (b == spellings.end()) continue;
        std::string target = std::string(first) + std::string(second);
        if (!made.insert(target).second) continue;
        const auto own = words.find(std::string_view(target));
        // How typical each join is: the product of its parts' shares of
        // their word's most frequent spelling.
        const double top = std::min(a->second.front().frequency, b->second.front().frequency);
        std::vector<Join> joins;
        for (std::size_t i = 0; i < a->second.size(); ++i) {
          for (std::size_t j = 0; j < b->second.size(); ++j) {
            const PartSpelling& x = a->second[i];
            const PartSpelling& y = b->second[j];
            const double share = static_cast<double>(x.frequency) / a->second.front().frequency *
                                 static_cast<double>(y.frequency) / b->second.front().frequency;
            joins.push_back({share, i + j, std::min(x.frequency, y.frequency),
                             std::string(x.roman) + std::string(y.roman)});
          }
        }
        // Of equally typical joins, the one nearer both parts' usual
        // spellings first: each part's second spelling with the other's
        // first (oun and srolanh) before a part's third.
        std::stable_sort(joins.begin(), joins.end(), [](const Join& x, const Join& y) {
          if (x.share != y.share) return x.share > y.share;
          return x.ranks < y.ranks;
        });
        const std::size_t pair_rows = out.size();
        std::unordered_set<std::string_view> spelt;
        for (const Join& join : joins) {
          if (spelt.size() == kPhraseSpellings) break;
          if (!spelt.empty()) {
            if (join.share < kPhraseMinShare * kFlooredShare) break;
            if (join.rarer < kPhraseMinVariantFrequency) continue;
          }
          if (!spelt.insert(join.roman).second) continue;
          if (own != words.end() &&
              std::find(own->second.begin(), own->second.end(), join.roman) != own->second.end()) {
            continue;
          }
          const double frequency = std::floor(top * join.share / kPhraseFrequencyDivisor);
          out.push_back({join.roman, target,
                         static_cast<std::uint32_t>(std::max(frequency, 1.0)), "km"});
        }
        if (out.size() > pair_rows) ++made_here.pairs;
      }
    }
    made_here.rows = out.size() - rows_before;
    if (report) report->rules.push_back(made_here);
  }
  std::sort(out.begin(), out.end(), row_before);
  if (report) report->rows = out.size();
  return out;
}

}  // namespace vanterol_lexicon
