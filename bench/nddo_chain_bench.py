#!/usr/bin/env python3
"""Theory NDDO1 (fitted SCF over all functions, the hydrogen data of the
tests: smooth made-up pair terms, no three-centre terms) on hydrogen chains
of 16 to 1000 atoms, task GRADIENT on one process: processor seconds (user
and system, best of the repeats), peak memory and the growth exponent
between neighbouring sizes; with --hf 100 (a list of sizes) also the
program's own RHF gradient of the same chain in the same function (the
data's contracted s function of two primitives per atom) beside it.

The two-electron integrals are kept by atoms and atom pairs (the full
supermatrix over all function pairs had 8.6e9 doubles at 512 functions and
was refused beyond 215), the one-electron three-centre loop skips third
atoms without terms and builds each pair's bond frame once, and the SCF's
densities and orbital blocks are tiled matrix products.

Figures of 2027-01-02, latest (load average 2.4 to 3.2 on 15 cores,
processor seconds, best of 3, the binary before run beside it): at 100
atoms NDDO1 0.061 to 0.063 s against HF 0.635 to 0.638 s (ratio 10.2;
before 0.077 s against 0.647 s, 8.4); perf stat, eight runs each: NDDO1
61.9 ms (before 79.0), the empty two-atom run 29 ms (before 28), HF 637
ms (ratio 10.3). Atoms 16 64 256 512 1000 (one run each, 256 best of 4):
0.032 0.048 0.568 2.89 17.9 s, before 0.042 0.050 0.672 3.41 19.8 s
(exponents 2.35 and 2.72 from 256 to 512 and 512 to 1000, before 2.34
and 2.63). Of the 48 ms the 100-atom run spent above the two-atom start
about 17 ms are gone: the pair integrals of two single s functions (5050
pairs) take the general path's steps on stack arrays, with the keys'
places read once, each record evaluated once for its value and
derivative, the l = 0 expansions formed with the expansion routines' own
factors, the 2 x 2 orthonormalisation and its derivative in place and the
dense copies of the six-element supermatrix by a table (10 ms to under 3);
products of at most 512 multiplications skip the tiled product's panels
(each element summed as the kernel sums it); Gaunt matrices are formed
once per process; in the rotation SCF the inverse-Hessian dot products
keep their eight sums in registers, its pair terms and the Davidson
updates run on vectors, the largest-magnitude scans no longer keep their
maximum in memory, the closed-shell energy's trace is formed once for both
spins, and the J/K walk and the final pair density take a pair of single
functions in line on the molecule's matrices; the packed Jacobi rotations
index the rows directly. Every operation keeps its order: every printed
line (energies, gradients) of H chains of 15 (doublet), 16, 64, 100, 200,
512 and 1000 atoms and of 1, 3 and 8 waters (the HF benchmark's STO-3G
data, 3 bohr apart) is the same. What is left of the 100-atom run: its
start (29 ms, the MPI start and the parameter record), the tiled products
of the 42 iterations and the stability test (6 ms), the plane rotations
with their sines and cosines (4 ms), the J/K walks (3 ms), the two n x n
eigen-decompositions of S and H' (3 ms), the canonicalising Jacobi
solutions (2 ms) and the inverse-Hessian products (1 ms), each fixed by
the iteration and its order of sums.

Figures of 2027-01-02, last (load average 5.1 to 11.2 on 15 cores,
processor seconds, best of 2, the binary before run just ahead): atoms 16
64 256 512 1000: 0.063 0.080 0.708 3.63 20.0 s, before 0.065 0.085 0.753
3.71 21.9 s (exponents 2.36 and 2.55 from 256 to 512 and 512 to 1000,
before 2.30 and 2.65); at 100 atoms NDDO1 0.112 s against HF 0.660 s
(ratio 5.9; before 0.124 s, 5.3). Both runs start the same way (one
process, scratch in memory, processor seconds of the whole program); perf
stat, ten runs each: NDDO1 57 ms user and 64 ms system time (before 69
and 71 to 86), the empty two-atom NDDO1 run 11 + 53 ms against HF's 12 +
34 ms, and HF at 100 atoms 612 + 49 ms. So half of the 100-atom run is
its start, and the system time above HF's is the memory store taking the
120 MB parameter record that the data-file reader writes (its pages are
populated ahead of the writes). The changes: the orthonormalising factors
of S (an n x n eigen-decomposition) are kept from the energy for the
gradient's adjoint; the start's Gram-Schmidt takes the orbitals in groups
of eight (one pass over a finished orbital serves eight independent sums)
and the quasi-Newton step takes four stored pairs per pass; the Davidson
search of the stability test keeps the rows of its projected matrix (it
formed all k (k+1) dot products at every step); a pair of s shells takes
its two-centre blocks (overlap, one-electron terms and their gradients)
without the bond frame and its rotations, and the pair integrals walk only
the keys their sets hold. Each keeps every operation and its order:
every printed line of H chains of 15 and 37 atoms (doublets), 16, 64, 100,
200, 512 and 1000 atoms and of 1 to 16 waters (the water benchmark, and
water and benzene over STO-3G in the HF benchmark) is the same. Of the
1000-atom run the dense algebra of the 59 iterations and the stability
test's 16 to 19 orbital-Hessian products stays: each product needs four
n x n x n_o products (the density change, its two-electron part taken
back to the orbitals), and those of the iterations are fixed by the step.

Figures of 2027-01-02, later (load average 4.5 to 5.4 on 15 cores,
processor seconds, best of 2, the binary before beside): atoms 16 64 256
512 1000: 0.043 0.063 0.749 3.72 21.7 s, before 0.044 0.065 0.815 4.10
25.4 s (exponents 2.31 and 2.64 from 256 to 512 and 512 to 1000, before
2.33 and 2.72); at 100 atoms NDDO1 0.098 s against HF 0.620 s (ratio 6.3;
before 0.104 against 0.646, 6.2). The plane rotations of the SCF steps run
on four-lane vectors with each source element held in a register through
a block of six targets, the element chunks outermost (0.106 to 0.068 s for
the 250,000 rotations of 1000-long vectors of one step), and the packed
Jacobi rotations of the canonicalising solutions take the runs below both
indices as one vector rotation. Every printed number (energies, gradients)
of H chains of 15 (doublet), 16, 37 (doublet), 64, 200, 512 and 1000 atoms
and of 1 to 16 waters is the same to the last digit. What is left is at
the processor's limit for the arithmetic the results fix: the tiled
products run at 35 GFlop/s (1000 x 1000 x 500, separate multiplies and
adds; 30 % of the 1000-atom run) and the rotations at 0.27 ns per element
and rotation (four multiplies and two additions; 19 % with the Jacobi
solutions' vector rotations, their packed rotations 5 %); a step's
rotations gathered into orthogonal matrices would cost more (the matrix of
one step is as dear to form as the rotated orbitals, and applying it adds
2 n^3 flops), so the N^3 of 59 iterations and the stability test's
products stays.

Figures of 2027-01-02 (load average 15 to 19 on 15 cores, processor
seconds, best of 2): atoms 16 32 64 128 256 512 1000: 0.044 0.049 0.066
0.158 0.830 4.20 26.4 s (exponents 2.34 from 256 to 512, 2.74 from 512 to
1000), peak 26 .. 683 MB; the same energies to the printed digit. The
binary before these changes, run beside them: 256 512 1000 atoms 1.29 6.18
36.3 s (2.26, 2.64), and at 100 atoms NDDO1 0.176 s against HF 0.648 s
(ratio 3.7), now 0.111 s against 0.661 s (ratio 6.0; perf stat: 179 and
about 107 ms of processor time, 41 ms of which the start of an empty
two-atom run). The changes: the closed-shell stability test after
convergence takes its orbital-Hessian products in closed form (one Fock
build and five products each, where the central differences turned,
evaluated and formed the gradient twice; its lowest curvature agrees with
the differences to 1e-9); the closed-shell J/K walk runs on the molecule's
matrices through each block's index map, a block of two single functions
(a pair of s atoms) in closed form; pairs of s functions skip the
bond-frame rotation (the unit matrix for l = 0) and their overlap is
decomposed by one rotation; the pair transforms of a few functions are
plain loops; the supermatrix build keeps the pair terms and their
R-derivatives for the gradient (2 blocks' sizes more, 48 MB at 1000 atoms),
which no longer forms them again; the energy's and the stability products'
work arrays are kept. Energies and gradients of H chains of 15 (doublet),
16, 37 (doublet), 64 and 200 atoms, a 30-atom H sheet and 1, 3, 8 and 16
waters (exact variant) agree with those before to 1.6e-12 hartree (the
200-atom chain at -297 hartree; 2.6e-13 for the rest) and 4e-14
hartree/bohr. Of the 1000-atom run (perf, before the last three
changes) the tiled products take 23 %, the plane rotations of the SCF
steps 21 %, the J/K walks 13 % and the canonicalising Jacobi solutions 5 %:
the N^3 part is the 59 iterations' rotations, densities and gradient
blocks (and the 16 to 19 Hessian products of the stability test at 100
and 512 atoms), each a dense product over the 1000 functions; the
iteration itself (BFGS over the angles, step cap, halving line search,
start from the eigenvectors of H') is fixed.

Figures of 2027-01-01, later (load average 13 on 15 cores, processor
seconds, best of 1): atoms 16 32 64 128 256 512 1000: 0.05 0.06 0.10 0.28
1.51 6.28 38.1 s (exponent 2.05 from 256 to 512, 2.69 from 512 to 1000),
peak 28 28 29 36 279 349 620 MB. From 256 atoms on the scratch lies in
files (the input-orbital record of (16 N)^2 doubles, 2 GiB at 1000 atoms, is
written there in blocks; it took 2.1 GB of memory at 1000 atoms and 1.07 GB
at 512 before); the memory left grows as N^2 (dense orbital matrices and
the SCF's 32 history pairs of nv*no angles). With the walk over third atoms
skipped where the data have no three-centre terms: 256 512 1000 atoms 1.44
6.14 35.8 s (exponents 2.09, 2.64). The 1000-atom chain took 51 s before
(the gradient's X P' X^T as a plain triple loop, now a tiled product). The time grows as N^3 from 512 atoms on: the SCF's 59
iterations each turn the orbitals by nv*no plane rotations over n-long
vectors (20 %), form the densities and the v-o gradient block as tiled
products (16 %), and the J/K walk over the atom pairs (16 %) and the
canonicalising eigen-solutions take the rest. Earlier figures (same day):
atoms 16 .. 512: 0.05 0.06 0.10 0.32 1.39 7.6 s; before the atom-pair
storage 0.23 s at 16, 0.74 at 32, 2.5 at 64, 13.9 at 128, refused at 256.

HF beside NDDO1 (same day, load average 12, processor seconds, best of 2):
100 atoms, HF 0.61-0.64 s, NDDO1 0.14-0.16 s (ratio 4.0 to 4.4; of the NDDO1 run the fixed
start, the parameter record and the 42 SCF iterations' J/K walks over 5050
atom-pair blocks take most).

Usage: bench/nddo_chain_bench.py [build] [--repeat 1] [--sizes 16,32,64] [--hf 100]"""
import math
import os
import re
import resource
import subprocess
import sys
import tempfile

from nddo_bench_support import build_folder, chain, hydrogen_data, option

REPEAT = int(option('--repeat', '1'))
SIZES = [int(x) for x in option('--sizes', '16,32,64,128,256,512,1000').split(',')]
HF_SIZES = [int(x) for x in option('--hf', '').split(',') if x]
BUILD = build_folder()
EXE = os.path.join(BUILD, 'talvero')

DATA = hydrogen_data(0)


def timed_runs(tmp, inp):
    """Runs the input REPEAT times: the best processor seconds (user and
    system), the last energy and the largest peak memory (MB)."""
    best, energy, rss = None, None, 0.0
    for _ in range(REPEAT):
        with open(os.path.join(tmp, 'out.txt'), 'w') as out_file:
            child = subprocess.Popen([EXE, inp], cwd=tmp, stdout=out_file,
                                     stderr=subprocess.STDOUT)
            _, _, usage = os.wait4(child.pid, 0)
        t = usage.ru_utime + usage.ru_stime
        best = t if best is None else min(best, t)
        rss = max(rss, usage.ru_maxrss / 1024.0)
        m = re.search(r'eng> E=(\S+)', open(os.path.join(tmp, 'out.txt')).read())
        energy = float(m.group(1)) if m else float('nan')
    return best, energy, rss


def run(tmp, n):
    data = os.path.join(tmp, 'h.dat')
    with open(data, 'w') as f:
        f.write(DATA)
    # Scratch: the input-orbital record of (16 n)^2 doubles and the rest, in
    # memory up to 256 MiB, else in 1 GiB files in the scratch directory
    # (files hold it without taking memory).
    need = 200 * 2 ** 20 + (16 * n) ** 2 * 8
    disk = '-%d' % (need // 2 ** 20) if need <= 256 * 2 ** 20 else '%d' % (need // 2 ** 30 + 1)
    inp = os.path.join(tmp, 'chain%d.inp' % n)
    with open(inp, 'w') as f:
        f.write('$system memory=300 disk=%s $end\n$control task=gradient theory=nddo1 '
                'basis=%s $end\n$molecule units=b\n cartesian\n%s$end\n' % (disk, data, chain(n)))
    return timed_runs(tmp, inp)


# The data's s function of hydrogen as a basis library for the HF runs.
HF_BASIS = """$basis
 1 1
 0 2
   1.3  0.45
   0.25 0.65
$end
"""


def run_hf(tmp, n):
    library = os.path.join(tmp, 'h_s.lib')
    with open(library, 'w') as f:
        f.write(HF_BASIS)
    inp = os.path.join(tmp, 'hf%d.inp' % n)
    with open(inp, 'w') as f:
        f.write('$system memory=600 disk=-%d $end\n$control task=gradient theory=hf basis=%s '
                '$end\n$molecule units=b\n cartesian\n%s$end\n' % (400 + 4 * n * n // 100, library,
                                                                 chain(n)))
    best, energy, _ = timed_runs(tmp, inp)
    return best, energy


def main():
    previous = None
    with tempfile.TemporaryDirectory() as tmp:
        print('  atoms   E+gradient (s)   E (hartree)            peak MB   exponent')
        for n in SIZES:
            t, e, rss = run(tmp, n)
            exponent = ''
            if previous and previous[1] > 0 and t > 0:
                exponent = '%.2f' % (math.log(t / previous[1]) / math.log(n / previous[0]))
            print('  %5d   %14.3f   %20.10f   %7.0f   %s' % (n, t, e, rss, exponent))
            sys.stdout.flush()
            previous = (n, t)
        for n in HF_SIZES:
            t_hf, e_hf = run_hf(tmp, n)
            t, _, _ = run(tmp, n)
            print('  %5d atoms: HF %8.3f s (E=%.10f), NDDO1 %8.3f s, ratio %.1f' %
                  (n, t_hf, e_hf, t, t_hf / t if t > 0 else float('nan')))
            sys.stdout.flush()


main()
