// HF error profile on atom-centred probe shells.
#include "analysis/density/probe_shells.hpp"
#include "analysis/analysis_jobs.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/lebedev.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Points per chunk of the potential-matrix step.
constexpr int kChunk = 64;

} // namespace

int prop_hferr_radial_shells(double* r, double* w, int* counts, int* orders, int a, int k_first,
                             int k_c, int La, int nr) {
  int nx = 0;
  for (int i = 0; i < nr; ++i) {
    const int k = k_first + i;
    // The exponent is divided in double precision, since integer division would give several
    // neighbouring shells the same radius. With a = 4, k = -16 gives 1/16 and k = 12 gives 8.
    r[i] = std::pow(2.0, static_cast<double>(k) / a);
    // This is the derivative of 2^(k/a) with respect to k, so a plain sum over shells stands for
    // the integral over r. The factor 4 pi r^2 is left to prop_hferr_probe_points.
    w[i] = r[i] * std::numbers::ln2 / a;
    // Shells at k_c and beyond keep the full La, and each a steps further in halve it. With La =
    // 29, a = 4 and k_c = 4, the shell k = 0 gets L = 14.5.
    const double L = La * std::pow(2.0, std::min(k - k_c, 0) / static_cast<double>(a));
    // Adding 0.5 before the floor rounds to the nearest order of the form 6m + 5: L = 14.5 gives
    // floor(2.08) = 2, hence order 17. The clamp keeps a very small or negative L at order 5 and a
    // large one at 131.
    const int m = std::clamp(static_cast<int>(std::floor((L - 5.0) / 6.0 + 0.5)), 0, 21);
    orders[i] = 6 * m + 5;
    counts[i] = grid_lebedev_count(orders[i]);
    nx += counts[i];
  }
  return nx;
}

// The profile calls this twice, first with null outputs to learn the size and then to fill the
// arrays. Both passes apply the same tests in the same order, which is what makes the first count
// fit the second pass's writes.
int prop_hferr_probe_points(double* xyz, double* weights, int* records, const double* atoms,
                            const double* r, const double* w, const int* counts, int nr,
                            int natom) {
  int nmax = 0;
  for (int i = 0; i < nr; ++i) nmax = std::max(nmax, counts[i]);
  // Sized for the largest shell, because the two buffers are refilled for each atom and shell.
  std::vector<double> u(3 * static_cast<std::size_t>(nmax)), lambda(nmax);
  int N = 0;
  for (int A = 0; A < natom; ++A)
    for (int i = 0; i < nr; ++i) {
      grid_lebedev_points(u.data(), lambda.data(), counts[i]);
      const double r2 = r[i] * r[i];
      for (int l = 0; l < counts[i]; ++l) {
        double p[3];
        for (int x = 0; x < 3; ++x) p[x] = atoms[3 * A + x] + r[i] * u[3 * l + x];
        bool kept = true;
        // The shell radius is the point's distance from its own atom A, so comparing d2 with r2
        // asks whether B is nearer than A. The loop ends at the first such B.
        for (int B = 0; B < natom && kept; ++B) {
          if (B == A) continue;
          double d2 = 0.0;
          for (int x = 0; x < 3; ++x) d2 += (p[x] - atoms[3 * B + x]) * (p[x] - atoms[3 * B + x]);
          // Only a strictly nearer atom drops the point. At equal distance it stays, and the other
          // atom's shell may hold it too.
          kept = !(d2 < r2);
        }
        if (!kept) continue;
        // The weights and records are touched only under this test, so they may be null together
        // with xyz.
        if (xyz) {
          for (int x = 0; x < 3; ++x) xyz[3 * static_cast<i64>(N) + x] = p[x];
          // The volume element r^2 dr dOmega: w[i] carries the radial step and 4 pi lambda[l] the
          // solid angle.
          weights[N] = 4.0 * std::numbers::pi * r2 * w[i] * lambda[l];
          records[3 * static_cast<i64>(N)] = l;
          records[3 * static_cast<i64>(N) + 1] = i;
          records[3 * static_cast<i64>(N) + 2] = A;
        }
        ++N;
      }
    }
  return N;
}

void prop_hferr_print_table(const int* records, const double* r, const double* w,
                            const int* orders, const int* counts, int Nx, int nr, int natom) {
  // Indexed atom by atom with the shell running fastest, which is why the table rows below read it
  // with a stride of nr.
  std::vector<int> kept(static_cast<std::size_t>(nr) * natom, 0);
  for (int p = 0; p < Nx; ++p)
    ++kept[static_cast<std::size_t>(records[3 * p + 2]) * nr + records[3 * p + 1]];
  std::printf("   r        w          L     n");
  for (int A = 0; A < natom; ++A) std::printf("  %4d", A + 1);
  std::printf("\n");
  int nx = 0;
  for (int i = 0; i < nr; ++i) {
    std::printf("%10.6lf %9.7lf %3d  %4d", r[i], w[i], orders[i], counts[i]);
    for (int A = 0; A < natom; ++A) std::printf("  %4d", kept[static_cast<std::size_t>(A) * nr + i]);
    std::printf("\n");
    nx += counts[i];
  }
  // The 24 blanks and the six-wide total fill the 30 characters that r, w, L and n take in the
  // rows above, so the atom totals fall under their columns.
  std::printf("%24s%6d", "", nx);
  for (int A = 0; A < natom; ++A) {
    int total = 0;
    for (int i = 0; i < nr; ++i) total += kept[static_cast<std::size_t>(A) * nr + i];
    std::printf("%6d", total);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void prop_write_points_molecule(const double* xyz, const int* records, int Nx) {
  std::printf("$molecule cart\n");
  for (int p = 0; p < Nx; ++p) {
    // Comparing with the previous record is enough because the points come atom by atom.
    // Reordering them would scatter separators through the block.
    if (p > 0 && records[3 * p + 2] != records[3 * (p - 1) + 2]) std::printf("/\n");
    std::printf("0 %12.8lf %12.8lf %12.8lf\n", xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]);
  }
  std::printf("$end\n");
  std::fflush(stdout);
}

namespace {

// One spin's orbitals and density on the master.
struct spin_orbitals {
  const double* C;  // n x nocc, column k = orbital k
  const double* D;  // packed density of the occupied orbitals
  int nocc;
};

// Positions of xx, yy and zz among the second-derivative components of the
// basis values (after the value and the gradient).
std::vector<int> laplacian_components() {
  const int* const* triples = nullptr;
  gint_cart_tables(&triples, nullptr, nullptr);
  std::vector<int> comps;
  for (int q = 0; q < 6; ++q) {
    const int* t = triples[2] + 3 * q;
    // A pure second derivative has one exponent equal to 2, while the mixed ones have two equal to
    // 1. Testing the exponents avoids relying on the table's order. Entry q sits at 4 + q because
    // the value and three gradient components come first.
    if (t[0] == 2 || t[1] == 2 || t[2] == 2) comps.push_back(4 + q);
  }
  return comps;
}

// Collective: orbital values (phi) and operator values (Fphi) at the Nx
// points (master's xyz, broadcast), columns of Nx per orbital, alpha then
// beta. Potential matrices of the points come in chunks from the integral
// driver; the master forms everything else.
void operator_on_points(double* phi, double* Fphi, double* xyz, int Nx, const basis_rec* basis,
                        const molecule_rec* mol, const spin_orbitals* spins, int nspin) {
  const bool master = run_state.master != 0;
  const int n = basis->nf;
  const i64 pk = static_cast<i64>(n) * (n + 1) / 2;
  message(xyz, 3 * Nx, MSG_DOUBLE, 0, 'b');
  const std::vector<int> lap = laplacian_components();
  bfg_shell_cutoff_radii(const_cast<basis_rec*>(basis), 1e-20);

  // Each process holds one packed matrix per chunk point. For n = 500 that is 64 x 125250 doubles,
  // about 64 MB, so raising kChunk raises the memory in proportion.
  std::vector<double> A(static_cast<std::size_t>(kChunk * pk)), ones(kChunk, -1.0),
      zeros(kChunk, 0.0);
  std::vector<double> values(10 * static_cast<std::size_t>(n)), chi(n), lchi(n), X(n), K(n);
  std::vector<int> idx(n), off(mol->natom + 1), atoms(mol->natom + 1);
  // The list names every atom and ends with -1, so no atom is left out of the basis evaluation
  // beforehand.
  for (int a = 0; a < mol->natom; ++a) atoms[a] = a;
  atoms[mol->natom] = -1;
  // Beta columns start right after the occupied alpha ones in phi and Fphi.
  int col0[2] = {0, spins[0].nocc};
  for (int p0 = 0; p0 < Nx; p0 += kChunk) {
    const int np = std::min(kChunk, Nx - p0);
    // A(p)_mn = <m| 1/|r - p| |n> for the chunk's points (weight -1 turns
    // the attraction into the repulsion of a unit charge).
    int1e_potential_per_centre(A.data(), basis, xyz + 3 * static_cast<i64>(p0), ones.data(),
                               zeros.data(), np, 1e-20);
    // The other processes take part in the integral call only. The orbitals and densities in spins
    // are filled on the master alone, so nothing below may run elsewhere.
    if (!master) continue;
    for (int q = 0; q < np; ++q) {
      const int p = p0 + q;
      const double* pt = xyz + 3 * static_cast<i64>(p);
      const double* Ap = A.data() + q * pk;
      // The basis evaluation returns only the m functions listed in idx. The others must read as
      // zero and not keep the previous point's values.
      std::fill(chi.begin(), chi.end(), 0.0);
      std::fill(lchi.begin(), lchi.end(), 0.0);
      const int m = bfg_basis_values_d2(basis, pt, atoms.data(), values.data(), idx.data(),
                                        off.data());
      for (int i = 0; i < m; ++i) {
        chi[idx[i]] = values[10 * i];
        for (int c : lap) lchi[idx[i]] += values[10 * i + c];
      }
      double v = 0.0;
      for (int a = 0; a < mol->natom; ++a) {
        const double dx = pt[0] - mol->coords[3 * a], dy = pt[1] - mol->coords[3 * a + 1],
                     dz = pt[2] - mol->coords[3 * a + 2];
        // The distance does not vanish: a kept point lies at least its shell radius from each
        // atom, up to rounding, and that radius is positive.
        v -= mol->charge[a] / std::sqrt(dx * dx + dy * dy + dz * dz);
      }
      // Coulomb potential of both spins' densities.
      for (int s = 0; s < 2; ++s) {
        // With one spin set, entry 0 is counted twice, so v holds the repulsion of the total
        // density in both cases.
        const double* D = spins[nspin == 1 ? 0 : s].D;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j <= i; ++j)
            v += (i == j ? 1.0 : 2.0) * Ap[static_cast<i64>(i) * (i + 1) / 2 + j] *
                 D[static_cast<i64>(i) * (i + 1) / 2 + j];
      }
      for (int s = 0; s < 2; ++s) {
        const spin_orbitals& o = spins[nspin == 1 ? 0 : s];
        // X = D chi and the exchange vector K = A X.
        for (int i = 0; i < n; ++i) {
          // Contracting D with chi first gives the exchange vector in two matrix-vector products
          // per point and spin. Each orbital then needs only a dot product with K, instead of its
          // own double sum.
          double x = 0.0;
          for (int j = 0; j < n; ++j) {
            const i64 ij = i >= j ? static_cast<i64>(i) * (i + 1) / 2 + j
                                  : static_cast<i64>(j) * (j + 1) / 2 + i;
            x += o.D[ij] * chi[j];
          }
          X[i] = x;
        }
        for (int i = 0; i < n; ++i) {
          double k = 0.0;
          for (int j = 0; j < n; ++j) {
            const i64 ij = i >= j ? static_cast<i64>(i) * (i + 1) / 2 + j
                                  : static_cast<i64>(j) * (j + 1) / 2 + i;
            k += Ap[ij] * X[j];
          }
          K[i] = k;
        }
        for (int k = 0; k < o.nocc; ++k) {
          const double* c = o.C + static_cast<i64>(k) * n;
          double f = 0.0, t = 0.0, x = 0.0;
          for (int i = 0; i < n; ++i) {
            f += c[i] * chi[i];
            t += c[i] * lchi[i];
            x += c[i] * K[i];
          }
          const i64 at = static_cast<i64>(col0[s] + k) * Nx + p;
          phi[at] = f;
          // The exchange term uses this spin's density alone, whereas v is common to both spins.
          Fphi[at] = -0.5 * t + v * f - x;
        }
      }
    }
  }
}

// Master: packed D = sum of the first nocc columns' outer products.
void packed_density(double* D, const double* C, int n, int nocc) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // Each orbital counts once, with no factor 2 for a closed shell, because the operator step
      // adds the two spins itself. Element (2,1) lands at index 4.
      double s = 0.0;
      for (int k = 0; k < nocc; ++k)
        s += C[static_cast<i64>(k) * n + i] * C[static_cast<i64>(k) * n + j];
      D[static_cast<i64>(i) * (i + 1) / 2 + j] = s;
    }
}

} // namespace

namespace {

// The defaults quoted here also stand as starting values in prop_check_hferror_input and
// prop_hf_error_profile; a change has to reach all three.
constexpr InpKeySpec kHferrorKeys[] = {
    inp_int("radial", 4)
        .in(inp_span(1, 4096))
        .in(inp_span(-4096, 4096))
        .def("4, -16, 12, 4")
        .means("the radial shells of the probe: a, the shells per doubling of the radius; the"
               " first and the last shell's exponent k (radius 2^(k/a) bohr); and the exponent"
               " below which the angular order is reduced"),
    inp_int("angular")
        .in(inp_span(1, 131))
        .or_(inp_below(1), "order 5 on every shell")
        .or_(inp_above(131), "131 outside, reduced from it inside")
        .def("29")
        .means("the Lebedev order of the outer shells (the orders are 5 to 131)"),
};

// The group `hferror`: 1 on a fault, which the reader has printed.
int read_hferror_group(int* radial, int& La) {
  // Both arguments must hold their defaults on entry, as the callers arrange.
  return inp_read_group(stdin, inp_table_hferror, {{"radial", radial}, {"angular", &La}}) != 0;
}

} // namespace

void prop_check_hferror_input() {
  int radial[4] = {4, -16, 12, 4};
  int La = 29;
  if (read_hferror_group(radial, La)) run_abort();
}

void prop_hf_error_profile(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<double> Ca,
                           record_name<double> Cb, record_name<double> ea, record_name<double> eb, int Na, int Nb,
                           int closed) {
  (void)eb;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const bool master = run_state.master != 0;
  const int natom = mol->natom, n = basis->nf;
  int radial[4] = {4, -16, 12, 4};
  int La = 29;
  int bad = 0;
  if (master) {
    bad = read_hferror_group(radial, La);
    std::printf("\n\n HF Error Profile\n No=%d,%d N=%d\n Nr=%d (%d:%d//%d)\n La=%d (@%d//%d)\n",
                Na, Nb, n, radial[2] - radial[1] + 1, radial[1], radial[2], radial[0], La,
                radial[3], radial[0]);
  }
  // The fault flag is shared before anyone stops. Otherwise the other processes would wait in the
  // next broadcast for a master that has already left.
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad) run_stop_all();
  message(radial, 4, MSG_INT, 0, 'b');
  message(&La, 1, MSG_INT, 0, 'b');
  const int a = radial[0], nr = radial[2] - radial[1] + 1;

  std::vector<double> r(nr), w(nr);
  std::vector<int> counts(nr), orders(nr);
  const int nx = prop_hferr_radial_shells(r.data(), w.data(), counts.data(), orders.data(), a,
                                          radial[1], radial[3], La, nr);
  int Nx = prop_hferr_probe_points(nullptr, nullptr, nullptr, mol->coords, r.data(), w.data(),
                                   counts.data(), nr, natom);
  // The extra elements keep the arrays non-empty when no point is kept, so xyz.data() is not
  // mistaken for the null that asks for a count only.
  std::vector<double> xyz(3 * static_cast<std::size_t>(Nx) + 3), pw(Nx + 1);
  std::vector<int> records(3 * static_cast<std::size_t>(Nx) + 3);
  prop_hferr_probe_points(xyz.data(), pw.data(), records.data(), mol->coords, r.data(), w.data(),
                          counts.data(), nr, natom);
  if (master) {
    std::printf(" nx=%d\n Nx=%d\n", nx, Nx);
    prop_hferr_print_table(records.data(), r.data(), w.data(), orders.data(), counts.data(), Nx,
                           nr, natom);
    prop_write_points_molecule(xyz.data(), records.data(), Nx);
  }
  message(&Nx, 1, MSG_INT, 0, 'b');

  // Orbitals, energies and densities on the master.
  const i64 pk = static_cast<i64>(n) * (n + 1) / 2;
  const int nspin = closed ? 1 : 2;
  std::vector<double> C(static_cast<std::size_t>(nspin) * n * n), D(nspin * pk), e(n);
  // In the closed case both entries point at the alpha data and use Na columns each. The buffers
  // below hold Na + Nb columns, so closed requires Nb = Na.
  spin_orbitals spins[2] = {{C.data(), D.data(), Na}, {C.data(), D.data(), Na}};
  if (!closed) spins[1] = {C.data() + static_cast<i64>(n) * n, D.data() + pk, Nb};
  if (master) {
    rec_read(Ca, 0, C.data(), 8 * static_cast<i64>(n) * n);
    rec_read(ea, 0, e.data(), 8 * static_cast<i64>(n));
    packed_density(D.data(), C.data(), n, Na);
    if (!closed) {
      rec_read(Cb, 0, C.data() + static_cast<i64>(n) * n, 8 * static_cast<i64>(n) * n);
      packed_density(D.data() + pk, C.data() + static_cast<i64>(n) * n, n, Nb);
    }
  }
  const int ncol = Na + Nb;
  std::vector<double> phi(static_cast<std::size_t>(Nx) * ncol + 1),
      Fphi(static_cast<std::size_t>(Nx) * ncol + 1);
  // Two spins are passed even for a closed shell, since the second entry is then a copy of the
  // first.
  operator_on_points(phi.data(), Fphi.data(), xyz.data(), Nx, basis, mol, spins, 2);

  if (master) {
    std::printf("f:\n");
    out_print_matrix(phi.data(), Nx, ncol, 0);
    std::printf("g:\n");
    out_print_matrix(Fphi.data(), Nx, ncol, 0);
    for (int k = 0; k < Na; ++k) {
      const double* f = phi.data() + static_cast<i64>(k) * Nx;
      const double* g = Fphi.data() + static_cast<i64>(k) * Nx;
      double S = 0.0, H = 0.0, G = 0.0;
      for (int p = 0; p < Nx; ++p) {
        S += pw[p] * f[p] * f[p];
        H += pw[p] * f[p] * g[p];
        G += pw[p] * g[p] * g[p];
      }
      // This is the expanded square of g - e f. With S = 1, H = e = -0.5 and G = 0.25 it gives
      // 0.25 - 0.5 + 0.25 = 0, as for an exact eigenfunction. Being a difference of larger terms,
      // a tiny R carries their rounding error.
      const double R = G - 2.0 * e[k] * H + e[k] * e[k] * S;
      std::printf("%3da: S=%12.10lf H=%12.10lf R=%12.10lf\n", k + 1, S, H, R);
    }
    std::fflush(stdout);
  }
  // Releases the stack from the molecule block on, which takes the basis loaded after it along.
  mem(mol, 0, -1);
}

const InpGroupTable inp_table_hferror =
    inp_group_table("hferror", "hferror", "print option HFERROR", kHferrorKeys);

} // namespace talvero
