// The meanings of the declared key tables and their relations. Every row of
// every table is listed below with the values its group's definition gives
// a meaning to (its defaults, its alternates: negative values that ask for
// the default, values below a floor that are raised to it, nonzero switches,
// bit flags); each is read by the table, and in a small job of the group's
// own task it runs or stops for another reason than its range. Every
// relation of the table of relations refuses an input whose values each lie
// in range, naming both values.
#include "jobs/input_tables.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "table_job_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace table_meanings_e2e {
namespace {

using talvero::InpGroupTable;
using talvero::InpKeySpec;
using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;
using namespace talvero::test::table_jobs;

// The values a row's definition gives a meaning to, as the text after the
// key ("=v" is added unless the text starts with an index "(i)=v"). `job`:
// run them in the table's job (tables without one are only read).
struct Meaning {
  // The id of a table, which both inp_group_table_by_id and fixture_of look up. It is not always
  // the name of the input group: the jobs of "optimize" and "optimize-opt-n1" both fill
  // `$optimize`, and those of "dynamic" and "dynamic-thermostat" both fill `$dynamic`, each id
  // with its own rows here.
  const char* table;
  // The key as its table spells it. Together with the table id it identifies the row, so the same
  // key may stand under several tables (`n` does) but not twice under one.
  const char* key;
  // Each string is one complete trial, not one element of the key: "64,-8" gives two elements in a
  // single assignment. A string may also bring further assignments after a blank, as "1.2
  // fix=1,1,2" of `value` does, which yields `value=1.2 fix=1,1,2`. The list must not be empty, or
  // the first test below fails for the row.
  std::vector<std::string> values;
  // False keeps the values out of the job runs only; they are still read by the table. It matters
  // where the table has a fixture, as for the `ce` rows: "ce" has a job, but these rows do not run
  // in it. A table without a fixture is passed over whatever this says.
  bool job = true;
};

// The one list that the three KeyMeanings tests go through. A key added to a declared table needs
// a row here, and a row taken out of a table has to leave here too, since the first test compares
// both directions. The order of the rows is free; it only sets the order of the runs.
const std::vector<Meaning>& meanings() {
  // Built on the first call and kept until the program ends, so the reference returned stays valid
  // for each loop over it and the tests do not build the list again.
  static const std::vector<Meaning> m = {
      // $system (a second memory value of 0 or less is the first: the
      // processes' own test is Program.SecondMemoryValueOfZeroOrLessIsTheFirst)
      {"system", "memory", {"256", "500,100", "64,0", "64,-8"}},
      {"system", "disk", {"-512", "-1000", "-64,0", "-64,2"}},
      {"system", "path", {"/tmp"}},
      // $control
      {"control", "task", {"energy", "gradient"}},
      {"control", "theory", {"hf", "dft"}},
      {"control", "a137", {"old", "new", "137.036"}},
      {"control", "four", {"0", "1", "2"}},
      {"control", "state", {"0,1", "0,-1", "1,2"}},
      {"control", "weight", {"1"}},
      {"control", "nucleus", {"finite", "new", "point"}},
      {"control", "basis", {"STO-3G"}},
      {"control", "derivative", {"analytic", "numeric"}},
      {"control", "field", {"0,0,0.001"}},
      {"control", "wavelength", {"500,0", "-1"}},
      {"control", "fit", {"0", "v"}},
      {"control", "save", {"scf.dat:natural.dat"}, false},
      {"control", "print", {"energy"}},
      // $d2edr2 (the finite-difference Hessian)
      {"d2edr2", "length", {"0.001", "1e-4"}},
      {"d2edr2", "displace", {"1", "2"}},
      {"d2edr2", "steps", {"0,-1,0", "1,4,1", "-1", "1,4,2", "1,4,-1"}},
      // $scf
      {"scf", "restrict", {"-1", "0", "1", "2"}},
      {"scf", "core", {"0"}},
      {"scf", "occupation", {"2,0"}},
      {"scf", "wv", {"16"}},
      {"scf", "fraction", {"0"}},
      {"scf", "temperature", {"0"}},
      {"scf", "ttype", {"0", "1", "2", "3", "-1", "-5"}},
      {"scf", "aw", {"0"}},
      {"scf", "mab", {"0,0"}},
      {"scf", "convergence", {"1e-8", "-1", "1e-14,1e-9"}},
      {"scf", "eemin", {"1e-6"}},
      {"scf", "fitxc", {"0", "1", "86"}},
      {"scf", "procedure", {"nr", "bfgs", "diis"}},
      {"scf", "iterations", {"-1", "64,-1", "30,0", "-1,-1"}},
      {"scf", "n1", {"4", "2", "-1"}},
      {"scf", "xmax", {"0.125"}},
      {"scf", "diagm", {"-1", "0", "1", "2", "3", "4"}},
      {"scf", "d1small", {"0", "7"}},
      // $integral
      {"integral", "cutij", {"-1", "0", "1e-12", "1e-12,1e-9"}},
      {"integral", "vcut", {"0", "-1", "1e-3"}},
      {"integral", "invert", {"0", "1", "2", "3", "-1", "-3"}},
      {"integral", "direct", {"0", "1", "-8"}},
      {"integral", "storage", {"1", "2", "0", "3"}},
      {"integral", "routine", {"0", "1", "2", "-1"}},
      // $dft
      {"dft", "functional", {"pbe", "blyp"}},
      {"dft", "p", {"0"}},
      {"dft", "n", {"0"}},
      {"dft", "zero", {"-1", "-1,-1", "1e-10,1e-8"}},
      // $grid
      {"grid", "nradial", {"-1", "-2", "56", "10"}},
      {"grid", "nadd", {"0", "10", "-5"}},
      {"grid", "type", {"old", "b4", "new"}},
      {"grid", "accuracy", {"1e-8", "1e-6", "0", "1e-14", "1e-8,1e-300"}},
      {"grid", "cutoff", {"-1", "1e-10,1e-7"}},
      {"grid", "use43", {"0", "1", "2"}},
      // $guess
      {"guess", "type", {"new", "old", "f", "skip"}},
      {"guess", "a", {"1"}},
      {"guess", "n", {"1,2"}},
      {"guess", "na", {"1,2"}},
      {"guess", "nb", {"2,1"}},
      {"guess", "read", {"0", "1", "2", "-1", "-2"}},
      {"guess", "gradient", {"-1", "0", "1"}},
      {"guess", "mix", {"0", "1", "2", "-1"}},
      {"guess", "localize", {"0", "1", "2"}},
      // $ce of `$guess read=-1` (the valence orbitals), of NDDO1, the
      // orbital groups of `read=1` and the Fock matrix of `type=f`
      {"ce", "n", {"2"}, false},
      {"ce", "c", {"1,0,0,1"}, false},
      {"ce", "e", {"-0.5,0.5"}, false},
      {"ce", "ca", {"1,0,0,1"}, false},
      {"ce", "ea", {"-0.5,0.5"}, false},
      {"ce", "cb", {"1,0,0,1"}, false},
      {"ce", "eb", {"-0.5,0.5"}, false},
      {"ce-nddo1", "n", {"32", "1"}},
      {"ce-nddo1", "c", {"1"}},
      {"ce-nddo1", "e", {"0"}},
      {"ca", "n", {"2"}},
      {"ca", "e", {"-0.5,0.5"}},
      {"ca", "c", {"1,0,0,1"}},
      {"cb", "n", {"2", "0"}},
      {"cb", "e", {"-0.5,0.5"}},
      {"cb", "c", {"1,0,0,1"}},
      {"fmatrix", "n", {"2"}},
      {"fmatrix", "s", {"1,0.5,1"}},
      {"fmatrix", "f", {"-1,-0.5,-1"}},
      {"fmatrix", "fa", {"-1,-0.5,-1"}},
      {"fmatrix", "fb", {"-1,-0.5,-1"}},
      {"order", "n", {"1,2"}},
      // $mcscf
      {"mcscf", "core", {"0"}},
      {"mcscf", "occupied", {"-1", "1"}},
      {"mcscf", "virtual", {"-1", "1"}},
      {"mcscf", "excitation", {"-1", "2"}},
      {"mcscf", "program", {"0", "1", "2"}},
      {"mcscf", "convergence", {"1e-6", "1e-6,1e-6"}},
      {"mcscf", "iterations", {"32"}},
      {"mcscf", "diagonalize", {"0", "1", "2"}},
      {"mcscf", "escape", {"0", "1"}},
      // $ci
      {"ci", "ndiis", {"5", "5,8"}},
      {"ci", "iterations", {"64", "0"}},
      {"ci", "v4", {"0", "1", "2"}},
      {"ci", "ecut", {"1e-8"}},
      // $espmap
      {"espmap", "d", {"1e-4", "1e-4,0"}},
      {"espmap", "n", {"0", "302"}},
      // $molecule header
      {"molecule", "charge", {"0"}},
      {"molecule", "multiplicity", {"1"}},
      {"molecule", "units", {"a", "b"}},
      {"molecule", "symmetry", {"0", "1,0.01"}},
      {"molecule", "radius", {"1"}},
      {"molecule", "connect", {"1,2"}},
      {"molecule", "periodic", {"10,10,10,90,90,90,1,1,1"}},
      // $atoms
      {"atoms", "active", {"(10)=1"}},
      {"atoms", "no", {"(10)=1"}},
      {"atoms", "core", {"(10)=0"}},
      {"atoms", "nc", {"(10)=0"}},
      {"atoms", "mcore", {"-1", "0", "1", "-2"}},
      {"atoms", "mocc", {"(1)=-1", "(1)=0", "(1)=-3"}},
      {"atoms", "occupation", {"(10)=1"}},
      {"atoms", "diagonalize", {"0", "1"}},
      // $confine, $anchor
      {"confine", "k", {"1,1,2"}},
      {"confine", "m", {"1", "0", "-1"}},
      {"confine", "o", {"0.75"}},
      {"confine", "h", {"0.1"}},
      {"confine", "p", {"0,1,0"}},
      {"anchor", "k", {"1,2", "0"}},
      {"anchor", "o", {"0,0,0"}},
      {"anchor", "h", {"0.1", "0", "-1"}},
      {"anchor", "u", {"a", "b", "x", "angstrom"}},
      // $energy (results of an earlier run)
      {"energy", "e", {"-1.1", "1e30"}},
      {"energy", "d", {"0,0,0"}},
      {"energy", "a", {"0"}},
      {"energy", "g", {"1e30"}},
      {"energy", "h", {"1e30"}},
      {"energy", "dx", {"0"}},
      {"energy", "ax", {"0"}},
      {"energy", "r", {"0"}},
      // $matrix, $matrix1 (COMPARE)
      {"matrix", "n", {"2"}},
      {"matrix", "da", {"0.3,0.3,0.3"}},
      {"matrix", "db", {"0.3,0.2,0.3"}},
      {"matrix1", "n", {"2"}},
      {"matrix1", "da", {"0.3,0.3,0.3"}},
      {"matrix1", "db", {"0.3,0.2,0.3"}},
      {"frep", "p", {"1"}},
      // $optimize
      {"optimize", "state", {"0,1"}},
      {"optimize", "cartesian", {"0", "1", "2", "-1"}},
      {"optimize", "symmetry", {"0"}},
      {"optimize", "coordinates", {"1,1,2"}},
      {"optimize", "exact", {"0", "1", "2"}},
      {"optimize", "saddle", {"0", "1", "-1", "-3"}},
      {"optimize", "gradient", {"0", "1", "-1"}},
      {"optimize", "tolerance", {"1e-4", "1e-4,-1", "1e-5,1e-3"}},
      {"optimize", "trust", {"0", "0.125,0.015625"}},
      {"optimize", "steps", {"128", "0"}},
      {"optimize", "radius", {"0.1", "0.1,0"}},
      {"optimize", "bend", {"0,0"}},
      {"optimize", "follow", {"1"}},
      {"optimize", "points", {"7"}},
      {"optimize", "back", {"0", "1", "2"}},
      {"optimize", "down", {"0", "1", "-1", "3"}},
      {"optimize", "local", {"0,0"}},
      {"optimize", "circle", {"1", "-1"}},
      {"optimize", "weight", {"1,0.5,0.125"}},
      {"optimize", "massweight", {"0", "1", "-2"}},
      {"optimize", "maximize", {"1", "0", "5"}},
      {"optimize", "minimize", {"1,1", "2,-1"}},
      {"optimize", "cubicfit", {"0", "1", "3"}},
      {"optimize", "fix", {"1,1,2"}},
      {"optimize", "value", {"-1000 fix=1,1,2", "1.2 fix=1,1,2"}},
      {"optimize", "energy", {"0"}},
      {"optimize", "de0", {"-1", "0.01"}},
      // A nonzero fragment on the one fragment of the job stops on a relation.
      {"optimize", "fragment", {"0", "1", "-1", "2 cartesian=1"}},
      {"optimize", "noise", {"0", "1", "-1"}},
      {"optimize", "print", {"0", "1", "-1", "5"}},
      // OPT_N1
      {"optimize-opt-n1", "function", {"0", "1", "2"}},
      {"optimize-opt-n1", "delta", {"0.001", "-0.001"}},
      {"optimize-opt-n1", "tolerance", {"1e-6"}},
      {"optimize-opt-n1", "trust", {"1"}},
      {"optimize-opt-n1", "steps", {"5,8", "-1", "0,0"}},
      {"optimize-opt-n1", "fragment", {"0", "1", "-1"}},
      {"optimize-opt-n1", "model", {"0", "1", "2"}},
      {"optimize-opt-n1", "h0", {"1"}},
      {"optimize-opt-n1", "print", {"0", "1", "2", "-1"}},
      // $geometry (fixed coordinates of the dynamics)
      {"geometry", "fix", {"1,1,2"}},
      {"geometry", "value", {"-1000 fix=1,1,2"}},
      // UNIQ, ORIENT
      {"uniq", "distance", {"0.01"}},
      {"uniq", "file", {"-"}},
      {"orient", "lz", {"3,5"}},
      {"orient", "nr", {"0", "2", "-1"}},
      {"orient", "r", {"1,4"}},
      {"orient", "e", {"0.015625"}},
      {"orient", "amax", {"0.0625"}},
      {"orient", "d0", {"1e-4"}},
      {"orient", "file", {"-"}},
      {"orient", "path", {"."}},
      {"orient", "list", {"a.xyz"}},
      {"orient", "set", {"a"}},
      {"orient", "text", {"a"}},
      {"orient", "print", {"1", "0", "-1", "5"}},
      {"mol1", "e", {"0"}},
      {"mol1", "n", {"1"}},
      {"mol1", "m", {"1"}},
      {"mol1", "q", {"1"}},
      {"mol1", "r", {"0"}},
      {"mol1", "x", {"0"}},
      {"mol1", "z", {"0"}},
      {"mol2", "e", {"0"}},
      {"mol2", "n", {"1"}},
      {"mol2", "m", {"1"}},
      {"mol2", "q", {"1"}},
      {"mol2", "r", {"0"}},
      {"mol2", "x", {"0"}},
      {"mol2", "z", {"0"}},
      // DIMER
      {"dimer", "job", {"press", "extremal", "point"}},
      {"dimer", "order", {"0", "-2"}},
      {"dimer", "distance", {"3"}},
      {"dimer", "radius", {"0.25"}},
      {"dimer", "step", {"0.25"}},
      {"dimer", "trust", {"0.25"}},
      {"dimer", "gradient", {"0.01"}},
      {"dimer", "energy", {"0,0"}},
      {"dimer", "iterations", {"-1", "-2", "10"}},
      {"dimer", "tolerance", {"1e-6,1e-5"}},
      {"dimer", "delta", {"-1", "0.001,-1"}},
      {"dimer", "analytic", {"0", "1", "2"}},
      {"dimer", "file", {"d%d.mol"}, false},
      {"dimer", "print", {"0", "5"}},
      // DYNAMIC, DYNAMICN2
      {"dynamic", "t", {"0.5,0.5", "2,3"}},
      {"dynamic", "e", {"0.0001,0.001,0.001", "-1"}},
      {"dynamic", "dt", {"0.5"}},
      {"dynamic", "box", {"0,0,0,0,0", "0,0,0,5,0.1"}},
      {"dynamic", "print", {"0", "3"}},
      {"dynamic-n2", "t", {"0.5,0.5"}},
      {"dynamic-n2", "e", {"0.001,0.003,0", "-1"}},
      {"dynamic-n2", "dt", {"0.1"}},
      // THERMOSTAT
      {"dynamic-thermostat", "n", {"4,0,0", "8,2,1", "4,-2"}},
      {"dynamic-thermostat", "m", {"8", "0", "-1"}},
      {"dynamic-thermostat", "lw", {"8", "-1", "41"}},
      {"dynamic-thermostat", "dx", {"0.03125"}},
      {"dynamic-thermostat", "a", {"90", "0", "-5", "200"}},
      {"dynamic-thermostat", "kd", {"1", "0", "2", "3"}},
      {"dynamic-thermostat", "e", {"0.00390625"}},
      {"dynamic-thermostat", "y", {"0,0", "-1,0"}},
      {"dynamic-thermostat", "z", {"0,0", "-1"}},
      {"dynamic-thermostat", "pb", {"0", "-0.001"}},
      {"dynamic-thermostat", "v1", {"0,0", "-1"}},
      {"dynamic-thermostat", "rb", {"0,0", "-1"}},
      {"dynamic-thermostat", "b", {"0"}},
      {"dynamic-thermostat", "hb", {"0", "-1"}},
      {"dynamic-thermostat", "o", {"0,0,0"}},
      {"dynamic-thermostat", "i", {"0", "3", "-3"}},
      {"dynamic-thermostat", "t", {"0,0,0,0,0"}},
      {"dynamic-thermostat", "c", {"0,0", "-1", "1,0"}},
      {"dynamic-thermostat", "frag", {"0", "-1", "1"}},
      {"dynamic-thermostat", "file", {"-"}},
      {"dynamic-thermostat", "fprint", {"sabwrdegupz"}},
      {"histo", "variable", {"1,1,2"}},
      {"histo", "value", {"-1000"}},
      {"histo", "step", {"0.1,5,5"}},
      // WALK
      {"walk", "n", {"16,4,0", "4,8", "1,0,2"}},
      {"walk", "m", {"8", "0", "-1"}},
      {"walk", "lw", {"10", "-1", "41"}},
      {"walk", "e", {"0.001"}},
      {"walk", "dx", {"0.01"}},
      {"walk", "v1", {"0,0", "10,0"}},
      {"walk", "b", {"0"}},
      {"walk", "hb", {"0"}},
      {"walk", "i", {"1", "0", "-5"}},
      {"walk", "fp", {"seup"}},
      // the path tasks
      {"path", "spring", {"0.25"}},
      {"path", "tension", {"0.25"}},
      {"path", "tolerance", {"1e-4"}},
      {"path", "trust", {"0.25,0.25"}},
      {"path", "steps", {"10"}},
      {"path0", "distance", {"1"}},
      {"path0", "points", {"-1", "3", "-4"}},
      {"chain", "points", {"1", "0", "-2"}},
      {"press", "energy", {"-0.1"}},
      {"press", "vector", {"0"}},
      {"press", "sign", {"-1", "1", "0", "3", "-2"}},
      {"press", "tolerance", {"1e-6"}},
      {"press", "trust", {"0.25"}},
      {"press", "steps", {"12"}},
      {"press", "radius", {"1,4"}},
      {"press", "nadd", {"0"}},
      {"steric", "n", {"0"}},
      {"steric", "i", {"0"}},
      {"steric", "e", {"0"}},
      {"steric", "r", {"0"}},
      {"steric", "w", {"0"}},
      {"steric", "v", {"0"}},
      {"steric", "g", {"0"}},
      {"coord", "index", {"1,1,2"}},
      // the vibrational analysis, the shieldings, the anharmonic scans
      {"thermo", "project", {"0", "1", "2"}},
      {"thermo", "sigma", {"1", "2"}},
      {"thermo", "temperature", {"298.15", "300,-1,400"}},
      {"thermo", "mass", {"0", "1", "2"}},
      {"thermo", "localize", {"0,0", "1,1"}},
      {"thermo", "diagonalize", {"0", "1", "-1", "2", "-2"}},
      {"nmr", "standard", {"31"}},
      {"nmr", "points", {"0,0,0"}},
      {"surface", "mv", {"0"}},
      {"surface", "nv", {"-1"}},
      {"surface", "vo", {"0"}},
      {"surface", "h", {"0"}},
      {"surface", "r", {"0"}},
      {"surface", "nx", {"0"}},
      {"surface", "x", {"0"}},
      {"surface", "vx", {"0"}},
      // the analyses of the print options
      {"c6p", "n", {"13", "1", "0", "-1"}},
      {"c6p", "p", {"0.75,1.5,4,4", "0,2"}},
      {"espmap-potential", "d", {"1e-4,0"}},
      {"espmap-potential", "n", {"302"}},
      {"isogrid", "d", {"0.001,0"}},
      {"isogrid", "p", {"-2", "0", "500"}},
      {"isogrid", "e", {"0", "-1", "-5000", "0.01 iter=8,4,2"}},
      {"isogrid", "iter", {"256,0,0", "0,0,0", "-1,-1,-1", "8,-2,3"}},
      {"isogrid", "n", {"-1", "-5"}},
      {"isogrid", "m", {"0", "-3"}},
      {"isogrid", "r", {"0"}},
      {"isogrid", "c", {"0"}},
      {"isogrid", "s", {"1"}},
      {"hferror", "radial", {"4,-16,12,4", "2,-4,4,0"}},
      {"hferror", "angular", {"29", "0", "200"}},
      {"gtest", "type", {"0", "1", "2"}},
      {"gtest", "e", {"1e-6,1", "1e-6,-1", "1e-6,0", "1e-14"}},
      {"gtest", "au", {"0"}},
      {"gtest", "dr", {"-1", "0.1"}},
      {"gtest", "nr", {"0", "10"}},
      {"gtest", "m", {"-1024", "64"}},
      {"gtest", "kw", {"-1"}},
      {"gtest", "prn", {"0", "1", "2"}},
      // the training-set tasks, FMTEST, the QM model, DYNAMIC1P, DMTYPE
      {"molbf", "numeric", {"0", "1", "-1"}},
      {"molbf", "iterations", {"32"}},
      {"molbf", "tolerance", {"1/1048576"}},
      {"molbf", "trust", {"0.25"}},
      {"molbf", "print", {"0", "2", "-1", "7"}},
      {"moldf", "polarize", {"0"}},
      {"moldf", "read", {"0", "1", "2"}},
      {"moldf", "iterations", {"128", "0", "-1"}},
      {"moldf", "tolerance", {"1/1048576"}},
      {"moldf", "trust", {"0.0625"}},
      {"moldf", "numeric", {"0", "-1"}},
      {"moldf", "type", {"0", "3"}},
      {"moldf", "save", {"1", "0", "-1", "-4", "2"}},
      {"moldf", "atom", {"a"}},
      {"moldf", "molecule", {"m"}},
      {"moldf", "print", {"0", "1", "3", "-1"}},
      {"atom", "nc", {"0"}},
      {"atom", "no", {"0"}},
      {"atom", "nv", {"0"}},
      {"atom", "qo", {"0"}},
      {"mbf", "n", {"2"}},
      {"mbf", "fa", {"-1,-0.5,-1"}},
      {"mbf", "fb", {"-1,-0.5,-1"}},
      {"mbf", "kw", {"0"}},
      {"mbf", "ew", {"0"}},
      {"scf-qm", "restrict", {"-1", "0", "1", "-3", "2"}},
      {"scf-qm", "distance", {"25,1"}},
      {"scf-qm", "penalty", {"1,1,1,0,0"}},
      {"scf-qm", "direct", {"-1", "0", "1", "2", "-4", "9"}},
      {"scf-qm", "iterations", {"25,24"}},
      {"scf-qm", "convergence", {"1e-8,1e-6"}},
      {"scf-qm", "ijmix", {"0,0,0,0"}},
      {"scf-qm", "amix", {"0,0"}},
      {"scf-qm", "print", {"1"}},
      {"dynamic-mm", "t", {"100,0"}},
      {"dynamic-mm", "e", {"-1,-1,-1"}},
      {"dynamic-mm", "dt", {"0.1"}},
      {"dynamic-mm", "v", {"-1"}},
      {"dynamic-mm", "r", {"-1"}},
      {"dynamic-mm", "nt", {"100"}},
      {"dynamic-mm", "nit", {"32"}},
      {"dynamic-mm", "print", {"1", "0", "-1", "2"}},
      {"dynamic-mm", "file", {"s%d_%f.mol"}},
      {"dmtype", "ab", {"0", "3", "7", "-1"}},
      {"atoms-dmtype", "l", {"0"}},
      {"atoms-dmtype", "o", {"0"}},
      {"integral-nddo", "atom", {"1", "1,0"}},
      {"integral-nddo", "term", {"Fii"}},
      {"integral-nddo", "distance", {"2", "0", "-1"}},
      {"integral-nddo", "radial", {"40", "0"}},
      {"integral-nddo", "angular", {"10", "0"}},
      {"integral-nddo", "tolerance", {"1/1024,1/32"}},
      {"optimize-fit", "qq", {"0"}},
      {"optimize-fit", "nd", {"0"}},
      {"optimize-fit", "tol", {"1e-6"}},
      {"optimize-fit", "max", {"1"}},
      {"optimize-fit", "d1", {"1"}},
      {"optimize-fit", "iter", {"10"}},
      {"optimize-fit", "diag", {"0"}},
      {"optimize-fit", "timer", {"0"}},
      {"optimize-fit", "print", {"0"}},
      {"optimize-fit", "plot", {"0", "2", "1", "-1"}},
      {"optimize-fit", "raa", {"0"}},
      {"optimize-fit", "fesp", {"a"}},
      {"optimize-fit", "ffrag", {"a"}},
      {"optimize-fit", "fmol", {"a"}},
      {"optimize-fit", "sq", {"a"}},
      {"multiply", "nabc", {"1024,1024,1024"}},
      {"multiply", "nnn", {"1024"}},
      {"multiply", "parallel", {"0", "1", "2"}},
      {"test", "n", {"500"}},
      {"mpitest", "n", {"1"}},
      {"mpitest", "m", {"128"}},
  };
  return m;
}

// Joins key and value into the text that goes between `$group` and `$end`. A plain value gets an
// equals sign, so `n1` with "-1" becomes `n1=-1`. A value that brings its own index is put
// straight after the key, so `active` with "(10)=1" becomes `active(10)=1`. Unlike assignment() of
// the fixtures, which takes an element counted from 0, the index here is written out as the input
// has it, counted from 1.
std::string assignment_of(const char* key, const std::string& value) {
  // rfind with position 0 can match only at the start of the string, so this is a prefix test: a
  // parenthesis further on in a value does not suppress the equals sign.
  return std::string(key) + (value.rfind("(", 0) == 0 ? "" : "=") + value;
}

// The reader's refusal of a value outside the key's range (the accepted
// values of its table row).
bool refused_by_range(const std::string& out, const InpKeySpec& key) {
  // Two wordings count as a refusal by range: one followed by the accepted values as
  // inp_key_values_text writes them for this row, and one that goes on with the refused value in
  // parentheses. The quotes on both sides of the key make it match whole, so a message on 'nr' is
  // not taken for one on 'n'. If the reader's wording changes, this has to change with it, or the
  // job test would let range refusals pass.
  return out.find(std::string(" '") + key.key + "' takes " + talvero::inp_key_values_text(key)) !=
             std::string::npos ||
         out.find(std::string(" '") + key.key + "' (value ") != std::string::npos;
}

// Every row of every table is listed once, and nothing else.
TEST(KeyMeanings, EveryRowIsListedWithItsValues) {
  // Holds "table key" strings, for example "scf n1". The second loop builds its strings from the
  // declared tables in the same form, so both places must keep the same separator and order.
  std::set<std::string> listed;
  for (const Meaning& m : meanings()) {
    const std::string row = std::string(m.table) + " " + m.key;
    // insert() reports false in `second` when the string is already in the set, which is how a
    // duplicate row shows up. The expectation does not end the test, so one run reports all the
    // duplicates.
    EXPECT_TRUE(listed.insert(row).second) << row << " listed twice";
    const InpGroupTable* t = talvero::inp_group_table_by_id(m.table);
    // An assertion, because the next line goes through the pointer. An unknown table id therefore
    // ends this test at once, while an unknown key or an empty list of values is noted and the
    // loop goes on.
    ASSERT_NE(t, nullptr) << m.table;
    EXPECT_NE(t->find(m.key), nullptr) << row << ": no such key";
    EXPECT_FALSE(m.values.empty()) << row;
  }
  // The other direction: the loop above shows that what is listed is declared, this one that what
  // is declared is listed. `rows` counts the declared keys over all tables, for the comparison at
  // the end.
  int rows = 0;
  for (const InpGroupTable* t : talvero::inp_group_tables())
    for (int i = 0; i < t->nkeys; ++i, ++rows)
      EXPECT_EQ(listed.count(std::string(t->id) + " " + t->keys[i].key), 1u)
          << t->id << " " << t->keys[i].key << " is not listed";
  // Closes a gap that the two loops leave open. If a table declared the same key twice, both loops
  // would still find it, but `rows` would count 2 where the set holds 1, and the sizes would
  // differ.
  EXPECT_EQ(static_cast<int>(listed.size()), rows);
}

// Each value is read by its table (in this process).
TEST(KeyMeanings, EveryListedValueIsRead) {
  for (const Meaning& m : meanings()) {
    const InpGroupTable* t = talvero::inp_group_table_by_id(m.table);
    ASSERT_NE(t, nullptr);
    for (const std::string& v : m.values) {
      // The group name comes from the table and not from the row's id, since an id such as
      // "dynamic-thermostat" tells variants of a group apart and need not be what the input calls
      // it. For `fragment` of "optimize" with "2 cartesian=1" the part inside the group reads
      // `fragment=2 cartesian=1`, so both keys go through the reader together.
      const std::string text = std::string("$") + t->group + " " + assignment_of(m.key, v) + " $end\n";
      SCOPED_TRACE(std::string(m.table) + ": " + text);
      std::FILE* f = talvero::test::text_file(text);
      int rc = 0;
      // The return code leaves the lambda through the captured reference, while what the reader
      // prints is kept as text. That text is shown only when the code is not 0, so a failure comes
      // with the reader's own message.
      const std::string out =
          talvero::test::capture_stdout([&] { rc = talvero::inp_read_group(f, *t, {}); });
      // This test owns the stream that text_file gives it and closes it for each value, before the
      // check. With several hundred values, streams left open would add up.
      std::fclose(f);
      EXPECT_EQ(rc, 0) << out;
    }
  }
}

// In the table's job each value runs, or stops for another reason than its
// key's range (a relation, a missing group, an unconverged search).
TEST(KeyMeanings, ListedValuesRunOrStopForAnotherReason) {
  // What has to be remembered of one job until its result is back: the jobs are all prepared first
  // and run together, so the row they came from is no longer at hand when the output is checked.
  struct Run {
    std::string what;
    // Points to the row of the declared table, not to a copy. refused_by_range needs it to compose
    // the message that this key's refusal would carry.
    const InpKeySpec* key;
    std::string command;
  };
  std::vector<Run> runs;
  for (const Meaning& m : meanings()) {
    const Fixture* fx = fixture_of(m.table);
    // A table without a fixture, such as "steric", adds no runs. The fixture's `skip` list is not
    // consulted here, so keys named in it do run: `task` of "control" is in that list, yet its
    // values "energy" and "gradient" each get a job.
    if (!fx || !m.job) continue;
    // Neither lookup is checked here. It relies on each row naming a declared table and key, which
    // the first test verifies; the pointer found is dereferenced when the results are judged.
    const InpKeySpec* key = talvero::inp_group_table_by_id(m.table)->find(m.key);
    for (const std::string& v : m.values) {
      const std::string a = assignment_of(m.key, v);
      // One job and one input file for each value, so the three values of `n1` in "scf" give three
      // runs. The assignment follows what the fixture already sets in the group: for "control" the
      // text holds `task=energy` and, further on, `task=gradient`, and the later one counts.
      runs.push_back({std::string(m.table) + ": " + a, key,
                      job_command(write_temp_file(fx->job(a)), 1, 60)});
    }
  }
  std::vector<std::string> commands;
  for (const Run& r : runs) commands.push_back(r.command);
  // The results are matched to the runs by index alone. The commands must therefore keep the order
  // of `runs`, with none left out, and the results must come back in the order of the commands.
  const std::vector<ChildResult> results = talvero::test::run_commands_in_pairs(commands);
  int finished = 0;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    SCOPED_TRACE(runs[j].what);
    const ChildResult& r = results[j];
    // Status 1 is what an input error gives, as the relation test below expects, and is allowed
    // here because a value may be fine in itself and still not suit this small job. Any other
    // nonzero status fails.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.out;
    // The status alone does not tell why a job stopped, so the output is searched for the one
    // reason that is not allowed: the key's own range.
    EXPECT_FALSE(refused_by_range(r.out, *runs[j].key)) << r.out;
    finished += r.status == 0;
  }
  std::printf(" meanings of the keys: %zu runs, %d results\n", runs.size(), finished);
  // Without this the test would pass even if each job stopped early for some unrelated reason, as
  // status 1 is accepted above. More than half must end normally: with 401 runs the integer
  // division gives 200, so at least 201 are needed. An empty list of runs fails as well, because 0
  // is not greater than 0.
  EXPECT_GT(finished, static_cast<int>(runs.size()) / 2);
}

// Every relation: its table's job with the relation's breaking input (each
// value in range) stops with status 1, naming the group, the keys, the
// values and the relation.
TEST(InputRelations, EveryRelationRefusesItsBreakingInput) {
  std::vector<std::string> commands;
  // Filled in step with `commands`, so index j means the same relation in both and in the results.
  // The pointers refer to the elements that inp_relations() hands out, which must outlive the loop
  // that collects them.
  std::vector<const talvero::InpRelation*> relations;
  for (const talvero::InpRelation& r : talvero::inp_relations()) {
    const Fixture* fx = fixture_of(r.table);
    // A relation can be tested only in a job, so each table named by a relation needs an entry in
    // kFixtures or kMoreFixtures. The assertion ends the test before any job has run if one is
    // missing.
    ASSERT_NE(fx, nullptr) << r.table << ": no job to break the relation of '" << r.key << "' in";
    // The breaking input's groups follow the job's own, and their values
    // hold (the last occurrence of a key wins).
    std::string input = fx->job("");
    // The search finds the first `$molecule`, which matters for the path jobs, whose input has
    // three such groups: the breaking text goes ahead of all of them.
    const std::size_t molecule = input.find("$molecule");
    std::string breaking = r.breaking;
    // The newline ends the breaking text, so that the `$molecule` it is put in front of still
    // begins a line of its own.
    breaking += "\n";
    // For "scf" the input then holds an empty `$scf` group, next the breaking groups and last the
    // molecule. An input without a molecule group gets the text at its end, since npos is not a
    // position that insert() could take.
    input.insert(molecule == std::string::npos ? input.size() : molecule, breaking);
    relations.push_back(&r);
    commands.push_back(job_command(write_temp_file(input), 1, 60));
  }
  const std::vector<ChildResult> results = talvero::test::run_commands_in_pairs(commands);
  for (std::size_t j = 0; j < relations.size(); ++j) {
    const talvero::InpRelation& r = *relations[j];
    SCOPED_TRACE(std::string(r.table) + " " + r.key + ": " + r.breaking);
    // Stricter than the job test above: here a run that ends normally is a failure, because it
    // means that the relation was not enforced.
    EXPECT_EQ(results[j].status, 1) << results[j].out;
    const std::string& out = results[j].out;
    const std::size_t at = out.find("*** error in '$");
    // Has to be an assertion: substr() throws when it is given npos, and without the error line
    // there is no refusal to look into.
    ASSERT_NE(at, std::string::npos) << out;
    // Only the text from the error line onward is searched, so a key or phrase that the job
    // printed earlier in its output cannot satisfy the checks below.
    const std::string refusal = out.substr(at);
    EXPECT_NE(refusal.find(r.holds), std::string::npos) << refusal;
    // The key must be followed directly by an opening parenthesis or by " = ", so the bare word
    // elsewhere in the message is not enough. For a key `steps` either `steps(` or `steps = ` will
    // do, which covers a single element with its index and a key named without one.
    const bool named = refusal.find(std::string(r.key) + "(") != std::string::npos ||
                       refusal.find(std::string(r.key) + " = ") != std::string::npos;
    EXPECT_TRUE(named) << refusal;
  }
}

} // namespace
} // namespace table_meanings_e2e
