#include "romanisation_tables.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <unordered_set>

namespace vanterol_lexicon::detail {
namespace {

constexpr Series A = Series::A;
constexpr Series O = Series::O;

// Consonants U+1780-U+17A2. The onset and final cells follow chat usage:
// aspirates keep their "h" (the plain letter is a fallback, cheaper in a
// cluster where the aspiration is not heard), a final
// "r" is often not written, and stops at the end of a syllable are voiceless.
constexpr std::array<ConsonantRow, 35> kConsonants{{
    {U'\u1780', A, false, "k", "k"},            // ក
    {U'\u1781', A, false, "kh k:2", "k kh:1"},  // ខ: a last ខ or ឃ also kh, mekh
    {U'\u1782', O, false, "k", "k"},            // គ
    {U'\u1783', O, false, "kh k:2", "k kh:1"},  // ឃ
    {U'\u1784', O, true, "ng", "ng"},           // ង
    {U'\u1785', A, false, "ch j:1", "ch j:2"},  // ច
    {U'\u1786', A, false, "chh ch:2 j:3", "ch"},    // ឆ: jkae
    {U'\u1787', O, false, "ch j:0", "ch j:2"},  // ជ
    {U'\u1788', O, false, "chh ch:2", "ch"},    // ឈ
    {U'\u1789', O, true, "nh ny:1 gn:2", "nh ny:1 n:2"},      // ញ
    {U'\u178A', A, false, "d", "t d:1"},        // ដ
    {U'\u178B', A, false, "th", "t th:1"},           // ឋ
    {U'\u178C', O, false, "d", "t"},            // ឌ
    {U'\u178D', O, false, "th", "t th:1"},           // ឍ
    {U'\u178E', A, false, "n", "n"},            // ណ
    {U'\u178F', A, false, "t", "t d:1"},        // ត
    {U'\u1790', A, false, "th t:2", "t th:1"},       // ថ
    {U'\u1791', O, false, "t", "t d:1 th:2"},   // ទ: a last ទ is also typed th (prasath)
    {U'\u1792', O, false, "th t:2", "t th:1"},       // ធ
    {U'\u1793', O, true, "n", "n"},             // ន
    {U'\u1794', A, false, "b", "b p:1"},        // ប
    {U'\u1795', A, false, "ph p:2", "p"},       // ផ
    {U'\u1796', O, false, "p", "p b:1"},        // ព
    {U'\u1797', O, false, "ph p:2", "p"},       // ភ
    {U'\u1798', O, true, "m", "m"},             // ម
    {U'\u1799', O, true, "y", "y"},             // យ
    {U'\u179A', O, true, "r", "r _:1"},         // រ
    {U'\u179B', O, true, "l", "l"},             // ល
    {U'\u179C', O, true, "v w:1", "v"},         // វ
    {U'\u179D', A, false, "s", "s"},            // ឝ
    {U'\u179E', A, false, "s", "s"},            // ឞ
    {U'\u179F', A, false, "s", "s h:1"},            // ស
    {U'\u17A0', A, false, "h", "h"},            // ហ
    {U'\u17A1', A, false, "l", "l"},            // ឡ
    {U'\u17A2', A, false, "_", "_"},            // អ
}};

// Dependent vowels and the groups they form with nikahit (ំ), reahmuk (ះ),
// yuukaleapintu (ៈ), samyok sannya (័) and ahsda (៏). A trailing bantoc (់)
// stands for the bantoc on the final consonant, which shortens the vowel.
constexpr std::array<VowelRow, 37> kVowels{{
    // signs   a-series open         a closed            o-series open          o closed
    // sala: some loans keep a plain a; aa shows the a long (baat, not bat)
    {"ា", "a aa:2", nullptr, "ea a:1 aa:2", "ea a:1 aa:2"},
    {"ា់", "a", nullptr, "oa ea:0 a:1", nullptr},   // moan, skoal, keat, pean; chat writes kat, nam
    {"់", "o a:1", nullptr, "o u:1", nullptr},
    {"ិ", "e i:1", nullptr, "i e:1", nullptr},
    {"ី", "ei ey:0 i:3", "ei i:1", "i", nullptr},
    // ឹ, ឺ and ឿ are also written ir, as the r marks other vowels: dirk, jir;
    // an o-series ឹ is typed ue as often as eu: tuek
    {"ឹ", "oe er:0 eu:1 e:2 u:2 ue:2 ir:2", nullptr, "u er:1 eu:1 ue:1 e:1 ir:2", nullptr},  // derng, terk: tuk stays first
    {"ឺ", "eu oe:1 er:1 ir:2", nullptr, "eu ue:1 er:1 u:2 ir:2", nullptr},  // chher, ler
    {"ុ", "o u:1 ou:2", nullptr, "u o:1 ou:2", nullptr},  // ou for a short u: chouk, borous
    {"ូ", "o ou:1", nullptr, "u ou:1 o:2", nullptr},  // an o-series ូ is also heard o: mol for មូល
    {"ួ", "uo ou:1 ua:2 u:2 o:3", nullptr, "uo ou:1 ua:2 u:2 o:3", nullptr},
    // ើ is typed er as often as by its letters (kert, phlerng), an o-series ើ
    // also au (chhau), ឿ also er (lbern)
    {"ើ", "ae er:0 eu:1 oe:2 e:2", "ae er:0 eu:1 oe:2 e:2", "eu er:0 oe:1 e:2 au:2", "eu er:0 oe:1 e:2 au:2"},
    {"ឿ", "eu oeu:1 er:1 ue:2 ir:2", nullptr, "eu oeu:1 er:1 ue:2 ir:2", nullptr},
    {"ៀ", "ie ea:1 ia:2", "ie ea:1 ia:2 e:2", "ie ea:1 ia:2", "ie ea:1 ia:2 e:2"},  // trochek, tet
    {"េ", "e ei:1", "e", "e ei:1", "e"},
    // an open ែ is also typed by its sound ea: khea, tea
    {"ែ", "ae e:1 ai:2 ea:2", "ae e:1", "ae e:1 ai:2 ea:2", "ae e:1"},
    {"ៃ", "ai ay:1", nullptr, "ey ei:1 ai:2", nullptr},
    {"ោ", "ao o:1 ou:2", "ao o:1 oa:2 ou:2", "o ou:1", "o ou:2"},  // kraom, kroam
    {"ៅ", "av ao:1 au:1", nullptr, "ov ow:1 ou:2", nullptr},
    {"ុំ", "om um:1", nullptr, "um om:1", nullptr},
    {"ំ", "am om:1", nullptr, "om um:1", nullptr},
    {"ាំ", "am", nullptr, "oam eam:1 am:1", nullptr},
    {"ិំ", "em", nullptr, "im", nullptr},
    {"ះ", "ah", nullptr, "eah", nullptr},
    {"ាះ", "ah", nullptr, "eah", nullptr},
    {"ិះ", "eh es:1", nullptr, "ih is:1", nullptr},
    {"ុះ", "oh os:1", nullptr, "uh us:1 oh:2", nullptr},
    {"ូះ", "oh", nullptr, "uh", nullptr},
    {"េះ", "eh es:1", nullptr, "ih is:1 eh:2", nullptr},
    {"ែះ", "aeh eh:1", nullptr, "aeh eh:1", nullptr},
    {"ោះ", "aoh oh:1 os:2 uoh:2 ous:2", nullptr, "oh uh:1 ous:1 os:2 us:3 uoh:2", nullptr},
    {"ួះ", "uoh", nullptr, "uoh", nullptr},
    {"ៀះ", "ieh eah:1", nullptr, "ieh eah:1", nullptr},
    {"ឹះ", "oeh", nullptr, "euh", nullptr},
    {"៏", "o or:1", nullptr, "o or:1", nullptr},
    {"័", "a", nullptr, "oa ea:1 o:1 a:2", nullptr},
    {"ៈ", "ak a:1", nullptr, "eak ea:1", nullptr},
    {"ាៈ", "ak", nullptr, "eak", nullptr},
}};

constexpr std::array<VowelBeforeFinalRow, 15> kVowelsBeforeFinal{{
    // signs  finals        a-series        o-series
    {"", "ង", "o a:1", "o u:2 a:2"},                 // bong, rong
    {"", "រ", "o a:1", "o"},                     // orkun, por
    {"", "នណមញ", "a o:1", "o u:1"},              // kampuchea, tonle
    {"ែ", "រ", "e ae:1", "e ae:1"},              // khmer
    {"ោ", "យ", "o ao:1", "o ou:2"},              // doy
    {"ាំ", "ង", "a", "ea a:1 oa:2"},             // khlang, barang: the nikahit is not said
    {"ា់", "កងច", "a ea:2", "ea oa:1 a:1"},               // peak
    {"ា់", "ត", "a", "oa ea:0 a:1 o:2"},         // kot, mot, baltot: the short ŏə before t
    {"័", "យ", "ay ai:1", "ay ai:1 ey:2 ei:2"},   // vityealay; vey, vei
    {"ើ", "នម", "ae er:1 eu:1 oe:2 e:2 a:3", "eu oe:1 er:1 e:2 a:3"},  // chraen, chran; dam
    // Before a final r, ើ written er is also េរ (ser for សេរ): dearer there.
    {"ើ", "រ", "ae er:1 eu:1 oe:2 e:2", "eu oe:1 er:1 e:2 au:2"},
    {"ួ", "បព", "uo ou:1 o:1 ua:2 u:2", "uo ou:1 o:1 ua:2 u:2"},  // juob, job
    // ើយ said aə-j is mostly typed aoy (haoy, chhlaoy), also oy (hoy).
    {"ើ", "យ", "ae ao:1 er:1 eu:1 oe:2 o:2 e:2", "eu oe:1 er:1 ao:2 o:2 e:2"},
    // A short o-series o before a final s is said uə: rous, khpous.
    {"់", "ស", "o a:1", "o u:1 ou:2 uo:2"},
    // So is the o-series inherent vowel before a final s: ros, rous (រស).
    {"", "ស", "a o:1", "o u:1 ou:2 uo:2"},
}};

constexpr InherentRow kInherent{
    "o a:1",         // a medial open: srolanh
    "o or:1 a:1",    // a last open: ko, kor, ka
    "a o:1",         // a closed
    "o a:2",         // o medial open: thoneakear
    "o or:1",        // o last open
    "o u:1 a:2",     // o closed: vat, tam by ear
    "a o:1",         // open after a doubled letter, as in Pali words: thommacheat
};

constexpr std::array<IndependentVowelRow, 17> kIndependentVowels{{
    {U'\u17A3', "a"},             {U'\u17A4', "a"},              // ឣ ឤ
    {U'\u17A5', "e i:1"},         {U'\u17A6', "ei"},             // ឥ ឦ
    {U'\u17A7', "u o:1"},         {U'\u17A8', "uk"},             // ឧ ឨ
    {U'\u17A9', "ou u:1"},        {U'\u17AA', "ov au:1"},        // ឩ ឪ
    {U'\u17AB', "reu ru:1 rue:2"}, {U'\u17AC', "reu ru:1 rue:2"}, // ឫ ឬ
    {U'\u17AD', "leu lu:1"},      {U'\u17AE', "leu lu:1"},       // ឭ ឮ
    {U'\u17AF', "ae e:1"},        {U'\u17B0', "ai"},             // ឯ ឰ
    {U'\u17B1', "ao o:1"},        {U'\u17B2', "ao o:1"},         // ឱ ឲ
    {U'\u17B3', "au ov:1"},                                      // ឳ
}};

// Base and subscripts, written without the coeng sign.
constexpr std::array<ClusterRow, 14> kClusters{{
    {"ហវ", "f"},            // ហ្វ in loanwords
    {"ហគ", "g"},            // ហ្គ
    {"ហស", "z"},            // ហ្ស
    {"ហប", "b"},
    {"ហន", "n"},            // the ហ before a sonorant is not said
    {"ហម", "m"},
    {"ហល", "l"},
    {"ហយ", "y"},
    {"ហង", "ng"},
    {"ហញ", "nh"},
    {"ហរ", "r"},
    {"សត", "sd st:3"},      // ស្ត is said sd: suosdei, sdab
    {"សដ", "sd st:3"},
    {"សតរ", "str sdr:1"},
}};

constexpr std::array<WordRow, 8> kWords{{
    {"អ្នក", "neak nak:1 anak:2"},
    {"អ្វី", "avei ey:1 avey:1 avy:2"},
    {"ឲ្យ", "oy aoy:1 ouy:2"},
    {"ឱ្យ", "oy aoy:1 ouy:2"},
    {"ឲ", "ao oy:1"},
    {"នូវ", "nov nouv:1"},
    {"ព្រម", "prom prum:1"},
    {"ស្រលាញ់", "srolanh sralanh:1 srolany:1 sralany:2"},  // written for ស្រឡាញ់ and said the same
}};

// Consonant skeletons of the most frequent chat words. They cost more than
// a full spelling, so a word whose full spelling is the same keeps its place.
constexpr std::array<WordRow, 27> kAbbreviations{{
    {"ខ្ញុំ", "knh:2"},
    {"បង", "bg:2"},
    {"ចង់", "jg:2 chg:3"},
    {"ទៅ", "tv:2"},
    {"មក", "mk:2"},
    {"ដឹង", "dg:2"},
    {"ស្រឡាញ់", "sl:2 srl:3"},
    {"ស្រលាញ់", "sl:2 srl:3"},
    {"នៅ", "nv:2"},
    {"លេង", "lg:2"},
    {"ម៉ោង", "mng:2"},
    {"អ្នក", "nk:2"},
    {"កុំ", "km:2"},
    {"ភ្នំពេញ", "pp:2 pnp:3"},
    {"អរគុណ", "okun:2 akun:2"},
    {"ហើយ", "hz:2 hy:2"},
    {"ត្រូវ", "trv:2"},
    {"មិន", "mn:2"},
    {"យក", "yk:2"},
    {"របស់", "rbs:2"},
    {"ពេល", "pl:2"},
    {"ប្រាប់", "prb:2"},
    {"ម៉េច", "mch:2"},
    {"ចាស", "ja:2"},
    {"មនុស្ស", "mns:2"},
    {"ប៉ុន្មាន", "pnm:2"},
    {"ឥឡូវ", "lv:2"},
}};

}  // namespace

const char* find_abbreviations(std::string_view word) {
  for (const WordRow& row : kAbbreviations) {
    if (word == row.word) return row.spellings;
  }
  return nullptr;
}

void sort_by_cost(Options& options) {
  std::stable_sort(options.begin(), options.end(),
                   [](const Option& a, const Option& b) { return a.cost < b.cost; });
}

Options parse_options(std::string_view cell) {
  Options out;
  std::size_t pos = 0;
  while (pos < cell.size()) {
    while (pos < cell.size() && cell[pos] == ' ') ++pos;
    std::size_t end = cell.find(' ', pos);
    if (end == std::string_view::npos) end = cell.size();
    if (end > pos) {
      std::string_view word = cell.substr(pos, end - pos);
      int cost = static_cast<int>(out.size());
      if (std::size_t colon = word.find(':'); colon != std::string_view::npos) {
        std::from_chars(word.data() + colon + 1, word.data() + word.size(), cost);
        word = word.substr(0, colon);
      }
      out.push_back({word == "_" ? std::string() : std::string(word), cost});
    }
    pos = end;
  }
  return out;
}

const ConsonantRow* find_consonant(char32_t c) {
  if (c < U'\u1780' || c > U'\u17A2') return nullptr;
  return &kConsonants[c - U'\u1780'];
}

const VowelRow* find_vowel(std::string_view signs) {
  for (const VowelRow& row : kVowels) {
    if (signs == row.signs) return &row;
  }
  return nullptr;
}

const VowelBeforeFinalRow* find_vowel_before_final(std::string_view signs, char32_t final_letter) {
  // Finals are single letters of three UTF-8 bytes each.
  for (const VowelBeforeFinalRow& row : kVowelsBeforeFinal) {
    if (signs != row.signs) continue;
    std::string_view finals = row.finals;
    for (std::size_t i = 0; i + 3 <= finals.size(); i += 3) {
      char32_t c = (static_cast<char32_t>(finals[i] & 0x0F) << 12) |
                   (static_cast<char32_t>(finals[i + 1] & 0x3F) << 6) |
                   static_cast<char32_t>(finals[i + 2] & 0x3F);
      if (c == final_letter) return &row;
    }
  }
  return nullptr;
}

const InherentRow& inherent_vowel() { return kInherent; }

const IndependentVowelRow* find_independent_vowel(char32_t c) {
  for (const IndependentVowelRow& row : kIndependentVowels) {
    if (row.letter == c) return &row;
  }
  return nullptr;
}

const ClusterRow* find_cluster(std::string_view letters) {
  for (const ClusterRow& row : kClusters) {
    if (letters == row.letters) return &row;
  }
  return nullptr;
}

const WordRow* find_word(std::string_view word) {
  for (const WordRow& row : kWords) {
    if (word == row.word) return &row;
  }
  return nullptr;
}

Options extend(const Options& partials, const Options& slot, std::size_t width) {
  Options next;
  next.reserve(partials.size() * slot.size());
  for (const Option& p : partials) {
    for (const Option& o : slot) next.push_back({p.text + o.text, p.cost + o.cost, p.bare || o.bare});
  }
  sort_by_cost(next);
  Options out;
  std::unordered_set<std::string> seen;
  for (Option& o : next) {
    if (out.size() == width) break;
    if (seen.insert(o.text).second) out.push_back(std::move(o));
  }
  return out;
}

}  // namespace vanterol_lexicon::detail
