"""What the NDDO benchmarks share: the command-line options, the hydrogen
data of the NDDO1 tests and the hydrogen chains they run."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The command line after the options are taken out: at most the build folder.
args = sys.argv[1:]


def option(name, default):
    """Takes '--name value' out of the command line; default without it."""
    if name in args:
        k = args.index(name)
        value = args[k + 1]
        del args[k:k + 2]
        return value
    return default


def build_folder():
    """The build folder named on the command line, else ../build (absolute:
    the runs start in a scratch directory)."""
    return os.path.abspath(args[0] if args else os.path.join(HERE, '..', 'build'))


def hydrogen_data(vo):
    """The hydrogen data of the NDDO1 end-to-end tests (smooth made-up pair
    terms, no three-centre terms; tests/support/nddo_hydrogen_terms.hpp)
    with the given vo switch."""
    with open(os.path.join(HERE, '..', 'tests', 'support', 'nddo_hydrogen_terms.hpp')) as f:
        text = f.read()
    data = text[text.index('R"(') + 3:text.index(')";')]
    return data.replace(' vo=0 ', ' vo=%d ' % vo, 1)


def chain(n):
    """A slightly zig-zagged chain of n hydrogen atoms 1.45 bohr apart (bohr)."""
    return ''.join(' 1 %.4f %.4f %.4f\n' % (0.1 * ((k * 7) % 3 - 1), 0.1 * ((k * 5) % 3 - 1),
                                            1.45 * k) for k in range(n))
