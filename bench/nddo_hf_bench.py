#!/usr/bin/env python3
"""Theory NDDO1 over the complete STO-3G functions beside the program's own
RHF/STO-3G: the same calculation in two drivers, timed side by side on one
process and one core (processor seconds, user and system, best of the
repeats).

The data file is built here from the program's basis library (data/basis/
STO-3G): each element is all-electron (no core shells, E0 = 0) with the
switches of the exact SCF over o and v functions (eq=1 df=0 vo=4 bf=1 nr=4,0
s=1). An atom function set holds one function per l, so the element has two
forms: "core" with the 1s contraction as the o function of l = 0 and the 2s as
its v function, "valence" the other way round (the 2p contraction is the o
function of l = 1 in both). The SCF runs over o and v together, so either
form gives the Hartree-Fock energy in the span of the STO-3G functions when
it reaches the ground state. The orbital energies (only the Hueckel start
over the o functions uses them) are the spherical-atom values of
build/tools/nddo_groups.

The SCF starts from the eigenvectors of the Fock matrix of the atoms'
spherical densities over o and v together, so neither form has an orbital
to rotate in from the virtual space. (The earlier start over the atom
functions began far above the answer: sixteen waters took 79 iterations
of at most 0.25 rad and 172 s; sixteen waters 3 angstrom apart now take 16
iterations and 8.0 s, and four start 1.8 hartree above the answer.)
A converged state is also tested for a negative orbital-Hessian curvature
and followed down. Every run is printed; the ratio is that of the runs that
reach the HF energy.

Figures of 2027-01-01 (shared machine, processor seconds, best of 3): water
HF 0.047 s, NDDO1 0.047 s (either form, ratio 1.00); benzene HF 0.184 s,
NDDO1 0.249 and 0.254 s (ratio 1.35 and 1.38).

Figures of 2026-12-31 (shared machine, load average 20 on 15 cores, core 9,
processor seconds, best of 5): water HF 0.054 s, NDDO1 0.049 s (either form,
ratio 0.91); benzene HF 0.242 s, NDDO1 0.320 s (either form, ratio 1.32).
Before (load 4): water NDDO1 0.28 s (ratio 5.1), benzene 0.66 s (2.7). The
0.23 s that every run lost went to the 123 MB parameter record: cleared on
the memory stack, copied into the store, cleared again in the job and read
back, mostly page faults; it is now filled in place in the store and read
there. Benzene's supermatrix took 0.28 s (bra pair lists rebuilt for every
ket pair, the fitted Boys form) and takes 0.18 s; of the rest (perf) the
rotation SCF takes 0.08 s, 88 iterations and 47 line-search trials with one
Fock build each where HF needs 12 iterations, and the MPI start 0.035 s.
The peer, psi4 1.3.2 RHF/STO-3G (pk integrals, one thread, same core, run by
hand, wall time with its start-up): water 0.67 s, E = -74.9630231385; benzene 0.99 s, E = -227.8905149770 (1e-8
and 2e-8 hartree from this program's, within the difference of the bohr
conversions).

Usage: bench/nddo_hf_bench.py [build] [--core 5] [--repeat 3]"""
import os
import re
import resource
import subprocess
import sys
import tempfile

from nddo_bench_support import HERE, build_folder, option

CORE = option('--core', '5')
REPEAT = int(option('--repeat', '3'))
BUILD = build_folder()
EXE = os.path.join(BUILD, 'talvero')
GEN = os.path.join(BUILD, 'tools', 'nddo_groups')
LIBRARY = os.path.join(HERE, '..', 'data', 'basis', 'STO-3G')
ELEMENTS = {1: 'H', 6: 'C', 8: 'O'}

WATER = [(8, 0.0, 0.0, 0.1173), (1, 0.0, 0.7572, -0.4692), (1, 0.0, -0.7572, -0.4692)]


def benzene():
    import math
    atoms = []
    for k in range(6):
        t = math.pi * k / 3
        atoms.append((6, 1.397 * math.cos(t), 1.397 * math.sin(t), 0.0))
        atoms.append((1, 2.484 * math.cos(t), 2.484 * math.sin(t), 0.0))
    return atoms


def library_shells(z):
    """Shells (l, [(alpha, c)]) of element z in the library's first $basis group."""
    text = open(LIBRARY).read()
    body = text[text.index('$basis'):]
    body = body[:body.index('$end')]
    lines = [ln.split() for ln in body.splitlines()[1:]]
    i = 0
    while i < len(lines):
        ln = lines[i]
        if len(ln) == 2 and ln[0].isdigit() and int(ln[0]) == z and not lines[i - 1]:
            count = int(ln[1])
            shells = []
            i += 1
            for _ in range(count):
                l, np = int(lines[i][0]), int(lines[i][1])
                prims = [(float(a), float(c)) for a, c in lines[i + 1:i + 1 + np]]
                shells.append((l, prims))
                i += 1 + np
            return shells
        i += 1
    sys.exit('element %d not in %s' % (z, LIBRARY))


def orbital_energies(tmp):
    """Spherical-atom orbital energies per element and l, lowest first."""
    raw = os.path.join(tmp, 'raw.dat')
    subprocess.run([GEN, '--library', LIBRARY, '--elements', ','.join(ELEMENTS.values()),
                    '--out', raw], check=True, stdout=subprocess.DEVNULL)
    text = open(raw).read()
    body = text[text.index('$basis\n') + 7:]
    body = body[:body.index('$end')].split('\n')
    out, i = {}, 0
    while i < len(body) and body[i].strip():
        z, lmax = map(int, body[i].split())
        i += 1
        for l in range(lmax + 1):
            head = body[i].split()
            np = int(head[0])
            out[(z, l)] = [float(x) for x in head[2:]]
            i += 1 + np
    return out


def data_file(tmp, form):
    eo = orbital_energies(tmp)
    head = ['$nddo', ' eq=1 df=0 vo=4 bf=1 nr=4,0 s=1']
    basis = ['$basis']
    for z in sorted(ELEMENTS):
        shells = library_shells(z)
        s = [p for l, p in shells if l == 0]
        p = [p for l, p in shells if l == 1]
        if not p:
            head.append(' atom=%d L=0 ne=%d E0=0.0' % (z, z))
            basis += ['%d 0' % z, ' %d 1 %.10f' % (len(s[0]), eo[(z, 0)][0])]
            basis += [' %.10g %.10g' % a for a in s[0]]
            continue
        # The o and v functions of l = 0 over the union of the primitives of
        # the two s contractions, a zero where one lacks a primitive.
        o, v = (s[0], s[1]) if form == 'core' else (s[1], s[0])
        eo_s, ev_s = ((eo[(z, 0)][0], eo[(z, 0)][-1]) if form == 'core' else
                      (eo[(z, 0)][-1], eo[(z, 0)][0]))
        head.append(' atom=%d L=1,0 ne=4,%d E0=0.0' % (z, z - 4))
        alphas = [a for a, _ in o] + [a for a, _ in v]
        basis += ['%d 1' % z, ' %d 2 %.10f %.10f' % (len(alphas), eo_s, ev_s)]
        for k, a in enumerate(alphas):
            co = o[k][1] if k < len(o) else 0.0
            cv = v[k - len(o)][1] if k >= len(o) else 0.0
            basis.append(' %.10g %.10g %.10g' % (a, co, cv))
        basis += [' %d 1 %.10f' % (len(p[0]), eo[(z, 1)][0])]
        basis += [' %.10g %.10g' % a for a in p[0]]
    path = os.path.join(tmp, 'sto3g_%s.dat' % form)
    open(path, 'w').write('\n'.join(head + ['$end'] + basis + ['$end']) + '\n')
    return path


def run(tmp, theory, basis, atoms, extra):
    inp = os.path.join(tmp, 'job.inp')
    mol = ''.join(' %d %.6f %.6f %.6f\n' % a for a in atoms)
    open(inp, 'w').write('$system memory=600 disk=-200 $end\n$control task=energy theory=%s '
                         'basis=%s print=energy $end\n%s$molecule\n cartesian\n%s$end\n' %
                         (theory, basis, extra, mol))
    env = dict(os.environ)
    env.pop('basis', None)
    best, energy, converged = None, None, True
    for _ in range(REPEAT):
        u0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        out = subprocess.run(['taskset', '-c', CORE, EXE, inp], capture_output=True, text=True,
                             env=env, cwd=tmp)
        u1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        # Processor seconds of the run: steadier than the wall time on a
        # shared machine.
        wall = (u1.ru_utime - u0.ru_utime) + (u1.ru_stime - u0.ru_stime)
        if out.returncode != 0:
            sys.exit('%s run failed:\n%s' % (theory, out.stdout[-3000:]))
        m = re.search(r'eng> E=\s*(\S+)', out.stdout)
        energy = float(m.group(1)) if m else float('nan')
        converged = 'did not converge' not in out.stdout
        best = wall if best is None else min(best, wall)
    return best, energy, converged


def main():
    with tempfile.TemporaryDirectory() as tmp:
        data = {form: data_file(tmp, form) for form in ('core', 'valence')}
        for name, atoms in (('water', WATER), ('benzene', benzene())):
            t_h, e_h, _ = run(tmp, 'hf', 'STO-3G', atoms,
                              '$scf convergence=1e-10 $end\n$integral cutij=1e-14 $end\n')
            print('%-8s atoms=%2d  HF            %7.3f s  E=%.10f' % (name, len(atoms), t_h, e_h))
            for form in ('core', 'valence'):
                t_n, e_n, ok = run(tmp, 'nddo1', data[form], atoms, '')
                same = abs(e_n - e_h) < 1e-8
                print('%-8s atoms=%2d  NDDO1 %-7s %7.3f s  E=%.10f  dE=%8.1e  %-11s %s' %
                      (name, len(atoms), form, t_n, e_n, e_n - e_h,
                       'converged' if ok else 'unconverged',
                       'ratio %.2f' % (t_n / t_h) if same else 'another state'), flush=True)


main()
