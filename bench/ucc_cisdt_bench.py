#!/usr/bin/env python3
"""U_CISDT of water (all electrons, one process) in STO-3G and 6-31G over
stored integrals: wall time of the run and of the method, the number of
iterations, the time per product (H - Eref times a trial vector) and of its
triples-triples part (the bottleneck), the length L of one CI vector, the
bytes of the two subspace records (trial and product vectors, 3N slots
each) and the record bytes read and written in one iteration with a full
subspace of 2N vectors (vectors moved: 2N for the products, 2N + N(2N+1)
for the subspace matrix, 2N(2N+1) for the collapse, 4N for the copy of the
staged Ritz vectors, 3N + N^2 + N(N-1)/2 for the residuals and their
orthogonalisation; the last iterations move fewer), and the total energy's
difference from the peer (psi4 1.3.2 detci, ex_level 3, all electrons,
scf_type pk: STO-3G -75.01196347762246 from row water-sto3g-cisdt of
values2.tsv, 6-31G -76.115071986444548 run by hand with e_convergence =
d_convergence = 1e-10 and r_convergence 1e-8; both over the geometry in
bohr with 0.52917721067 angstrom per bohr, as the peer's). Goals: STO-3G
under 10 s, 6-31G under 10 minutes.

Usage: bench/ucc_cisdt_bench.py [build/talvero] [states]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import sys

from bench_run import GEOMETRIES
from cc_bench_support import run_job, stage_wall

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
STATES = int(sys.argv[2]) if len(sys.argv) > 2 else 1
Z = {'H': 1, 'O': 8}
BOHR = 0.52917721067
PEER = {'STO-3G': -75.01196347762246, '6-31G': -76.115071986444548}


def molecule_group(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return '$molecule units=b\n cartesian\n' + ''.join(
        ' %d %.17g %.17g %.17g\n' % (Z[a[0]], float(a[1]) / BOHR, float(a[2]) / BOHR,
                                     float(a[3]) / BOHR) for a in atoms) + '$end\n'


def run(basis):
    text = ('$system memory=1000 disk=-1000 $end\n'
            '$control task=energy theory=U_CISDT basis=%s state=0,%d $end\n'
            '$scf convergence=1e-10 core=0 $end\n'
            '$integral cutij=1e-14 $end\n' % (basis, STATES)) + molecule_group('water')
    r = run_job(EXE, text, 1, {})
    out, wall = r['out'], r['wall']
    m = re.search(r'eng> E=(\S+)', out)
    c = re.search(r' CISDT: NT1=(\d+),NT2=(\d+),NT3=(\d+)', out)
    if not m or not c:
        sys.exit('no energy:\n' + out[-2000:])
    L = 1 + sum(int(x) for x in c.groups())
    iterations = out.count('\n g:\n')
    return wall, stage_wall(out, 'U_ method'), stage_wall(out, 'U_CISDT product'), \
        stage_wall(out, 'U_CISDT triples-triples'), iterations, L, float(m.group(1))


print('%-7s %8s %8s %5s %10s %10s %9s %10s %10s %18s %9s' % (
    'basis', 'wall', 'method', 'iter', 'product/s', 'T3T3/s', 'L', 'record MB', 'MB/iter',
    'energy', 'E-peer'))
for basis in ('STO-3G', '6-31G'):
    wall, method, product, t3t3, iterations, L, e = run(basis)
    # Products: N in the first iteration, at most N in each later one.
    products = STATES * iterations
    N = STATES
    held = 8.0 * L * 6 * N / 1048576.0
    moved = (2 * N + 2 * N + N * (2 * N + 1) + 2 * N * (2 * N + 1) + 4 * N + 3 * N + N * N +
             N * (N - 1) // 2)
    print('%-7s %8.2f %8.2f %5d %10.4f %10.4f %9d %10.2f %10.2f %18.10f %9.1e' % (
        basis, wall, method, iterations, product / products, t3t3 / products, L, held,
        8.0 * L * moved / 1048576.0, e, e - PEER[basis]))
