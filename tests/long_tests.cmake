# Read by CTest after the discovered tests (TEST_INCLUDE_FILES): the longest
# tests, with their run time in seconds (on the cores they reserve) as COST.
# Parametrised tests need an entry here in any tree: CTest keeps no timing
# data of names with blanks ("  # GetParam() = ..."). A
# fresh tree has no timing data of earlier runs, and CTest starts the tests
# of higher COST first, so that on a small machine none of these is left to
# run alone at the end while the other cores wait. Names that a build does
# not have are passed over.
foreach(entry
    "DiracCoulombDft.GradientMatchesDifferences=25"
    "Cases/DftHessian.AgreesWithDifferencesOfGradientsOnEveryProcessCount/PBE_H2Te_with_an_ECP  # GetParam() = PBE H2Te with an ECP=19"
    "ClosedShellGradient.AgainstEnergyDifferences=18"
    "DftNonlocal.WaterVv10AgainstPeerProgram=16"
    "QuasiNewtonDft.GradientMatchesCentralDifferencesOfTheEnergy=15"
    "DftEnergy.SameEnergyOnSeveralProcesses=15"
    "SpinBlockedGradient.TriplesClosedShellAndProcessCounts=13"
    "SpinBlockedGradient.ClosedShellAndProcessCounts=13"
    "IncoreEnergy.TotalEnergiesAgainstReferenceProgram=12"
    "SpinBlockedFamily.ClosedShellGivesTheClosedShellFamily=12"
    "RiDftEnergy.IntegralDirectEqualsStored=12"
    "QuasiNewtonDft.FieldDerivativeOfTheEnergyIsTheDipole=12"
    "Gradient.SameOnOneTwoAndThreeProcesses=12"
    "QuasiNewtonScalarRelativistic.FieldDerivativeOfTheEnergyIsTheDipole=11"
    "ModelPotentials.JobInputStepsByTheoryAndTask=11"
    "QuasiNewtonDftHessian.SecondDerivativesMatchDifferencesOfGradients=10"
    "Cases/DftHessian.AgreesWithDifferencesOfGradientsOnEveryProcessCount/PBE_water  # GetParam() = PBE water=10"
    "TddftJob.RelaxedExcitedStateDipoleIsTheFieldDerivativeOfTheEnergy=10"
    "ExcitedStateGradient.TddftPlanarMolecules=9"
    "QuasiNewtonDftHessian.NonlocalTermMatchesDifferencesOfGradients=8"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/PBE_ammonia  # GetParam() = PBE ammonia=7")
  string(FIND "${entry}" "=" at REVERSE)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
