// The particle-particle ladder of the spin-blocked doubles residual from
// the stored AO integrals: the amplitudes of every occupied pair
// back-transformed to an N x N AO block, contracted with the integrals by
// the integral engine, and transformed back onto the virtual MO residual.
#pragma once

namespace talvero {

// The records of one ladder step: AO-pair records (N x N block per pair,
// laid out as the pair records with n_a = n_b = N) and the MO amplitude and
// residual records of the three spin blocks.
struct sbcc_ao_ladder_records {
  const char* eri;
  const char *Ca, *Cb;
  const char *Tnnooaa, *Tnnoobb, *Tnnooab;
  const char *Gnnooaa, *Gnnoobb, *Gnnooab;
  const char *Tvvooaa, *Tvvoobb, *Tvvooab;
  const char *Gvvooaa, *Gvvoobb, *Gvvooab;
};

// Collective: adds the ladder term sum_cd <ab|cd> T[c,d,i,j] (the mixed
// block; the same for the same-spin blocks, whose T is antisymmetric) to
// the three residual blocks.
void sbcc_ao_ladder_step(const sbcc_ao_ladder_records& r, int N, int N_core, int No_a, int No_b,
                         int Nv_a, int Nv_b);

// Collective: W_ji = C1_v T_ji C2_v^T for every pair (overwrites W); C1_v the
// n_a columns of C1 from N_core + n_j, C2_v the n_b columns of C2 from
// N_core + n_i.
void sbcc_pairs_to_ao(const char* T, const char* W, const char* C1, const char* C2, int N,
                      int N_core, int n_j, int n_i, int n_a, int n_b);
// Collective: G_ji += C1_v^T W_ji C2_v for every pair.
void sbcc_ao_pairs_add_to_mo(const char* G, const char* W, const char* C1, const char* C2, int N,
                             int N_core, int n_j, int n_i, int n_a, int n_b);

} // namespace talvero
