// The engine of the input relations: the values of the groups read, what the
// job has, the checks as soon as both are there, the refusal, the request
// bound and the markdown of the table (the table itself is in
// input_relation_table.cpp).
#include "runtime/input_relations.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace talvero {

namespace {

// Keeps the values of the groups read and the facts of the job, and tests the relations as these
// arrive. The two note functions store into one shared registry and then call check_ready, which
// runs the relations whose tables and facts are all known; the order in which groups and facts
// come therefore does not matter. The checks read the registry back through InpGroupValues, a view
// without data of its own. inp_reset_group_values empties the registry, so that values of one
// input do not meet those of the next.
struct KeyValues {
  std::vector<double> values;
  long long given = 0;
  std::string text;  // a text key's value, upper case
};

struct Registry {
  // Keyed by table id, then by key. The presence of a table's entry, even an empty one, is what
  // marks it as read.
  std::map<std::string, std::map<std::string, KeyValues>> tables;
  std::map<std::string, std::string> groups;  // the group of each table read
  InpJob job;
};

Registry& registry() {
  static Registry r;
  return r;
}

const KeyValues* find_values(const char* table, const char* key) {
  // Looks up with find and not [], which would add the table and so make it count as read.
  const Registry& r = registry();
  const auto t = r.tables.find(table);
  if (t == r.tables.end()) return nullptr;
  const auto k = t->second.find(key);
  return k == t->second.end() ? nullptr : &k->second;
}

bool job_has(const InpJob& job, unsigned needs) {
  const struct {
    unsigned bit;
    long long value;
  } facts[] = {{INP_JOB_ATOMS, job.atoms},         {INP_JOB_FRAGMENTS, job.fragments},
               {INP_JOB_ELECTRONS, job.electrons}, {INP_JOB_BASIS, job.basis},
               {INP_JOB_VALENCE, job.valence},     {INP_JOB_STATES, job.states},
               {INP_JOB_LIBRARY, job.library},     {INP_JOB_ALPHA, job.alpha}};
  for (const auto& f : facts)
    if ((needs & f.bit) && f.value < 0) return false;
  return true;
}

// The group of a table that has been read ("dynamic" for
// "dynamic-thermostat").
std::string group_of(const char* table) {
  const auto g = registry().groups.find(table);
  return g == registry().groups.end() ? table : g->second;
}

// Checks every relation whose groups are read and whose job facts are known.
bool check_ready() {
  const InpGroupValues given;
  const InpJob& job = registry().job;
  // Relations that are not ready are passed over without a message and tried again at the next
  // call. Those that held before are tested again too, since a later read may have changed their
  // values.
  for (const InpRelation& r : inp_relations()) {
    if (!given.read(r.table) || (r.tables2 && !given.read(r.tables2)) || !job_has(job, r.needs))
      continue;
    const std::string broken = r.check(given, job);
    if (broken.empty()) continue;
    std::printf("\n*** error in '$%s': %s\n %s\n", group_of(r.table).c_str(), broken.c_str(), r.holds);
    return false;
  }
  return true;
}

} // namespace

bool InpGroupValues::read(const char* table) const {
  return registry().tables.count(table) > 0;
}

double InpGroupValues::value(const char* table, const char* key, long long k) const {
  const KeyValues* v = find_values(table, key);
  // NaN marks a missing value. It makes <, > and == false but != true, so a check has to be
  // written with that in mind.
  if (!v || k < 0 || k >= static_cast<long long>(v->values.size()))
    return std::numeric_limits<double>::quiet_NaN();
  return v->values[static_cast<std::size_t>(k)];
}

long long InpGroupValues::given(const char* table, const char* key) const {
  const KeyValues* v = find_values(table, key);
  return v ? v->given : 0;
}

long long InpGroupValues::size(const char* table, const char* key) const {
  const KeyValues* v = find_values(table, key);
  return v ? static_cast<long long>(v->values.size()) : 0;
}

std::string InpGroupValues::text(const char* table, const char* key) const {
  const KeyValues* v = find_values(table, key);
  return v ? v->text : std::string();
}

bool inp_note_group_values(const InpGroupTable& table, const std::vector<std::vector<double>>& values,
                           const std::vector<long long>& given, const std::vector<std::string>& texts) {
  // [] creates the entry even when no key has a value, so a group read with nothing bound still
  // counts as read.
  std::map<std::string, KeyValues>& kept = registry().tables[table.id];
  registry().groups[table.id] = table.group;
  for (int r = 0; r < table.nkeys && r < static_cast<int>(values.size()); ++r) {
    const std::size_t i = static_cast<std::size_t>(r);
    // A key no variable is bound to keeps what an earlier read of the group
    // held (a reader that reads the dimension first, then the lists).
    if (values[i].empty() && (i >= texts.size() || texts[i].empty())) continue;
    KeyValues& k = kept[table.keys[r].key];
    k.values = values[i];
    // given must be as long as values; texts may be shorter.
    k.given = given[i];
    if (i < texts.size()) {
      k.text = texts[i];
      for (char& c : k.text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return check_ready();
}

bool inp_note_job(const InpJob& job) {
  InpJob& j = registry().job;
  for (auto [now, known] : {std::pair{&j.atoms, job.atoms}, {&j.fragments, job.fragments},
                            {&j.electrons, job.electrons}, {&j.basis, job.basis},
                            {&j.valence, job.valence}, {&j.states, job.states},
                            {&j.library, job.library}, {&j.alpha, job.alpha}})
    if (known >= 0) *now = known;
  return check_ready();
}

const InpJob& inp_job() { return registry().job; }

void inp_reset_group_values() {
  registry().tables.clear();
  registry().groups.clear();
  registry().job = InpJob{};
}

bool inp_group_occurs(const char* group) {
  std::FILE* f = stdin;
  // The position is kept and put back at the end, so a search in the middle of reading does not
  // disturb the reader.
  const long at = std::ftell(f);
  std::rewind(f);
  bool found = false;
  std::string word;
  for (int c = std::getc(f); c != EOF && !found; c = std::getc(f)) {
    if (c != '$') continue;
    word.clear();
    while ((c = std::getc(f)) != EOF && !std::isspace(c))
      word.push_back(static_cast<char>(std::tolower(c)));
    // The whole word must match, so `$cell` is not taken for "ce". The word is in lower case, and
    // group must be too.
    found = word == group;
    if (c == EOF) break;
  }
  std::fseek(f, at < 0 ? 0 : at, SEEK_SET);
  return found;
}

std::string inp_relations_markdown() {
  std::string md = "| table | key | with | relation |\n|---|---|---|---|\n";
  for (const InpRelation& r : inp_relations()) {
    std::string holds;
    for (const char* c = r.holds; *c; ++c) {
      // A bare '|' would end the markdown cell, as in the rule with |`n(2)`|.
      if (*c == '|') holds += '\\';
      holds += *c;
    }
    md += std::string("| ") + r.table + " | `" + r.key + "` | " + r.other + " | " + holds + " |\n";
  }
  return md;
}

bool inp_request_fits(const char* group, const char* key, double value, double bytes,
                      const char* what) {
  const InpGroupValues given;
  // 256 MiB holds until `$system` has been read, and also when its memory value is missing.
  const double mib = given.read("system") ? given.value("system", "memory", 0) : 256.0;
  const double limit = (std::isfinite(mib) ? mib : 256.0) * 1048576.0;
  // A request of exactly the limit passes, and a NaN size is refused. At 256 MiB the limit is
  // 268435456 bytes, so 3e8 bytes are refused and shown as "300 MB".
  if (bytes <= limit) return true;
  char figure[64];
  if (bytes >= 1e12)
    std::snprintf(figure, sizeof figure, "%.3g TB", bytes / 1e12);
  else if (bytes >= 1e9)
    std::snprintf(figure, sizeof figure, "%.3g GB", bytes / 1e9);
  else
    std::snprintf(figure, sizeof figure, "%.3g MB", bytes / 1e6);
  std::printf("*** error in '$%s' reading variable '%s'\n '%s' = %s asks for %s (%s), more than"
              " the %.0f MiB of `$system memory`\n",
              group, key, key, inp_number_text(value).c_str(), figure, what, limit / 1048576.0);
  return false;
}

} // namespace talvero
