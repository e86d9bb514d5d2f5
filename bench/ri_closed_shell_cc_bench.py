#!/usr/bin/env python3
"""RICCSD (cc-pVTZ-RI fit set, fitted reference) against the conventional
CCSD (stored integrals, stored four-virtual ladder v4=1, and the AO ladder
v4=0) of water cc-pVTZ, all electrons correlated, on 1 and 4 processes:
wall and cpu seconds of the run, of the integral transformation (the
fitted one: the four "transform." stages), of the CCSD iterations and the
ratio RICCSD / CCSD at the same process count (goal at or below 0.7x).

Usage: bench/ri_closed_shell_cc_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES).

Figures of 2026-12-29 (shared machine, 15 cores, load average about 8 from
other jobs; best of 3; timers resolve 0.1 s):

  np theory  v4    wall     cpu  transf    CCSD   it            energy  RI/cc
   1 CCSD     1    1.46    1.44    0.30    1.00   15    -76.3379935417
   1 CCSD     0    1.63    1.61    0.00    1.40   15    -76.3379935417
   1 RICCSD   1    1.25    1.22    0.10    1.00   15    -76.3382372657   0.86
   4 CCSD     1    0.93    3.60    0.20    0.60   15    -76.3379935417
   4 CCSD     0    0.89    3.45    0.00    0.70   15    -76.3379935417
   4 RICCSD   1    0.76    2.92    0.00    0.50   15    -76.3382372657   0.85

(RI/cc: RICCSD wall over the faster conventional CCSD at the same count.)
The fitted path saves the four-index AO integrals and their transformation
(0.3 s against 0.1 s, and a faster fitted SCF); the amplitude iterations
are the same solvers over the same record layouts and take the same time,
so at this size the ratio stays at 0.85x, short of the 0.7x goal: the goal
needs faster CCSD iterations, not a faster integral path. The fit error of
the total energy is 2.4e-4 hartree (cc-pVTZ-RI).

Peer: psi4 1.3.2 CCSD (PK integrals, all electrons, C1, e/r convergence
1e-8; total -76.337993540829, the conventional CCSD above), run by hand as a
black box on the same machine in the same hour: 5.22 s wall on one thread
(best of 3), 7.45 s on four threads (best of 2). RICCSD is at 0.24x of it
on one process and 0.10x on four (goal at or below 1.0x).

Figures of 2026-12-31 (cores 9 and 8-11; cores 2-14 all busy with other
jobs, load average 14-17; best of 4-5 interleaved runs; wall seconds, cpu
of one process in brackets):

  np theory  v4   before         after          RI/cc before  after
   1 CCSD     1   1.39 (1.36)    1.36 (1.36)
   1 CCSD     0   1.57           1.57
   1 RICCSD   1   1.15 (1.13)    1.11 (1.09)         0.83      0.82
   4 CCSD     1   0.76           0.78
   4 CCSD     0   0.72           0.73
   4 RICCSD   1   0.63           0.62                0.88      0.85

The fitted four-virtual block is now built from the pairs d >= c of the
symmetric (m|vv) in one product per slice and mirrored (half the
products; its share of the RI run falls from 12 % to 9 % of the samples).
A profile of the one-process RICCSD run: 73 % amplitude iterations (the
same solver and records as the conventional run), 12 % fitted
transformation, the rest the fitted SCF and set-up; the conventional run
spends about 0.45 s outside the iterations against 0.2 s here. With 0.9 s
of iterations in both, 0.7x needs the fitted run to spend at most 0.05 s
outside them ((0.9 + 0.05)/(0.9 + 0.45) = 0.70), so the goal needs
iterations that the fitted path runs faster than the conventional one.

Figures of 2026-12-31, later (cores 8 and 7-10 pinned, the other cores
busy, load average 9-11; best of 5 interleaved runs of the binaries before
and after; wall seconds, cpu in brackets):

  np theory  v4   before         after          RI/cc before  after
   1 CCSD     1   1.40 (1.37)    1.42 (1.39)
   1 CCSD     0   1.57           1.61
   1 RICCSD   1   1.13 (1.10)    1.00 (0.98)         0.81      0.70
   4 CCSD     1   0.72           0.75
   4 CCSD     0   0.69           0.65
   4 RICCSD   1   0.57           0.52                0.83      0.80

A one-process repeat at load average 14 (core 9, best of 7): RICCSD 1.11 s
-> 1.00 s against CCSD 1.38-1.40 s, 0.81x -> 0.72x; at this size the ratio
sits at the goal and moves by a few hundredths with the load.

The fitted block sum_K B(K|ac) B(K|bd) is pair-symmetric exactly, and the
fitted driver now runs the ladder over its symmetric and antisymmetric
pair combinations (a <= b, c <= d; dcc_pair_symmetric_ladder): half the
products and half the slice reads, the slices read in place (kernel alone:
0.018 s -> 0.010 s per call, bench/cc_kernels_bench; the ladder timer of
the one-process run 0.3 s -> 0.1 s, the CCSD timer 0.9 s -> 0.8 s). The
conventional run keeps the general ladder: its block is symmetric only to
rounding. Energies unchanged (1e-12) on 1-4 processes.
What is left of the fitted run on one process (perf, 1.15 s sampled): 0.8 s
amplitude iterations, whose other terms (ring 20 %, three-virtual and
hole terms) are the conventional run's over the same records; 0.12 s
fitted transformation, half of it first-touch page faults of the 63 MB
four-virtual record in the in-memory store; 0.05 s fitted SCF; 0.035 s
recomputing the three-index integrals and metric after the SCF (the SCF's
own fitted tensor has another layout); 0.06 s start-up. On four processes
the fixed part (start-up, SCF, transformation, messages) is about 0.2 s of
0.52 s, so the ratio stays near 0.8 there.

Peer, same hour, side by side on the same cores (psi4 1.3.2 CCSD as
above, total -76.337993540829): one thread on core 8 5.30 s (best of 3)
against RICCSD 1.07 s (0.20x); four threads on cores 7-10 5.38 s (best
of 2) against RICCSD on four processes 0.61 s (0.11x).

Four processes by phase, before the change below (2026-12-31, cores 4-7
pinned, load average about 10, best of 3-5, wall seconds from the launch;
the same for every process unless noted):

  phase                          RICCSD                 CCSD (v4=1)
  start-up (MPI, input)          0.07-0.08              0.06-0.07
  SCF                            0.06                   0.06
  three-index integrals          0.02-0.03 on process 0
                                 (its atom, oxygen), the others wait
  metric square root (master)    0.005
  fitted transformation          0.06-0.07              0.19-0.21 (with the
    of which the assembly          0.043                  AO integrals)
  amplitude iterations           0.40-0.41              0.39-0.42
  finish                         0.00                   0.00
  wall                           0.65-0.66              0.73-0.77  (0.87x)

The iterations take the same time in both runs on four processes: the
pair-symmetric ladder saves 0.05 s there (0.056 s against 0.118 s), the
other terms are the same solver over the same records. Everything the
fitted run does besides the iterations, start-up and SCF is about 0.1 s,
so even at zero cost it would give (0.65 - 0.1)/0.73 = 0.75x: the 0.65x
goal on four processes needs amplitude iterations that are faster in both
runs (they run at about 50 % parallel efficiency on four processes: 0.8 s
on one, 0.4 s on four), not a faster fitted path.

The assembly now gathers each three-index factor once for all the records
it enters, in one exchange (before: every factor broadcast slice by slice
once per record, Rmvv three times): its stage on four processes 0.041 s ->
0.027-0.029 s (best of 7, load average 16-23); one process unchanged
(0.07 s). Wall at load average 22-25 (cores 2-14, best of 5-7, so slower
than above): four processes RICCSD 1.11 s -> 1.05 s against CCSD 1.19 s
(v4=0), 0.94x -> 0.89x; one process 1.17 s -> 1.07 s against 1.61 s,
0.72x -> 0.67x (noise at that load). Tried and dropped, both slower:
keeping the ladder's pair combinations for all iterations (the product
then streams them from memory: ladder 0.150 s -> 0.183 s on one process),
and assembling only the blocks c <= a of the four-virtual record with the
others sent as transposes (one process 0.076 s -> 0.060 s, four processes
0.028 s -> 0.040 s).

Figures of 2026-12-31, evening (best of 5 interleaved runs of the binaries
before and after, load average 11-12 with other jobs; one process on core
7, four on cores 6-9, the cores free at the time; wall seconds):

  np theory  v4   before   after            RI/cc before  after
   1 CCSD     1   1.28
   1 CCSD     0   1.43
   1 RICCSD   1   0.953    0.923                 0.75      0.72
   4 CCSD     1   0.71
   4 CCSD     0   0.63
   4 RICCSD   1   0.509    0.505                 0.81      0.80

(At load average 14 on core 12 the one-process figures were RICCSD 0.99 ->
0.93 s against CCSD 1.42 s, 0.70x -> 0.66x: the ratio moves with the load
by several hundredths.) Phases after the change, wall seconds of the stage
timers (four processes: the slowest process; the rest is the start-up and
finish of the run, about 0.08 s on one process and 0.09 s on four):

  phase                          RICCSD np=1   np=4          CCSD np=1
  SCF (fitted / conventional)    0.04          0.03          0.15
  three-index integrals again    0.03          0.018 (p0;    -
                                               p3 has none)
  metric square root (master)    0.004         0.004         -
  transformation, three stages   0.012-0.016   0.011         0.38 (AO
  assembly                       0.070->0.046  0.026->0.023    integrals)
  amplitude iterations           0.72-0.74     0.32-0.34     0.82-0.91
                                                             (np=4 0.36-0.48)

The fitted four-virtual record is now made from products whose two factors
both come from the pairs d >= c of the symmetric (m|vv), so it has the
eight-fold symmetry of the integrals exactly, and the columns b < i of
slice i, (d c|b i) = (d c|i b), are copied from the earlier slice b where
this process holds it: on one process every earlier slice, half the
products; on P processes 1/(2P) of them. The three-virtual record is one
product per slice over the pairs c >= b ((c b|a i) = (b c|a i)), half its
products. Energies unchanged to the printed 14 digits on 1 to 4 processes.
The rest of the assembly on one process is mostly first-touch page faults
of the 63 MB four-virtual record, which the conventional run pays as well.
On four processes every fitted stage together is about 0.055 s of 0.505 s:
even at zero cost they would give (0.505 - 0.055)/0.63 = 0.71x, so the
0.7x goal there needs faster amplitude iterations or start-up (shared by
both runs), not a cheaper fitted path. Of what is left of the fitted path
on four processes, the three-index stage is dealt by atom (water: the
oxygen rows, about half of the integrals and of the first index step, on
process 0 while process 3 has none).
Tried and dropped: the ladder over the upper triangles of its pair
combinations (V+-[ab, cd] = V+-[cd, ab] with the eight-fold symmetry):
half the combinations formed and half the four-virtual reads, but four
smaller products per slice instead of one long one; ladder timer 0.133 s ->
0.136 s on one process, no gain (the products dominate it: 65 of 140 ms of
samples in the tile kernel, 28 ms packing, 39 ms forming the combinations).

Figures of 2026-12-31, late (best of 7 interleaved runs of the binaries
before and after; load average 10-12, cores 2-14 at 60-100 % with other
jobs; one process on core 8, four on cores 7-10; wall seconds):

  np theory  v4   before   after            RI/cc before  after
   1 CCSD     1   1.19
   1 CCSD     0   1.35
   1 RICCSD   1   0.844    0.808                 0.71      0.68
   4 CCSD     1   0.69
   4 CCSD     0   0.60
   4 RICCSD   1   0.491    0.459                 0.82      0.77

(At load average 3-4 earlier the same hour, before: one process 0.850 s
against 1.327 s, 0.64x; four processes 0.472 s against 0.594 s, 0.79x.)
The fitted run now takes its factors from the reference's fitted tensor
(B_Q = sum_P W_QP (P|mn), W^T W = V^-1, the rows dealt over the
processes): each process takes its own rows to the orbital pairs and the
factors are summed in one exchange, instead of making the three-index
integrals again by atom (process 0 computed oxygen alone), the metric root
on the master and both index steps. Energies unchanged to the printed 14
digits on 1 to 4 processes.

Phases by wall-clock marks from the launch (best of 5, load average about
10; on four processes every process within 2 ms unless noted):

  phase                     RICCSD np=1       np=4              CCSD v4=1      CCSD v4=0
                            before  after     before  after     np=1   np=4    np=1   np=4
  MPI start-up              0.044   0.026     0.061   0.057     0.042  0.058   0.027  0.066
  input, bases              0.015   0.015     0.020   0.019     0.011  0.014   0.011  0.014
  SCF                       0.039   0.039     0.028   0.027     0.098  0.046   0.098  0.042
  three-index integrals     0.031   -         0.022 (p0; p3 0.003)
  metric root (master)      0.004   -         0.004-0.019 (waits)
  index steps, metric       0.012   0.007     0.012   0.008
  assembly                  0.045   0.043     0.025   0.021
  transformation (conv.)                                        0.290  0.188   0.030  0.019
  amplitude iterations      0.668   0.656     0.333   0.310     0.740  0.338   1.193  0.462
  finish                    0.005   0.004     0.008   0.006     0.004  0.007   0.004  0.007

Per iteration (15 in every run): RICCSD 44 ms on one process and 21 ms on
four; CCSD v4=1 49 and 22.5 ms; CCSD v4=0 80 and 31 ms. Term timers of
process 0 on four processes over the run (RICCSD / CCSD v4=1 / v4=0):
ring XacikYcbkj 0.116 / 0.119 / 0.122 s, ladder 0.049 / 0.068 / (AO
ladder, not a term), the other terms together 0.07 s in all three, and
about 0.085 s of record algebra, DIIS and denominators outside the terms.
The fitted run's iterations differ from the conventional v4=1 run only by
the cheaper ladder; everything else is the same solver over the same
records.

What is left on four processes: the fitted stages (rows and exchange
0.008 s, assembly 0.021 s of which the four-virtual record 0.015 s) are
0.029 s of 0.459 s; even at zero cost they give 0.43/0.60 = 0.71x. The
iterations are 68 % of the run and run at about 53 % parallel efficiency
(0.66 s on one, 0.31 s on four): the occupied-dealt records have five
slices over four processes, so process 0 holds two (its store holds 50 MB
against 21 MB on the others, and a sample profile shows it 44 % in the
program against 33-35 % on the others, which spend 30-40 % waiting in the
message layer). The 0.7x goal on four processes needs that imbalance or
the shared terms cut, which moves both runs.

Figures of 2026-12-31, night (cores 10-13 pinned, load average 5-7 with
other jobs; best of 4-6 interleaved runs; wall seconds per stage from
stage marks of every process, four processes given as the range over them):

  stage                       RICCSD np=1   np=4            CCSD v4=1 np=4
  launch to first stage       0.041-0.058   0.077-0.083     0.074
  initial guess               0.003-0.006   0.008           0.008
  three-index integrals       0.015-0.021   0.010-0.013     -
  two-electron integrals      -             -               0.010-0.018
  SCF                         0.011-0.012   0.017-0.022     0.039-0.047
    of which Fock matrices    0.008-0.010   0.010-0.012
    of which orthogonalize    0.0003        0.0034
  factors and their sum       0.003-0.004   0.005-0.007     -
  assembly                    0.026-0.036   0.014-0.026     -
    of which (vv|vv)          0.027-0.032   0.012-0.018
    of which (vv|vo)          0.006-0.008   0.004-0.005
  integral transformation     -             -               0.156-0.160
  CCSD iterations             0.45-0.55     0.34-0.42       0.42 (same hour)
  finish                      0.007-0.010   0.013-0.014     0.014

Whole runs at that load (bench, best of 3, twice): one process RICCSD
0.65-0.73 s against 1.04 s (0.62-0.70x); four processes 0.50-0.58 s against
0.53-0.71 s (0.70-1.10x: the four-process ratio moves by tenths with the
other jobs). Quietest interleaved pair (best of 6): four processes 0.336 s
against 0.456 s, 0.74x.

On four processes the fitted run's own stages (three-index integrals,
fitted SCF, factors, assembly) are about 0.05 s, the iterations 70 % and
the launch and finish (MPI start-up alone is 0.05 s for an empty program)
another 0.09 s shared with the conventional run. At 0.336 s against
0.456 s, 0.70x needs either 0.027 s off the fitted stages alone (more than
half of them) or 0.09 s off what both runs share (a third of the
iterations). Two of the fitted stages scale badly: the fitted SCF is
slower on four processes than on one (its orthogonalization makes two
messages per vector, 3.4 ms against 0.3 ms; the Coulomb part of the Fock
matrices takes 3-5 ms on the four processes against 7 ms on one), and the
three-index integrals, dealt by atom pair (six pairs for water), run only
1.4-1.6x faster on four processes than on one. They are now dealt by
blocks of the shells of one L on each atom of the pair (55 blocks for
water), costliest first: the stage on four processes 0.0078-0.0085 s ->
0.0063-0.0072 s (best of 8-10 interleaved, twice), one process unchanged
(0.0144 s); the tensor and the energies are unchanged (14 printed digits
on 1 to 4 processes). Whole runs at load average 9-10 did not resolve the
1.5 ms.
Timer calls are not a lever: a barrier and a reduction cost 3.7 us on four
pinned cores, and the about 1700 timer calls of a four-process run about
7 ms in both runs.
Tried and dropped: the (vv|vv) products of several own slices (up to
4 MiB of products) in one product instead of one per slice: slower, the
products presumably no longer stay in cache (stage 0.010 s -> 0.017 s on four
processes, 0.024 s -> 0.029 s on one; best of 6).

Figures of 2027-01-01 (load average 9-11 with other jobs; one process on
core 10, four on cores 10-13; best of 6-8 interleaved runs of the binaries
before and after). Both runs spent 13-18 ms of the master's start-up in
locked getc (perf of the master: 367 of 13 000 samples at 20 kHz): the
basis library file (340 KB) is read four times in the fitted run (orbital
and fit sets, ECP and kinetic-correction look-ups) and three times in the
conventional one, and each read scans for its group character by
character, every getc taking the stream lock because MPI's threads are
running. The readers now take characters unlocked (no getc samples left).
Launch to the first stage, wall seconds:

  np theory   before   after
   1 CCSD     0.064    0.052
   1 RICCSD   0.069    0.053
   4 CCSD     0.161    0.148
   4 RICCSD   0.176    0.148

Energies and every printed line the same on 1 to 4 processes. Whole runs
(best of 12 and of 16 interleaved, load average 5-7; wall seconds):

  np theory   before         after
   1 CCSD     0.888 0.903    0.867 0.859
   1 RICCSD   0.605 0.610    0.581 0.598
   4 CCSD     0.498 0.504    0.537 0.524
   4 RICCSD   0.412 0.442    0.388 0.415

The fitted run gains 12-24 ms on both counts; the four-process CCSD moves
by 0.04 s with the other jobs, so its ratio (0.72-0.88x) is not resolved at
this load; one process 0.67-0.70x.
Tried and dropped: the fitted factors sent as each process's own rows to
every other process (posted transfers, then copied into place) instead of
the sum over the processes: stage 4.6 ms -> 5.6 ms on four processes (best
of 10), slower.
"""
import os
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
RUNS = 3


def molecule(fit):
    text = molecule_group('water')
    if not fit:
        return text
    head, rest = text.split('\n', 1)
    return head + '\n' + rest.replace(' cartesian\n', ' cartesian\n set = cc-pVTZ&%s\n' % fit, 1)


def run(np, theory, v4=1):
    fit = 'cc-pVTZ-RI' if theory.startswith('RI') else ''
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=%s basis=cc-pVTZ $end\n' % theory +
            '$scf convergence=1e-8 core=0 $end\n' + '$ci v4=%d $end\n' % v4) + molecule(fit)
    return run_job(EXE, text, np, {'transform': 'transform.*', 'conventional': 'integral transformation',
                                   'ccsd': 'CCSD Energy'})


def best(np, theory, v4=1):
    rows = [run(np, theory, v4) for _ in range(RUNS)]
    return min(rows, key=lambda r: r['wall'])


print('%2s %-7s %2s %7s %7s %7s %7s %4s %17s %6s' %
      ('np', 'theory', 'v4', 'wall', 'cpu', 'transf', 'CCSD', 'it', 'energy', 'RI/cc'))
for np in (1, 4):
    rows = {}
    for theory, v4 in (('CCSD', 1), ('CCSD', 0), ('RICCSD', 1)):
        r = best(np, theory, v4)
        rows[(theory, v4)] = r
        transf = r['transform'] if theory.startswith('RI') else r['conventional']
        ratio = ''
        if theory == 'RICCSD':
            ratio = '%.2f' % (r['wall'] / min(rows[('CCSD', 1)]['wall'], rows[('CCSD', 0)]['wall']))
        print('%2d %-7s %2d %7.2f %7.2f %7.2f %7.2f %4d %17.10f %6s' %
              (np, theory, v4, r['wall'], r['cpu'], transf, r['ccsd'], r['iterations'], r['energy'],
               ratio))
        sys.stdout.flush()
