/*
 * Turns the fix and value keys of the input group into a checked, 0-based coordinate list with one
 * target per entry. The key table describes both keys to the reader, which fills two scratch
 * arrays; entries are then validated up to the first zero kind. The list is closed before the
 * current values are evaluated, because ic_evaluate gets no length and relies on the closing
 * entry.
 */
#include "geometry/coordinates/fixed_coordinates.hpp"
#include "geometry/geometry_jobs.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

// Compared exactly and before unit conversion, so an entered -1000 also counts as unset.
constexpr double kNoValue = -1000.0;
constexpr double kBohrPerAngstrom = 1.8897259885789233;
constexpr double kRadiansPerDegree = 0.017453292519943295;

int atoms_of_kind_fixed_coordinates(int kind) { return kind == 1 ? 2 : kind == 2 ? 3 : 4; }

constexpr InpKeySpec kGeometryKeys[] = {
    inp_int("fix").sized("15 N").limits("kinds 1 to 5, atoms 1 to N").def("-").means(
        "fixed internal coordinates `kind,i,j,k,l,...` (kinds 1 bond, 2 angle, 3 torsion, 4 and 5"
        " linear bend; 0 ends the list)"),
    inp_real("value").sized("3 N").in(inp_span(-1e4, 1e4)).def("the input geometry's").unit(
        "angstrom, degrees").means("their values"),
};

} // namespace

const InpGroupTable inp_table_geometry = inp_group_table(
    "geometry", "geometry", "the fixed coordinates of DYNAMIC, THERMOSTAT, WALK and OPT_N1",
    kGeometryKeys);

int opt_read_fixed_coordinates(std::vector<int>& list, std::vector<double>& targets,
                               const molecule_rec* mol) {
  const int natom = mol->natom, capacity = 3 * natom;
  std::vector<int> fix(5 * static_cast<std::size_t>(capacity) + 5, 0);
  std::vector<double> value(static_cast<std::size_t>(capacity), kNoValue);
  if (inp_read_group(stdin, inp_table_geometry,
                     {{"fix", fix.data(), 5 * capacity},
                      {"value", value.data(), capacity}}) != 0)
    run_abort();
  int L = 0;
  for (; L < capacity && fix[5 * L] != 0; ++L) {
    int* e = &fix[5 * L];
    bool ok = e[0] >= 1 && e[0] <= 5;
    // Only the slots that the kind uses are checked; a bond may leave k and l at 0.
    for (int a = 0; ok && a < atoms_of_kind_fixed_coordinates(e[0]); ++a) ok = e[1 + a] >= 1 && e[1 + a] <= natom;
    if (!ok) {
      std::printf("\n fixed coordinate %d: %d %d %d %d %d?\n", L + 1, e[0], e[1], e[2], e[3], e[4]);
      std::printf(" `$geometry fix=` lists kind,i,j,k,l per coordinate: kinds 1 bond, 2 angle, 3"
                  " torsion, 4 and 5 linear bend, and the atoms 1 to %d it joins\n", natom);
      run_abort();
    }
    // Unused slots shift too: 1,3,7,0,0 becomes 1,2,6,-1,-1.
    for (int a = 1; a < 5; ++a) e[a] -= 1;
  }
  list.assign(fix.begin(), fix.begin() + 5 * L);
  list.insert(list.end(), 5, 0);
  targets.assign(static_cast<std::size_t>(L), 0.0);
  if (L == 0) return 0;
  std::vector<double> current(static_cast<std::size_t>(L));
  ic_evaluate(current.data(), nullptr, nullptr, mol->coords, list.data());
  for (int c = 0; c < L; ++c) {
    // Kind 1 is the one length: 1.5 angstrom becomes about 2.8346 bohr, while 180 degrees becomes
    // 3.14159 for the other kinds.
    const double factor = list[5 * c] == 1 ? kBohrPerAngstrom : kRadiansPerDegree;
    targets[c] = value[c] == kNoValue ? current[c] : value[c] * factor;
    ic_require_holdable(list.data() + 5 * c, c + 1, targets[c], value[c] == kNoValue,
                        "`$geometry fix=`");
  }
  return L;
}

} // namespace talvero
