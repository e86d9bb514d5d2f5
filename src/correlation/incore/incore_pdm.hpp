// Back-transformations of two-particle densities dealt over the processes
// by one occupied index j (process j mod P, slot j div P; process r holds
// (P + no - r - 1) / P slots). The orbitals used are the no columns
// c_k = coef[nc+k][.] of n doubles; pp(p, q) is the packed pair index and
// npk = n(n+1)/2. Every routine is collective and creates its target record
// for the slots of the calling process.
#pragma once

namespace talvero {

// Deals block `block` of the packed-packed density Gamma (u(u+1)/2 doubles
// a block, u = no(no+1)/2) held on the master: slot of j holds
// B[i][pp(k,l)] = Gamma((ij),(kl)), no * u doubles.
void icc_pdm_distribute(const char* source, const char* target, int block, int no);

// R1[i][l][mu] = sum_k c_k[mu] B[i][pp(k,l)]  (slot no * no * n).
void icc_pdm_backtransform_first(const char* source, const char* target, const char* coef, int n,
                                 int nc, int no);
// R2[i][pp(mu,nu)] = sum_l R1[i][l][mu] c_l[nu]  (slot no * npk).
void icc_pdm_backtransform_second(const char* source, const char* target, const char* coef, int n,
                                  int nc, int no);
// R3[lambda][pp(mu,nu)] = sum_i c_i[lambda] R2[i][pp(mu,nu)]  (slot n * npk).
void icc_pdm_backtransform_third(const char* source, const char* target, const char* coef, int n,
                                 int nc, int no);

// From A[k][lambda][mu] (slot n * n * no) of a_rec and E[k][pp(mu,nu)]
// (slot no * npk) of e_rec: O[lambda][pp(mu,nu)] =
// 1/2 sum_k (A[k][lambda][mu] c_k[nu] + c_k[mu] A[k][lambda][nu])
// + sum_k E[k][pp(mu,nu)] c_k[lambda]  (slot n * npk). timer_value is unused.
void icc_cid_density_backtransform(const char* a_rec, const char* e_rec, const char* target,
                                   const char* coef, int n, int nc, double timer_value, int no);

} // namespace talvero
