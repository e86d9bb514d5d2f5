// The small jobs of the groups' own tasks that the table tests run a key's
// values in (a job per table id, the assignment placed in its group), and
// what a table takes as element k of a key (the reader's grammar).
#pragma once

#include "energy_job_support.hpp"
#include "jobs/input_tables.hpp"
#include "nddo_hydrogen_terms.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero::test::table_jobs {

using talvero::InpGroupTable;
using talvero::InpKeySpec;
using talvero::test::write_temp_file;

// Whether the table takes the text as element k of the key (the reader's
// grammar: whole numbers for ints, finite decimals for doubles).
inline bool table_takes(const InpKeySpec& key, int k, const std::string& text) {
  if (key.type == talvero::INP_STRING) {
    if (!key.words) return true;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string words = std::string("|") + key.words + "|";
    if (words.find("|" + upper + "|") != std::string::npos) return true;
    if (!key.number_too) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(v) && text.find_first_of("ni") == std::string::npos &&
           key.values[0].accepts(v);
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || text.find_first_of("ni") != std::string::npos) return false;
  if (key.type == talvero::INP_INT && (v != std::trunc(v) || std::fabs(v) > 2147483647.0)) return false;
  if (key.type == talvero::INP_INT && text.find_first_of(".e") != std::string::npos) return false;
  const talvero::InpValues* e = key.element(k);
  return !e || e->accepts(v);
}

// "key=value", or "key(2)=value" for the second element.
inline std::string assignment(const InpKeySpec& key, int k, const std::string& value) {
  return std::string(key.key) + (k > 0 ? "(" + std::to_string(k + 1) + ")" : "") + "=" + value;
}

// The elements whose values the table sets apart: the first, and the second
// where it takes other values.
inline std::vector<int> elements(const InpKeySpec& key) {
  if (key.type != talvero::INP_STRING && key.nvalues > 1) return {0, 1};
  return {0};
}

inline const std::string kSmall = "$system memory=32 disk=-32 $end\n";
inline const std::string kH2 = "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n";
inline const std::string kArgon = "$molecule units=b cartesian\n 18 0.01 0.02 -0.01\n 18 0.0 1.13 1.85\n"
                           " 18 0.01 -1.12 1.86\n$end\n";
// Two more structures of a path of three (the first is kArgon).
inline const std::string kArgonPath = "$molecule units=b cartesian\n 18 0.01 0.02 -0.11\n 18 0.0 1.15 1.85\n"
                               " 18 0.01 -1.12 1.96\n$end\n$molecule units=b cartesian\n 18 0.01"
                               " 0.02 -0.21\n 18 0.0 1.17 1.85\n 18 0.01 -1.12 2.06\n$end\n";

// A small job of the group's task with the assignment in its group.
struct Fixture {
  const char* id;                        // the table
  std::string (*job)(const std::string& assignment);
  std::vector<std::string> skip = {};    // keys the job does not reach
  const char* result = "eng>";           // the result section of a run that ends normally
};

inline std::string control_job(const std::string& a) {
  return kSmall + "$control task=energy theory=hf basis=STO-3G " + a + " $end\n" + kH2;
}
inline std::string hf_job(const char* group, const std::string& a) {
  return kSmall + "$control task=energy theory=hf basis=STO-3G $end\n$" + group + " " + a +
         " $end\n" + kH2;
}
inline std::string dft_job(const char* group, const std::string& a) {
  return kSmall + "$control task=energy theory=dft basis=STO-3G $end\n$" + group + " " + a +
         " $end\n" + kH2;
}
inline std::string argon_job(const char* task, const char* group, const std::string& a,
                      const char* extra = "") {
  return kSmall + "$control task=" + task + " theory=6-12 print=energy $end\n$" + group + " " + a +
         " $end\n" + extra + kArgon;
}

inline const Fixture kFixtures[] = {
    {"control", control_job, {"task", "theory", "basis", "save", "print", "four", "derivative"}},
    {"scf", [](const std::string& a) { return hf_job("scf", a); }},
    {"integral", [](const std::string& a) { return hf_job("integral", a); }},
    {"guess", [](const std::string& a) { return hf_job("guess", a); }, {"read"}},
    {"ci", [](const std::string& a) { return hf_job("ci", a); }},
    {"espmap", [](const std::string& a) { return hf_job("espmap", a); }},
    {"atoms", [](const std::string& a) { return hf_job("atoms", a); }},
    {"confine", [](const std::string& a) { return hf_job("confine", a); }},
    {"anchor", [](const std::string& a) { return hf_job("anchor", a); }},
    {"dft", [](const std::string& a) { return dft_job("dft", a); }, {"functional"}},
    {"grid", [](const std::string& a) { return dft_job("grid", a); }},
    {"optimize", [](const std::string& a) { return argon_job("optimize", "optimize", a); },
     {"state", "saddle", "fix", "value", "coordinates"}},
    {"dynamic", [](const std::string& a) { return argon_job("dynamic", "dynamic", "t=0.5,0.5 " + a); }},
    // The print codes stand in the report as given.
    {"dynamic-thermostat",
     [](const std::string& a) { return argon_job("thermostat", "dynamic", "n=4 i=3 " + a); },
     {"fprint"}},
    {"walk", [](const std::string& a) { return argon_job("walk", "walk", "n=4 " + a); }},
    {"thermo", [](const std::string& a) { return argon_job("hessian", "thermo", a); }},
    {"d2edr2", [](const std::string& a) {
       return kSmall + "$control task=hessian theory=6-12 derivative=numeric print=energy $end\n"
              "$d2edr2 " + a + " $end\n" + kArgon;
     }},
    {"path", [](const std::string& a) { return argon_job("path", "path", a) + kArgonPath; }},
    {"path0", [](const std::string& a) { return argon_job("path0", "path", a) + kArgonPath; }, {},
     "MOL>"},
    {"geometry", [](const std::string& a) {
       return argon_job("dynamic", "geometry", a, "$dynamic t=0.5,0.5 $end\n");
     }},
    {"histo", [](const std::string& a) {
       return argon_job("thermostat", "histo", "variable=1,1,2 step=0.1,5,5 " + a,
                        "$dynamic n=4 i=3 $end\n");
     }},
    {"mcscf", [](const std::string& a) {
       return kSmall + "$control task=energy theory=casscf basis=STO-3G $end\n$mcscf " + a +
              " $end\n" + kH2;
     }},
    {"energy", [](const std::string& a) { return argon_job("optimize", "energy", a); }},
    {"nmr", [](const std::string& a) {
       return kSmall + "$control task=nmr theory=hf basis=STO-3G $end\n$nmr " + a + " $end\n" + kH2;
     }},
};

// Jobs of the tables that the value fuzz does not run, for the tests of
// the keys' meanings and of the relations.
inline const std::string kArgonDimer =
    "$molecule units=b cartesian\n 18 0 0 0\n /\n 18 0 0 7\n 18 0 7.1 7\n$end\n";

// The NDDO data records take about 120 MiB of scratch.
inline std::string nddo1_job(const std::string& a) {
  return "$system memory=32 disk=-160 $end\n$control task=energy theory=nddo1 basis=" +
         write_temp_file(kNddoHydrogenTerms, "nddo.dat") + " $end\n$ce " + a + " $end\n" + kH2;
}
inline std::string compare_job(const char* group, const std::string& a) {
  const std::string first = std::string(group) == "matrix" ? a : "";
  const std::string second = std::string(group) == "matrix1" ? a : "";
  return kSmall + "$control task=compare theory=hf basis=STO-3G $end\n$matrix n=2 da=0.3,0.3,0.3 " +
         first + " $end\n$matrix1 n=2 da=0.3,0.2,0.3 " + second + " $end\n" + kH2;
}

inline std::string orbital_group_job(const char* group, const std::string& a) {
  return kSmall + "$control task=energy theory=hf basis=STO-3G save=. $end\n$guess read=1 $end\n$" +
         group + " " + a + " $end\n" + kH2;
}

// ISOGRID of six points about H2 (the assignment last: its keys hold).
inline std::string isogrid_job(const std::string& a) {
  return kSmall + "$control task=isogrid theory=hf basis=STO-3G $end\n$isogrid d=0.001 n=6"
         " r=0,0,2, 0,0,-2, 2,0,0, -2,0,0, 0,2,0, 0,-2,0 iter=16,0,0 " + a + " $end\n" + kH2;
}

inline const Fixture kMoreFixtures[] = {
    // A second `$system` group: its keys hold.
    {"system", [](const std::string& a) {
       return kSmall + "$system " + a + " $end\n$control task=energy theory=hf basis=STO-3G $end\n" +
              kH2;
     }},
    {"press", [](const std::string& a) {
       return kSmall + "$control task=press theory=6-12 print=energy $end\n$press energy=-0.0002 " +
              a + " $end\n" + kArgonDimer;
     }, {}, "MOL>"},
    {"isogrid", isogrid_job, {}, "ig>"},
    {"hferror", [](const std::string& a) {
       return kSmall + "$control task=energy theory=hf basis=STO-3G print=hferror $end\n$hferror " +
              a + " $end\n" + kH2;
     }},
    {"optimize-opt-n1", [](const std::string& a) { return argon_job("opt_n1", "optimize", a); }},
    {"dynamic-n2", [](const std::string& a) { return argon_job("dynamicn2", "dynamic", "t=0.5,0.5 " + a); }},
    {"dimer", [](const std::string& a) {
       return kSmall + "$control task=dimer theory=6-12 print=energy $end\n$dimer order=0 " + a +
              " $end\n" + kArgonDimer;
     }},
    {"c6p", [](const std::string& a) {
       return kSmall + "$control task=energy theory=dft basis=STO-3G print=c6p $end\n$c6p n=3 " + a +
              " $end\n" + kH2;
     }},
    {"gtest", [](const std::string& a) {
       return kSmall + "$control task=energy theory=hf basis=STO-3G print=test_ps $end\n$gtest e=1e-6 " +
              a + " $end\n" + kH2;
     }},
    {"ce-nddo1", nddo1_job},
    {"ce", [](const std::string& a) { return hf_job("ce", a); }},
    // The orbitals of the input (`$control save=.`), and a Fock matrix.
    {"ca", [](const std::string& a) { return orbital_group_job("ca", a); }},
    {"cb", [](const std::string& a) { return orbital_group_job("cb", a); }},
    {"fmatrix", [](const std::string& a) {
       return kSmall + "$control task=energy theory=hf basis=STO-3G $end\n$guess type=f $end\n"
              "$fmatrix " + a + " $end\n" + kH2;
     }},
    {"matrix", [](const std::string& a) { return compare_job("matrix", a); }},
    {"matrix1", [](const std::string& a) { return compare_job("matrix1", a); }},
};

// The fixture of a table id, or null.
inline const Fixture* fixture_of(const std::string& id) {
  for (const Fixture& f : kFixtures)
    if (id == f.id) return &f;
  for (const Fixture& f : kMoreFixtures)
    if (id == f.id) return &f;
  return nullptr;
}

} // namespace talvero::test::table_jobs
