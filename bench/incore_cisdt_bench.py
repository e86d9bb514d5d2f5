#!/usr/bin/env python3
"""In-core R_CISDT of water 6-31G on one process (all electrons, 2 roots by
default): wall time, iterations, the time of the sigma vectors ((H - Eref)
times a trial vector, timer "In-Core CISDT Sigma") and sigma vectors per
second, and the record I/O per iteration.

Sigma vectors: n in the first iteration and one per root not yet converged
in each later one. The count is bounded from the printed residuals: below
by the roots whose printed g is not zero (g >= 5e-9, above the threshold
1e-12), above by n per iteration; both rates are printed.

Record I/O: measured, the run's bytes read plus written (the "Disk used"
line: includes the SCF and the in-core integral records) over the
iterations; modelled, the bytes of one iteration with a full subspace of 2n
vectors of L doubles: 2n for the products, 2n + n(2n+1) for the subspace
matrix, 4n^2 + 6n for the Ritz vectors and their sigma vectors, 3n + 2n^2 +
n(n-1) for the residuals and their two orthogonalisation passes, plus the
nine integral blocks read in every iteration.

Figures of 2026-12-29 (shared machine under build load, one run): 6-31G,
n = 2: 2.9 s wall, 24 iterations, sigma 2.6 s, 27 to 48 sigma vectors
(10 to 18 per second), 29 MB measured and 31 MB modelled per iteration
(L = 65641).

Usage: bench/incore_cisdt_bench.py [build/talvero] [roots]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import sys

from cc_bench_support import molecule_group, run_job, stage_wall

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
ROOTS = int(sys.argv[2]) if len(sys.argv) > 2 else 2


def sigma_bounds(out, n):
    """Sigma vectors computed: (at least, at most)."""
    rows = [[float(x) for x in m.group(1).split()]
            for m in re.finditer(r'\n g:\n([^\n]*)\n', out)]
    least = n + sum(sum(1 for g in row if g > 0.0) for row in rows[:-1])
    return least, n * len(rows)


def run(basis):
    text = ('$system memory=1000 disk=-1000 $end\n'
            '$control task=energy theory=R_CISDT basis=%s state=0,%d $end\n'
            '$scf convergence=1e-10 core=0 $end\n'
            '$integral cutij=1e-14 $end\n' % (basis, ROOTS)) + molecule_group('water')
    r = run_job(EXE, text, 1, {})
    out = r['out']
    c = re.search(r' CISDT: NT1=(\d+),NT2=(\d+),NT3=(\d+)', out)
    d = re.search(r'Disk  used = +\d+ KB, +(\d+) KB written, +(\d+) KB read', out)
    if not c or not d:
        sys.exit('no CISDT sizes or disk use:\n' + out[-2000:])
    return out, r['wall'], r['energy'], [int(x) for x in c.groups()], \
        1024.0 * (int(d.group(1)) + int(d.group(2)))


def modelled_bytes(n, L, o, v):
    vectors = (2 * n + 2 * n + n * (2 * n + 1) + 4 * n * n + 6 * n + 3 * n + 2 * n * n +
               n * (n - 1))
    blocks = o * o + o * v + v * v + o ** 4 + o ** 3 * v + 2 * o * o * v * v + o * v ** 3 + v ** 4
    return 8.0 * (vectors * L + blocks)


print('%-6s %5s %7s %5s %7s %12s %14s %8s %10s %10s %18s' % (
    'basis', 'roots', 'wall', 'iter', 'sigma', 'sigma vecs', 'sigma/s', 'L', 'MB/iter',
    'model MB', 'energy'))
for basis in ('6-31G',):
    out, wall, energy, (nt1, nt2, nt3), moved = run(basis)
    L = 1 + nt1 + nt2 + nt3
    sizes = re.search(r'No= *(\d+), Nv= *(\d+)', out)
    o, v = (int(sizes.group(1)), int(sizes.group(2))) if sizes else (0, 0)
    iterations = out.count('\n g:\n')
    sigma = stage_wall(out, 'In-Core CISDT Sigma')
    least, most = sigma_bounds(out, ROOTS)
    rate = ('%.1f-%.1f' % (least / sigma, most / sigma)) if sigma > 0 else '-'
    print('%-6s %5d %7.2f %5d %7.2f %12s %14s %8d %10.2f %10.2f %18.10f' % (
        basis, ROOTS, wall, iterations, sigma, '%d-%d' % (least, most), rate, L,
        moved / iterations / 1048576.0, modelled_bytes(ROOTS, L, o, v) / 1048576.0, energy))
    sys.stdout.flush()
