"""Shared pieces of the minimal-basis analysis benchmarks: the water
clusters, the wall seconds of a timer of the run summary, and one timed HF
run with a print option on a process count."""
import sys

from bench_run import run_output, timer

FUNCTIONS = {'STO-3G': 7, '6-31G': 13, 'cc-pVDZ': 24}


def cluster(n):
    """n waters on a simple cubic lattice of 2.9 A, every other one turned
    by 90 degrees about z (angstrom)."""
    side = 1
    while side ** 3 < n:
        side += 1
    atoms = []
    for k in range(n):
        i, j, l = k % side, (k // side) % side, k // (side * side)
        x0, y0, z0 = 2.9 * i, 2.9 * j, 2.9 * l
        hx, hy = (0.0, 0.7572) if (i + j + l) % 2 == 0 else (0.7572, 0.0)
        atoms.append((8, x0, y0, z0 + 0.1173))
        atoms.append((1, x0 + hx, y0 + hy, z0 - 0.4692))
        atoms.append((1, x0 - hx, y0 - hy, z0 - 0.4692))
    return atoms


def wall_of(out, name):
    """Wall seconds of the last timer line of the name (the run summary)."""
    return timer(out, name, which='last', missing=float('nan'))


def run_cluster(exe, system, option, n, basis, np):
    """HF of the n-water cluster with print=option on np processes: the
    wall seconds and the output; stops when no "mbf>" Fock group came."""
    text = ('$system %s $end\n' % system +
            '$control task=energy theory=hf basis=%s print=%s $end\n' % (basis, option) +
            '$scf convergence=1e-8 $end\n$molecule\n cartesian\n' +
            ''.join(' %d %.6f %.6f %.6f\n' % a for a in cluster(n)) + '$end\n')
    out, wall = run_output(exe, text, np)
    if 'mbf> Fa=' not in out:
        sys.exit('no %s analysis for (H2O)%d %s on %d:\n%s' % (option, n, basis, np, out[-3000:]))
    return wall, out
