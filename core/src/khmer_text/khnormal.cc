/*
 * Rewrites Khmer text so that different typings of a cluster come out in one order and spelling.
 * khnormal decodes the text, gives each character a category, cuts out runs of a base letter with
 * the marks behind it and passes each to normalise_cluster; whatever lies outside a run is copied
 * as it is. normalise_cluster sorts the run by category and then applies small rewriting passes,
 * each taking the string the previous one returned. Some passes rely on what earlier ones
 * produced, so their sequence is part of the result.
 */
#include "vanterol/core/khmer_text/khnormal.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

#include "khmer_letters.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::khmer_text {

namespace {

using namespace khmer_letters;

using Category = KhmerCharCategory;

constexpr bool is_joiner(char32_t c) { return c == kZwnj || c == kZwj; }
constexpr bool is_joiner_or_coeng(char32_t c) { return is_joiner(c) || c == kCoeng; }
constexpr bool is_u_sign(char32_t c) { return in_range(c, 0x17BB, 0x17BD); }
// Consonants and independent vowels: what a subscript or shifter can attach to.
constexpr bool is_letter(char32_t c) { return in_range(c, 0x1780, 0x17B3); }

// Letters that take triisap rather than muusikatoan when U turns into a shifter.
constexpr bool takes_triisap(char32_t c) {
  switch (c) {
    case 0x1780: case 0x1781: case 0x1782: case 0x1783: case 0x1785: case 0x1786:
    case 0x1787: case 0x1788: case 0x178A: case 0x178B: case 0x178C: case 0x178D:
    case 0x178F: case 0x1790: case 0x1791: case 0x1792: case 0x1795: case 0x1796:
    case 0x1797: case 0x179E: case 0x179F: case 0x17A0: case 0x17A2:
      return true;
    default:
      return false;
  }
}

// After U, these make it a register shifter.
constexpr bool turns_u_into_shifter(char32_t c) {
  switch (c) {
    case 0x17B7: case 0x17B8: case 0x17B9: case 0x17BA: case 0x17BE: case 0x17BF:
    case 0x17D0: case 0x17DD:
      return true;
    default:
      return false;
  }
}

std::u32string decode(std::string_view text) {
  return vanterol_support::to_u32(vanterol_support::decode_lossy(text));
}

// Joins a vowel typed in two parts. Besides E directly before `second`, it accepts a U sign
// between them and puts that sign behind the result: with 17B6 and 17C4 as arguments, 17C1 17BB
// 17B6 becomes 17C4 17BB. An E that fits neither pattern is copied.
std::u32string replace_compound(std::u32string_view s, char32_t second, char32_t replacement) {
  std::u32string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (s[i] == kVowelE) {
      if (i + 1 < n && s[i + 1] == second) {
        out.push_back(replacement);
        i += 2;
        continue;
      }
      if (i + 2 < n && is_u_sign(s[i + 1]) && s[i + 2] == second) {
        out.push_back(replacement);
        out.push_back(s[i + 1]);
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

// A zero width joiner after every coeng that directly follows a vowel sign.
std::u32string prepare_xhm(std::u32string_view s) {
  std::u32string out;
  // An insertion turns two characters into three, so the output is at most one and a half times as
  // long as the input.
  out.reserve(s.size() + s.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (in_range(s[i], 0x17B7, 0x17C5) && i + 1 < s.size() && s[i + 1] == kCoeng) {
      // The coeng is written here, so the index skips it. If the text already had a joiner after
      // it there are now two, and clean_joiners drops the second when the cluster is normalised.
      out.push_back(kCoeng);
      out.push_back(kZwj);
      ++i;
    }
  }
  return out;
}

std::vector<Category> categorise(std::u32string_view s) {
  std::vector<Category> cats(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    Category c = khmer_char_category(s[i]);
    // A subscript (or stacked joiner) belongs right behind its coeng.
    if (i > 0 && (s[i - 1] == kZwj || s[i - 1] == kCoeng) &&
        (c == Category::Base || c == Category::ZeroWidthJoiner)) {
      // The test looks at the characters, not at the categories given so far. In 17D2 200D 179A
      // the joiner follows the coeng and the letter follows the joiner, so all three count as
      // Coeng: they sort as one block and the letter opens no cluster of its own.
      c = Category::Coeng;
    }
    cats[i] = c;
  }
  return cats;
}

// Shortens a pile of joiners and coengs to its leading joiner, joiner and coeng, or coeng and
// joiner. For 17D2 200D 200D 179A the run is 2 and another joiner follows, so the result is 17D2
// 200D 179A.
std::u32string clean_joiners(std::u32string_view c) {
  std::u32string out;
  out.reserve(c.size());
  const std::size_t n = c.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 0;
    if (is_joiner(c[i])) {
      run = (i + 1 < n && c[i + 1] == kCoeng) ? 2 : 1;
    } else if (c[i] == kCoeng && i + 1 < n && c[i + 1] == kZwj) {
      run = 2;
    }
    const std::size_t after = i + run;
    // The comparison with n has to come before c[after] is read. A coeng with no joiner behind it
    // has a run of 0 and is copied.
    if (run == 0 || after == n || !is_joiner_or_coeng(c[after])) {
      out.push_back(c[i]);
      ++i;
      continue;
    }
    out.append(c.substr(i, run));
    i = after;
    while (i < n && is_joiner_or_coeng(c[i])) ++i;
  }
  return out;
}

// fix_register_shifter recognises a U only when it stands before the other vowel, so the pair is
// put in that order first.
std::u32string swap_oe_u(std::u32string_view c) {
  std::u32string out;
  out.reserve(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == kVowelOe && i + 1 < c.size() && c[i + 1] == kVowelU) {
      out.push_back(kVowelU);
      out.push_back(kVowelOe);
      ++i;
    } else {
      out.push_back(c[i]);
    }
  }
  return out;
}

// Replaces a U that stands before certain vowels or signs, or before AA and nikahit, with a
// register shifter. In 179F 17BB 17B8 the letter 179F takes triisap, which gives 179F 17CA 17B8.
std::u32string fix_register_shifter(std::u32string_view c) {
  std::u32string out;
  out.reserve(c.size());
  const std::size_t n = c.size();
  for (std::size_t i = 0; i < n; ++i) {
    const bool shifter =
        c[i] == kVowelU && i + 1 < n &&
        (turns_u_into_shifter(c[i + 1]) ||
         (c[i + 1] == kVowelAa && i + 2 < n && c[i + 2] == kNikahit));
    if (!shifter) {
      out.push_back(c[i]);
      continue;
    }
    char32_t letter = 0;
    // Searches back from i - 1 to 0 without wrapping the unsigned index. The nearest letter may be
    // a subscript rather than the base; if there is none, letter stays 0 and muusikatoan is
    // chosen.
    for (std::size_t j = i; j-- > 0;) {
      if (is_letter(c[j])) {
        letter = c[j];
        break;
      }
    }
    out.push_back(takes_triisap(letter) ? kTriisap : kMuusikatoan);
  }
  return out;
}

// Turns 17D2 179A 17D2 178F into 17D2 178F 17D2 179A, the order find_khmer_cluster_fault accepts.
// A joiner between a coeng and its letter prevents the match.
std::u32string move_subscript_ro_last(std::u32string_view c) {
  std::u32string out;
  out.reserve(c.size());
  const std::size_t n = c.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 3 < n && c[i] == kCoeng && c[i + 1] == kRo && c[i + 2] == kCoeng &&
        is_letter(c[i + 3])) {
      out.push_back(kCoeng);
      out.push_back(c[i + 3]);
      out.push_back(kCoeng);
      out.push_back(kRo);
      i += 4;
    } else {
      out.push_back(c[i]);
      ++i;
    }
  }
  return out;
}

std::u32string fix_subscript_da(std::u32string_view c) {
  std::u32string out(c);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    // Only a da directly behind a coeng changes; a da that is the base keeps its form.
    if (out[i] == kCoeng && out[i + 1] == kDa) {
      out[i + 1] = kTa;
      ++i;
    }
  }
  return out;
}

std::u32string normalise_cluster(std::u32string_view s, const std::vector<Category>& cats,
                                 std::size_t begin, std::size_t end) {
  std::vector<std::size_t> order(end - begin);
  std::iota(order.begin(), order.end(), begin);
  // The sort must be stable: a coeng and its letter share a category, and only their typed order
  // keeps each pair together.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cats[a] < cats[b]; });
  std::u32string cluster;
  cluster.reserve(order.size());
  for (std::size_t i : order) cluster.push_back(s[i]);

  cluster = clean_joiners(cluster);
  cluster = replace_compound(cluster, 0x17B8, 0x17BE);  // E + II -> OE
  cluster = replace_compound(cluster, 0x17B6, 0x17C4);  // E + AA -> OO
  // Comes after the compound passes because they can create the pair: 17C1 17BB 17B8 becomes 17BE
  // 17BB, is swapped to 17BB 17BE, and the next pass then turns the U into a shifter.
  cluster = swap_oe_u(cluster);
  cluster = fix_register_shifter(cluster);
  // Moving ro earlier could change the shifter. After 17D2 179A 17D2 178F the nearest letter is
  // 178F, which takes triisap; with ro last it would be 179A, which takes muusikatoan.
  cluster = move_subscript_ro_last(cluster);
  return fix_subscript_da(cluster);
}

}  // namespace

// The letters 17A3, 17A4, 17B4 and 17B5 fall through to Other, as do digits and characters of
// other scripts. 17D3 counts as a sign here, although the cluster grammar refuses it as
// deprecated.
KhmerCharCategory khmer_char_category(char32_t c) {
  if (in_range(c, 0x1780, 0x17A2) || in_range(c, 0x17A5, 0x17B3)) return Category::Base;
  switch (c) {
    case 0x17CC: return Category::Robat;
    case kCoeng: return Category::Coeng;
    case kZwj: return Category::ZeroWidthJoiner;
    case 0x17C9: case 0x17CA: return Category::Shift;
    case kZwnj: return Category::ZeroWidthNonJoiner;
    case 0x17B6: return Category::VowelPost;
    case 0x17C6: case 0x17CB: case 0x17CD: case 0x17CE: case 0x17CF: case 0x17D0:
    case 0x17D1: case 0x17D3: case 0x17DD:
      return Category::Sign;
    case 0x17C7: case 0x17C8: return Category::FinalSign;
    default: break;
  }
  if (in_range(c, 0x17BE, 0x17C5)) return Category::VowelPre;
  if (in_range(c, 0x17BB, 0x17BD)) return Category::VowelBelow;
  if (in_range(c, 0x17B7, 0x17BA)) return Category::VowelAbove;
  return Category::Other;
}

std::string khnormal(std::string_view text, std::string_view lang) {
  std::u32string s = decode(text);
  // Has to run before categorise, because it inserts characters and cats is indexed in step with
  // s.
  if (lang == "xhm") s = prepare_xhm(s);
  const std::vector<Category> cats = categorise(s);

  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Marks with no base before them pass through unchanged, and so does a letter that categorise
    // tied to a coeng or joiner outside a cluster.
    if (cats[i] != Category::Base) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    // The run's end relies on the order of the enum: mark categories must rank from Robat upwards,
    // with Base and Other below it.
    std::size_t end = i + 1;
    while (end < s.size() && cats[end] >= Category::Robat) ++end;
    out += normalise_cluster(s, cats, i, end);
    i = end;
  }
  return vanterol_support::to_utf8(out);
}

// Works on the whole text without sorting or cutting it into clusters, so it finds the parts only
// in the order they were typed.
std::string replace_compound_vowel_seq(std::string_view text, char32_t second,
                                       char32_t replacement) {
  return vanterol_support::to_utf8(replace_compound(decode(text), second, replacement));
}

}  // namespace vanterol_core::khmer_text
