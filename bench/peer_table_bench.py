#!/usr/bin/env python3
"""Side-by-side table against the peer program (Debian's psi4, called as a
black box when /usr/bin/psi4 or `--peer` exists; without it only our figures
are printed): benzene and caffeine cc-pVDZ RHF (stored integrals against the
peer's in-core PK), RI-HF (cc-pVDZ-JKFIT), PBE (density-fitted Coulomb),
RI-MP2 (cc-pVDZ-RI, all electrons) and the RHF gradient, and the RHF energy of
the linear alkanes C4H10 ... C16H34 (all-trans, built here).

Every run is pinned to the same cores (taskset -c CORES); our program runs
on 1 and on NP processes (NP = the number of cores), the peer on one thread,
in alternation, REPEAT times; the minimum wall and the minimum CPU time
(user + system of the whole process tree) are kept. Printed per row: wall
and CPU seconds, our wall and CPU ratios to the peer's single-thread run,
our parallel efficiency t(1) / (NP t(NP)) in wall and CPU time, the peak
resident memory summed over our NP processes against our 1-process peak
(GNU time per process; the PBE goal is 1.3 at most) and the energy
difference. Waiting processes yield their core (MPIR_CVAR_POLLS_BEFORE_YIELD=1
unless set), so that the CPU figures count work, not polling. The alkane rows end with the growth exponents d ln t / d ln N
from C8 to C16 (N basis functions), ours and the peer's.

Goals reported against: every ratio at or below 0.3, efficiency >= 0.9 on 4
processes for caffeine RHF and the RHF gradient, alkane exponent <= 2.3.

Usage: bench/peer_table_bench.py [--exe build/talvero] [--peer /usr/bin/psi4]
           [--cores 7-10] [--repeat 3] [--only SUBSTRING ...] [--no-peer]
Geometries: /work/shared/reference/geometries (or TALVERO_GEOMETRIES)."""
import argparse
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from bench_run import GEOMETRIES

HERE = os.path.dirname(os.path.abspath(__file__))
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}
SYMBOL = {v: k for k, v in Z.items()}


def reference_atoms(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    return [(Z[a[0]], float(a[1]), float(a[2]), float(a[3]))
            for a in (l.split() for l in lines[2:2 + n])]


def alkane_atoms(n):
    """All-trans CnH2n+2 in angstrom: C-C 1.53, C-H 1.09, tetrahedral angles,
    the carbon zigzag in the xy plane."""
    d, h = 1.53, 1.09
    half = math.radians(109.4712 / 2)
    dx, dy = d * math.sin(half), d * math.cos(half)
    carbons = [(i * dx, dy if i % 2 else 0.0) for i in range(n)]
    atoms = [(6, x, y, 0.0) for x, y in carbons]
    hy, hz = h * math.cos(half), h * math.sin(half)
    for i, (x, y) in enumerate(carbons):
        away = -1.0 if i % 2 == 0 else 1.0
        atoms += [(1, x, y + away * hy, hz), (1, x, y + away * hy, -hz)]
        for end in ((0, -1), (n - 1, 1)) if n > 1 else ():
            if i == end[0]:
                # Where the next carbon of the zigzag would stand.
                ny = (dy if (i + end[1]) % 2 else 0.0) - y
                length = math.hypot(dx, ny)
                atoms.append((1, x + end[1] * dx / length * h, y + ny / length * h, 0.0))
    return atoms


def our_input(task, theory, atoms, np, sets='', extra=''):
    # Scratch in memory: 6000 MiB shared among the processes.
    return ('$system memory=2000 disk=-%d $end\n' % (6000 // np) +
            '$control task=%s theory=%s basis=cc-pVDZ $end\n' % (task, theory) +
            '$scf convergence=1e-8 core=0 $end\n' + extra +
            '$molecule\n cartesian\n' + (' set = %s\n' % sets if sets else '') +
            ''.join(' %d %.8f %.8f %.8f\n' % a for a in atoms) + '$end\n')


def peer_input(kind, atoms):
    mol = ''.join('%s %.8f %.8f %.8f\n' % (SYMBOL[a[0]], a[1], a[2], a[3]) for a in atoms)
    options = {'rhf': "scf_type pk", 'grad': "scf_type pk", 'rihf': "scf_type df",
               'pbe': "scf_type df\n  dft_radial_points 75\n  dft_spherical_points 302",
               'rimp2': "scf_type df\n  mp2_type df"}[kind]
    call = {'rhf': "energy('scf')", 'grad': "gradient('scf')", 'rihf': "energy('scf')",
            'pbe': "energy('pbe')", 'rimp2': "energy('mp2')"}[kind]
    return ('memory 6 gb\nmolecule {\n0 1\n%ssymmetry c1\nno_reorient\nno_com\n}\n' % mol +
            'set {\n  basis cc-pvdz\n  %s\n  e_convergence 1e-8\n  d_convergence 1e-8\n'
            '  freeze_core false\n}\n%s\n' % (options, call))


def timed(cmd, cwd, env):
    """Wall and CPU seconds (user + system of the finished process tree) and
    the output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.time()
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    wall = time.time() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, p.stdout + p.stderr


class Runner:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix='peer_table_')
        self.env = dict(os.environ)
        self.env.setdefault('basis', os.path.join(HERE, '..', 'data', 'basis'))
        self.env['PSI_SCRATCH'] = self.tmp
        self.env.setdefault('MPIR_CVAR_POLLS_BEFORE_YIELD', '1')
        self.pin = ['taskset', '-c', args.cores]
        self.mpiexec = args.mpiexec or shutil.which('mpiexec.mpich') or 'mpiexec'

    def ours(self, text, np):
        path = os.path.join(self.tmp, 'job.inp')
        open(path, 'w').write(text)
        # Every process appends its own peak resident memory (KiB).
        rss = os.path.join(self.tmp, 'rss')
        if os.path.exists(rss):
            os.remove(rss)
        one = ['/usr/bin/time', '-f', '%M', '-a', '-o', rss, self.args.exe, path]
        cmd = self.pin + (one if np == 1 else [self.mpiexec, '-n', str(np)] + one)
        wall, cpu, out = timed(cmd, self.tmp, self.env)
        m = re.search(r'eng> E=(\S+)', out)
        nbf = re.search(r'Dimension of wavefunction basis +(\d+)', out)
        peak = sum(int(x) for x in open(rss).read().split() if x.isdigit()) / 1024.0 \
            if os.path.exists(rss) else 0.0
        return (wall, cpu, float(m.group(1)) if m else None, int(nbf.group(1)) if nbf else 0,
                peak)

    def peer(self, text):
        path = os.path.join(self.tmp, 'peer.dat')
        open(path, 'w').write(text)
        result = os.path.join(self.tmp, 'peer.out')
        env = dict(self.env, OMP_NUM_THREADS='1', OPENBLAS_NUM_THREADS='1', MKL_NUM_THREADS='1')
        wall, cpu, _ = timed(self.pin + [self.args.peer, '-n', '1', path, result], self.tmp, env)
        out = open(result).read() if os.path.exists(result) else ''
        # The plain total: the MP2 block also prints an "SCS Total Energy" line.
        energies = re.findall(r'^\s*Total Energy\s*=\s+(-?\d+\.\d+)', out, re.M)
        return wall, cpu, float(energies[-1]) if energies else None


def best(runs):
    """Minimum wall and minimum CPU over the repetitions; the energy and
    function count of the last; the smallest summed peak memory."""
    ok = [r for r in runs if r[2] is not None]
    if not ok:
        return None
    return ((min(r[0] for r in ok), min(r[1] for r in ok)) + tuple(ok[-1][2:4]) +
            ((min(r[4] for r in ok),) if len(ok[-1]) > 4 else ()))


def fmt(x, width=8, digits=2):
    return ('%*.*f' % (width, digits, x)) if x is not None else '%*s' % (width, '-')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default=os.path.join(HERE, '..', 'build', 'talvero'))
    ap.add_argument('--peer', default='/usr/bin/psi4')
    ap.add_argument('--no-peer', action='store_true')
    ap.add_argument('--mpiexec', default=None)
    ap.add_argument('--cores', default='7-10')
    ap.add_argument('--repeat', type=int, default=3)
    ap.add_argument('--only', nargs='*', default=[])
    args = ap.parse_args()
    args.exe = os.path.abspath(args.exe)
    first, _, last = args.cores.partition('-')
    np = int(last) - int(first) + 1 if last else len(args.cores.split(','))
    have_peer = not args.no_peer and os.path.exists(args.peer)
    run = Runner(args)

    benzene, caffeine = reference_atoms('benzene'), reference_atoms('caffeine')
    cases = []
    for label, atoms in (('benzene', benzene), ('caffeine', caffeine)):
        cases += [
            (label + ' RHF', 'rhf', our_input('energy', 'hf', atoms, 1), atoms),
            (label + ' RI-HF', 'rihf',
             our_input('energy', 'rihf', atoms, 1, 'cc-pVDZ&cc-pVDZ-JKFIT'), atoms),
            (label + ' PBE', 'pbe', our_input('energy', 'dft', atoms, 1, 'cc-pVDZ&cc-pVDZ-JKFIT',
                                              '$dft functional=pbe $end\n'), atoms),
            (label + ' RI-MP2', 'rimp2',
             our_input('energy', 'rimp2', atoms, 1, 'cc-pVDZ&cc-pVDZ-RI'), atoms),
            (label + ' RHF gradient', 'grad', our_input('gradient', 'hf', atoms, 1), atoms),
        ]
    for n in (4, 8, 12, 16):
        atoms = alkane_atoms(n)
        cases.append(('C%dH%d RHF' % (n, 2 * n + 2), 'rhf', our_input('energy', 'hf', atoms, 1),
                      atoms))
    if args.only:
        cases = [c for c in cases if any(s in c[0] for s in args.only)]

    print('cores %s, %d repetitions, minimum wall and CPU seconds; peer: %s' %
          (args.cores, args.repeat, args.peer if have_peer else 'not run'))
    print('%-22s %5s | %8s %8s | %8s %8s | %6s %6s | %8s %8s | %5s %5s | %6s %5s | %9s' %
          ('case', 'N', 'wall', 'CPU', 'peer', 'CPU', 'ratio', 'CPU', 'wall %dp' % np,
           'CPU', 'eff', 'CPU', 'RSS MB', 'x%dp' % np, 'dE peer'))
    alkanes = []
    for label, kind, text, atoms in cases:
        mine, many, peer = [], [], []
        for _ in range(args.repeat):
            mine.append(run.ours(text, 1))
            if have_peer:
                peer.append(run.peer(peer_input(kind, atoms)))
            if np > 1:
                many.append(run.ours(text.replace('disk=-6000', 'disk=-%d' % (6000 // np)), np))
        a, b = best(mine), best(many) if many else None
        p = best(peer) if peer else None
        if a is None:
            print('%-22s no energy' % label)
            continue
        ratio = a[0] / p[0] if p else None
        cpu_ratio = a[1] / p[1] if p else None
        eff = a[0] / (np * b[0]) if b else None
        cpu_eff = a[1] / b[1] if b else None
        mem_ratio = b[4] / a[4] if b and a[4] > 0 else None
        de = a[2] - p[2] if p and p[2] is not None else None
        print('%-22s %5d | %s %s | %s %s | %s %s | %s %s | %s %s | %s %s | %s' %
              (label, a[3], fmt(a[0]), fmt(a[1]), fmt(p[0] if p else None),
               fmt(p[1] if p else None), fmt(ratio, 6), fmt(cpu_ratio, 6),
               fmt(b[0] if b else None), fmt(b[1] if b else None), fmt(eff, 5),
               fmt(cpu_eff, 5), fmt(a[4], 6, 0), fmt(mem_ratio, 5),
               ('%9.2e' % de) if de is not None else '%9s' % '-'))
        sys.stdout.flush()
        if label.startswith('C') and 'H' in label:
            alkanes.append((label, a, p))

    # Growth from C8 to C16: least squares of ln t on ln N over C8, C12, C16.
    chain = [x for x in alkanes if x[0].split('H')[0] in ('C8', 'C12', 'C16')]
    if len(chain) >= 2:
        def slope(points):
            xs = [math.log(x) for x, _ in points]
            ys = [math.log(y) for _, y in points]
            mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
            return (sum((x - mx) * (y - my) for x, y in zip(xs, ys)) /
                    sum((x - mx) ** 2 for x in xs))
        line = 'alkane growth C8-C16: ours wall N^%.2f, CPU N^%.2f' % (
            slope([(a[3], a[0]) for _, a, _ in chain]), slope([(a[3], a[1]) for _, a, _ in chain]))
        if all(p for _, _, p in chain):
            line += '; peer wall N^%.2f, CPU N^%.2f' % (
                slope([(a[3], p[0]) for _, a, p in chain]),
                slope([(a[3], p[1]) for _, a, p in chain]))
        print(line)
    shutil.rmtree(run.tmp, ignore_errors=True)


if __name__ == '__main__':
    main()
