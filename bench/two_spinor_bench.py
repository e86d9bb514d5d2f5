#!/usr/bin/env python3
"""Two-spinor (Dirac-Coulomb, four=2) HF and MP2 of water cc-pVTZ (116
spinors) on 1, 2, 4 and 8 processes (mpiexec.hydra, pinned to cores 2-14 or
TALVERO_BENCH_CORES): wall time, the integral-stream time ("Two-Electron
Integrals"), the Fock-build time per SCF iteration ("Fock Matrix" over the
HF " it=" lines), the MP2 half-transform time ("Rnnno"; "RI-MP2" on the
fitted path), the largest resident set of the processes (/usr/bin/time -v),
the parallel efficiency against the first process count (of the wall time,
eff, and of the Fock build, effF), the program's own non-relativistic RHF of the same
basis and processes beside it, and the final energy. Also the fitted RI-HF and RI-MP2 (fit=v with
the cc-pVTZ fit set). Timer columns are the slowest process's.

Usage: bench/two_spinor_bench.py [build/talvero] [process counts, e.g. 1,2,4,8]
  [molecule: water (default) or water_dimer]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES; the
water dimer is the S22 one, below). TALVERO_BENCH_RUNS picks the runs
(hf,mp2,hf_fit,rimp2_fit; all by default: the conventional MP2 of the dimer
holds about 13 GB on one process), TALVERO_BENCH_REPEAT runs each two-spinor
run and its non-relativistic partner alternately that many times and keeps
the best wall time of each (ratio: two-spinor over non-relativistic wall).

Figures (Release build, shared 15-core machine under load 14-22, so a few
per cent of noise; 16 SCF iterations, convergence 1e-8):

  run      np   wall  ints  Fock/it  MP2 step  RSS MB  eff   effF
  hf        1  17.26  12.9   0.263       -       798  100%  100%
  hf        2   8.64   6.4   0.131       -       419  100%  100%
  hf        4   4.61   3.3   0.069       -       239   94%   95%
  hf        8   2.81   1.7   0.037       -       139   77%   88%
  mp2       1  20.12  12.8   0.263     2.8      1166  100%  100%
  mp2       2  10.52   6.3   0.131     1.8       696   96%  100%
  mp2       4   6.02   3.3   0.069     1.4       470   84%   95%
  mp2       8   3.95   1.8   0.037     1.1       349   64%   88%
  hf fit    1   1.53     -   0.062       -        67  100%  100%
  hf fit    4   1.01     -   0.037       -        53   38%   42%
  rimp2 fit 1   1.60     -   0.062     0.1        75  100%  100%
  rimp2 fit 4   1.02     -   0.037     0.0        59   39%   42%

Peer beside it, run by hand (psi4 1.3.2, non-relativistic RHF, cc-pVTZ,
scf_type pk, e/d_convergence 1e-8, `psi4 -n N` pinned to the same cores;
11 iterations, E = -76.0571274202): process wall 0.83, 0.93, 0.97, 2.70 s
for N = 1, 2, 4, 8 (its own reported wall 0.47, 0.54, 0.59, 2.30 s).
Two-spinor HF against it by process wall: 20.8x, 9.3x, 4.8x, 1.0x. The
integral stream (three quarters of the one-process time) is what keeps the
one- and two-process runs above 8x; the fitted path is below 2 s, where
start-up and the serial fit steps bound its scaling.

After the stream and Fock kernels were reworked (four-row and vector-lane
Hermite contractions, pair lists built once, fused spinor transforms,
ket primitives summed before the transform more often, two-lane complex
Fock kernel reading the stream in place), run side by side with the build
before and psi4 (same input, load 7.5-8.7, cores pinned; two runs each):

  run  np   wall       ints     Fock/it        before: wall   ints   Fock/it
  hf    1   8.59-9.03  6.6-6.9  0.113-0.119           15.4    11.0   0.263
  hf    2   4.54-4.55  3.3-3.4  0.056                 7.7-8.2 5.4-5.8 0.131-0.138
  hf    4   2.57       1.9      0.031                 4.12    2.8    0.069

psi4 process wall beside it: 0.86-0.97 s (n = 1), 0.85-0.88 s (n = 2), 2.79 s
(n = 4, its threads crowded on the loaded machine). Two-spinor HF against
it: about 9.9x on one process (17.6x before), 5.2-5.3x on two, 0.9x on
four; the energy is unchanged (-76.112178640912). What keeps one process
above 8x: the real-to-spinor transforms per primitive quartet (about a
third of the stream), the Hermite dots (a fifth), the first-touch page
faults of the record (a tenth), and the Fock build (1.8 s of 16 passes).

After the transforms were reworked (the odd spinor columns of a real block
from time reversal, the ket step as the real transforms of the real and
imaginary parts, two-lane coupling products, the tables' nonzero entries
listed once), run alternately with the build before and psi4 on the same
cores (load 13-15; energy unchanged, -76.112178640912):

  run  np   wall       ints     Fock/it      before: wall     ints
  hf    1   7.60-7.72  5.7-5.8  0.113             8.52-8.80  6.6-6.9
  hf    2   3.86-3.97  2.8-2.9  0.056             4.45-4.54  3.4
  hf    4   4.03-4.39  2.7-3.0  0.050-0.056       4.09-4.45  2.7-3.2

psi4 process wall beside it: 0.74-0.83 s (n = 1), 0.78-0.90 s (n = 2),
1.18-2.70 s (n = 4; four processes crowded on the loaded machine, both
programs). Two-spinor HF against it: 9.2-10.3x on one process (10.6-11.5x
before), 4.5-5.0x on two, 1.6-3.7x on four. Per-run profile of one
process (perf, seconds): Fock build 1.8, Hermite dots 2.6, transforms 2.2
(3.2 before), first-touch page faults of the 790 MB record 0.6-0.8, the
rest 0.6. Summing the bra primitives before the (b, a) step, as the ket
ones are, would save under a tenth of that step's work here (most shells
are single primitives), so it is not done. The Fock kernel does the six
complex products of an element in about 30 two-lane operations, the least
for plain SSE2, and runs near that bound.

After 256-bit (AVX2) forms chosen at run time, with the same bits as the
two-lane ones (column dots of the couple contractions, two record-2 blocks
per pass over the gathered columns; the real-to-spinor products; the sums
of the ket primitives; the Fock kernel on two spinors per pass with a
prefetch of the stream), run alternately with the build before and psi4
on the same cores (load 10-13; energies unchanged, HF -76.112178640912,
MP2 -76.373864365445):

  run  np   wall       ints     Fock/it        before: wall     ints     Fock/it
  hf    1   5.76-6.69  4.3-5.1  0.087             7.81-8.06  5.9-6.1  0.113
  hf    2   3.03-3.15  2.2      0.044-0.050       4.78-5.36  3.4-3.9  0.056-0.062
  hf    4   3.80-3.85  2.1-2.3  0.044-0.075       4.01-7.96  2.9-4.8  0.044-0.106
  mp2   1   8.66       4.2      0.087             10.78      6.0      0.113

psi4 process wall beside it: 0.83-0.94 s (n = 1), 0.91-2.83 s (n = 2),
2.41-2.81 s (n = 4; the four-core runs shared their cores with other
work). Two-spinor HF against it on one process: 6.1-7.6x by round (8.3-9.5x
before). Per-run profile of one process (perf): Fock build 1.4 s (about
8 GB/s over the 790 MB record, 16 passes), column dots 1.1 s, transforms
1.5 s, first touch of the record 0.5-0.7 s (written once, already on
2 MiB pages: the cost of backing fresh memory here, as for a plain C loop
touching 800 MB), the rest 0.6 s.

Water dimer (S22 geometry) cc-pVTZ, 232 spinors, 595 million stored complex
values (9.5 GB), 18 iterations (the non-relativistic SCF: 13). After the
Fock kernel reads the density pairs as they lie (sums over even and odd i,
exchange sums reduced in registers) and the quartets go straight into the
staging buffer; energy unchanged (-152.231026950648); load 8-12:

  TALVERO_BENCH_RUNS=hf TALVERO_BENCH_REPEAT=2 bench/two_spinor_bench.py \
      build/talvero 1,2,4 water_dimer
  run      np   wall  its  ints  Fock/it  RSS MB  nonrel  ratio   eff  effF
  hf        1  60.15   18 44.60   0.839     9147    0.86  70.07  100%  100%
  hf        2  30.26   18 22.20   0.422     4607    0.51  58.98   99%   99%
  hf        4  15.74   18 11.30   0.222     2395    0.37  42.92   96%   94%

The build before, alternately on one process: wall 63.8-65.0 s, ints
45.2-46.5, Fock 18.1 s (1.01 per pass; now 0.84). What remains on one
process (perf): the integral stream 45 s, of it about 10 s the first touch
of the 9.5 GB record (this machine backs fresh memory at about 1 GB/s), the
rest the Hermite dots and real-to-spinor transforms; the Fock build 15 s
(about 11 GB/s over the record, bound by its arithmetic). The stored form
(two values per spinor quartet) fixes both.

Water cc-pVTZ in the same run of changes, with the MP2 first-index
transformation adding two batch orbitals per 256-bit register (energies
unchanged, HF -76.112178640912, MP2 -76.373864365445; load 13-16; HF best
of two; MP2 of the build before beside it):

  run  np   wall  ints  Fock/it  MP2 step  nonrel  ratio   eff   before: wall  MP2 step
  hf    1   5.61  4.40   0.069       -      0.14   40.1  100%
  hf    2   3.06  2.30   0.037       -      0.17   18.0   92%
  hf    4   1.84  1.20   0.019       -      0.19    9.8   76%
  mp2   1   7.11  4.00   0.069     1.70                  100%          8.55     2.80
  mp2   2   4.14  2.10   0.037     1.20                   86%          4.83     1.80
  mp2   4   2.71  1.20   0.019     1.00                   66%          3.12     1.40

After the scratch store in memory is backed ahead of its first writes (a
helper thread of each process populates the block 128 MiB ahead of the
highest byte written, MADV_POPULATE_WRITE; energies unchanged, dimer
-152.231026950648, water -76.112178640912), the build before run just
before it (REPEAT=1, load 11-16):

  run  np   wall  its  ints  Fock/it  RSS MB  nonrel  ratio  eff    before: wall   ints  RSS MB
  dimer
  hf    1  55.24   18 39.60   0.844    9364    0.87  63.3           59.13  43.50    9147
  hf    2  28.07   18 20.00   0.422    4848    0.53  53.4   98%     30.26  22.20    4607
  hf    4  14.88   18 10.50   0.222    2596    0.37  40.6   93%     15.74  11.30    2395
  water (two rounds)
  hf    1  5.10-5.16  16  3.90  0.069  925                          5.51-5.57  4.30  802
  hf    2  2.78-2.81  16  2.00  0.037  533                          2.85-3.15  2.1-2.2 425

(eff of the dimer against the one-process run.) Backing fresh memory
costs about 1 s per GB on this machine the first time the host gives the
pages (a plain C loop touching 4 GB: 1.05 GB/s the first time, 10-13 GB/s
once backed), and the same when asked for in advance on the writing
thread, so only overlapping it with the integral work helps; the helper
takes about 8 s of its own core for the dimer's 9.5 GB (perf: its page
clearing, 22 samples of it left on the writing thread). What remains on
one process is arithmetic: the stream about 40 s (Hermite dots a fifth,
real-to-spinor transforms and pair products about a third, the summed ket
primitives and clearing a tenth) and the Fock build 15 s over 18 passes.
Shell quartets whose values all fall below the threshold are 18 % of the
dimer's 488,566 (4 % of water's), but they sit inside runs of shells that
keep others: the runs that keep nothing take 0.87 s of the 39.7 s, so
screening them before the contraction would save under 1 s.

After the real-to-spinor transforms were reworked (the right products of
the four real components summed per element in one register pass per
spin instead of eight passes over the half-transformed blocks; the odd
columns from time reversal, the row factors of the left products and the
ket step's split and recombination of real and imaginary parts in vector
registers, the row terms built once per pair of tables; the summed ket
primitives four elements per register), the build before run just before
it on one process (REPEAT=1 for the dimer, 2 for water; load 5-9;
energies unchanged to the last digit in every iteration for water
cc-pVTZ, the dimer cc-pVDZ, Ne and Ar cc-pVDZ):
  run  np   wall  its  ints  Fock/it  RSS MB  nonrel  ratio    before: wall   ints  ratio
  dimer
  hf    1  48.40   18 32.90   0.839     9366    0.87  55.7           54.02  38.60  62.2
  water
  hf    1   4.40   16  3.20   0.069      925    0.13  34.7            5.02   3.80  38.9
  hf    2   2.32   16  1.60   0.037      535    0.13  18.3            2.63   1.90  20.5
What remains on one process for the dimer (perf of water, shares of the
run): the Fock build over the record (a fifth), the Hermite dots of the
couple contraction (a fifth), the first touch of the record (a tenth, on
the helper thread's core only in part), the left coupling products (8 %)
and the right ones (6 %).

After the column dots take four record blocks per pass over the gathered
columns (eight accumulator chains per group instead of four), the left
coupling products skip the terms both rows of a pair leave empty, the
spinor sweeps add in 256-bit registers, and the Fock kernel builds its
per-j factors from broadcasts and sign masks and keeps the (i,k) and (i,l)
sums of a first shell of two spinors in registers (when those blocks stand
apart from the others), the build before run just before it on one and
two processes (REPEAT=1 for the dimer, 2 for water; load 5-9; energy: the
last "eng> E=" line, unchanged; every iteration's energy also unchanged
for water cc-pVTZ, the dimer cc-pVDZ, Ne and Ar cc-pVDZ, and the
water_distorted cc-pVDZ gradient):
  run  np   wall  its  ints  Fock/it  RSS MB  nonrel  ratio    before: wall   ints  Fock/it  ratio
  dimer
  hf    1  42.49   18 27.90   0.783     9366    0.90  47.1           47.66  31.70   0.850   55.6
  hf    4  11.49   18  7.40   0.200     2597    0.38  30.3  (load 9; eff 92 % against one process)
  water
  hf    1   3.97   16  2.80   0.062      923    0.14  28.5            4.39   3.10   0.069   32.0
  hf    2   2.12   16  1.40   0.031      534    0.15  14.0            2.33   1.60   0.037   15.3
The Fock kernel is not held back by the record: reading its values from
one 512-byte window instead takes the same time. Per two spinors of the
first shell it takes about 10.5 cycles for shells of ten or more spinors
(its 32 vector operations need 8 on four pipes without fused products),
13 for p shells and 20-25 for s shells before (there the per-j factors and
sums dominate; about a fifth less on the register path). The column dots
run at the bound of their products (no fused multiply-add: the bits must
stay those of the separate product and sum). Shell blocks that are all
zero carry 2-4 % of the dots' work, so they are not screened.

After the couple contraction of the stream takes each density block over
the Hermite terms it holds (the product L ends two orders and the cross
products Z, X, Y one order below the record's top, so a fifth to a half of
the column-dot products were with zero terms), each ket record is
transposed once per run of shells instead of once per bra record, the
summed ket primitives enter their sums two at a time and the dots sum in
plain increasing order, the build before run just before it (REPEAT=1 for
the dimer, 2 for water; load 4-10). Energies unchanged to the printed
digit (dimer -152.231026950648; water HF -76.112178640912, MP2
-76.373864365445; the dimer cc-pVDZ, Ne, Ar and formaldehyde cc-pVDZ,
ammonia cc-pVDZ MP2 and the water_distorted cc-pVDZ gradient); the early
iterations of the dimer cc-pVDZ move by up to 2e-7 (the order of the sums
changed), the converged energy by under 1e-12:
  run  np   wall  its  ints  Fock/it  RSS MB  nonrel  ratio    before: wall   ints  Fock/it  ratio
  dimer
  hf    1  39.19   18 24.60   0.783     9366    0.84  46.6           42.09  27.60   0.778   49.0
  hf    4  10.62   18  6.50   0.206     2595    0.34  31.2  (eff 92 % against one process)
  water
  hf    1   3.57   16  2.40   0.062      924    0.13  28.2            3.99   2.80   0.069   30.2
  hf    2   1.89   16  1.20   0.031      535    0.13  14.5            2.11   1.50   0.031   17.6
The Fock kernel was tried with the exchange sums into A(j,k) and A(j,l)
carried on over l and k in a scratch block (one reduction per element and
quartet), with two passes over the values of each j (fewer live
registers), and with A(i,k) and A(i,l) held in registers for first shells
of 6, 10 and 14 spinors: none was faster (spilled registers; 10.6-11.5
cycles per spinor pair with everything in cache either way), so it is
unchanged. Moving more primitive sums onto the summed path (three times
the pairs instead of twice) or fewer (one and a half) changed water by
under the noise or made it slower. What remains on one process for the
dimer: the Fock build 14 s over 18 passes and the stream 24.6 s (perf of
water, shares of the run: the real-to-spinor transforms a fifth, the first
touch of the record and the column dots an eighth each, the summed ket
primitives 5 %).

After the transforms of the summed ket primitives form only the j block
they are projected onto (rows and columns of one j of each shell: for two
p shells the four blocks together cost one whole transform instead of
four, with every element formed as before), and the bra primitives are
summed per (a, b, j_a, j_b) before the (b, a) step where few shell pairs
share many primitive pairs (the s shells of contracted sets), the build
before run beside it (REPEAT=1 for the dimer, 2 for water; load 3-6).
Energies unchanged to the printed digit (dimer -152.231026950648, water
-76.112178640912, OH-, Na and LiH MP2 cc-pVDZ); the bra sums change the
last bits of the stored values:
  run  np   wall  its  ints  Fock/it  RSS MB  nonrel  ratio    before: wall   ints  Fock/it  ratio
  dimer
  hf    1  38.47   18 24.00   0.783     9392    0.83  46.2           39.94  25.40   0.783   47.6
  hf    4  10.29   18  6.30   0.200     2616    0.30  34.6  (eff 93 % against one process)
  water
  hf    1   3.41   16  2.30   0.062      927    0.11  30.1            3.61   2.50   0.069   32.1
  hf    2   1.80   16  1.20   0.031      541    0.10  18.9            1.89   1.30   0.031   19.6
Summing more ket primitives now that their transforms are cheaper (the
criterion counting each (c, d) once instead of once per j combination) or
counting whole bra slots was slower on water. The Fock kernel is bound by
neither the record (24 GB/s read here against 12.6 GB/s taken) nor the
four pipes (a loop of independent adds and products runs at 4 per cycle;
the kernel's 28-32 operations per spinor pair take 11.5-12.5 cycles even
with its stores, density loads and value shuffles taken out), so its limit
lies in issuing them; fused products gain 8 % there and are not used (the
separate product and sum keep every dispatch path's bits).

Then, the build of 47e3a464 beside it (REPEAT=2, cores 3-14, load 4-6):
shells whose large and small coefficients are the same for both j (the
sets written from non-relativistic contractions) sum their ket and bra
primitives once for both j instead of once per j combination, the spinor
sweeps take one pass where every spinor has the same weight, such a ket
sum is transformed straight into its half-transformed blocks, and the Fock
kernel enters each product as a fused multiply-add (256-bit path chosen
with AVX2 and FMA; the two-lane path uses std::fma lane by lane, so both
keep the same bits). Energies unchanged to the printed digit (dimer
-152.231026950648; water HF -76.112178640912, MP2 -76.373864365445; OH-,
Na, LiH MP2 and an OH- gradient on 1 and 3 processes):
  run  np   wall  its  ints  Fock/it  RSS MB  nonrel  ratio    before: wall   ints  Fock/it  ratio
  dimer
  hf    1  32.56   18 19.50   0.700     9388    0.83  39.5           39.66  25.20   0.783   47.4
  hf    4   8.86   18  5.20   0.183     2615    0.31  28.8  (eff 92 % against one process)
  water
  hf    1   2.86   16  1.80   0.056      922    0.11  25.2            3.60   2.50   0.069   31.3
  hf    2   1.52   16  0.90   0.031      536    0.10  15.8            1.91   1.30   0.031   19.5
  mp2   1   4.24   16  1.70   0.056     1289       -     -            5.29   2.50   0.069      -
The goal of 40x on one process is met with little room: a run whose
non-relativistic partner lands at 0.90 s instead of 0.83 reads 36x, one
whose two-spinor run is slowed by a tenth (the first touch of the record
moves that much between runs) 43x."""
import os
import re
import subprocess
import sys
import tempfile
import time

from bench_run import GEOMETRIES

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
COUNTS = [int(x) for x in (sys.argv[2] if len(sys.argv) > 2 else '1,2,4,8').split(',')]
MOLECULE = sys.argv[3] if len(sys.argv) > 3 else 'water'
RUNS = os.environ.get('TALVERO_BENCH_RUNS', 'hf,mp2,hf_fit,rimp2_fit').split(',')
REPEAT = int(os.environ.get('TALVERO_BENCH_REPEAT', '1'))
CORES = os.environ.get('TALVERO_BENCH_CORES', '2-14')
BASIS = os.path.join(HERE, '..', 'data', 'basis')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}


# The water dimer of the S22 set (angstrom).
WATER_DIMER = [('O', -1.551007, -0.114520, 0.000000), ('H', -1.934259, 0.762503, 0.000000),
               ('H', -0.599677, 0.040712, 0.000000), ('O', 1.350625, 0.111469, 0.000000),
               ('H', 1.680398, -0.373741, -0.758561), ('H', 1.680398, -0.373741, 0.758561)]


def molecule_group(name):
    if name == 'water_dimer':
        atoms = [(a, '%.6f' % x, '%.6f' % y, '%.6f' % z) for a, x, y, z in WATER_DIMER]
    else:
        lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
        n = int(lines[0])
        atoms = [l.split() for l in lines[2:2 + n]]
    return ('$molecule\n cartesian\n' +
            ''.join(' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n')


def four_component_library(shipped, elements):
    """The shipped library's $basis block with the relativistic header and
    the small-component contraction repeating the large one, and its fit
    set."""
    text = open(os.path.join(BASIS, shipped)).read()
    block = text[text.index('$basis\n'):]
    block = block[:block.index('$end') + 4]
    lines = block.split('\n')[2:-1]
    out = ['$basis', ' c137 = 137.0359895', ' nuc = 0', ' default = T']
    it = iter([l for l in lines if l.strip()])
    for head in it:
        z, nshell = map(int, head.split()[:2])
        keep = z in elements
        if keep:
            out.append(' %d %d' % (z, nshell))
        for _ in range(nshell):
            L, npr = map(int, next(it).split()[:2])
            if keep:
                out.append(' %d %d' % (L, npr))
            for _ in range(npr):
                w = next(it).split()
                if keep:
                    a, c = w[0], w[1]
                    out.append(' %s %s %s' % (a, c, c) if L == 0 else ' %s %s %s %s %s' % (a, c, c, c, c))
    out.append('$end')
    fit = text[text.index('$basis2'):]
    fit = fit[:fit.index('$end') + 4]
    return '\n'.join(out) + '\n' + fit + '\n'


def timer(out, name):
    """The slowest process's time of a timer line (its last column)."""
    m = re.search(r' time: %s\s*:.*\s(\S+)\n' % re.escape(name), out)
    return float(m.group(1)) if m else 0.0


def max_rss_mb(err):
    """The largest resident set of the run's processes (/usr/bin/time -v)."""
    m = re.search(r'Maximum resident set size \(kbytes\): (\d+)', err)
    return int(m.group(1)) / 1024.0 if m else 0.0


def run(theory, np, library, control='', memory=4000):
    lib = None
    if library is not None:
        with tempfile.NamedTemporaryFile('w', suffix='.lib', delete=False) as f:
            f.write(library)
            lib = f.name
    text = ('$system memory=%d disk=-16000 $end\n'
            '$control task=energy theory=%s basis=%s %s $end\n'
            '$scf convergence=1e-8 $end\n' % (memory, theory, lib or 'cc-pVTZ', control))
    if 'four=2' in control:
        text += '$guess type=old $end\n'
    text += molecule_group(MOLECULE)
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = (['/usr/bin/time', '-v', 'taskset', '-c', CORES] +
           ([] if np == 1 else ['mpiexec.hydra', '-n', str(np)]) + [EXE, f.name])
    start = time.time()
    done = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, basis=BASIS))
    wall = time.time() - start
    out = done.stdout
    os.unlink(f.name)
    if lib:
        os.unlink(lib)
    if 'eng> E=' not in out:
        sys.exit('no energy for %s on %d:\n%s' % (theory, np, out[-2000:]))
    iterations = len(re.findall(r'\n it=\s*\d+: E=', out))
    return wall, iterations, out, max_rss_mb(done.stderr)


LIB = four_component_library('cc-pVTZ', [1, 8])
print('%-12s %3s %8s %4s %8s %8s %8s %8s %8s %7s %6s %5s  %s' % (
    'run', 'np', 'wall', 'its', 'ints', 'Fock/it', 'MP2 step', 'RSS MB', 'nonrel', 'ratio',
    'eff', 'effF', 'energy'))
base = {}
for key, theory, control in (('hf', 'hf', 'four=2 a137=old'), ('mp2', 'mp2', 'four=2 a137=old'),
                             ('hf_fit', 'hf', 'four=2 a137=old fit=v'),
                             ('rimp2_fit', 'rimp2', 'four=2 a137=old fit=v')):
    if key not in RUNS:
        continue
    label = theory + (' fitted' if 'fit' in control else '')
    for np in COUNTS:
        best = None
        nonrel = 0.0
        for _ in range(REPEAT):
            result = run(theory, np, LIB, control)
            if best is None or result[0] < best[0]:
                best = result
            if theory == 'hf':
                w = run('rihf' if 'fit' in control else 'hf', np, None, '')[0]
                nonrel = w if nonrel == 0.0 else min(nonrel, w)
        wall, its, out, rss = best
        fock = (timer(out, 'Fock Matrix') or timer(out, 'Exchange Matrix')) / max(its, 1)
        base.setdefault(label, (wall * np, fock * np))
        energy = re.findall(r'eng> E=(\S+)', out)
        print('%-12s %3d %8.2f %4d %8.2f %8.3f %8.2f %8.0f %8.2f %7.2f %5.0f%% %4.0f%%  %s' % (
            label, np, wall, its, timer(out, 'Two-Electron Integrals'), fock,
            timer(out, 'Rnnno') or timer(out, 'RI-MP2'), rss, nonrel,
            wall / nonrel if nonrel > 0 else 0.0, 100.0 * base[label][0] / (np * wall),
            100.0 * base[label][1] / (np * fock) if fock > 0 else 0.0,
            energy[-1] if energy else '-'))
        sys.stdout.flush()
