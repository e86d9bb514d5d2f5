#include "models/qm_open/qm_open_model.hpp"

#include "models/qm_derivs/qm_one_electron_derivs.hpp"
#include "models/qm_derivs/qm_two_electron_kernels.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_density_products.hpp"
#include "models/qm_kernels/qm_dipole.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_core_orbital.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "models/qm_scf/qm_pair_coupling_derivs.hpp"
#include "models/qm_scf/qm_shell_levels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using Vec = std::vector<double>;

[[noreturn]] void refuse(const char* text) {
  std::printf("\n QM_N3: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

std::size_t pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

std::size_t packed_size(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }

// y = A x for the packed symmetric A.
void packed_matvec(const double* A, const double* x, double* y, int n) {
  std::fill(y, y + n, 0.0);
  for (int i = 0, at = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < i; ++j, ++at) {
      s += A[at] * x[j];
      y[j] += A[at] * x[i];
    }
    y[i] += s + A[at] * x[i];
    ++at;
  }
}

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Rotation pairs: for each block the lower orbitals [l0, l0 + nl) and the
// upper ones [u0, u0 + nu) of the set at `set`; the parameter of (lower i,
// upper a) at offset + i nu + a.
struct rot_block {
  int set = 0, l0 = 0, nl = 0, u0 = 0, nu = 0;
};

int rotation_blocks(const qm_open_counts& k, rot_block* b) {
  const int n = k.n;
  if (k.unrestricted) {
    b[0] = {0, 0, k.na, k.na, n - k.na};
    b[1] = {1, 0, k.nb, k.nb, n - k.nb};
    return 2;
  }
  b[0] = {0, 0, k.nb, k.nb, k.ns};
  b[1] = {0, 0, k.nb, k.na, n - k.na};
  b[2] = {0, k.nb, k.ns, k.na, n - k.na};
  return 3;
}

// The two-electron terms of the current geometry: the stored ones, or
// built anew (direct mode) into the given work array. With a second set
// the cross tensor follows the first-set part. The block tensor has no
// hybrid sub-blocks: the model's two-electron form is that of its sparse
// builds.
const double* tensor_of(const qm_open_model& m, Vec& work) {
  if (!m.direct) return m.tensor.data();
  const int level = m.k.n2 > 0 ? 1 : 2;
  std::int64_t s1 = 0, s2 = 0;
  qm_block_tensor_sizes(&s1, &s2, m.offsets.data(), m.natoms, level);
  if (m.k.n2 > 0) {
    work.assign(static_cast<std::size_t>(s1 + s2), 0.0);
    qm_build_block_tensors(work.data(), m.coords, m.z, m.q, m.natoms, level, 1, 0);
  } else {
    work.assign(static_cast<std::size_t>(s1), 0.0);
    qm_build_block_tensor(work.data(), m.coords, m.z, m.q, m.natoms, 1, 0);
  }
  return work.data();
}

const double* pair_of(const qm_open_model& m, Vec& work) {
  if (!m.direct) return m.pair.data();
  work.assign(packed_size(m.k.n), 0.0);
  qm_pair_coupling_matrix(work.data(), m.coords, m.z, m.q, m.natoms);
  return work.data();
}

} // namespace

qm_open_counts qm_open_count(const int* z, const qmdata_rec* q, int natoms, int charge, int multiplicity,
                             int restricted) {
  qm_open_counts k;
  int nel = 0;
  qm_function_layout l;
  l.nfirst = &k.n;
  l.nsecond = &k.n2;
  l.nthird = &k.n3;
  l.nel = &nel;
  qm_function_offsets(l, z, q, natoms);
  k.nel = nel - charge;
  k.nb = (k.nel - multiplicity + 1) / 2;
  k.na = k.nb + multiplicity - 1;
  k.ns = k.na - k.nb;
  k.unrestricted = restricted ? 0 : 1;
  k.open = (k.unrestricted || k.na != k.nb) ? 1 : 0;
  if (k.unrestricted)
    k.n_rot = (k.n - k.na) * k.na + (k.n - k.nb) * k.nb;
  else
    k.n_rot = k.ns * k.nb + (k.n - k.na) * k.nb + (k.n - k.na) * k.ns;
  return k;
}

const char* qm_open_count_fault(const qm_open_counts& k, int multiplicity) {
  if (multiplicity < 1) return "the multiplicity must be 1 or more";
  if (k.nel <= 0) return "the charge leaves no electrons";
  if ((k.nel - multiplicity + 1) % 2 != 0) return "the electron count and the multiplicity do not match in parity";
  if (k.nb < 0) return "the multiplicity is too high for the electron count";
  if (k.na > k.n) return "more electrons of one spin than functions in the first set";
  return "";
}

void qm_open_setup(qm_open_model& m, const double* coords, const double* field, const int* z, const qmdata_rec* q,
                   int natoms, const qm_open_counts& k, int direct) {
  m.coords = coords;
  m.field = field;
  m.z = z;
  m.q = q;
  m.natoms = natoms;
  m.direct = direct;
  m.k = k;
  const int n = k.n;
  const std::size_t np = packed_size(n);
  m.offsets.assign(2 * static_cast<std::size_t>(natoms) + 1, 0);
  qm_function_layout l;
  l.off1 = m.offsets.data();
  qm_function_offsets(l, z, q, natoms);
  m.ref.assign(static_cast<std::size_t>(n), 0.0);
  qm_reference_occupations(m.ref.data(), z, q, natoms);

  // The one-centre tensors of the spin density's Coulomb-type term, as the
  // dense model has it (first set only, geometry-free).
  std::int64_t o1 = 0, o2 = 0;
  qm_onecentre_tensor_sizes(&o1, &o2, m.offsets.data(), natoms);
  m.onecentre.assign(static_cast<std::size_t>(o1), 0.0);
  qm_onecentre_tensors_first(m.onecentre.data(), coords, z, q, natoms);

  m.E0 = 0.0;
  qm_reference_energy(&m.E0, coords, z, q, natoms, 0);
  m.H.assign(np, 0.0);
  qm_build_1e_first(m.H.data(), coords, z, q, natoms, 0);
  m.X.assign(3 * np, 0.0);
  qm_dipole_first(m.X.data(), coords, z, q, static_cast<long long>(np), natoms);
  // A uniform field: H += f_c X_c, and the reference populations' share
  // -f_c Tr(X_c diag(ref)) goes to the constant.
  if (field)
    for (int c = 0; c < 3; ++c) {
      const double f = field[c];
      if (f == 0.0) continue;
      const double* Xc = m.X.data() + c * np;
      for (std::size_t x = 0; x < np; ++x) m.H[x] += f * Xc[x];
      for (int i = 0; i < n; ++i) m.E0 -= f * Xc[pk(i, i)] * m.ref[static_cast<std::size_t>(i)];
    }

  // The second set: the mixed core block (with its field terms), the mixed
  // dipole blocks, the levels and shells of the fold, and the size of the
  // first-set part of the block tensor (the cross tensor follows it).
  m.H12.clear();
  m.X12.clear();
  m.levels.clear();
  m.shells.clear();
  std::int64_t s1 = 0, s2 = 0;
  qm_block_tensor_sizes(&s1, &s2, m.offsets.data(), natoms, 1);
  m.tensor_first = s1;
  if (k.n2 <= 0) return;
  if (qm_cross_tensor_size(m.offsets.data(), natoms) != s2)
    refuse("the cross tensor does not have the size of the block tensor's second-set part");
  const std::size_t nm = static_cast<std::size_t>(n) * k.n2;
  m.H12.assign(nm, 0.0);
  m.X12.assign(3 * nm, 0.0);
  qm_build_1e_mixed(m.H12.data(), coords, z, q, natoms, 1, 0);
  qm_dipole_mixed(m.X12.data(), coords, z, q, static_cast<long long>(nm), natoms, 1);
  if (field)
    for (int c = 0; c < 3; ++c)
      if (field[c] != 0.0)
        for (std::size_t x = 0; x < nm; ++x) m.H12[x] += field[c] * m.X12[c * nm + x];
  m.levels.assign(static_cast<std::size_t>(n + k.n2), 0.0);
  qm_shell_parameter_vector(m.levels.data(), z, q, natoms);
  m.shells.assign(static_cast<std::size_t>(qm_shell_sizes(nullptr, z, q, natoms)) + 1, 0);
  qm_shell_sizes(m.shells.data(), z, q, natoms);
}

void qm_open_store_tensors(qm_open_model& m) {
  m.tensor.clear();
  m.pair.clear();
  if (!m.direct) {
    m.direct = 1;
    tensor_of(m, m.tensor);
    pair_of(m, m.pair);
    m.direct = 0;
  }
}

void qm_open_densities(const qm_open_counts& k, const double* C, double* D, double* Ds) {
  const bool master = run_state.master != 0;
  const int n = k.n;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  // D (+)= w C_o C_o^T over the orbitals o0 .. o1-1 of a set (packed).
  auto add = [&](double* P, const double* set, int o0, int o1, double w, double beta) {
    const double* Co = master ? set + static_cast<std::size_t>(o0) * n : nullptr;
    if (o1 > o0) {
      mat_mult(Co, Co, master ? P : nullptr, n, o1 - o0, n, w, beta, 1, -1, 0);
    } else if (master && beta == 0.0) {
      std::fill(P, P + packed_size(n), 0.0);
    }
  };
  const double* Ca = C;
  const double* Cb = master ? C + nn : nullptr;
  if (k.unrestricted) {
    add(D, Ca, 0, k.na, 1.0, 0.0);
    add(Ds, Ca, 0, k.na, 1.0, 0.0);
    add(D, Cb, 0, k.nb, 1.0, 1.0);
    add(Ds, Cb, 0, k.nb, -1.0, 1.0);
    return;
  }
  add(D, Ca, 0, k.nb, 2.0, 0.0);
  add(D, Ca, k.nb, k.na, 1.0, 1.0);
  add(Ds, Ca, k.nb, k.na, 1.0, 0.0);
}

void qm_open_build(const qm_open_model& m, const double* C, qm_open_fock& out) {
  const int n = m.k.n;
  const std::size_t np = packed_size(n);
  const bool master = run_state.master != 0;
  const bool everywhere = master || m.builds;
  out.D.assign(everywhere ? np : 0, 0.0);
  out.Ds.assign(everywhere ? np : 0, 0.0);
  out.F.assign(everywhere ? np : 0, 0.0);
  out.Fs.assign(everywhere ? np : 0, 0.0);
  const std::size_t nm = everywhere ? static_cast<std::size_t>(n) * m.k.n2 : 0;
  out.W.assign(nm, 0.0);
  out.Ws.assign(nm, 0.0);
  qm_open_densities(m.k, C, master ? out.D.data() : nullptr, master ? out.Ds.data() : nullptr);
  if (!everywhere) return;
  Vec tw, pw;
  const double* tensor = nullptr;
  const double* pair = nullptr;
  if (m.builds) {
    // Every process runs the same algebra on the whole densities; the
    // builds hand every process the same results.
    message_long(out.D.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, 'b');
    message_long(out.Ds.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, 'b');
  } else {
    tensor = tensor_of(m, tw);
    pair = pair_of(m, pw);
  }
  double e = m.E0;
  qm_density_energy_args a;
  a.exchange_scale = 1.0;
  a.energy = &e;
  a.F = out.F.data();
  a.Fs = out.Fs.data();
  a.D = out.D.data();
  a.Ds = out.Ds.data();
  a.core = m.H.data();
  a.coulomb = tensor;
  a.pair = pair;
  a.reference = m.ref.data();
  a.pattern = m.offsets.data();
  a.nb = n;
  a.natoms = m.natoms;
  a.exchange = 1;
  a.open = m.k.open;
  if (m.k.n2 > 0) {
    a.ns = m.k.n2;
    a.core_mixed = m.H12.data();
    a.cross = tensor ? tensor + m.tensor_first : nullptr;
    a.levels = m.levels.data();
    a.shells = m.shells.data();
    a.X = out.W.data();
    a.Xs = out.Ws.data();
  }
  a.builds = m.builds;
  qm_energy_at_density(a);
  // The spin density's one-centre term: E += Tr(Ds J1(Ds))/2, Fs += J1(Ds).
  if (m.k.open && !m.onecentre.empty()) {
    Vec J(np, 0.0);
    qm_fock_coulomb_onecentre_blocks(J.data(), out.Ds.data(), m.onecentre.data(), m.offsets.data(), m.natoms);
    double t = 0.0;
    for (int i = 0, at = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++at) t += (i == j ? 1.0 : 2.0) * J[static_cast<std::size_t>(at)] * out.Ds[static_cast<std::size_t>(at)];
    e += 0.5 * t;
    for (std::size_t x = 0; x < np; ++x) out.Fs[x] += J[x];
  }
  out.E = e;
}

void qm_open_orbital_gradient(const qm_open_counts& k, const double* C, const double* F, const double* Fs,
                              double* g) {
  const bool master = run_state.master != 0;
  const int n = k.n;
  const std::size_t np = packed_size(n), nn = static_cast<std::size_t>(n) * n;
  auto col = [&](int set, int o) { return master ? C + set * nn + static_cast<std::size_t>(o) * n : nullptr; };
  // g[a + i nu] = x (C_upper^T Fx C_lower)_ai for the lower orbitals
  // [l0, l0 + nl) and the upper ones [u0, u0 + nu) of a set.
  Vec T;
  std::size_t at = 0;
  auto block = [&](const double* Fx, int set, int l0, int nl, int u0, int nu, double x) {
    if (nl > 0 && nu > 0) {
      if (master) T.assign(static_cast<std::size_t>(n) * nl, 0.0);
      mat_mult(Fx, col(set, l0), master ? T.data() : nullptr, n, n, nl, 1.0, 0.0, 0, 1, 1);
      mat_mult(col(set, u0), master ? T.data() : nullptr, master ? g + at : nullptr, nu, n, nl, x, 0.0, -1, 1, 1);
    }
    at += static_cast<std::size_t>(nl) * nu;
  };
  Vec Fp(master ? np : 0), Fm(master ? np : 0);
  if (master)
    for (std::size_t x = 0; x < np; ++x) {
      Fp[x] = F[x] + Fs[x];
      Fm[x] = F[x] - Fs[x];
    }
  if (k.unrestricted) {
    block(Fp.data(), 0, 0, k.na, k.na, n - k.na, 1.0);
    block(Fm.data(), 1, 0, k.nb, k.nb, n - k.nb, 1.0);
    return;
  }
  // Closed to open: C_o^T (F - Fs) C_c; closed to virtual: 2 C_v^T F C_c;
  // open to virtual: C_v^T (F + Fs) C_o.
  block(Fm.data(), 0, 0, k.nb, k.nb, k.ns, 1.0);
  block(F, 0, 0, k.nb, k.na, n - k.na, 2.0);
  block(Fp.data(), 0, k.nb, k.ns, k.na, n - k.na, 1.0);
}

void qm_open_rotate(const qm_open_counts& k, double* C, const double* t) {
  const int n = k.n;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  rot_block b[3];
  const int nblocks = rotation_blocks(k, b);
  std::size_t at = 0;
  for (int r = 0; r < nblocks; ++r)
    for (int i = 0; i < b[r].nl; ++i)
      for (int a = 0; a < b[r].nu; ++a, ++at) {
        const double th = t[at];
        if (th == 0.0) continue;
        double* x = C + b[r].set * nn + static_cast<std::size_t>(b[r].l0 + i) * n;
        double* y = C + b[r].set * nn + static_cast<std::size_t>(b[r].u0 + a) * n;
        const double c = std::cos(th), s = std::sin(th);
        for (int p = 0; p < n; ++p) {
          const double xp = x[p], yp = y[p];
          x[p] = c * xp + s * yp;
          y[p] = c * yp - s * xp;
        }
      }
}

void qm_open_energy_differences(const qm_open_counts& k, const double* e, double* diff) {
  rot_block b[3];
  const int nblocks = rotation_blocks(k, b);
  std::size_t at = 0;
  for (int r = 0; r < nblocks; ++r) {
    const double* es = e + static_cast<std::size_t>(b[r].set) * k.n;
    for (int i = 0; i < b[r].nl; ++i)
      for (int a = 0; a < b[r].nu; ++a) diff[at++] = es[b[r].u0 + a] - es[b[r].l0 + i];
  }
}

void qm_open_dipole(const qm_open_model& m, const double* D, double* dipole, const double* W) {
  const int n = m.k.n;
  const std::size_t np = packed_size(n);
  for (int c = 0; c < 3; ++c) {
    const double* Xc = m.X.data() + c * np;
    double s = 0.0;
    for (int i = 0, at = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++at) s += (i == j ? 1.0 : 2.0) * Xc[at] * D[at];
    for (int i = 0; i < n; ++i) s -= Xc[pk(i, i)] * m.ref[static_cast<std::size_t>(i)];
    if (W) {
      const std::size_t nm = m.H12.size();
      for (std::size_t x = 0; x < nm; ++x) s += 2.0 * m.X12[c * nm + x] * W[x];
    }
    dipole[c] = s;
  }
}

namespace {

void one_electron_gradient(const qm_open_model& m, const double* D, double* grad, bool pairs) {
  const int N = m.natoms;
  // The field moves with the atoms' charges: the dipole matrices hold -R_A
  // on the diagonal of atom A's block.
  if (m.field)
    for (int at = 0; at < N; ++at) {
      double q_at = 0.0;
      for (int p = m.offsets[at]; p < m.offsets[at + 1]; ++p) q_at += m.ref[static_cast<std::size_t>(p)] - D[pk(p, p)];
      for (int c = 0; c < 3; ++c) grad[3 * at + c] += m.field[c] * q_at;
    }
  if (pairs) {
    qm_reference_gradient(grad, m.coords, m.z, m.q, N);
    qm_core_gradient(grad, D, m.coords, m.z, m.q, N);
  } else {
    const std::vector<int> none(static_cast<std::size_t>(N) + 1, 0);
    qm_reference_gradient_share(grad, m.coords, m.z, m.q, N, nullptr, none.data(), 1);
  }
  qm_three_centre_core_gradient(grad, D, m.coords, m.z, m.q, N);
}

} // namespace

void qm_open_nuclear_gradient(const qm_open_model& m, const double* D, const double* Ds, double* grad, int what,
                              const double* W, const double* Ws) {
  const int N = m.natoms, n = m.k.n;
  const std::size_t np = packed_size(n);
  const bool second = m.k.n2 > 0;
  if (second && (!W || (m.k.open && !Ws))) refuse("the gradient with a second set needs its mixed density blocks");
  // At fixed densities the fold's energy changes by 2 <W, dG> (W, Ws the
  // mixed density blocks): the mixed core block through W (its field
  // blocks do not move with the atoms), the cross tensor below.
  const qm_1e_geometry geo{m.coords, m.z, m.q, N};
  if (what & 1) std::fill(grad, grad + 3 * static_cast<std::size_t>(N), 0.0);
  if (what & 1) one_electron_gradient(m, D, grad, !(what & 8));
  if ((what & 1) && second && !(what & 8)) qm_one_electron_gradient_mixed(grad, W, geo, 1);
  if (!(what & 6)) return;
  // Weights of the tensor elements: Coulomb from the difference density,
  // exchange (factor -1/2) from it and from the spin density; of the pair
  // matrix: populations of the full density and the -1/2 squares.
  Vec dD(D, D + np);
  for (int i = 0; i < n; ++i) dD[pk(i, i)] -= m.ref[static_cast<std::size_t>(i)];
  std::int64_t s1 = 0, s2 = 0;
  if (what & 2) {
    qm_block_tensor_sizes(&s1, &s2, m.offsets.data(), N, 2);
    Vec products(static_cast<std::size_t>(s1), 0.0), weights(np, 0.0);
    qm_coulomb_density_products(dD.data(), products.data(), m.offsets.data(), N);
    qm_exchange_density_products(dD.data(), products.data(), m.offsets.data(), N, -0.5);
    qm_packed_diag_outer(D, weights.data(), n);
    qm_packed_square_axpy(D, weights.data(), n, -0.5);
    if (m.k.open) {
      qm_exchange_density_products(Ds, products.data(), m.offsets.data(), N, -0.5);
      qm_packed_square_axpy(Ds, weights.data(), n, -0.5);
    }
    qm_grad_2e_first_set(grad, products.data(), m.coords, m.z, m.q, N, 0);
    qm_pair_coupling_grad_dense(grad, weights.data(), m.coords, m.z, m.q, N);
  }
  if (!second) return;
  // The cross tensor through the weights of 2 <W, J_12(dD) - K_12(dD)/2>
  // and 2 <Ws, -K_12(Ds)/2>.
  qm_block_tensor_sizes(&s1, &s2, m.offsets.data(), N, 1);
  Vec cross(static_cast<std::size_t>(s2), 0.0);
  qm_cross_density_products(cross.data(), dD.data(), W, m.offsets.data(), N, 2.0, -1.0);
  if (m.k.open) qm_cross_density_products(cross.data(), Ds, Ws, m.offsets.data(), N, 0.0, -1.0);
  qm_grad_2e_second_set(grad, cross.data(), m.coords, m.z, m.q, N, 1);
}

void qm_subspace_canonicalise(const double* F, double* C, double* e, int n, int m) {
  if (m < 1) return;
  const bool master = run_state.master != 0;
  const std::size_t mm = static_cast<std::size_t>(m);
  Vec A(master ? mm * (mm + 1) / 2 : 0), Y(master ? mm * mm : 0);
  if (master) {
    Vec T(static_cast<std::size_t>(n) * mm);
    for (int k = 0; k < m; ++k) packed_matvec(F, C + static_cast<std::size_t>(k) * n, T.data() + k * n, n);
    for (int i = 0, at = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j, ++at) A[at] = dot(C + static_cast<std::size_t>(i) * n, T.data() + j * n, n);
  }
  eig_sym_mpi(A.data(), Y.data(), e, m);
  if (!master) return;
  Vec out(static_cast<std::size_t>(n) * mm, 0.0);
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j) {
      const double y = Y[static_cast<std::size_t>(k) * mm + j];
      const double* cj = C + static_cast<std::size_t>(j) * n;
      double* o = out.data() + static_cast<std::size_t>(k) * n;
      for (int p = 0; p < n; ++p) o[p] += y * cj[p];
    }
  std::copy(out.begin(), out.end(), C);
}

} // namespace talvero
