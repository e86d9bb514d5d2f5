// Finding the entry of a theory word, the needs of a word's family, and the
// markdown form of the table for docs/methods.md.
#include "methods/method_table.hpp"

#include <cctype>
#include <vector>

namespace talvero {

namespace {

// The bounds test comes first, so a position at or past the end counts as no digit and nothing is
// read outside the view; the loop in level_at relies on this to stop at the end of the word.
bool digit_at(std::string_view word, std::size_t at) {
  return at < word.size() && word[at] >= '0' && word[at] <= '9';
}

// An excitation level from `at` on: digits worth at most
// method_max_ci_level, then ')' as the last character of the word.
bool level_at(std::string_view word, std::size_t at) {
  std::size_t end = at;
  long level = 0;
  // Stopping once the level passes the limit keeps a long run of digits from overflowing: a step
  // starts from at most 1000, so level stays at or below 10009. "1001" goes 1, 10, 100, 1001 and
  // is refused below; leading zeros are accepted.
  while (digit_at(word, end) && level <= method_max_ci_level)
    level = 10 * level + (word[end++] - '0');
  // `end > at` refuses an empty level such as "()", and the size test before `word[end]` makes
  // that index valid. With "2)X" the ')' is not the last character, so the word is refused.
  return end > at && level <= method_max_ci_level && end + 1 == word.size() && word[end] == ')';
}

// Decides for pattern entries only; whole-word entries give false because method_find compares
// them in its own first pass. A prefix entry needs at least one more character, so the bare prefix
// is left to method_family.
bool pattern_takes(const method_entry& e, std::string_view word) {
  switch (e.match) {
  case method_match::word: return false;
  case method_match::prefix: return word.size() > e.word.size() && word.starts_with(e.word);
  case method_match::level: return word.starts_with(e.word) && level_at(word, e.word.size());
  // Only the first occurrence is tried. For an entry word "CI(" and the word "UCI(2)", find gives
  // 1, the level starts at 4 and the ')' at 5 ends the word, so it matches.
  case method_match::inside: {
    const std::size_t at = word.find(e.word);
    return at != std::string_view::npos && level_at(word, at + e.word.size());
  }
  }
  return false;
}

} // namespace

bool method_is_pattern(const method_entry& e) { return e.match != method_match::word; }

// Two passes let a whole-word entry win over a pattern wherever it stands in the table. Among
// patterns the first match wins, so a more specific pattern must stand before a general one. The
// comparison is case-sensitive, and the pointer refers to the table's own entry.
const method_entry* method_find(std::string_view word) {
  for (const method_entry& e : method_table())
    if (e.match == method_match::word && e.word == word) return &e;
  for (const method_entry& e : method_table())
    if (pattern_takes(e, word)) return &e;
  return nullptr;
}

// The bare prefix is tried only after method_find fails, so an exact entry of the same spelling
// keeps precedence. For a prefix entry "S_", the word "S_" is too short for method_find and is
// taken here.
const method_entry* method_family(std::string_view word) {
  if (const method_entry* e = method_find(word)) return e;
  for (const method_entry& e : method_table())
    if (e.match == method_match::prefix && e.word == word) return &e;
  return nullptr;
}

// A word without an entry starts from 0 rather than failing, and the "RI" rule still adds its two
// bits to it. Bits are only added, so what the entry asks for is kept.
unsigned method_needs(std::string_view word) {
  const method_entry* e = method_family(word);
  unsigned needs = e ? e->needs : 0;
  // The words beginning "RI" work over density-fitted integrals.
  if (word.starts_with("RI")) needs |= method_need::fit_set | method_need::always_fitted;
  return needs;
}

std::string method_display_word(const method_entry& e) {
  std::string w(e.word);
  switch (e.match) {
  case method_match::word: break;
  case method_match::prefix: w += "..."; break;
  case method_match::level:
  case method_match::inside: w += "n)"; break;
  }
  return w;
}

namespace {

// The text becomes part of the key by which method_table_markdown merges rows, so two routes given
// the same text could end up in one row.
const char* route_text(method_route r) {
  switch (r) {
  case method_route::model: return "model";
  case method_route::density_functional: return "DFT/SCF driver";
  case method_route::pseudospectral: return "pseudospectral driver";
  case method_route::guess: return "stored orbitals";
  case method_route::conventional: return "conventional dispatcher";
  case method_route::fitted: return "density-fitted dispatcher";
  case method_route::small_system: return "small-system path";
  case method_route::relativistic: return "relativistic paths";
  }
  return "";
}

std::string status_text(const method_entry& e) {
  switch (e.status) {
  case method_status::runs: return "runs";
  case method_status::not_available: return "not yet";
  case method_status::refused: return "refused";
  }
  return "";
}

// The order of the list fixes the order of the letters, whatever bits are set: energy with hessian
// gives "E, H", and no bits give an empty string.
std::string derivative_text(unsigned d) {
  std::string s;
  for (auto [bit, name] : {std::pair{method_derivative::energy, "E"},
                           std::pair{method_derivative::gradient, "G"},
                           std::pair{method_derivative::hessian, "H"}})
    if (d & bit) s += (s.empty() ? "" : ", ") + std::string(name);
  return s;
}

// An entry with both fit bits is listed once, as always fitted, because that bit is tested first.
// This reads the entry's own bits, without the "RI" addition of method_needs. The dash fills the
// cell when nothing is needed.
std::string needs_text(const method_entry& e) {
  std::string s;
  auto add = [&s](const char* what) { s += (s.empty() ? "" : ", ") + std::string(what); };
  if (e.functional != 0) add("functional");
  if (e.needs & method_need::grid) add("grid");
  if (e.needs & method_need::always_fitted)
    add("fit set (always)");
  else if (e.needs & method_need::fit_set)
    add("fit set");
  if (e.needs & method_need::active_space) add("`mcscf` active space");
  if (e.needs & method_need::second_basis) add("second basis");
  if (e.needs & method_need::distributed) add("distributed family");
  if (e.model_data == model_input::frep) add("`frep` group");
  if (e.model_data == model_input::bmdata) add("`bmdata` group");
  if (e.model_data == model_input::dmdata) add("`dmdata` group");
  return s.empty() ? "-" : s;
}

// The cast to unsigned char is required because std::tolower is undefined for negative values
// other than EOF, which a plain char may hold.
std::string lower_code(const std::string& word) {
  std::string s = "`";
  for (char c : word) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s + "`";
}

} // namespace

std::string method_table_markdown(method_rows which) {
  // Entries whose other columns agree share one row, in the order of the
  // table.
  struct Row {
    // `rest` is both the merge key and the finished text of the five columns after the first.
    std::string words, rest;
  };
  std::vector<Row> rows;
  for (const method_entry& e : method_table()) {
    const bool runs = e.status == method_status::runs;
    if ((which == method_rows::running && !runs) || (which == method_rows::missing && runs))
      continue;
    // The analytic derivatives of a word this version does not compute are
    // none.
    const std::string derivatives = runs ? derivative_text(e.derivatives) : "-";
    // A word this version does not compute says what runs in its place.
    const std::string method = e.instead.empty() ? std::string(e.summary)
                                                 : std::string(e.summary) + "; " +
                                                       std::string(e.instead);
    // The summary is part of the key, so words share a row only when their method text agrees as
    // well as route, status, derivatives and needs.
    const std::string rest = std::string(route_text(e.route)) + " | " + status_text(e) + " | " +
                             derivatives + " | " + needs_text(e) + " | " + method;
    // The pointer is used only within this iteration: a later emplace_back may move the rows. A
    // new row starts with no words, and the common line below adds the first without a comma.
    Row* row = nullptr;
    for (Row& r : rows)
      if (r.rest == rest) row = &r;
    if (!row) row = &rows.emplace_back(Row{"", rest});
    row->words += (row->words.empty() ? "" : ", ") + lower_code(method_display_word(e));
  }
  std::string md = "| theory | route | in this version | analytic derivatives | needs | method |\n"
                   "|---|---|---|---|---|---|\n";
  for (const Row& r : rows) md += "| " + r.words + " | " + r.rest + " |\n";
  return md;
}

// The returned view refers to the entry's text or to a string literal, so the caller owns nothing.
// Routes without a case of their own get the wave-function advice of the default.
std::string_view method_state_instead(const method_entry& e) {
  if (!e.state_instead.empty()) return e.state_instead;
  switch (e.route) {
  case method_route::density_functional:
    return "theory=tddft gives the TDDFT states of the Kohn-Sham reference (state=1 the lowest"
           " excited)";
  case method_route::fitted:
    return "theory=ricis gives the density-fitted CI-singles states (state=1 the lowest"
           " excited)";
  case method_route::model:
    return "a model has no excited states; theory=cis and theory=tddft compute them over"
           " molecular orbitals";
  default:
    return "theory=cis gives the CI-singles states, theory=ccsdsd the EOM-CCSD states and"
           " theory=ci(n) the CI states (state=1 the lowest excited)";
  }
}

std::string method_state_markdown() {
  struct Row {
    std::string words, rest;
  };
  std::vector<Row> rows;
  for (const method_entry& e : method_table()) {
    if (e.status != method_status::runs || e.state_key == state_use::ground) continue;
    // Ground-state entries were skipped above, so the last branch is left for the `listed` words.
    const char* numbering = e.state_key == state_use::excited ? "state s, 1 the lowest excited"
                            : e.state_key == state_use::roots ? "state s, counted from 0"
                                                              : "lists them; only state 0";
    // Words merge only when both the numbering and the description of their states agree.
    const std::string rest = std::string(numbering) + " | " + std::string(e.states);
    Row* row = nullptr;
    for (Row& r : rows)
      if (r.rest == rest) row = &r;
    if (!row) row = &rows.emplace_back(Row{"", rest});
    row->words += (row->words.empty() ? "" : ", ") + lower_code(method_display_word(e));
  }
  std::string md = "| theory | `state=s,N` selects | the states |\n|---|---|---|\n";
  for (const Row& r : rows) md += "| " + r.words + " | " + r.rest + " |\n";
  return md;
}

std::string method_task_markdown() {
  // The running words by what their analytic derivatives allow.
  std::string energy, gradient, hessian_default, hessian_asked, hessian_differences, pairs;
  auto add = [](std::string& list, const method_entry& e) {
    list += (list.empty() ? "" : ", ") + lower_code(method_display_word(e));
  };
  for (const method_entry& e : method_table()) {
    if (e.status != method_status::runs) continue;
    add(energy, e);
    // Words without an analytic gradient stop here, so the pair list and the three hessian lists
    // hold only words that are also in the gradient list.
    if (!(e.derivatives & method_derivative::gradient)) continue;
    add(gradient, e);
    if (e.state_pairs) add(pairs, e);
    // Each word with a gradient enters exactly one hessian list. `analytic_up_to_scalar` falls
    // into the last branch and is listed with the words that are analytic by default.
    if (!(e.derivatives & method_derivative::hessian))
      add(hessian_differences, e);
    else if (e.hessian == hessian_default::numeric)
      add(hessian_asked, e);
    else
      add(hessian_default, e);
  }
  return "| task | theories |\n|---|---|\n"
         "| `energy` (and the property tasks) | " + energy + " |\n"
         "| `gradient`, `optimize`, `optimize+hessian`, the path and dynamics tasks | " +
         gradient + " |\n"
         "| `conical`, `loop` (two averaged states and their state-pair vector) | " + pairs +
         " |\n"
         "| `hessian`, analytic | " + hessian_default + " |\n"
         "| `hessian`, analytic with `derivative=analytic` (else by differences) | " +
         hessian_asked + " |\n"
         "| `hessian` by central differences of analytic gradients | " + hessian_differences +
         " |\n";
}

} // namespace talvero
