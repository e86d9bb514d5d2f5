#!/usr/bin/env python3
"""Optimiser steps of the saddle-point search (OPTIMIZE with saddle=1) on the
6-12 surface, started from the exact Hessian of the start: the planar
rhombus of four atoms (a first-order saddle between two tetrahedra) and a
seven-atom pentagonal bipyramid, each with every coordinate moved by up to
the given amount (bohr, the same each run). Prints the steps and the final
energy of the internal-coordinate search with updated Hessians, with exact
Hessians, and of the Cartesian search with updated Hessians.

Usage: bench/saddle_steps_bench.py [build/talvero]"""
import math
import re
import sys

from bench_run import DEFAULT_EXE, run_input

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
HEAD = '$system memory=16 disk=-8 $end\n'


def rhombus():
    h = math.sqrt(3.0) / 2.0
    return [(0.0, 0.5, 0.0), (0.0, -0.5, 0.0), (h, 0.0, 0.0), (-h, 0.0, 0.0)]


def bipyramid():
    r = 1.0 / (2.0 * math.sin(math.pi / 5.0))
    z = math.sqrt(1.0 - r * r)
    ring = [(r * math.cos(2 * math.pi * k / 5), r * math.sin(2 * math.pi * k / 5), 0.0)
            for k in range(5)]
    return ring + [(0.0, 0.0, z), (0.0, 0.0, -z)]


def molecule(atoms, d):
    text = '$molecule units=B cartesian\n'
    for i, a in enumerate(atoms):
        x = [a[k] + d * math.sin(1.7 * i + 2.3 * k + 0.5) for k in range(3)]
        text += ' 18 %.8f %.8f %.8f\n' % tuple(x)
    return text + '$end\n'


def run(text):
    return run_input(EXE, text)[0].stdout


def energy_group(out):
    return ''.join(l[4:] + '\n' for l in out.split('\n') if l.startswith('eng>'))


for name, atoms, d in [('rhombus', rhombus(), 0.01), ('rhombus', rhombus(), 0.02),
                       ('bipyramid', bipyramid(), 0.05)]:
    mol = molecule(atoms, d)
    hessian = energy_group(run(HEAD + '$control task=hessian theory=6-12 $end\n' + mol))
    for options in ['saddle=1', 'saddle=1 exact=1', 'saddle=1 cartesian=1']:
        out = run(HEAD + '$control task=optimize theory=6-12 $end\n$optimize %s $end\n' % options +
                  hessian + mol)
        steps = re.search(r'OPTIMIZATION CONVERGED in (\d+) steps', out)
        energy = re.search(r'MOL> Energy = +(\S+)', out)
        print('%-9s d=%.2f %-22s %s  E = %s' % (name, d, options,
              ('%3s steps' % steps.group(1)) if steps else 'not converged',
              energy.group(1) if energy else '-'))
