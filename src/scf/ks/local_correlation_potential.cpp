// Local correlation potential over stored or fitted two-electron integrals.
// J[X] and K[X] below are the builders' Coulomb and exchange matrices of a
// spin density X (J[X] = 2 J_true[X], K[X] = -K_true[X]), so that h + J[D] +
// K[D] is the closed-shell Fock matrix of the alpha density D.
#include "scf/ks/local_correlation_potential.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/record_operators.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ks/local_potential_blocks.hpp"
#include "scf/steps/scf_records.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Tr(A B) of two packed symmetric matrices of order n.
double trace_packed(const double* A, const double* B, int n) {
  double t = 0.0;
  i64 q = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j, ++q) t += 2.0 * A[q] * B[q];
    t += A[q] * B[q];
    ++q;
  }
  return t;
}

void read_local_correlation_potential(const char* rec, i64 offset_doubles, double* buf, i64 n) {
  if (n > 0) rec_read(rec, 8 * offset_doubles, buf, 8 * n);
}

void write_local_correlation_potential(const char* rec, i64 offset_doubles, const double* buf, i64 n) {
  if (n > 0) rec_write(rec, 8 * offset_doubles, buf, 8 * n);
}

int broadcast_flag(int flag) {
  message(&flag, 1, MSG_INT, 0, 'b');
  return flag;
}

struct Run {
  const loc_corr_args& a;
  bool ri = false;
  bool closed = false; // restricted with Na == Nb: alpha records only
  bool uhf = false;
  int n = 0;
  i64 pk = 0, P = 0;
  double fermi_amaldi = 0.0; // 1 - 1/(Na + Nb)

  Run(const loc_corr_args& args, bool fitted) : a(args), ri(fitted) {
    n = a.nbf;
    pk = scf_packed_size(n);
    closed = a.R != 0 && a.Na == a.Nb;
    uhf = a.R == 0;
    P = scf_rotation_length(n, a.Na, a.Nb, a.R);
    const int ne = a.Na + a.Nb;
    fermi_amaldi = ne > 0 ? 1.0 - 1.0 / ne : 0.0;
  }
  const char* beta_orbitals() const { return uhf ? a.orb_b : a.orb_a; }
};

// The records in the order of their creation.
void record_list(const Run& r, const char* out[19], i64 size[19]) {
  const loc_corr_records& w = r.a.work;
  const i64 pk = r.pk, nn = i64{r.n} * r.n, P = r.P > 0 ? r.P : 1;
  if (!r.ri) {
    const char* names[19] = {w.Da, w.Db, w.Fa, w.Fb, w.Va, w.Vb, w.Ua, w.Ub, w.Ha, w.Hb,
                             w.Xa, w.Xb, w.Ya, w.Yb, w.C0a, w.C0b, w.G, w.X, w.Y};
    for (int k = 0; k < 19; ++k) out[k] = names[k];
  } else {
    const char* names[19] = {w.Fa, w.Fb, w.Va, w.Vb, w.Ua, w.Ub, w.Ha, w.Hb, w.Da, w.Db,
                             w.Xa, w.Xb, w.Ya, w.Yb, w.C0a, w.C0b, w.G, w.X, w.Y};
    for (int k = 0; k < 19; ++k) out[k] = names[k];
  }
  for (int k = 0; k < 14; ++k) size[k] = 8 * pk;
  size[14] = size[15] = 8 * nn;
  size[16] = 8 * P;
  size[17] = 8 * 3 * P;
  size[18] = 8 * P;
}

// Coulomb matrix J[D] of the density record D into J_out (and, from the
// stored integrals, K[D] into K_out on the way).
void coulomb(const Run& r, record_name<double> J_out, const char* K_out, record_name<double> D) {
  if (!r.ri) {
    timer_op("Fock Matrix", '-');
    int2e_stored_jk(J_out, K_out, D, r.a.eri, r.n);
    timer_op("Fock Matrix", '+');
    return;
  }
  timer_op("Coulomb Matrix", '-');
  ri_coulomb_matrix(J_out, D, D, r.a.layout, r.a.values, r.a.metric, no_record);
  timer_op("Coulomb Matrix", '+');
}

// Fitted exchange matrices K[D_a], K[D_b] of the current orbitals into
// Ka_out (and Kb_out for open shells).
void fitted_exchange_local_correlation_potential(const Run& r, const char* Ka_out, const char* Kb_out) {
  const loc_corr_args& a = r.a;
  auto transform = [&](const char* half, const char* orb, int N) {
    timer_op("Transformation (m|nn) -> (m|no)", '-');
    ri_transform_first_index(half, a.layout, a.values, orb, 0, N);
    timer_op("Transformation (m|nn) -> (m|no)", '+');
  };
  auto zero = [&](const char* out) {
    if (!run_state.master) return;
    MemDoubles z(r.pk);
    vec_fill(z.data(), r.pk, 0.0);
    write_local_correlation_potential(out, 0, z.data(), r.pk);
  };
  auto one_spin = [&](const char* half, const char* orb, const char* out, int N) {
    if (N < 1) return zero(out);
    transform(half, orb, N);
    timer_op("Exchange Matrix", '-');
    ri_exchange_matrix(out, half, a.metric, N, 0);
    timer_op("Exchange Matrix", '+');
    rec_free(half);
  };
  if (r.closed) return one_spin(a.half_a, a.orb_a, Ka_out, a.Na);
  if (r.uhf) {
    one_spin(a.half_a, a.orb_a, Ka_out, a.Na);
    one_spin(a.half_b, a.orb_b, Kb_out, a.Nb);
    return;
  }
  if (a.Nb < 1) {
    one_spin(a.half_a, a.orb_a, Ka_out, a.Na);
    return zero(Kb_out);
  }
  transform(a.half_a, a.orb_a, a.Na);
  timer_op("Exchange Matrix", '-');
  ri_exchange_matrix_uhf(Ka_out, Kb_out, a.half_a, a.metric, a.Na, a.Nb, 0);
  timer_op("Exchange Matrix", '+');
  rec_free(a.half_a);
}

struct Functional {
  double F = 0.0, E = 0.0, Ra = 0.0, Rb = 0.0;
};

// Densities of the current orbitals, their two-electron matrices, and on
// the master the functional and the Fock matrices: Fa = h + G + w V,
// Va = V, Xa = D - D_target (and the beta records for open shells).
Functional evaluate_local_correlation_potential(const Run& r) {
  const loc_corr_args& a = r.a;
  const loc_corr_records& w = a.work;
  const int n = r.n;
  const i64 pk = r.pk;
  scf_density_build(w.Da, nullptr, a.orb_a, n, a.Na);
  if (!r.closed) scf_density_build(w.Db, nullptr, r.beta_orbitals(), n, a.Nb);
  // J into V, K (stored integrals or fitted exchange) into F.
  coulomb(r, w.Va, w.Fa, w.Da);
  if (!r.closed) coulomb(r, w.Vb, w.Fb, w.Db);
  if (r.ri && a.K == 1) fitted_exchange_local_correlation_potential(r, w.Fa, w.Fb);

  Functional f;
  if (!run_state.master) return f;
  const int spins = r.closed ? 1 : 2;
  MemDoubles buf(pk * (1 + 5 * spins));
  double* h = buf.data();
  double* D[2];
  double* J[2];
  double* K[2];
  double* U[2];
  double* D0[2];
  for (int s = 0; s < spins; ++s) {
    double* base = h + pk * (1 + 5 * s);
    D[s] = base;
    J[s] = base + pk;
    K[s] = base + 2 * pk;
    U[s] = base + 3 * pk;
    D0[s] = base + 4 * pk;
  }
  read_local_correlation_potential(a.H, 0, h, pk);
  const char* Drec[2] = {w.Da, w.Db};
  const char* Jrec[2] = {w.Va, w.Vb};
  const char* Krec[2] = {w.Fa, w.Fb};
  const char* Urec[2] = {w.Ua, w.Ub};
  const char* Trec[2] = {a.target_a, a.target_b};
  for (int s = 0; s < spins; ++s) {
    read_local_correlation_potential(Drec[s], 0, D[s], pk);
    read_local_correlation_potential(Jrec[s], 0, J[s], pk);
    if (a.K == 1) read_local_correlation_potential(Krec[s], 0, K[s], pk);
    read_local_correlation_potential(Urec[s], 0, U[s], pk);
    read_local_correlation_potential(Trec[s], 0, D0[s], pk);
  }
  // G (into K), then the energy. With K = 0 the Coulomb field is fixed, so
  // the model energy whose density derivative is the Fock matrix h + G is
  // linear in D: E = sum_spin Tr(D (h + G)).
  double e = a.e_nuc;
  for (int s = 0; s < spins; ++s) {
    if (a.K == 1) {
      if (r.closed) {
        vec_axpy(K[s], J[s], pk, 1.0);
      } else {
        vec_axpy(K[s], J[0], pk, 0.5);
        vec_axpy(K[s], J[1], pk, 0.5);
      }
    } else {
      vec_fill(K[s], pk, 0.0);
      if (r.closed) {
        vec_axpy(K[s], U[0], pk, r.fermi_amaldi);
      } else {
        vec_axpy(K[s], U[0], pk, 0.5 * r.fermi_amaldi);
        vec_axpy(K[s], U[1], pk, 0.5 * r.fermi_amaldi);
      }
    }
    const double one = trace_packed(D[s], h, n), two = trace_packed(D[s], K[s], n);
    const double spin_factor = r.closed ? 2.0 : 1.0;
    e += spin_factor * one + (a.K == 1 ? 0.5 * spin_factor * two : spin_factor * two);
  }
  f.E = e;
  // V = 1/2 (J[D] - J[D_target]) into J, D - D_target into D0, R, then the
  // Fock matrix h + G + w V into K.
  double R[2] = {0.0, 0.0};
  for (int s = 0; s < spins; ++s) {
    vec_axpy(J[s], U[s], pk, -1.0);
    vec_scale(J[s], pk, 0.5);
    vec_scale(D0[s], pk, -1.0);
    vec_axpy(D0[s], D[s], pk, 1.0);
    R[s] = trace_packed(D0[s], J[s], n);
    vec_axpy(K[s], h, pk, 1.0);
    vec_axpy(K[s], J[s], pk, a.w);
    write_local_correlation_potential(Krec[s], 0, K[s], pk);
    write_local_correlation_potential(Jrec[s], 0, J[s], pk);
    write_local_correlation_potential(s == 0 ? w.Xa : w.Xb, 0, D0[s], pk);
  }
  f.Ra = R[0];
  f.Rb = r.closed ? R[0] : R[1];
  f.F = r.closed ? e + a.w * R[0] : e + 0.5 * a.w * (R[0] + R[1]);
  return f;
}

// Canonical orbitals within the closed, open and virtual blocks of the
// penalty Fock matrices.
void canonicalize_local_correlation_potential(const Run& r) {
  const loc_corr_args& a = r.a;
  const loc_corr_records& w = a.work;
  if (r.closed) {
    eig_rec_block_canonicalize(w.Fa, no_record, a.orb_a, a.eps_a, no_record, r.n, a.Na, 0);
  } else if (!r.uhf) {
    eig_rec_block_canonicalize(w.Fa, w.Fb, a.orb_a, a.eps_a, no_record, r.n, a.Nb, a.Na - a.Nb);
  } else {
    eig_rec_block_canonicalize(w.Fa, no_record, a.orb_a, a.eps_a, no_record, r.n, a.Na, 0);
    eig_rec_block_canonicalize(w.Fb, no_record, a.orb_b, a.eps_b, no_record, r.n, a.Nb, 0);
  }
}

// Response Fock matrices of the first-order densities in Xa (Xb): their
// Coulomb (and, from the stored integrals, exchange) matrices, combined on
// the master into Ya (Yb).
void response_local_correlation_potential(const Run& r) {
  const loc_corr_args& a = r.a;
  const loc_corr_records& w = a.work;
  coulomb(r, w.Va, w.Ya, w.Xa);
  if (!r.closed) coulomb(r, w.Vb, w.Yb, w.Xb);
  if (!run_state.master) return;
  const int spins = r.closed ? 1 : 2;
  const i64 pk = r.pk;
  MemDoubles buf(4 * pk);
  double* J[2] = {buf.data(), buf.data() + pk};
  double* K[2] = {buf.data() + 2 * pk, buf.data() + 3 * pk};
  const char* Jrec[2] = {w.Va, w.Vb};
  const char* Krec[2] = {w.Ya, w.Yb};
  const bool exchange = a.K == 1 && !r.ri;
  for (int s = 0; s < spins; ++s) {
    read_local_correlation_potential(Jrec[s], 0, J[s], pk);
    if (exchange) read_local_correlation_potential(Krec[s], 0, K[s], pk);
  }
  for (int s = 0; s < spins; ++s) {
    if (!exchange) vec_fill(K[s], pk, 0.0);
    if (a.K == 1) {
      if (r.closed) {
        vec_axpy(K[s], J[s], pk, 1.0);
      } else {
        vec_axpy(K[s], J[0], pk, 0.5);
        vec_axpy(K[s], J[1], pk, 0.5);
      }
    }
    vec_axpy(K[s], J[s], pk, 0.5 * a.w);
    write_local_correlation_potential(Krec[s], 0, K[s], pk);
  }
}

// Inner conjugate-gradient solution of the Newton equations: accumulates
// the step s (third slot of X) from the gradient in G.
void newton_steps(const Run& r) {
  const loc_corr_args& a = r.a;
  const loc_corr_records& w = a.work;
  const i64 P = r.P;
  const int n = r.n;
  double* v = mem_take_doubles_master(5 * P + 1);
  double* p = v;            // direction (slot 0 of X)
  double* pprev = v + P;    // previous direction (slot 1)
  double* s = v + 2 * P;    // accumulated step (slot 2)
  double* g = v + 3 * P;    // gradient
  double* Ap = v + 4 * P;   // Hessian times direction
  if (run_state.master) {
    vec_fill(s, P, 0.0);
    write_local_correlation_potential(w.X, 2 * P, s, P);
  }
  for (int j = 0; j < a.max_inner; ++j) {
    // z = -g / (de + shift) into slot 0; then p = z + beta p_prev.
    scf_rotation_step(w.X, w.G, a.eps_a, a.eps_b, 0, n, 0.25, a.Na, a.Nb, a.R, 0);
    if (run_state.master) {
      read_local_correlation_potential(w.X, 0, p, 3 * P);
      if (j >= 1) {
        read_local_correlation_potential(w.Y, 0, Ap, P);
        const double den = vec_dot(pprev, Ap, P);
        // A direction without curvature gives no conjugation coefficient.
        const double beta = den != 0.0 ? -vec_dot(p, Ap, P) / den : 0.0;
        vec_axpy(p, pprev, P, beta);
        write_local_correlation_potential(w.X, 0, p, P);
      }
    }
    loc_rec_block_transform(w.X, a.orb_a, a.orb_b, w.Xa, w.Xb, n, 0, n, a.Na, a.Nb, a.R);
    response_local_correlation_potential(r);
    loc_rec_block_transform_packed(w.Y, a.orb_a, a.orb_b, w.Ya, w.Yb, n, 0, n, a.Na, a.Nb,
                                   a.R);
    loc_rec_block_step(w.Y, w.X, a.eps_a, a.eps_b, w.Ha, w.Hb, 0, n, a.Na, a.Nb, a.R);
    int flag = 0;
    if (run_state.master) {
      read_local_correlation_potential(w.Y, 0, Ap, P);
      read_local_correlation_potential(w.G, 0, g, P);
      const double gp = vec_dot(p, g, P), pAp = vec_dot(p, Ap, P);
      const double pmax = vec_max_abs(p, P);
      const double alpha = pAp > 0.0 ? -gp / pAp : (pmax > 0.0 ? 0.1 / pmax : 0.0);
      vec_copy(pprev, p, P);
      vec_axpy(s, p, P, alpha);
      vec_axpy(g, Ap, P, alpha);
      const double gmax = vec_max_abs(g, P);
      flag = gmax <= 0.5 * a.threshold ? 1 : (pAp < 0.0 ? -1 : 0);
      write_local_correlation_potential(w.X, 0, p, 3 * P);
      write_local_correlation_potential(w.G, 0, g, P);
    }
    if (broadcast_flag(flag) != 0) break;
  }
  mem_give_master(v);
}

loc_corr_result run_potential(const loc_corr_args& a, bool fitted) {
  const Run r(a, fitted);
  const loc_corr_records& w = a.work;
  const int n = r.n;
  const i64 nn = i64{n} * n, P = r.P;
  const char* names[19];
  i64 sizes[19];
  record_list(r, names, sizes);
  if (run_state.master) {
    std::printf("\n Local Correlation Potential");
    if (a.R != 0)
      std::printf(" w=%13.8lf K=%d No=%d\n", a.w, a.K, a.Na);
    else
      std::printf(" w=%13.8lf K=%d No=%d,%d\n", a.w, a.K, a.Na, a.Nb);
    std::fflush(stdout);
    for (int k = 0; k < 19; ++k) rec_alloc(names[k], sizes[k]);
  }
  // J of the targets (the stored builder's exchange goes to Ya, unused).
  coulomb(r, w.Ua, w.Ya, a.target_a);
  if (!r.closed) coulomb(r, w.Ub, w.Ya, a.target_b);

  loc_corr_result res;
  double F_prev = 0.0;
  double* C0 = mem_take_doubles_master(2 * nn + 1);
  double* scratch = mem_take_doubles_master(P + 1);
  for (int it = 0; it < a.max_outer; ++it) {
    if (run_state.master) {
      read_local_correlation_potential(a.orb_a, 0, C0, nn);
      write_local_correlation_potential(w.C0a, 0, C0, nn);
      if (r.uhf) {
        read_local_correlation_potential(a.orb_b, 0, C0 + nn, nn);
        write_local_correlation_potential(w.C0b, 0, C0 + nn, nn);
      }
    }
    // Line search along the accumulated step.
    Functional f;
    for (int k = 0; k < 8; ++k) {
      const double c = std::ldexp(1.0, -k);
      if (it >= 1) {
        if (run_state.master) {
          read_local_correlation_potential(w.X, 2 * P, scratch, P);
          vec_scale(scratch, P, c);
          write_local_correlation_potential(w.X, 0, scratch, P);
          write_local_correlation_potential(a.orb_a, 0, C0, nn);
          if (r.uhf) write_local_correlation_potential(a.orb_b, 0, C0 + nn, nn);
        }
        scf_rotate_orbitals(w.X, a.orb_a, a.orb_b, n, 0, n, a.Na, a.Nb, a.R);
      }
      f = evaluate_local_correlation_potential(r);
      if (it == 0) break;
      int accept = 0;
      if (run_state.master) {
        accept = f.F < F_prev ? 1 : 0;
        if (k >= 1) std::printf(" c=%10.8lf dE=%13.10lf\n", c, f.F - F_prev);
      }
      if (broadcast_flag(accept) != 0) break;
    }
    canonicalize_local_correlation_potential(r);
    double g = 0.0;
    scf_orbital_gradient_blocks(w.G, w.Fa, r.closed ? w.Fa : w.Fb, a.orb_a, a.orb_b, &g, n, 0,
                                n, a.Na, a.Nb, a.R);
    int converged = 0;
    if (run_state.master) {
      if (r.closed)
        std::printf(" It=%2d F=%14.8lf E=%14.8lf R=%10.8lf g=%10.8lf\n", it, f.F, f.E, f.Ra, g);
      else
        std::printf(" It=%2d F=%14.8lf E=%14.8lf R=%10.8lf,%10.8lf g=%10.8lf\n", it, f.F, f.E,
                    f.Ra, f.Rb, g);
      std::fflush(stdout);
      F_prev = f.F;
      converged = g <= a.threshold ? 1 : 0;
      res.F = f.F;
      res.E = f.E;
      res.Ra = f.Ra;
      res.Rb = f.Rb;
      res.g = g;
      res.iterations = it + 1;
      res.converged = converged;
    }
    if (broadcast_flag(converged) != 0 || it + 1 == a.max_outer) break;
    if (!r.closed && !r.uhf) {
      scf_transform_packed_to_mo(w.Ha, nullptr, w.Fa, a.orb_a, n, n);
      scf_transform_packed_to_mo(w.Hb, nullptr, w.Fb, a.orb_a, n, n);
    }
    newton_steps(r);
  }
  mem_give_master(scratch);
  mem_give_master(C0);
  if (run_state.master) {
    // The stored-integral variant leaves its densities (created first).
    const int keep = fitted ? 0 : 2;
    for (int k = 18; k >= keep; --k) rec_free(names[k]);
  }
  return res;
}

} // namespace

loc_corr_result loc_corr_potential(const loc_corr_args& a) { return run_potential(a, false); }

loc_corr_result loc_corr_potential_ri(const loc_corr_args& a) { return run_potential(a, true); }

int loc_corr_weights(double wv, double* weights) {
  int count = 0;
  double w = 1.0;
  for (int m = 0; m <= 5; ++m, w *= 4.0) {
    if (2.0 * w <= wv) {
      weights[count++] = w;
      continue;
    }
    weights[count++] = wv;
    break;
  }
  return count;
}

} // namespace talvero
