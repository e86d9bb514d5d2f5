// Back-transformation of the molecular-orbital two-particle density blocks
// of the doubles drivers over sorted integrals to mixed AO/MO blocks, with
// the orbital Lagrangian they give against the integrals of the same shapes.
#pragma once

namespace talvero {

// The density and integral records of one back-transformation step. The
// density records are dealt over an occupied index i (slot i: o blocks j):
// p_vovo and p_vvoo blocks of v x v, p_oooo blocks of o x o. The integral
// records have the second-index shapes of the same dealing: r_nono o dense
// N x N blocks R_j, r_nnoo o packed symmetric blocks S_j. out_nono (o dense
// N x N blocks) and out_nnoo (o packed blocks) are created here. p_oooo may
// be null; p_vvoo, out_nnoo and r_nnoo are all given or all null.
struct icc_open_shell_records {
  const char* p_vovo;
  const char* p_vvoo;
  const char* p_oooo;
  const char* out_nono;
  const char* out_nnoo;
  const char* r_nono;
  const char* r_nnoo;
  const char* coef; // N x (nc + o + v) column-major
  const char* lag;  // replicated N x (nc + o + v)
};

// Collective. With Co, Cv the o occupied columns from nc and the v virtual
// columns after them:
//   out_nono(i)_j = Cv B_j Cv^T [+ Co Q_j Co^T],
//   out_nnoo(i)_j = lower triangle of Cv G_j^T Cv^T,
//   Yo = sum R_j^T Co Q_j,  Yv = sum R_j^T Cv B_j + S_j Cv G_j^T,
// and lag = [0 (nc columns), Yo, Yv] (created, or its size checked, here).
void icc_open_shell_transform_step(const icc_open_shell_records& r, int N, int nc, int no, int nv);

} // namespace talvero
