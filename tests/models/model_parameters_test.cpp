// The declared field tables of the model data formats: every table defined
// beside a reader is listed, the field tables of docs/models.md are the
// generated ones, the tables are consistent, and a walk over every field of
// every table with values no field can mean (nan, inf, -inf, 1e308,
// -1e308, 0, -1, 1e-320 and, for whole numbers, numbers beyond any int),
// and over record sets no one field makes (Gaussians of centre and width 0
// and at their bounds, records left out, functions of another norm,
// mistyped keys), on the small systems of the model tests finds no run that
// ends with status 0 and a non-finite or absurd energy or with two copies
// far apart that differ from twice one by more than 1e-8 hartree, and no
// run that ends with status 1 without a line naming the record and the
// field (the record and its type, the key as written).
#include "models/model_parameters.hpp"

#include "generated_docs.hpp"
#include "jobs/task_dispatch.hpp"
#include "models/bond_model/bm_fields.hpp"
#include "models/dm/dm_fields.hpp"
#include "models/mm/mm_fields.hpp"
#include "models/mm0/mm0_fields.hpp"
#include "models/nddo/nddo_fields.hpp"
#include "models/qm_params/qm_fields.hpp"
#include "models/qm_params/qm_text.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bond_model_data.hpp"
#include "dm_model_data.hpp"
#include "mm_driver_fixtures.hpp"
#include "nddo_hydrogen_terms.hpp"
#include "qm_sections.hpp"

namespace talvero {
namespace model_parameters_test {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream all;
  all << f.rdbuf();
  return all.str();
}

// Every table defined beside a reader ("const DataFormatTable data_table_...")
// is in the list that the documentation and the walk below use.
TEST(ModelDataTables, EveryReaderTableIsListed) {
  const std::regex defined(R"(const DataFormatTable (data_table_\w+)\s*=)");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::source_dir() + "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string text = file_text(entry.path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), defined), end; m != end; ++m) names.insert((*m)[1]);
  }
  const std::string list = file_text(test::source_dir() + "/src/models/model_parameters.cpp");
  EXPECT_FALSE(names.empty());
  for (const std::string& n : names)
    EXPECT_NE(list.find("&" + n + ","), std::string::npos) << n << " is not in src/models/model_parameters.cpp";
  EXPECT_EQ(names.size(), model_data_tables().size());
}

TEST(ModelDataTables, TablesAreConsistent) {
  std::set<std::string> ids;
  for (const DataFormatTable* t : model_data_tables()) {
    SCOPED_TRACE(t->id);
    EXPECT_TRUE(ids.insert(t->id).second) << "id listed twice";
    std::set<std::string> keys;
    for (int r = 0; r < t->nrecords; ++r) {
      EXPECT_TRUE(keys.insert(t->records[r].key).second) << t->records[r].key << " listed twice";
      EXPECT_NE(std::string(t->records[r].meaning), "") << t->records[r].key;
    }
    std::set<std::string> fields;
    std::string last_record;
    for (int i = 0; i < t->nfields; ++i) {
      const DataFieldSpec& f = t->fields[i];
      SCOPED_TRACE(std::string(f.record) + " " + f.field);
      EXPECT_NE(t->record(f.record), nullptr) << "a field of no record";
      EXPECT_TRUE(fields.insert(std::string(f.record) + " " + f.field).second) << "field listed twice";
      // The fields of a record stand together, in the record's line order.
      if (last_record != f.record) {
        EXPECT_EQ(fields.count(std::string("#") + f.record), 0u) << "the record's fields are split";
        fields.insert(std::string("#") + last_record);
        last_record = f.record;
      }
      EXPECT_NE(std::string(f.meaning), "");
      EXPECT_TRUE(f.count > 0 || f.count_text) << "a count of the line without its text";
      EXPECT_TRUE(f.type == INP_INT || f.type == INP_DOUBLE);
      // Every field refuses what no number can mean.
      for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e308, -1e308}) EXPECT_FALSE(f.accepts(v)) << v;
    }
  }
}

// The field tables of docs/models.md are the generated ones; regenerate
// them with build/tools/data_table_markdown ID when a table changes.
TEST(ModelDataTables, DocumentedTablesAreTheGeneratedOnes) {
  const std::string doc = file_text(test::source_dir() + "/docs/models.md");
  for (const DataFormatTable* t : model_data_tables()) {
    const std::optional<std::string> text = test::marked_block(doc, "fields", t->id);
    ASSERT_TRUE(text) << "docs/models.md: no table fields " << t->id;
    EXPECT_EQ(*text, data_format_markdown(*t)) << t->id;
  }
  // No marker of a table that does not exist.
  for (const std::string& id : test::marked_ids(doc, "fields")) EXPECT_NE(model_data_table_by_id(id), nullptr) << id;
}

// ---- the walk over every field -----------------------------------------

// The values every field is given; whole-number fields take the numbers
// beyond any int besides.
const char* const kRealValues[] = {"nan", "inf", "-inf", "1e308", "-1e308", "0", "-1", "1e-320"};
const char* const kWholeValues[] = {"2147483648", "-2147483649", "99999999999999999999"};

// A record line of the base data and where its fields stand: the number
// of words before the first field (key and labels) and the counts of the
// fields whose count the line's labels decide.
struct RecordLine {
  const char* key;
  std::string line; // the whole line as the base data holds it
  int labels;       // words before the first field, the key included
  std::vector<std::pair<const char*, int>> counts = {};
  // The word of a field where words that are no fields stand between.
  std::vector<std::pair<const char*, int>> positions = {};
};

// A record set that no one field's value makes: a Gaussian of centre and
// width 0, a record left out, a value at a stated bound, a mistyped key. It
// is refused with a line that holds every text of `names` (the record and
// its type, or the key as written), or taken, and then two copies far apart
// add.
struct FuzzVariant {
  std::string what;
  std::string data;
  std::vector<std::string> names;
  double far = 0; // how close the far copies come to twice one; 0: the format's figure
};

// One format: its table, the job that reads it, and the edit of a field.
struct FuzzFormat {
  const DataFormatTable* table;
  std::string theory;
  std::string data;
  std::string one, two; // the atoms of one molecule, and of it with a far copy
  // The data with the first number of the field replaced by the value; ""
  // when the format gives the field no place in the base data.
  std::function<std::string(const DataFieldSpec&, const std::string&)> edit;
  std::string control = "";
  // Values (record, field, value) that make the model's lowest state of two
  // copies move charge between them: each copy's energy is finite, the
  // pair's lower than twice one; the model is right, the set unsound in a
  // way no range of one field can tell.
  std::vector<std::array<std::string, 3>> charge_moving = {};
  // Counts (record, field) that decide how many numbers follow: another
  // count leaves the numbers of the line to the next entry, whose refusal
  // names its own place.
  std::vector<std::array<std::string, 2>> counts = {};
  // The records the walk gives its values (empty: every record).
  std::vector<std::string> records = {};
  // Record sets beside the one-field edits (below).
  std::vector<FuzzVariant> variants = {};
  // How close two copies far apart come to twice one.
  double far = 1e-8;
};

// The edit through the record lines: the field's first number is the word
// after the labels and the numbers of the fields before it.
std::function<std::string(const DataFieldSpec&, const std::string&)> line_edits(const std::string& data,
                                                                                const DataFormatTable* table,
                                                                                std::vector<RecordLine> lines) {
  return [=](const DataFieldSpec& f, const std::string& value) -> std::string {
    for (const RecordLine& l : lines) {
      if (std::strcmp(l.key, f.record) != 0) continue;
      int position = l.labels;
      for (int i = 0; i < table->nfields; ++i) {
        const DataFieldSpec& g = table->fields[i];
        if (std::strcmp(g.record, f.record) != 0) continue;
        if (&g == &f) break;
        int count = g.count > 0 ? g.count : 1;
        for (const auto& [name, n] : l.counts)
          if (std::strcmp(name, g.field) == 0) count = n;
        position += count;
      }
      for (const auto& [name, n] : l.positions)
        if (std::strcmp(name, f.field) == 0) position = n;
      std::istringstream words(l.line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (position >= static_cast<int>(w.size())) return "";
      w[static_cast<std::size_t>(position)] = value;
      std::string edited;
      for (const std::string& x : w) edited += (edited.empty() ? "" : " ") + x;
      const std::size_t at = data.find(l.line);
      if (at == std::string::npos) return "";
      return data.substr(0, at) + edited + data.substr(at + l.line.size());
    }
    return "";
  };
}

struct Outcome {
  int status;
  std::string out;
  double energy;
};

// The energy job of the atoms with the data as the library file, run in a
// child process of the test.
Outcome run_job(const FuzzFormat& format, const std::string& data, const std::string& atoms) {
  static const bool runtime = [] {
    test::init_runtime(256, 256);
    return true;
  }();
  (void)runtime;
  const std::string file = test::write_temp_file(data, "model.dat");
  const std::string input = "$system memory=200 disk=-200 $end\n$control task=energy theory=" + format.theory +
                            " print=energy basis=" + file + " " + format.control +
                            " $end\n$molecule units=b\n"
                            " cartesian\n" +
                            atoms + "$end\n";
  const test::ChildResult r = test::run_in_child([&] {
    test::set_input(input);
    job_run_task();
  });
  Outcome o{r.status, r.out, std::nan("")};
  const std::size_t at = r.out.rfind("eng> E=");
  if (at != std::string::npos) o.energy = std::strtod(r.out.c_str() + at + 7, nullptr);
  return o;
}

// Whether a line of the output names the record and the field, each as a
// word of its own.
bool names_record_and_field(const std::string& out, const DataFieldSpec& f) {
  auto word_in = [](const std::string& line, const std::string& w) {
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t at = line.find(w); at != std::string::npos; at = line.find(w, at + 1))
      if ((at == 0 || !part(line[at - 1])) && (at + w.size() == line.size() || !part(line[at + w.size()]))) return true;
    return false;
  };
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (word_in(line, f.record) && word_in(line, f.field)) return true;
  return false;
}

struct FuzzCounts {
  int runs = 0, refused = 0, taken = 0;
  double far = 0; // the largest |E(two) - 2 E(one)| of a set taken
};

// Whether a line of the output holds every text.
bool line_with_all(const std::string& out, const std::vector<std::string>& texts) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return line.find(t) != std::string::npos; }))
      return true;
  return false;
}

// The record sets beside the field edits.
void walk_variants(const FuzzFormat& format, FuzzCounts& counts) {
  for (const FuzzVariant& v : format.variants) {
    SCOPED_TRACE(std::string(format.table->id) + " " + v.what);
    const Outcome one = run_job(format, v.data, format.one);
    ++counts.runs;
    EXPECT_TRUE(one.status == 0 || one.status == 1) << one.out;
    if (one.status == 1) {
      ++counts.refused;
      EXPECT_TRUE(line_with_all(one.out, v.names)) << one.out;
      EXPECT_EQ(one.out.find("eng>"), std::string::npos) << one.out;
      continue;
    }
    if (one.status != 0) continue;
    ++counts.taken;
    EXPECT_TRUE(std::isfinite(one.energy) && std::fabs(one.energy) < 1e6) << one.out;
    const Outcome two = run_job(format, v.data, format.two);
    ++counts.runs;
    if (two.status == 1) {
      EXPECT_TRUE(line_with_all(two.out, v.names)) << two.out;
      continue;
    }
    EXPECT_EQ(two.status, 0) << two.out;
    EXPECT_NEAR(two.energy, 2 * one.energy, v.far > 0 ? v.far : format.far) << two.out;
    if (v.far == 0) counts.far = std::max(counts.far, std::fabs(two.energy - 2 * one.energy));
  }
}

FuzzCounts walk(const FuzzFormat& format) {
  FuzzCounts counts;
  const Outcome base_one = run_job(format, format.data, format.one);
  const Outcome base_two = run_job(format, format.data, format.two);
  EXPECT_EQ(base_one.status, 0) << base_one.out;
  EXPECT_NEAR(base_two.energy, 2 * base_one.energy, format.far) << base_two.out;
  for (int i = 0; i < format.table->nfields; ++i) {
    const DataFieldSpec& f = format.table->fields[i];
    if (!format.records.empty() &&
        std::find(format.records.begin(), format.records.end(), f.record) == format.records.end())
      continue;
    SCOPED_TRACE(std::string(format.table->id) + " record '" + f.record + "' field '" + f.field + "'");
    std::vector<const char*> values(std::begin(kRealValues), std::end(kRealValues));
    if (f.type == INP_INT) values.insert(values.end(), std::begin(kWholeValues), std::end(kWholeValues));
    for (const char* value : values) {
      SCOPED_TRACE(value);
      const std::string data = format.edit(f, value);
      EXPECT_NE(data, "") << "the field has no place in the base data of the walk";
      if (data.empty()) break;
      const Outcome one = run_job(format, data, format.one);
      ++counts.runs;
      EXPECT_TRUE(one.status == 0 || one.status == 1) << one.out;
      if (one.status == 1) {
        ++counts.refused;
        const std::array<std::string, 2> count = {f.record, f.field};
        if (std::find(format.counts.begin(), format.counts.end(), count) != format.counts.end())
          EXPECT_TRUE(one.out.find("group $") != std::string::npos || one.out.find("group '$") != std::string::npos)
              << one.out;
        else
          EXPECT_TRUE(names_record_and_field(one.out, f)) << one.out;
        EXPECT_EQ(one.out.find("eng>"), std::string::npos) << one.out;
        continue;
      }
      if (one.status != 0) continue;
      ++counts.taken;
      EXPECT_TRUE(std::isfinite(one.energy) && std::fabs(one.energy) < 1e6) << one.out;
      const Outcome two = run_job(format, data, format.two);
      ++counts.runs;
      if (two.status == 1) {
        EXPECT_TRUE(names_record_and_field(two.out, f)) << two.out;
        continue;
      }
      EXPECT_EQ(two.status, 0) << two.out;
      const std::array<std::string, 3> here = {f.record, f.field, value};
      if (std::find(format.charge_moving.begin(), format.charge_moving.end(), here) != format.charge_moving.end()) {
        EXPECT_LT(two.energy, 2 * one.energy) << two.out;
        continue;
      }
      EXPECT_NEAR(two.energy, 2 * one.energy, format.far) << two.out;
      counts.far = std::max(counts.far, std::fabs(two.energy - 2 * one.energy));
    }
  }
  walk_variants(format, counts);
  std::printf("%s: %d fields, %zu record sets, %d runs, %d refused, %d taken (far copies add to %.1e)\n",
              format.table->id, format.table->nfields, format.variants.size(), counts.runs, counts.refused,
              counts.taken, counts.far);
  return counts;
}

// How far the copy of a molecule lies: 1000 bohr, and 4000 for the models
// whose molecules carry dipoles that interact as 1/R^3 (DM, MM and QM: an
// edit that enlarges a site moment puts two waters 1000 bohr apart 1e-7
// hartree from twice one, physics and no fault; at 4000 bohr below 2e-9).
constexpr double kFarCopy = 1000.0, kFarDipoleCopy = 4000.0;

// The atoms of a molecule moved by shift bohr along z.
std::string atoms_of(const std::vector<int>& z, const std::vector<double>& xyz, double shift = 0.0) {
  std::string s;
  char line[128];
  for (std::size_t a = 0; a < z.size(); ++a) {
    std::snprintf(line, sizeof line, " %d %.10f %.10f %.10f\n", z[a], xyz[3 * a], xyz[3 * a + 1],
                  xyz[3 * a + 2] + shift);
    s += line;
  }
  return s;
}

// The words of a line.
std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// The data with the line (its first occurrence) rewritten: words at the
// positions set to the values; a line of no words is left out.
std::string with_line(const std::string& data, const std::string& line, const std::vector<std::pair<int, std::string>>& at) {
  std::vector<std::string> w = words_of(line);
  for (const auto& [k, v] : at) w[static_cast<std::size_t>(k)] = v;
  std::string edited;
  for (const std::string& x : w) edited += (edited.empty() ? "" : " ") + x;
  std::string t = data;
  const std::size_t from = t.find(line + "\n");
  EXPECT_NE(from, std::string::npos) << line;
  if (from == std::string::npos) return t;
  return t.replace(from, line.size() + 1, at.empty() ? "" : edited + "\n");
}

// The bond model's record sets: each bond-order Gaussian of centre and
// width 0, just below its stated bound and at it; each record of a type or
// a pair left out. A refusal names the record with its labels.
std::vector<FuzzVariant> bm_variants(const std::string& data) {
  std::vector<FuzzVariant> v;
  std::istringstream lines(data);
  // Gaussians: the word positions of centre and width on the line.
  const std::map<std::string, std::vector<std::pair<int, int>>> gaussians = {
      {"ac", {{8, 11}, {12, 15}}}, {"az", {{5, 6}}}, {"eb", {{10, 11}}}};
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = words_of(line);
    if (w.empty() || w[0] == "m" || w[0] == "n" || w[0] == "c0" || w[0][0] == '#' || w[0][0] == '$') continue;
    const int labels = w[0] == "ec" || w[0] == "ey" ? 3 : w[0] == "ez" ? 4 : w[0] == "ob" || w[0] == "eb" || w[0] == "ub" ? 2 : 1;
    std::string record = w[0];
    for (int k = 1; k <= labels; ++k) record += " " + w[static_cast<std::size_t>(k)];
    const std::string named = "'" + record + "'";
    v.push_back({"without '" + record + "'", with_line(data, line, {}), {named}});
    const auto g = gaussians.find(w[0]);
    if (g == gaussians.end() || static_cast<int>(w.size()) <= g->second.back().second) continue;
    for (const auto& [c, width] : g->second) {
      const std::string at = " (words " + std::to_string(c) + ", " + std::to_string(width) + ")";
      v.push_back({"'" + record + "' Gaussian of centre and width 0" + at, with_line(data, line, {{c, "0"}, {width, "0"}}),
                   {named}});
      v.push_back({"'" + record + "' Gaussian below its bound" + at,
                   with_line(data, line, {{c, "1"}, {width, "13.815"}}), {named, "13.8155"}});
      // At the bound a far pair weighs 1e-6: ethene and a far copy of it
      // lie 1.4e-8 from twice one through the first angle sum of carbon.
      v.push_back({"'" + record + "' Gaussian at its bound" + at, with_line(data, line, {{c, "1"}, {width, "13.8155"}}),
                   {named}, 1e-7});
    }
  }
  return v;
}

TEST(ModelDataFuzz, BondModel) {
  const std::string data = test::bm_group(test::kBmPairTerms + test::kBmAngleTerms + test::kBmEveryTerm);
  const test::BmMolecule& m = test::kBmEthene;
  FuzzFormat format{
      &data_table_bmdata, "bm_1", data, atoms_of(m.z, m.xyz), atoms_of(m.z, m.xyz) + atoms_of(m.z, m.xyz, kFarCopy), {}};
  format.edit = line_edits(data, format.table,
                           {{"m", "m 7 4", 1},
                            {"n", "n  6 1 5 4", 1},
                            {"oa", "oa  6 4 4 0.5 2.0 1.0 2.0 3.0 2.8 2.4 2.2", 2},
                            {"ob", "ob  6  6 1 2.9 0.1 6 2.5 0.3 8 2.3 0.4 10", 3},
                            {"ua", "ua  6 0.2 1.4 1.8 0.0003 1.9 10 1.7 1.6 9", 2},
                            {"ea", "ea  6 -37.8 0.012 5 2 0.03 1.2 0.4 1 1.5 0.5 1.2", 2},
                            {"ac", "ac  6 1.2 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16 1.15 1.3 0.6 16", 2},
                            {"az", "az  6 1.0 0.5 2.0 1.0 20", 2},
                            {"eb", "eb  6  6 0.3 1.2 0.5 0.14 0.1 0.08 0.01 1.2 13 0.5 1.0 0.3", 3, {{"energy", 3}}},
                            {"ub", "ub  1  6 0.00025 0 0", 3},
                            {"c0", "c0 0.01", 1},
                            {"ec", "ec  1  6  1 0.02 0.01 0.012 0.5 2 1 1.5", 4},
                            {"ey", "ey  1  6  1 0.001 2.0 1.0 0.5", 4},
                            {"ez", "ez  1  6  6  1 0.012 0.018 0.006 0.6 0.004", 5}});
  format.variants = bm_variants(data);
  walk(format);
}

TEST(ModelDataFuzz, DmModel) {
  std::string data = test::kDmWaterRecord;
  data.replace(data.find("$end"), 4, "ra 8 2.0\nra 1 1.4\n$end");
  const std::vector<int> z(std::begin(test::kDmWaterZ), std::end(test::kDmWaterZ));
  const std::vector<double> xyz(std::begin(test::kDmWaterXyz), std::end(test::kDmWaterXyz));
  FuzzFormat format{
      &data_table_dmdata, "dm_1", data, atoms_of(z, xyz), atoms_of(z, xyz) + atoms_of(z, xyz, kFarDipoleCopy), {}};
  format.edit = line_edits(data, format.table,
                           {{"m", "m 0 2 2 1 2 5", 1},
                            {"n", "n 8 6 1 4 2 1", 1},
                            {"t", "t 8 ow", 1},
                            {"k",
                             "k 8 ow 2 1 1 1 0 0 1 1 1 0 0",
                             1,
                             {},
                             {{"count", 3}, {"element", 4}, {"level", 5}, {"previous", 6}, {"same", 7}, {"next", 8}}},
                            {"ws", "ws 0.1 0.7", 1},
                            {"un", "un ow 0.2 0.5", 2},
                            {"oa", "oa 8 0 0 2.0 1.5", 2},
                            {"sa", "sa 8 1.2 2.5", 2},
                            {"ea", "ea 8 6 -75.0 0 0 0 0 0", 2},
                            {"ua", "ua 8 0.3 1.2 1.0 1.5 2.5", 2},
                            {"ra", "ra 8 2.0", 2},
                            {"ob", "ob 1 8 2.0 1.8 1.0", 3},
                            {"eb", "eb 1 8 0 0.01 1.5 2.0", 3},
                            {"ub", "ub 1 8 0.05 0.02 0.01 0.03", 3},
                            {"va", "va 8 2 0.9 0.02 1.0", 2},
                            {"za", "za 8 1 0.01 0.002 0.015", 2},
                            {"vb", "vb ow hw 1 -0.03 0.01 0.02 0.02 1.2 1.8", 3},
                            {"zb", "zb ow hw 1 0.2 1.0 1.9", 3},
                            {"rb", "rb 1 8 2.2", 3}});
  walk(format);
}

// The MM0 record of the model tests (every kind of term of the response
// model on) with the model line's number.
std::string mm0_water_set(const std::string& model) {
  return "$mm0data\nmodel eq " + model +
         " nv 3 vmm 6\ntype\n O = @8\n H = @1\n"
         "atom { r0 q0 uq vq a0 cq c6 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 ovh avh } O 3.6 -0.6 0.3 1.1 1.8 0.6"
         " 1.2 1.3 1.1 1.0 1.2 0.7 0.3 0.4 0.2 0.1 0.1 2.0  H 2.4 0.3 -0.1 0.8 1.2 0.3 0.5 1.4 0 0 0.6 0 0 0.2 0 0"
         " 0.3 1.8\n"
         "bond { ro ar b0 b1 b2 roo aoo } O 0 H 1.8 1.1 -0.2 0.05 0.02 1.8 0.9  H 0 H 2.9 0.8 -0.01 0 0 2.9 0.5\n"
         "qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 O 0 H 0.02 0.03 0.01 0.004 0.1"
         " 0.05 0.02 0.01 0.13 0 5 5 5\n$end\n";
}

// The MM0 edits: a word of the model line, or a line of one column for the
// water's types appended to the group (a later line of a block sets the
// columns it names and keeps the others).
std::function<std::string(const DataFieldSpec&, const std::string&)> mm0_edits(const std::string& data) {
  return [=](const DataFieldSpec& f, const std::string& value) -> std::string {
    const std::string record = f.record;
    std::string d = data;
    if (record == "model") {
      const std::string key = std::string(" ") + f.field + " ";
      const std::size_t at = d.find(key, d.find("model ")) + key.size(), end = d.find_first_of(" \n", at);
      return d.substr(0, at) + value + d.substr(end);
    }
    std::string types;
    if (record == "atom")
      types = "O";
    else if (record == "bond" || record == "pair" || record == "bo")
      types = "O 0 H";
    else if (record == "ec" || record == "uc" || record == "vc" || record == "qc")
      types = "H 0 O 0 H";
    else if (record == "et" || record == "ut")
      types = "H 0 H 0 H 0 O";
    else if (record == "ez" || record == "uz")
      types = "H 0 O 0 H 0 O";
    const std::string line =
        record == "r0" ? "r0 " + value + " 1 1" : record + " { " + f.field + " } " + types + " " + value;
    return d.replace(d.find("$end"), 4, line + "\n$end");
  };
}

const std::vector<int> kWaterZ = {8, 1, 1};
const std::vector<double> kWaterXyz = {0.0, 0.05, 0.12, 0.1, 1.43, -0.98, -0.05, -1.40, -0.95};

void walk_mm0(const std::string& theory, const std::string& model, std::vector<std::string> records = {}) {
  const std::string data = mm0_water_set(model);
  FuzzFormat format{&data_table_mm0data,
                    theory,
                    data,
                    atoms_of(kWaterZ, kWaterXyz),
                    atoms_of(kWaterZ, kWaterXyz) + atoms_of(kWaterZ, kWaterXyz, kFarCopy),
                    mm0_edits(data)};
  format.records = std::move(records);
  walk(format);
}

TEST(ModelDataFuzz, Mm0ResponseModel) { walk_mm0("mm0", "2"); }
// The other variants read the model line and the atom, bond and pair
// entries (the response model walks every record).
const std::vector<std::string> kMm0PairRecords = {"model", "atom", "bond", "pair"};
TEST(ModelDataFuzz, Mm0DefaultModel) { walk_mm0("mm0", "0", kMm0PairRecords); }
TEST(ModelDataFuzz, Mm0ChargeEquilibration) { walk_mm0("mm0", "8", kMm0PairRecords); }
TEST(ModelDataFuzz, Mm0N2) { walk_mm0("mm0_n2", "2", kMm0PairRecords); }

// The MM edits. A kind's line of the base data ("qb { q a o k } O 1 H ...")
// is rewritten with the value in its first entry (a column the line lacks
// is added, 0 for the other entries); a kind the data lacks gets a line of
// its own in the kinds' order; header values and type numbers are words of
// their own lines.
std::function<std::string(const DataFieldSpec&, const std::string&)> mm_edits(const std::string& data) {
  return [=](const DataFieldSpec& f, const std::string& value) -> std::string {
    const std::string record = f.record;
    std::string d = data;
    if (record == "{ }")
      return d.replace(d.find("\nta\n"), 4, "\n{ " + std::string(f.field) + " } " + value + "\nta\n");
    if (record == "ta") return d.replace(d.find("  1 H\n"), 6, "  " + value + " H\n");
    const DataFormatTable& t = data_table_mmdata;
    int kind = -1, arity = 1;
    for (int r = 0; r < t.nrecords; ++r)
      if (record == t.records[r].key) kind = r;
    std::istringstream label_words(t.records[kind].labels);
    arity = 0;
    for (std::string x; label_words >> x;) arity += x[0] == 'T';
    const std::string types = arity == 1 ? "O" : arity == 2 ? "O 1 H" : arity == 3 ? "H 1 O 1 C" : "H 1 C 1 O 1 H";
    // The line of the kind, if the data has one.
    std::size_t at = d.find("\n" + record + " {");
    if (at == std::string::npos) {
      // Before the first line of a later kind, else before the end.
      std::size_t before = d.find("$end");
      for (int r = kind + 1; r < t.nrecords; ++r) {
        const std::size_t later = d.find("\n" + std::string(t.records[r].key) + " {");
        if (later != std::string::npos) {
          before = later + 1;
          break;
        }
      }
      return d.insert(before, record + " { " + f.field + " } " + types + " " + value + "\n");
    }
    const std::size_t end = d.find('\n', at + 1);
    std::istringstream words(d.substr(at + 1, end - at - 1));
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    std::vector<std::string> columns;
    std::size_t k = 2;
    for (; w[k] != "}"; ++k) columns.push_back(w[k]);
    const std::size_t width = 2 * arity - 1 + columns.size();
    std::size_t column = 0;
    while (column < columns.size() && columns[column] != f.field) ++column;
    const bool added = column == columns.size();
    if (added) columns.push_back(f.field);
    std::string line = record + " {";
    for (const std::string& c : columns) line += " " + c;
    line += " }";
    for (std::size_t e = k + 1, entry = 0; e + width <= w.size(); e += width, ++entry) {
      for (std::size_t i = 0; i < width; ++i) {
        const bool here = !added && entry == 0 && i == 2 * arity - 1 + column;
        line += " " + (here ? value : w[e + i]);
      }
      if (added) line += " " + (entry == 0 ? value : std::string("0"));
    }
    return d.substr(0, at + 1) + line + d.substr(end);
  };
}

// The atom lines of an MM molecule (types and bond lists), and of it with a
// copy far away.
std::string mm_atoms(const test::mm_driver_molecule& m) {
  const std::string g = m.group();
  const std::size_t a = g.find("cartesian\n") + 10;
  return g.substr(a, g.rfind("$end") - a);
}
test::mm_driver_molecule mm_with_far_copy(const test::mm_driver_molecule& m) {
  test::mm_driver_molecule two = m;
  const int n = m.n();
  for (int i = 0; i < n; ++i) two.add(m.z[i], m.names[32 * i], m.x[3 * i], m.x[3 * i + 1], m.x[3 * i + 2] + kFarDipoleCopy);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < m.K && m.klist[m.K * i + k] >= 0; ++k)
      if (m.klist[m.K * i + k] > i) two.bond(n + i, n + m.klist[m.K * i + k]);
  return two;
}

void walk_mm(const std::string& theory, const std::string& kinds) {
  const std::string data = test::mm_driver_params(kinds);
  const test::mm_driver_molecule m = test::mm_driver_methanol_water();
  FuzzFormat format{&data_table_mmdata, theory, data, mm_atoms(m), mm_atoms(mm_with_far_copy(m)), mm_edits(data)};
  walk(format);
}

TEST(ModelDataFuzz, MmForceField) { walk_mm("mm", ""); }
TEST(ModelDataFuzz, Mm1ForceField) { walk_mm("mm_1", "all"); }

// The QM walk. Each field's record goes as one line of its own behind the
// records of the base set (a later line of a record replaces the value at
// its place), built from a template of its form with the field's value; the
// header lines are edited where they stand. The records of the second and
// third function sets and of the three-centre kinds take bases that have
// those sets and kinds (model 0 for the third set and the three-centre
// kinds); every base is separable.
struct QmLine {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::size_t>> at; // field, word
};

QmLine qm_template(const std::string& key) {
  const qm_record_kind* k = qm_find_record_kind(key);
  QmLine l;
  auto put = [&](const std::string& field, const std::string& v) {
    if (!field.empty()) l.at.push_back({field, l.words.size()});
    l.words.push_back(v);
  };
  auto zeros = [&](int n) {
    for (int i = 0; i < n; ++i) put("", "0");
  };
  auto radial = [&] {
    put("", "b");
    put("c0", "0.01"), put("c1", "0.01"), put("c2", "0.01"), put("alpha", "1.0"), put("y0", "0.1");
  };
  put("", key);
  const int width = k->slot >= 0 ? qm_key_width(k->slot) : 0;
  switch (k->form) {
    case qm_form::scalar:
      put("", "8"), put("v", "0.5");
      break;
    case qm_form::una:
      put("", "8"), put("u", "0.1"), put("v", "0.1");
      break;
    case qm_form::scalar_pair:
      put("", "8"), put("c", "0.5"), put("a", "1.0");
      break;
    case qm_form::per_l:
      put("", "8"), put("L", "0"), put("v", "0.5");
      break;
    case qm_form::per_l_pair:
      put("", "8"), put("L", "0"), put("c", "0.5"), put("a", "1.0");
      break;
    case qm_form::keyed_entry:
      put("", "8"), zeros(width), put("v", "0.01");
      break;
    case qm_form::rb:
      put("", "1"), put("", "8"), put("v", "2.0");
      break;
    case qm_form::unb:
    case qm_form::type_radial:
      put("", "1"), put("", "8"), radial();
      break;
    case qm_form::keyed_packed:
    case qm_form::keyed_square:
      put("", "1"), put("", "8"), zeros(width), radial();
      break;
    case qm_form::per_l_radial:
      put("", "1"), put("", "8"), put("L", "0"), radial();
      break;
    case qm_form::ec:
    case qm_form::fc:
    case qm_form::uc:
      if (k->form == qm_form::uc)
        put("", "8"), put("", "1"), put("", "1");
      else
        put("", "1"), put("", "1"), put("", "8");
      if (k->form != qm_form::ec) zeros(4);
      put("", "b");
      put("coefficient", "0.01"), zeros(4);
      put("exponent", "1.0"), put("", "1.0"), put("", "1.0");
      put("distance", "2.0"), put("", "2.0"), put("", "2.0");
      put("extra", "0");
      break;
    case qm_form::p:
      put("bits", "0");
      break;
    case qm_form::f0:
      put("v", "0.1");
      break;
    case qm_form::sd:
      put("v", "0.1");
      break;
    case qm_form::k:
      put("", "8"), put("x", "0.5"), put("n", "1"), put("row", "1"), zeros(4);
      break;
  }
  return l;
}

std::string qm_base(const std::string& key) {
  std::string t = test::QM_HO_SCF_SECTION;
  auto with = [&](const std::string& from, const std::string& to) { t = test::qm_section_with(from, to, t); };
  const std::string third = " so po fs fo us fu uo eo es cf cu ce aeo aof beo ";
  const std::string second =
      " f2a ag1b f1a au1b au2b af1b af2b g22a g20a g10a z10a g12a g11a q2a q1a f2b f1b u2b"
      " u1b g22b g20b g10b g12b g11b bu1b bu2b ";
  if (third.find(" " + key + " ") != std::string::npos) {
    with("m 1 0 0 0", "m 0 eo fo uo");
    with("n 1 0 -1 1", "n 1 0 -1 0 1");
    with("n 8 1 -1 2 4", "n 8 1 -1 0 2 4");
  } else if (key == "ec" || key == "fc" || key == "uc") {
    with("m 1 0 0 0", "m 0 ec fc uc");
  } else {
    with("m 1 0 0 0", "m 2 K*1.0 0 0 0");
    if (second.find(" " + key + " ") != std::string::npos) {
      with("n 1 0 -1 1", "n 1 0 0 1");
      with("n 8 1 -1 2 4", "n 8 1 0 2 4");
    }
    // One k record, announced by the l line (right after the m line).
    t.insert(t.find('\n', t.find("\nm ") + 1) + 1, "l 0 1 2\n");
    with("$end", "k 8 0.5 1 1 0 0 0 0\n$end");
  }
  return t;
}

std::string qm_edit(const DataFieldSpec& f, const std::string& value) {
  const std::string key = f.record;
  std::string t = qm_base(key);
  // The header lines where they stand, as words.
  auto edit_line = [&](const std::string& line, std::size_t word) -> std::string {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    if (word >= w.size()) return "";
    w[word] = value;
    std::string edited;
    for (const std::string& x : w) edited += (edited.empty() ? "" : " ") + x;
    return test::qm_section_with(line, edited, t);
  };
  const std::string field = f.field;
  if (key == "m" && field == "model") return edit_line("m 2 K*1.0 0 0 0", 1);
  if (key == "m") return test::qm_section_with("K*1.0", "K*" + value, t);
  if (key == "n" && field == "lc") {
    t = qm_base("so");
    return edit_line("n 8 1 -1 0 2 4", 4);
  }
  if (key == "n") return edit_line("n 8 1 -1 2 4", field == "la" ? 2 : field == "lb" ? 3 : 4);
  if (key == "l") return edit_line("l 0 1 2", field == "first" ? 1 : field == "nk" ? 2 : 3);
  if (key == "k") return edit_line("k 8 0.5 1 1 0 0 0 0", field == "x" ? 2 : field == "n" ? 3 : 4);
  QmLine l = qm_template(key);
  for (const auto& [name, word] : l.at)
    if (name == field) {
      l.words[word] = value;
      std::string line;
      for (const std::string& x : l.words) line += (line.empty() ? "" : " ") + x;
      return test::qm_section_with("$end", line + "\n$end", t);
    }
  return "";
}

TEST(ModelDataFuzz, QmModel) {
  const std::string atoms = atoms_of(kWaterZ, kWaterXyz), two = atoms + atoms_of(kWaterZ, kWaterXyz, kFarDipoleCopy);
  // Every base runs and is separable.
  FuzzFormat format{&data_table_qmdata, "qm", qm_base("ea"), atoms, two, qm_edit};
  // Model 2 without exchange (K*0) holds each electron's Coulomb energy
  // with itself: two copies spread a fractional charge between them and lie
  // below twice one (docs/models.md).
  format.charge_moving = {{"m", "scale", "0"}};
  for (const char* key : {"so", "ec", "f2a"}) {
    FuzzFormat base = format;
    base.data = qm_base(key);
    const Outcome one = run_job(base, base.data, atoms), both = run_job(base, base.data, two);
    EXPECT_EQ(one.status, 0) << key << "\n" << one.out;
    EXPECT_NEAR(both.energy, 2 * one.energy, format.far) << key;
  }
  walk(format);
}

// The NDDO walk over the fitted hydrogen terms of the NDDO tests, with an
// ECP group (read with ecp=1) and a three-centre group added. Each field is
// one edit of a word "key=value" or a number of its line.
std::string nddo_edit(const DataFieldSpec& f, const std::string& value) {
  std::string t = std::string(test::kNddoHydrogenTerms) +
                  "$ecp\n 1 0 1 0 1 0.5 2 1.0\n$end\n"
                  "$nddo3\n atom=1,1,1\n fooij: n=1,1,1 a=1.0,1.2 c=0.01\n$end\n";
  const std::string record = f.record, field = f.field;
  auto with = [&](const std::string& from, const std::string& to) {
    const std::size_t at = t.find(from);
    return at == std::string::npos ? std::string() : t.replace(at, from.size(), to);
  };
  if (field == "ecp") return with("s=2\n", "s=2 ecp=" + value + "\n");
  if (record == "ecp") with("s=2\n", "s=2 ecp=1\n");
  const std::string v = value;
  // A word "field=value" of one of the lines, its first value replaced.
  auto in_line = [&](const std::string& line) {
    const std::size_t key = line.find(" " + field + "=");
    if (key == std::string::npos) return std::string();
    const std::size_t from = key + field.size() + 2, to = line.find_first_of(" ,", from);
    return with(line, line.substr(0, from) + v + line.substr(to == std::string::npos ? line.size() : to));
  };
  if (field == "nr2") return with("nr=2,0", "nr=2," + v);
  if (record == "settings") return in_line(" eq=0 df=0 vo=0 bf=0 nr=2,0 s=2");
  if (record == "atom") {
    if (field == "atom") return with("atom=1 L=0", "atom=" + v + " L=0");
    if (field == "L") return with("L=0 ne", "L=" + v + " ne");
    if (field == "Lv") return with("L=0 ne", "L=0," + v + " ne");
    if (field == "ne") return with("ne=1 ", "ne=" + v + " ");
    if (field == "nc") return with("ne=1 ", "ne=1 nc=" + v + " ");
    if (field == "E0") return with("E0=-0.45", "E0=" + v);
    if (field == "r0") return with("E0=-0.45", "E0=-0.45 r0=" + v);
  }
  if (record == "basis") {
    if (field == "np") return with("\n 2 1 -0.5", "\n " + v + " 1 -0.5");
    if (field == "k") return with("\n 2 1 -0.5", "\n 2 " + v + " -0.5");
    if (field == "energy") return with("\n 2 1 -0.5", "\n 2 1 " + v);
    if (field == "exponent") return with("\n 1.3 0.45", "\n " + v + " 0.45");
    if (field == "coefficient") return with("\n 1.3 0.45", "\n 1.3 " + v);
  }
  if (record == "ecp") {
    const char* names[] = {"replaced", "nl", "local", "terms", "c", "n", "a"};
    std::istringstream in("0 1 0 1 0.5 2 1.0");
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    for (int i = 0; i < 7; ++i)
      if (field == names[i]) w[static_cast<std::size_t>(i)] = v;
    std::string line = " 1";
    for (const std::string& x : w) line += " " + x;
    return with(" 1 0 1 0 1 0.5 2 1.0", line);
  }
  if (record == "nddo1") {
    if (field == "atom") return with(" atom=1 foo", " atom=" + v + " foo");
    if (field == "foo") return with("foo=-0.5", "foo=" + v);
    if (field == "goooo") return with("goooo=0.6", "goooo=" + v);
    // The keys in the reader's order: foo fvo fvv goooo gvooo .. gvvvv.
    if (field == "fvo" || field == "fvv") return with("foo=-0.5", "foo=-0.5 " + field + "=" + v);
    return with("goooo=0.6", "goooo=0.6 " + field + "=" + v);
  }
  const std::map<std::string, std::string> lines = {{"eij", " eij: n=1 a=1.0 c=0.3"},
                                                    {"sf", " sooij: n=2 a=0.6 c=0.9,0.1"},
                                                    {"g", " gooooiijj: n=1 a=0.5 m=1 q=0.9 c=0.05"},
                                                    {"fijk", " fooij: n=1,1,1 a=1.0,1.2 c=0.01"}};
  return in_line(lines.at(record));
}

// The NDDO record sets: the o function with coefficients of norm 0.99408
// (the tests' own hydrogen file once: each electron carried 0.994 of its
// charge, and two chains far apart attracted as 1/r, 5.6e-7 hartree at 1000
// bohr) under the fitted switches and under switches that take the
// Gaussian functions, coefficients of norm 0, and each key of the file
// mistyped, which the refusal names as written.
std::vector<FuzzVariant> nddo_variants(const std::string& data) {
  auto with = [&](std::string t, const std::string& from, const std::string& to) {
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const std::string unnormalised = with(data, " 1.3 0.45133885\n 0.25 0.65193389", " 1.3 0.45\n 0.25 0.65");
  std::vector<FuzzVariant> v = {
      {"o function of norm 0.99408", unnormalised, {}},
      {"o function of norm 0.99408 over the Gaussian functions",
       with(unnormalised, "eq=0 df=0 vo=0 bf=0 nr=2,0 s=2", "eq=0 df=0 vo=0 bf=1 nr=2,0 s=1"), {}},
      {"o function of norm 0", with(data, " 1.3 0.45133885\n 0.25 0.65193389", " 1.3 0\n 0.25 0"),
       {"'$basis'", "'coefficient'", "norm 0"}},
  };
  const std::pair<const char*, const char*> typos[] = {
      {" eq=", " eqq="},           {" df=", " dff="},         {" vo=", " voo="},
      {" bf=", " bff="},           {" nr=", " nrr="},         {" s=2\n", " ss=2\n"},
      {" atom=1 L", " atm=1 L"},   {" L=0", " LL=0"},         {" ne=1", " nee=1"},
      {" E0=", " E00="},           {" atom=1 foo", " atm=1 foo"}, {" foo=", " fooo="},
      {" goooo=", " gooooo="},     {" atom=1,1\n", " atm=1,1\n"}, {" eij:", " eijj:"},
      {" sooij:", " soooij:"},     {" fooii:", " foooii:"},   {" gooooiijj:", " goooiijj:"},
      {" atom=1,1,1", " atm=1,1,1"}, {" fooij: n=1,1,1", " foxij: n=1,1,1"},
  };
  for (const auto& [key, typo] : typos) {
    const std::string word = words_of(std::string(typo).substr(0, std::string(typo).find_first_of("=:")))[0];
    v.push_back({"key " + std::string(key) + " as" + typo, with(data, key, typo), {word}});
  }
  return v;
}

TEST(ModelDataFuzz, NddoFittedModel) {
  std::string chain, far;
  for (int i = 0; i < 4; ++i) {
    chain += " 1 0.0 " + std::to_string(0.1 * i * i) + " " + std::to_string(1.45 * i) + "\n";
    far += " 1 1000.0 " + std::to_string(0.1 * i * i) + " " + std::to_string(1.45 * i) + "\n";
  }
  FuzzFormat format{&data_table_nddo, "nddo1",  nddo_edit(*data_table_nddo.field("atom", "E0"), "-0.45"), chain,
                    chain + far,      nddo_edit};
  // A (ss|ss) pair term of -exp(-0.5 r) at short range makes electrons of
  // neighbouring atoms attract: two chains lower their energy by moving
  // charge from one to the other (8.6457 against 2 x 4.2782 hartree).
  // A tail -1/r of the same term makes them attract at any distance.
  format.charge_moving = {{"g", "c", "-1"}, {"g", "q", "-1"}};
  format.counts = {{"atom", "Lv"}, {"basis", "np"}, {"basis", "k"}, {"ecp", "nl"}, {"ecp", "terms"}};
  format.variants = nddo_variants(format.data);
  walk(format);
}

} // namespace
} // namespace model_parameters_test
} // namespace talvero
