// Texts of the declared key tables: the accepted values as messages and the
// documentation give them, and the markdown table of a group.
#include "runtime/input_keys.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talvero {

namespace {

// The shortest text that reads back as v (whole numbers without a point).
// Whole numbers of up to six digits in full, others in the shorter of
// the two forms (1e12, 2.5e-8).
std::string number_text_keys(double v) {
  char t[40] = {};
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(t, sizeof t, "%.*g", digits, v);
    // 17 digits are enough for any double, so the loop ends with a text that reads back exactly.
    // Infinity matches itself in the first round and gives "inf".
    if (std::strtod(t, nullptr) == v) break;
  }
  std::string g = t;
  const std::size_t e = g.find('e');
  // printf writes a sign and at least two exponent digits. The plus and the leading zeros go, the
  // minus stays: "1e+12" becomes "1e12" and "2.5e-08" becomes "2.5e-8".
  if (e != std::string::npos) {
    std::string mantissa = g.substr(0, e), exponent = g.substr(e + 1);
    const bool negative = exponent[0] == '-';
    exponent = exponent.substr(1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    g = mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    std::snprintf(t, sizeof t, "%.0f", v);
    const std::string whole = t;
    // The size counts characters, a minus included. 100000 has six and stays in full, 1000000
    // loses to "1e6", -100000 has seven and becomes "-1e5", and 1234567 is kept because the other
    // form is no shorter.
    if (whole.size() <= 6 || whole.size() <= g.size()) return whole;
  }
  return g;
}

std::string interval_text_keys(InpInterval r, int type) {
  if (type == INP_INT) {
    // Whole numbers: an open end is the next whole number inside.
    if (std::isfinite(r.lo) && (r.lo_open || r.lo != std::floor(r.lo))) {
      // An open whole end steps by one and a fractional end is rounded inwards, so above 0 and
      // below 2.5 reads "1 to 2". The end then counts as closed, which selects the wording below.
      r.lo = r.lo_open && r.lo == std::floor(r.lo) ? r.lo + 1 : std::ceil(r.lo);
      r.lo_open = false;
    }
    if (std::isfinite(r.hi) && (r.hi_open || r.hi != std::ceil(r.hi))) {
      r.hi = r.hi_open && r.hi == std::ceil(r.hi) ? r.hi - 1 : std::floor(r.hi);
      r.hi_open = false;
    }
  }
  const std::string lo = number_text_keys(r.lo), hi = number_text_keys(r.hi);
  const bool has_lo = std::isfinite(r.lo), has_hi = std::isfinite(r.hi);
  if (!has_lo && !has_hi) return type == INP_INT ? "any whole number" : "any number";
  // Tested after the rounding, so whole numbers above 0 and at most 1 read as the single value
  // "1".
  if (has_lo && has_hi && r.lo == r.hi) return lo;
  if (!has_hi) return r.lo_open ? "above " + lo : lo + " or more";
  if (!has_lo) return r.hi_open ? "below " + hi : "at most " + hi;
  if (!r.lo_open && !r.hi_open) return lo + " to " + hi;
  // Reached with two finite ends of which at least one is open: "above 0 and at most 1", or "0 or
  // more, below 1".
  return (r.lo_open ? "above " + lo : lo + " or more") + (r.hi_open ? ", below " : " and at most ") + hi;
}

// "A, B or C" from "A|B|C".
std::string word_list_keys(const char* words) {
  std::string out, list(words);
  std::size_t a = 0;
  int n = 0;
  // n counts the bars, one less than the words. The last word is thus number n and gets " or "
  // before it, while a single word gets no separator.
  for (char c : list) n += c == '|';
  for (int k = 0; k <= n; ++k) {
    std::size_t b = list.find('|', a);
    if (b == std::string::npos) b = list.size();
    if (k > 0) out += k == n ? " or " : ", ";
    out += list.substr(a, b - a);
    a = b + 1;
  }
  return out;
}

std::string ordinal_keys(int k) {
  static const char* names[] = {"first", "second", "third"};
  // k counts from 0, so an index past the names gives k + 1: 3 becomes "4th".
  return k < 3 ? names[k] : std::to_string(k + 1) + "th";
}

// '|' would end a markdown table cell.
std::string cell_keys(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string kind_text_keys(const InpKeySpec& k) {
  // The count of a text key is its size in bytes, not a number of values, so it is not shown.
  if (k.type == INP_STRING) return "text";
  const bool one = k.count == 1;
  const std::string noun = k.type == INP_INT ? (one ? "whole number" : "whole numbers")
                                             : (one ? "number" : "numbers");
  if (one) return noun;
  return (k.count == 0 ? std::string(k.count_text ? k.count_text : "n") : std::to_string(k.count)) + " " +
         noun;
}

} // namespace

std::string inp_number_text(double v) { return number_text_keys(v); }

const InpKeySpec* InpGroupTable::find(const char* key) const {
  // Only the full key matches here; abbreviations are not resolved. Null means the table has no
  // such key.
  for (int i = 0; i < nkeys; ++i)
    if (std::strcmp(keys[i].key, key) == 0) return &keys[i];
  return nullptr;
}

std::string inp_values_text(const InpValues& v, int type) {
  std::string text = interval_text_keys(v.main, type);
  // A further interval counts only when its meaning is set, as in InpValues::accepts. An int key
  // built with nonzero_on reads "0 to 1, or at most -1 (on, as 1), or 2 or more (on, as 1)".
  if (v.alt_means) text += ", or " + interval_text_keys(v.alt, type) + " (" + v.alt_means + ")";
  if (v.alt2_means) text += ", or " + interval_text_keys(v.alt2, type) + " (" + v.alt2_means + ")";
  return text;
}

std::string inp_key_values_text(const InpKeySpec& key) {
  if (key.type == INP_STRING) {
    if (!key.words) return "any text";
    std::string text = word_list_keys(key.words);
    if (key.number_too && key.nvalues > 0) {
      // The number becomes the last choice, so the " or " between the last two words turns into a
      // comma: "A, B or C" becomes "A, B, C or a number, above 0". A single word has no " or " to
      // replace.
      const std::size_t last = text.rfind(" or ");
      if (last != std::string::npos) text.replace(last, 4, ", ");
      text += " or a number, " + inp_values_text(key.values[0], INP_DOUBLE);
    }
    return text;
  }
  // Bounds worded by hand go before the declared intervals.
  if (key.range_text) return key.range_text;
  if (key.nvalues == 0) return key.type == INP_INT ? "any whole number" : "any finite number";
  if (key.nvalues == 1) return inp_values_text(key.values[0], key.type);
  std::string text;
  for (int k = 0; k < key.nvalues; ++k) {
    if (k > 0) text += "; ";
    // The last interval also serves the elements after it, so it says "and later" when the count
    // is open or larger than the number of intervals. Five elements with two intervals give
    // "first: ...; second and later: ...".
    const bool rest = k == key.nvalues - 1 && (key.count == 0 || key.count > key.nvalues);
    text += ordinal_keys(k) + (rest ? " and later: " : ": ") + inp_values_text(key.values[k], key.type);
  }
  return text;
}

std::string inp_group_markdown(const InpGroupTable& table) {
  // The blank line after the sentence is needed for markdown to recognise the table. Free texts
  // pass through cell_keys, so a '|' in them does not add a column.
  std::string md = std::string("Read by ") + table.read_by + ".\n\n" +
                   "| key | value | accepted | default | unit | meaning |\n|---|---|---|---|---|---|\n";
  for (int i = 0; i < table.nkeys; ++i) {
    const InpKeySpec& k = table.keys[i];
    md += "| `" + std::string(k.key) + "` | " + kind_text_keys(k) + " | " +
          cell_keys(inp_key_values_text(k)) + " | " + cell_keys(k.fallback) + " | " +
          cell_keys(k.unit_text) + " | " + cell_keys(k.meaning) + " |\n";
  }
  return md;
}

} // namespace talvero
