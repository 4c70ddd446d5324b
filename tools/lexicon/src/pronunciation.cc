#include "vanterol/lexicon/pronunciation.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "romanisation_tables.h"
#include "vanterol/lexicon/sources.h"

namespace vanterol_lexicon {
namespace {

using detail::Option;
using detail::Options;

constexpr std::size_t kBeam = 16;

struct PhoneRow {
  const char* phone;
  const char* onset;
  const char* coda;
};

// Consonant phones. Aspirates keep their h (the sound is heard); ʔ is the
// glottal stop, which is no letter at the start of a word.
constexpr std::array<PhoneRow, 25> kConsonants{{
    {"pʰ", "ph p:1", "p"},       {"p", "p b:2", "p b:1"},   {"ɓ", "b", "b p:1"},
    {"m", "m", "m"},             {"f", "f ph:1", "f"},      {"ʋ", "v w:1", "v w:1"},
    {"w", "v w:0", "v w:0"},     {"tʰ", "th t:1", "t"},     {"t", "t", "t"},
    {"ɗ", "d", "d t:1"},         {"n", "n", "n"},           {"r", "r", "r"},
    {"s", "s", "s"},             {"z", "z s:1", "s"},       {"l", "l", "l"},
    {"cʰ", "chh ch:1", "ch"},    {"c", "ch j:1", "ch j:2"},     {"ɲ", "nh ny:1", "nh ny:1 n:2"},
    {"j", "y", "y"},             {"kʰ", "kh k:1", "k"},     {"k", "k", "k"},
    {"ɡ", "g", "k"},             {"ŋ", "ng", "ng"},         {"ʔ", "_", "k"},
    {"h", "h", "h s:1"},
}};

struct NucleusRow {
  const char* nucleus;  // the vowel phones written together
  const char* open;
  const char* closed;   // null: as open
};

// Vowels and diphthongs as chat writes them: by sound, whatever the letters.
constexpr std::array<NucleusRow, 29> kNuclei{{
    {"a", "a", nullptr},
    {"aː", "a", "a ar:2"},
    {"ɑ", "o a:1", "o a:1 or:2"},
    {"ɑː", "o or:1 a:2", "o a:2 or:2"},
    {"ɔ", "o", nullptr},
    {"ɔː", "o or:1", "o or:2"},
    {"i", "i e:1", nullptr},
    {"iː", "i ei:1 ey:1", "i"},
    {"e", "e i:1", "e"},  // a Pali ិ said e is typed i as well: kasikam, nalika
    {"eː", "e ei:1", "e"},
    {"ɛ", "ae e:1", nullptr},
    {"ɛː", "ae e:1", nullptr},
    {"ɨ", "u eu:0 er:0 oe:1 e:1 i:1", nullptr},  // ិ is said ɨ too: mit, chit
    {"ɨː", "eu u:1 ue:1 oe:1 er:1", nullptr},
    {"ə", "e i:1 eu:2", nullptr},
    {"əː", "eu er:0 oe:1 ae:2", nullptr},
    {"u", "u o:1 ou:2", nullptr},  // ou as the letters give a short u: touk, chouk
    {"uː", "u ou:1", nullptr},
    {"o", "o u:1", nullptr},
    {"oː", "o ou:1 ao:1", nullptr},
    {"ou", "ou o:0 u:1", nullptr},
    {"ei", "e ei:0 ey:1", nullptr},
    {"ae", "ae e:0 ai:2", nullptr},
    {"ao", "ao o:1 au:2", nullptr},
    {"aə", "ae er:0 eu:1 oe:2", nullptr},
    {"iə", "ea ie:0 ia:1 a:2", nullptr},
    {"ɨə", "eu oeu:1 er:1 ue:1 ua:2", nullptr},
    {"uə", "uo ou:0 ua:1 u:2", nullptr},
    {"ŭə", "uo ou:0 o:1 ua:1", nullptr},
}};

// Short diphthongs written with a breve, and a vowel with a following glide
// that chat writes as one unit (ɨ w "ov", ə j "ei").
struct GlideRow {
  const char* nucleus;
  const char* glide;
  const char* spelt;
};

constexpr std::array<GlideRow, 19> kGlides{{
    {"ɨ", "w", "ov ow:0 ao:1 au:2"},
    {"ə", "w", "ov ow:0 euv:2"},
    {"a", "w", "av ao:1 au:1 aw:1"},
    {"aː", "w", "av ao:1 au:1 aw:1"},
    {"e", "w", "eo ev:1"},
    {"i", "w", "iv iu:1"},
    {"iə", "w", "iev eav:1 iew:1"},
    {"ə", "j", "ei ey:0 i:1"},
    {"a", "j", "ai ay:0 ey:2"},
    {"aː", "j", "ay ai:0 aiy:2"},
    {"ɑ", "j", "oy"},
    {"ɑː", "j", "oy"},
    // A final j after o or u is typed i as often as y: kroi, doi, lui.
    {"o", "j", "oy oi:0 ouy:2"},
    {"oː", "j", "oy oi:0 aoy:1 ouy:2"},
    {"ao", "j", "aoy oy:0 oi:0 ouy:2"},
    {"u", "j", "uy ui:0 oy:1"},
    {"uə", "j", "uoy ouy:0 uy:1"},
    {"aə", "j", "aey aoy:0 ery:0 euy:1 ey:1"},
    {"iə", "j", "ieay eay:0 iey:1"},
}};

// The breve diphthongs sound like their plain twins, shorter.
constexpr std::array<NucleusRow, 3> kShortDiphthongs{{
    {"ĕə", "ea a:1 e:1 ia:2", nullptr},  // teang, tang
    {"ŏə", "oa a:1 ua:1 o:1", "oa a:1 ua:1 o:1 ea:2"},  // koat, kat; keat as the letters give it
    {"ɔə", "oa a:1 ua:1 o:1", nullptr},
}};

bool starts_vowel(std::string_view phone) {
  // The first letters of the vowel phones: i e ɛ a ɨ ə u o ɔ ɑ ĕ ŭ ŏ.
  static constexpr std::array<std::string_view, 13> kFirst{
      "i", "e", "ɛ", "a", "ɨ", "ə", "u", "o", "ɔ", "ɑ", "ĕ", "ŭ", "ŏ"};
  return std::any_of(kFirst.begin(), kFirst.end(),
                     [&](std::string_view f) { return phone.substr(0, f.size()) == f; });
}

bool is_nasal(std::string_view p) { return p == "m" || p == "n" || p == "ŋ" || p == "ɲ"; }

const PhoneRow* find_phone(std::string_view p) {
  for (const PhoneRow& r : kConsonants) {
    if (p == r.phone) return &r;
  }
  return nullptr;
}

const NucleusRow* find_nucleus(std::string_view n) {
  for (const NucleusRow& r : kNuclei) {
    if (n == r.nucleus) return &r;
  }
  for (const NucleusRow& r : kShortDiphthongs) {
    if (n == r.nucleus) return &r;
  }
  return nullptr;
}

const GlideRow* find_glide(std::string_view n, std::string_view g) {
  for (const GlideRow& r : kGlides) {
    if (n == r.nucleus && g == r.glide) return &r;
  }
  return nullptr;
}

struct Syllable {
  std::vector<std::string_view> onset;
  std::string nucleus;  // vowel phones joined
  std::vector<std::string_view> coda;
};

std::optional<std::vector<Syllable>> syllables_of(std::string_view phones) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < phones.size()) {
    while (pos < phones.size() && phones[pos] == ' ') ++pos;
    std::size_t end = phones.find(' ', pos);
    if (end == std::string_view::npos) end = phones.size();
    if (end > pos) tokens.push_back(phones.substr(pos, end - pos));
    pos = end;
  }
  std::vector<Syllable> out;
  std::vector<std::string_view> run;  // consonants since the last nucleus
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!starts_vowel(tokens[i])) {
      if (!find_phone(tokens[i])) return std::nullopt;
      run.push_back(tokens[i]);
      continue;
    }
    Syllable s;
    // Between two vowels one consonant starts the next syllable; of more,
    // the first closes the syllable before.
    std::size_t take_coda = run.size() >= 2 && !out.empty() ? 1 : 0;
    for (std::size_t k = 0; k < take_coda; ++k) out.back().coda.push_back(run[k]);
    s.onset.assign(run.begin() + static_cast<std::ptrdiff_t>(take_coda), run.end());
    run.clear();
    while (i < tokens.size() && starts_vowel(tokens[i])) s.nucleus += tokens[i++];
    --i;
    out.push_back(std::move(s));
  }
  if (out.empty()) return std::nullopt;
  out.back().coda.insert(out.back().coda.end(), run.begin(), run.end());
  return out;
}

// Phones that chat writes once where one closes a syllable and the next
// starts the following one (s a p ɓ aː j: sabay).
bool same_letter(std::string_view coda, std::string_view onset) {
  auto family = [](std::string_view p) -> char {
    if (p == "p" || p == "pʰ" || p == "ɓ") return 'p';
    if (p == "t" || p == "tʰ" || p == "ɗ") return 't';
    if (p == "k" || p == "kʰ" || p == "ʔ") return 'k';
    if (p == "c" || p == "cʰ") return 'c';
    if (p == "m" || p == "n" || p == "l" || p == "s" || p == "ɲ" || p == "ŋ") return p[0];
    return 0;
  };
  const char f = family(coda);
  return f != 0 && f == family(onset);
}

std::optional<Options> spell(const Syllable& s, bool first, const Syllable* next) {
  std::vector<Options> slots;
  for (std::size_t k = 0; k < s.onset.size(); ++k) {
    const PhoneRow* row = find_phone(s.onset[k]);
    // A glottal stop inside a cluster (s ʔ aː t) is sometimes written a.
    if (s.onset[k] == "ʔ" && !(first && k == 0)) {
      slots.push_back(detail::parse_options("_ a:1"));
    } else if (s.onset[k] == "ŋ" && k > 0) {
      slots.push_back(detail::parse_options("ng g:0"));  // ŋ in a cluster is often g: tgai
    } else if (s.onset[k] == "ɓ" && first && next && s.nucleus == "a" &&
               (s.coda.empty() || !find_glide(s.nucleus, s.coda.front()))) {
      // A word that opens with a short ɓa (not the diphthong ai) and goes
      // on is mostly Pali or Sanskrit, whose p the ប stands for and is often
      // typed: panha for បញ្ហា, paksei for បក្សី (native words are said ɓɑ
      // or ɓaː).
      slots.push_back(detail::parse_options("b p:1"));
    } else {
      slots.push_back(detail::parse_options(row->onset));
    }
  }
  std::size_t coda_from = 0;
  if (!s.coda.empty()) {
    if (const GlideRow* g = find_glide(s.nucleus, s.coda.front())) {
      slots.push_back(detail::parse_options(g->spelt));
      coda_from = 1;
    }
  }
  if (coda_from == 0) {
    const NucleusRow* n = find_nucleus(s.nucleus);
    if (!n) return std::nullopt;
    const char* cell = !s.coda.empty() && n->closed ? n->closed : n->open;
    Options vowel = detail::parse_options(cell);
    // Before a final p the diphthong uə is also written o: juob, job.
    if (s.nucleus == "uə" && !s.coda.empty() && (s.coda.front() == "p" || s.coda.front() == "ɓ")) {
      vowel.push_back({"o", 1});
    }
    // Before a final that is not a nasal, ao (an a-series ោ) is also
    // written or, as its letters give it: pisort, chhnort, kmorch. Before a
    // nasal that is how an o-series ា is written (torn for ទាន់), so there
    // the letters alone give it.
    if (s.nucleus == "ao" && !s.coda.empty() && !is_nasal(s.coda.front())) {
      vowel.push_back({"or", 2});
    }
    // Before a final n or m the diphthong aə is also written a: chran, dam.
    if (s.nucleus == "aə" && !s.coda.empty() && (s.coda.front() == "n" || s.coda.front() == "m")) {
      vowel.push_back({"a", 3});
    }
    // An r marks a vowel long before a last nasal less often (bang before
    // barng), and never before one inside the word: samnang, not sormnang.
    if (!s.coda.empty() && is_nasal(s.coda.front())) {
      const auto lengthened = [](const Option& o) { return o.text.size() > 1 && o.text.back() == 'r'; };
      if (next) std::erase_if(vowel, lengthened);
      for (Option& o : vowel) {
        if (lengthened(o)) o.cost += 1;
      }
      detail::sort_by_cost(vowel);
    }
    slots.push_back(std::move(vowel));
  }
  for (std::size_t k = coda_from; k < s.coda.size(); ++k) {
    // A glottal stop that closes a syllable inside the word (the short a of
    // Pali and Sanskrit words, s a ʔ m a t), which no letter writes, is
    // mostly not written (samat); a presyllable's is typed k as often
    // (kaknapak for គណបក្ស, kakranei for ករណី).
    Options coda = detail::parse_options(s.coda[k] != "ʔ" || !next ? find_phone(s.coda[k])->coda
                                         : first                    ? "_ k:0"
                                                                    : "_ k:1");
    // A ɲ before c runs into it and is mostly typed n: ancheng, banchob.
    if (s.coda[k] == "ɲ" && k + 1 == s.coda.size() && next && !next->onset.empty() &&
        (next->onset.front() == "c" || next->onset.front() == "cʰ")) {
      coda.push_back({"n", 0});
    }
    if (k + 1 == s.coda.size() && next && !next->onset.empty() &&
        same_letter(s.coda[k], next->onset.front())) {
      for (Option& o : coda) o.cost += 1;
      coda.insert(coda.begin(), {std::string(), 0});
    }
    slots.push_back(std::move(coda));
  }
  Options acc{{std::string(), 0}};
  for (const Options& slot : slots) acc = extend(acc, slot, kBeam);
  return acc;
}

}  // namespace

Pronunciations parse_pronunciations(std::string_view tsv) {
  Pronunciations out;
  std::size_t pos = 0;
  while (pos < tsv.size()) {
    std::size_t end = tsv.find('\n', pos);
    if (end == std::string_view::npos) end = tsv.size();
    std::string_view line = tsv.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
    out.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return out;
}

tl::expected<Pronunciations, std::string> load_pronunciations(const std::filesystem::path& path) {
  auto text = read_source_file(path);
  if (!text) return tl::unexpected(text.error());
  Pronunciations heard = parse_pronunciations(*text);
  // Only a Khmer word's pronunciation counts: a table of anything else with
  // tabs in it is not this source.
  const auto khmer = std::count_if(heard.begin(), heard.end(), [](const auto& entry) {
    return clean_dictionary_word(entry.first).has_value();
  });
  if (auto ok = check_yield(path, *text, static_cast<std::size_t>(khmer), "pronunciations"); !ok) {
    return tl::unexpected(ok.error());
  }
  return heard;
}

std::vector<Spelling> spell_pronunciation(std::string_view phones, std::size_t limit) {
  std::optional<std::vector<Syllable>> syllables = syllables_of(phones);
  if (!syllables) return {};
  Options acc{{std::string(), 0}};
  for (std::size_t k = 0; k < syllables->size(); ++k) {
    const Syllable* next = k + 1 < syllables->size() ? &(*syllables)[k + 1] : nullptr;
    std::optional<Options> spelt = spell((*syllables)[k], k == 0, next);
    if (!spelt) return {};
    acc = extend(acc, *spelt, kBeam);
  }
  std::vector<Spelling> out;
  for (Option& o : acc) {
    if (out.size() == limit) break;
    if (!o.text.empty()) out.push_back({std::move(o.text), o.cost});
  }
  return out;
}

}  // namespace vanterol_lexicon
