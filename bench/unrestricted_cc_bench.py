#!/usr/bin/env python3
"""U_CCSD of triplet methylene cc-pVDZ (24 functions, UHF reference, all
electrons correlated, No = 5, 3, Nv = 19, 21) and U_MP4 of the hydroxyl
radical cc-pVTZ on one process: wall time of the run, time of the method
(the "U_ method" timer, resolution 0.1 s), CCSD cycles and time per cycle,
the energy, and for U_CCSD the ratio to the peer's UHF-CCSD of the same
molecule and basis run by hand on one thread (see PEER; the peer is never
run from here). The U_CCSD time includes the closing overlap and
Hamiltonian projection checks ("S12T12=", "E12T12=").

Usage: bench/unrestricted_cc_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES).

Figures of 2026-12-29 (shared machine, other jobs running; best of 3):

  theory  molecule     basis    wall  method  cycles  per-cycle  energy          /peer
  U_CCSD  ch2_triplet  cc-pVDZ  0.52  0.4     19      0.021      -39.0414416134  0.31
  U_MP4   oh           cc-pVTZ  8.60  8.0      -          -      -75.6493736972     -

The ratio is well below the goal of 1.5. perf of the U_CCSD run: the
contraction helper ucc_add_product with its matrix-product tile take about
65% (the singles-doubles products and the quartic singles terms lead), the
closing projection checks about 1%.

Peer: psi4 1.3.2 UHF-CCSD, C1, PK integrals, all electrons correlated,
e/d_convergence 1e-10, r_convergence 1e-9, geometry in bohr (the
Angstrom coordinates of ch2_triplet.xyz over 0.529177249), run by hand on
one thread: 1.73 s and 1.64 s wall (CCSD total energy
-39.041441613539, equal to this program's to 1e-10).

The doubles residual kernels at (o, v) = (5, 20), (10, 40), (10, 80)
against naive loops are timed by bench/ucc_kernels_bench.cpp; on the same
day, one core, Gflop/s:

  (o, v)     linear  quadratic  singles-doubles  naive ladder  naive ring
  (5, 20)    19.2    21.6       2.4              2.2           2.5
  (10, 40)   25.9    30.0       4.3              2.1           2.1
  (10, 80)   26.2    31.6       3.9              2.0           2.1
"""
import os
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
# Peer UHF-CCSD of triplet methylene cc-pVDZ, psi4 1.3.2 run by hand on one
# thread on 2026-12-29: the better of two wall times.
PEER = {'U_CCSD': 1.64}
RUNS = 3
STAGES = {'method': 'U_ method'}
CASES = [('U_CCSD', 'ch2_triplet', 3, 'cc-pVDZ'), ('U_MP4', 'oh', 2, 'cc-pVTZ')]


def run(theory, molecule, mult, basis):
    text = ('$system memory=2000 disk=-4000 $end\n' +
            '$control task=energy theory=%s basis=%s $end\n' % (theory, basis) +
            '$scf convergence=1e-10 core=0 restrict=0 $end\n') + molecule_group(molecule, mult)
    return run_job(EXE, text, 1, STAGES)


def cycles(out):
    return out.count('\n E =')


print('%-7s %-12s %-8s %7s %7s %6s %9s %17s %6s' %
      ('theory', 'molecule', 'basis', 'wall', 'method', 'cycles', 'per-cycle', 'energy', '/peer'))
for theory, molecule, mult, basis in CASES:
    rows = [run(theory, molecule, mult, basis) for _ in range(RUNS)]
    r = min(rows, key=lambda x: x['wall'])
    n = cycles(r['out']) if theory == 'U_CCSD' else 0
    peer = '%6.2f' % (r['wall'] / PEER[theory]) if theory in PEER else '     -'
    per = '%9.3f' % (r['method'] / n) if n else '        -'
    print('%-7s %-12s %-8s %7.2f %7.1f %6d %s %17.10f %s' %
          (theory, molecule, basis, r['wall'], r['method'], n, per, r['energy'], peer))
    sys.stdout.flush()
