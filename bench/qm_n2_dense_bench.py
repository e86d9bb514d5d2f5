#!/usr/bin/env python3
"""Theory QM_N2 (large-system SCF of the QM model) against the dense model
(theory QM) at the program's default cut-off and iteration limits, on
alkane chains CnH2n+2 (the tests' H/C set as the two-electron model 2 with
exchange, without its third-order one-centre records) and water clusters
(the tests' large-system H/O set: model 2 with exchange and pair coupling)
on a cubic lattice of 5.6 bohr, each water turned by a seeded random
rotation. Per molecule: the wall time of both runs (best of --repeat,
back to back), their ratio, the energies (equal where both reach the same
state), and the large-system SCF's evaluations, inner steps and sparse
products; with --procs=LIST the large-system runs also on those process
counts, with the parallel efficiency against one process. The load
average is printed before and after.

Figures of 2027-01-01 (one run each, shared machine, load average 10-14
on 15 cores; the waters at the defaults but iterations=100 for the 201-
and 402-atom clusters), seconds of the whole run:
  molecule   atoms  dense     n2    n2/dense  evaluations/inner steps
  (H2O)8        24   0.124   0.171    1.38     11 / 90
  (H2O)32       96   6.37    3.44     0.54     15 / 130  (dense: 25 its, no convergence)
  (H2O)67      201  84.1    26.1      0.31     17 / 143
  (H2O)134     402 922     236        0.26     32 / 245  (dense: 100 its, no convergence)
  C10H22        32   0.690   0.509    0.74     46 / 241  (n2 0.22 hartree lower: the
                                                          dense run stops at a higher
                                                          local minimum, docs/models.md)
Figures of 2027-01-02 after the purified Newton steps (one run each, load
average 11-15), defaults (the dense runs of 32 and 67 waters stop
unconverged after their 25 iterations; the H/C set gives C32H66 no gap:
levels 97 and 98 of its Fock matrix coincide at -0.3708 hartree, and the
run stops with that message):
  molecule   atoms  dense     n2    n2/dense  evaluations/inner steps  N^k
  (H2O)8        24   0.143   0.159    1.11      9 / 80
  (H2O)32       96   7.61    3.29     0.43     12 / 119   2.18 (from 24)
  (H2O)67      201  65.5    22.6      0.34     14 / 119   2.61 (from 96)
  C10H22        32   0.366   0.324    0.89     30 / 81 (one "mu moved")
  (H2O)134     402 (922)   210        0.23     24 / 208   (dense of 2027-01-01)
  (H2O)334    1002   -     892        -        25 / 102, not converged (largest
                                               gradient element 0.06, 1.5 GB)
Figures of 2027-01-02 with --set=gapped (the sets with the bond records
that keep a level gap at size; best of 2, load average 9 to 13 on 15
cores; one run each at 400 and 1,000 atoms; the dense run of 1,002 atoms was
stopped unfinished after 4,280 s), defaults, every
run converged, none moved mu:
  molecule   atoms  dense     n2    n2/dense  evaluations/inner steps  N^k
  C10H22        32   0.103   0.152    1.48      7 / 76
  C32H66        98   1.814   1.040    0.57      8 / 101   1.72 (from 32)
  C66H134      200  15.94    2.396    0.15      8 / 100   1.17
  C133H268     401 132.5     5.61     0.042     8 / 100   1.23
  C333H668    1001 2692.7    14.91     0.0055    8 / 102   1.07
  (H2O)8        24   0.081   0.098    1.22      5 / 33
  (H2O)32       96   1.382   1.199    0.87      5 / 35    1.81 (from 24)
  (H2O)67      201  12.50    8.500    0.68      5 / 36    2.65
  (H2O)134     402 156.8    52.78     0.34      5 / 38    2.63
  (H2O)334    1002 >4280   562.7    <0.13      5 / 39    2.59
A later run of the alkanes alone (--no-dense, load average 11 to 13):
C66H134 2.62 s, C333H668 15.6 s, C666H1334 (2,000 atoms) 35.0 s, 8 / 102
evaluations / inner steps each: N^1.11 and N^1.17, N^1.13 from 200 to
2,000 atoms.
The alkanes give the dense energy at every size (to 1e-10 at 401 atoms);
the waters beyond the cut-off differ by the far form of the set (0.074
hartree at 201 atoms, 0.69 at 402). The dense run of 1,001 atoms took
1.9 GB of memory; bench/qm_n2_parallel_bench.py has the process counts.
Before the products ran on dense panels (per-block tiled products) the
n2 run of (H2O)32 took 69 s, and 20 s with a small per-block kernel. The
energies differ at 201 and 402 atoms by the far form (direct 1) of the
test set, which lacks long-range records (docs/accuracy.md): with direct=0
or distance=60 the 201-atom cluster gives the dense -1916.30814024.
At the default cut-off (25 bohr) these clusters lie within one
neighbourhood, so a sparse product grows about as N^2.6 here (11.6 ms at
201 and 72 ms at 402 atoms, 4 processes); 4 processes take the 402-atom
run from 236 s to 161 s (37 % efficiency: 24 MB sent per product).
bench/qm_n2_parallel_bench.py has the later figures on 1, 2 and 4
processes (the 402-atom run 191 s on one process, 98 s on four).

Usage: bench/qm_n2_dense_bench.py [--exe=build/talvero] [--alkanes=10,32]
           [--waters=32] [--repeat=2] [--procs=1,4] [--no-dense] [--dense-max=500]
           [--scf="iterations=100"] [--set=tests]
--set=tests takes the tests' sets as above, --set=gapped the same sets
with the bond records that keep a level gap at size
(bench/qm_bench_support.py bench_libraries, docs/models.md); --scf gives keys of the group scf to both theories (default: none);
--dense-max: no dense run above this many atoms (its ratio column then
shows nan). The column "N^k" gives the growth exponent of the large-system
time against the previous molecule of the same family (log of the time
ratio over log of the atom ratio), first process count."""
import math
import os
import re
import sys

from qm_bench_support import alkane, bench_libraries, random_water_cluster, run_qm_input

HERE = os.path.dirname(os.path.abspath(__file__))
OPTIONS = dict(a[2:].split('=', 1) for a in sys.argv[1:] if a.startswith('--') and '=' in a)
EXE = OPTIONS.get('exe', os.path.join(HERE, '..', 'build', 'talvero'))
ALKANES = [int(x) for x in OPTIONS.get('alkanes', '10,32').split(',') if x]
WATERS = [int(x) for x in OPTIONS.get('waters', '32').split(',') if x]
REPEAT = int(OPTIONS.get('repeat', '2'))
PROCS = [int(x) for x in OPTIONS.get('procs', '1').split(',')]
SCF = OPTIONS.get('scf', '')
DENSE = '--no-dense' not in sys.argv[1:]
DENSE_MAX = int(OPTIONS.get('dense-max', '500'))
SET = OPTIONS.get('set', 'tests')


waters = random_water_cluster


def run(atoms, lib, theory, np):
    res, wall = run_qm_input(EXE, atoms, lib, theory, np, SCF)
    e = re.findall(r'eng> E=\s*(\S+)', res.stdout)
    work = re.search(r'evaluations=(\d+) inner=(\d+) wall=\S+ products=(\d+)', res.stdout)
    return wall, (float(e[-1]) if e and res.returncode == 0 else float('nan')), work.groups() if work else ('-',) * 3


def main():
    libs = bench_libraries(SET)
    cases = [('C%dH%d' % (n, 2 * n + 2), alkane(n), libs[0], 'alkane') for n in ALKANES]
    cases += [('(H2O)%d' % n, waters(n), libs[1], 'water') for n in WATERS]
    print('set %s, best of %d; load average %.2f %.2f %.2f' % (SET, REPEAT, *os.getloadavg()))
    print('%-10s %6s %3s %10s %10s %8s %17s %17s %6s %6s %8s %6s %5s' %
          ('molecule', 'atoms', 'np', 'dense s', 'n2 s', 'n2/dense', 'E dense', 'E n2', 'evals', 'inner',
           'products', 'eff', 'N^k'))
    previous = {}
    for name, atoms, lib, family in cases:
        best = {}
        for _ in range(max(REPEAT, 1)):
            if DENSE and len(atoms) <= DENSE_MAX:
                r = run(atoms, lib, 'qm', 1)
                best['d'] = min(best.get('d', r), r)
            for np in PROCS:
                r = run(atoms, lib, 'qm_n2', np)
                best[np] = min(best.get(np, r), r)
        d = best.get('d', (float('nan'), float('nan'), None))
        growth = float('nan')
        if family in previous:
            n0, t0 = previous[family]
            growth = math.log(best[PROCS[0]][0] / t0) / math.log(len(atoms) / n0)
        previous[family] = (len(atoms), best[PROCS[0]][0])
        for np in PROCS:
            t, e, w = best[np]
            print('%-10s %6d %3d %10.3f %10.3f %8.2f %17.8f %17.8f %6s %6s %8s %5.0f%% %5.2f' %
                  (name, len(atoms), np, d[0], t, t / d[0], d[1], e, w[0], w[1], w[2],
                   100.0 * best[PROCS[0]][0] * PROCS[0] / (np * t), growth))
    for lib in libs:
        os.unlink(lib)
    print('load average %.2f %.2f %.2f' % os.getloadavg())


main()
