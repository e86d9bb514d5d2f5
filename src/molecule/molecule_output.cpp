// The molecule in the report and in result sections: the "Atomic
// Coordinates" block with formula and bonded distances, and the "$molecule"
// group (Cartesian or z-matrix) that later runs read back.
#include "molecule/molecule_output.hpp"

#include "molecule/bond_lists.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kAngstromPerBohr = 0.529177249;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int kMaxZ = 105;

// Atomic number as a table index: negative counts as 0, clamped to 0..105.
inline int table_z(int z) { return z < 0 ? 0 : std::min(z, kMaxZ); }

// Radius of the distance report in bohr: 0 for Z = 0, the covalent radius
// for 1..104, 1.4 angstrom for 105.
double report_radius(int z) {
  const int t = table_z(z);
  // Z = 0 and negative Z get radius 0, which narrows the distance test in out_print_molecule to
  // the partner's own radius.
  const double angstrom = t == 0 ? 0.0 : (t <= 104 ? covalent_radius_angstrom[t] : 1.4);
  return angstrom / kAngstromPerBohr;
}

double dot(const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

void cross_molecule_output(double* out, const double* x, const double* y) {
  out[0] = x[1] * y[2] - x[2] * y[1];
  out[1] = x[2] * y[0] - x[0] * y[2];
  out[2] = x[0] * y[1] - x[1] * y[0];
}

void unit_diff(double* e, const double* x, const double* y) {
  // The vector points from y to x. The two points must differ, since the length is a divisor.
  for (int k = 0; k < 3; ++k) e[k] = x[k] - y[k];
  const double len = std::sqrt(dot(e, e));
  for (int k = 0; k < 3; ++k) e[k] /= len;
}

// Internal-coordinate values as the optimiser's coordinate kernels define
// them: bond length, angle at the middle atom, torsion i-j-k-l.
double bond_value(const double* xi, const double* xj) {
  const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
  return std::sqrt(dot(d, d));
}

double angle_value(const double* xi, const double* xj, const double* xk) {
  double e1[3], e2[3], w[3];
  unit_diff(e1, xi, xj);
  unit_diff(e2, xk, xj);
  cross_molecule_output(w, e1, e2);
  // The length of the cross product is the sine of the angle; rounding can lift it just above 1,
  // where asin has no value.
  double s = std::sqrt(dot(w, w));
  if (s > 1.0) s = 1.0;
  const double theta = std::asin(s);
  // asin gives only 0 to pi/2, so the sign of the cosine picks the obtuse case: for 120 degrees
  // the sine 0.866 gives 60, the dot product is -0.5, and 180 - 60 = 120 is returned.
  return dot(e1, e2) < 0.0 ? std::numbers::pi - theta : theta;
}

double torsion_value(const double* xi, const double* xj, const double* xk, const double* xl) {
  double e1[3], e2[3], e3[3], w1[3], w2[3], w12[3];
  unit_diff(e1, xi, xj);
  unit_diff(e2, xj, xk);
  unit_diff(e3, xk, xl);
  cross_molecule_output(w1, e1, e2);
  cross_molecule_output(w2, e2, e3);
  cross_molecule_output(w12, w1, w2);
  // w1 and w2 are the normals of the planes i-j-k and j-k-l. Neither three atoms may lie on a
  // line, as a normal would vanish and norms would be 0.
  const double norms = std::sqrt(dot(w1, w1)) * std::sqrt(dot(w2, w2));
  double s = std::sqrt(dot(w12, w12)) / norms;
  if (s > 1.0) s = 1.0;
  const double c = dot(w1, w2) / norms;
  double phi = std::asin(s);
  if (c < 0.0) phi = std::numbers::pi - phi;
  // The size of the angle is found first, in 0 to pi; the side of the first plane on which the
  // last bond points then gives the sign. A sine of 0.866 with a negative cosine gives 120
  // degrees, or -120 when e3 runs against w1.
  if (dot(e3, w1) < 0.0) phi = -phi;
  return phi;
}

void charge_line(std::FILE* out, const char* tag, int charge, int mult) {
  // A neutral singlet writes no line at all; otherwise only the value that differs from charge 0
  // or multiplicity 1 appears.
  if (charge == 0 && mult == 1) return;
  std::fprintf(out, "%s", tag);
  if (charge != 0) std::fprintf(out, " charge=%d", charge);
  if (mult != 1) std::fprintf(out, " mult=%d", mult);
  std::fprintf(out, "\n");
}

void set_line(std::FILE* out, const char* tag, const molecule_rec* mol, int i) {
  const char* name = mol->basis_name + static_cast<std::size_t>(i) * mol->name_width;
  // Names lie in fixed slots of name_width characters, so the previous atom's name is one slot
  // back; atom 0 has none and is compared with the empty name. For sets A, A, B a line precedes
  // the first and third atoms.
  const bool differs =
      i == 0 ? name[0] != '\0'
             : std::strncmp(name, name - mol->name_width,
                            static_cast<std::size_t>(mol->name_width)) != 0;
  if (differs) std::fprintf(out, "%s set=%s\n", tag, name);
}

} // namespace

void out_print_molecule(const int* Z, const double* coordinates, int n, int analyse) {
  std::printf("\n Atomic Coordinates:\n");
  for (int i = 0; i < n; ++i) {
    const double* p = coordinates + 3 * i;
    std::printf(" %3d   %12.8lf %12.8lf %12.8lf\n", Z[i], p[0] * kAngstromPerBohr,
                p[1] * kAngstromPerBohr, p[2] * kAngstromPerBohr);
  }
  std::printf(" #\n");
  if (analyse && n >= 2) {
    // Formula: counts by atomic number in increasing order.
    int count[kMaxZ + 1] = {};
    // Atoms with Z of 0 or below are counted together in slot 0 and printed as "__".
    for (int i = 0; i < n; ++i) ++count[table_z(Z[i])];
    std::printf("  formula: ");
    for (int z = 0; z <= kMaxZ; ++z) {
      if (count[z] == 0) continue;
      std::printf("%s", z == 0 ? "__" : mol_element_symbol(z));
      if (count[z] != 1) std::printf("%d", count[z]);
    }
    std::printf("\n");

    // Labels: symbol of |Z| and the running number within that element.
    std::vector<std::string> label(n);
    int running[kMaxZ + 1] = {};
    for (int i = 0; i < n; ++i) {
      // Unlike the formula, the label uses the absolute value of Z, so atoms with Z = 8 and Z = -8
      // share one symbol and one running count.
      const int z = std::min(Z[i] < 0 ? -Z[i] : Z[i], kMaxZ);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%d", mol_element_symbol(z), ++running[z]);
      label[i].assign(buf, std::min<std::size_t>(std::char_traits<char>::length(buf), 7));
    }

    std::printf("  internuclear distances:");
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
      std::printf("\n  %-5s |", label[i].c_str());
      const double ri = report_radius(Z[i]);
      const double* pi = coordinates + 3 * i;
      int entries = 0;
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        const double* pj = coordinates + 3 * j;
        const double dx = pj[0] - pi[0], dy = pj[1] - pi[1], dz = pj[2] - pi[2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The largest distance is taken over all pairs, before the test that decides which are
        // listed.
        largest = std::max(largest, d);
        const double rj = report_radius(Z[j]);
        // For equal radii r the limit is 3r, so two atoms of 0.7 angstrom are listed below 2.1
        // angstrom. If both radii are 0 the last term is 0/0, the comparison fails and the pair is
        // left out. Listed pairs appear on the lines of both atoms.
        if (d < ri + rj + 2.0 * ri * rj / (ri + rj)) {
          // A new line starts after every fourth entry, so the fifth and ninth entries open one.
          const char* sep = (entries == 0 || entries % 4 != 0) ? "  " : "\n        |  ";
          std::printf("%s%-5s: %7.5lf", sep, label[j].c_str(), d * kAngstromPerBohr);
          ++entries;
        }
      }
    }
    std::printf("\n");
    std::printf("     largest = %10.5lf\n", largest * kAngstromPerBohr);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void out_write_k_list(std::FILE* stream, const int* entries, const int* multiplicities, int k,
                      int atom) {
  const int* e = entries + static_cast<std::size_t>(atom) * k;
  const int* m = multiplicities + static_cast<std::size_t>(atom) * k;
  // A row shorter than k is ended by a negative entry. Entries 1, 4, -1 with multiplicities 1 and
  // 2 are written as "  k=2,5(2)".
  for (int s = 0; s < k && e[s] >= 0; ++s) {
    std::fprintf(stream, s == 0 ? "  k=%d" : ",%d", e[s] + 1);
    if (m[s] != 1) std::fprintf(stream, "(%d)", m[s]);
  }
  // The newline also ends the atom's line in the molecule group, so the call is needed for atoms
  // without bonds as well.
  std::fprintf(stream, "\n");
}

void out_write_molecule_group(std::FILE* stream, const molecule_rec* mol, const char* tag,
                              int force_cartesian) {
  std::FILE* out = stream;
  const double unit = mol->report_bohr ? 1.0 : kAngstromPerBohr;
  const int c = mol->natom_cell;
  const int K = mol->list_width;
  std::fprintf(out, "%s$molecule\n", tag);
  // Element 0 holds the values of the whole molecule; fragment f has its own at f + 1.
  charge_line(out, tag, mol->frag_charge[0], mol->frag_mult[0]);
  if (mol->report_bohr) std::fprintf(out, "%s unit=b\n", tag);
  if (mol->ncell != 1) {
    std::fprintf(out, "%s periodic\n", tag);
    std::fprintf(out, "%s %12.8lf %12.8lf %12.8lf\n", tag, mol->cell[0] * unit,
                 mol->cell[1] * unit, mol->cell[2] * unit);
    // The angles are held in radians and written in degrees, whatever the length unit.
    std::fprintf(out, "%s %12.8lf %12.8lf %12.8lf\n", tag, mol->cell[3] * kDegreesPerRadian,
                 mol->cell[4] * kDegreesPerRadian, mol->cell[5] * kDegreesPerRadian);
    std::fprintf(out, "%s %3d %3d %3d\n", tag, mol->cell_repeat[0], mol->cell_repeat[1],
                 mol->cell_repeat[2]);
  }
  auto type_of = [mol](int i) {
    return mol->type_name + static_cast<std::size_t>(i) * mol->name_width;
  };
  auto x = [mol](int i) { return mol->coords + 3 * static_cast<std::size_t>(i); };

  // Kind 0 in the first record means that the z-matrix list is empty.
  if (mol->zmatrix[0] == 0 || force_cartesian) {
    std::fprintf(out, "%s cartesian\n", tag);
    for (int i = 0; i < c; ++i) {
      const int f = mol->frag_of[i];
      if (i == 0) {
        if (mol->nfrag >= 2) charge_line(out, tag, mol->frag_charge[f + 1], mol->frag_mult[f + 1]);
      } else if (f != mol->frag_of[i - 1]) {
        // The separator comes before the charge line and the set line, so both belong to the
        // fragment that starts here. With fragments 0, 0, 1 it is written once, before the third
        // atom.
        if (f > 0) std::fprintf(out, "%s /\n", tag);
        if (mol->nfrag >= 2 && f >= 0)
          charge_line(out, tag, mol->frag_charge[f + 1], mol->frag_mult[f + 1]);
      }
      set_line(out, tag, mol, i);
      std::fprintf(out, "%s %3d   %12.8lf %12.8lf %12.8lf", tag, mol->z[i], x(i)[0] * unit,
                   x(i)[1] * unit, x(i)[2] * unit);
      if (type_of(i)[0] != '\0') std::fprintf(out, " type=%s", type_of(i));
      out_write_k_list(out, mol->bond_list, mol->bond_mult, K, i);
    }
  } else {
    // The z-matrix holds one (kind, atom, a, b, c) entry for the second atom,
    // two for the third and three for every further atom.
    std::fprintf(out, "%s z-matrix\n", tag);
    for (int i = 0; i < c; ++i) {
      set_line(out, tag, mol, i);
      const char* type = type_of(i);
      if (i == 0) {
        std::fprintf(out, "%s %3d", tag, mol->z[i]);
        // The padding stands for the reference and value columns this row lacks, 19 characters
        // each: 57 here, 38 for the second atom and 19 for the third, so that "type=" lines up
        // with the full rows.
        if (type[0] != '\0') std::fprintf(out, "%57s type=%s", "", type);
      } else if (i == 1) {
        std::fprintf(out, "%s %3d  %3d  %12.8lf", tag, mol->z[i], 1,
                     bond_value(x(1), x(0)) * unit);
        if (type[0] != '\0') std::fprintf(out, "%38s type=%s", "", type);
      } else {
        // Records are 5 ints long. The second atom uses ints 0-4, the third 5-14, and atom i from
        // 3 on starts at 15(i - 2), so the fourth atom starts at 15.
        const int* r = i == 2 ? &mol->zmatrix[5] : &mol->zmatrix[15 * (i - 2)];
        const int a = r[2];
        // Lengths and angles are computed from the present coordinates; the z-matrix only supplies
        // the atoms they refer to.
        const double da = bond_value(x(i), x(a)) * unit;
        const bool bend = r[5] == 2;
        // A bend record is (2, atom, a, b) and a stretch record (kind, atom, b), so the new
        // reference atom sits one int later in a bend. A stretch is written with a negative atom
        // number, which marks the value behind it as a length instead of an angle.
        const int b = bend ? r[8] : r[7];
        if (i == 2) {
          if (bend)
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.6lf", tag, mol->z[i], a + 1, da,
                         b + 1, angle_value(x(i), x(a), x(b)) * kDegreesPerRadian);
          else
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.8lf", tag, mol->z[i], a + 1, da,
                         -(b + 1), bond_value(x(i), x(b)) * unit);
          if (type[0] != '\0') std::fprintf(out, "%19s type=%s", "", type);
        } else {
          const bool torsion = r[10] == 3;
          // The third entry: torsion (atom, a, b, c), bend (atom, a, c) or
          // stretch (atom, c).
          const int cc = torsion ? r[14] : (r[10] == 2 ? r[13] : r[12]);
          // In the third pair a positive atom number goes with a torsion; a negative one marks the
          // value as something else, an angle or a length.
          if (bend && torsion)
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.6lf  %3d  %12.6lf", tag, mol->z[i],
                         a + 1, da, b + 1, angle_value(x(i), x(a), x(b)) * kDegreesPerRadian,
                         cc + 1, torsion_value(x(i), x(a), x(b), x(cc)) * kDegreesPerRadian);
          else if (bend)
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.6lf  %3d  %12.6lf", tag, mol->z[i],
                         a + 1, da, b + 1, angle_value(x(i), x(a), x(b)) * kDegreesPerRadian,
                         -(cc + 1), angle_value(x(i), x(a), x(cc)) * kDegreesPerRadian);
          else if (torsion)
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.8lf  %3d  %12.6lf", tag, mol->z[i],
                         a + 1, da, -(b + 1), bond_value(x(i), x(b)) * unit, cc + 1,
                         torsion_value(x(i), x(a), x(b), x(cc)) * kDegreesPerRadian);
          else
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.8lf  %3d  %12.8lf", tag, mol->z[i],
                         a + 1, da, -(b + 1), bond_value(x(i), x(b)) * unit, -(cc + 1),
                         bond_value(x(i), x(cc)) * unit);
          if (type[0] != '\0') std::fprintf(out, " type=%s", type);
        }
      }
      out_write_k_list(out, mol->bond_list, mol->bond_mult, K, i);
    }
  }
  std::fprintf(out, "%s$end\n", tag);
}

} // namespace talvero
