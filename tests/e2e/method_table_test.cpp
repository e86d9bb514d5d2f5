// The method table against the end-to-end suite: every word that runs in
// this version has a case here (the test named for it mentions the word),
// every word whose method is missing stops before its method with the "not
// available in this version" line, and the words no method computes stop
// with the refusal.
#include "energy_job_support.hpp"
#include "methods/method_table.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace method_table_e2e {
namespace method_table_test {

using talvero::method_display_word;
using talvero::method_entry;
using talvero::method_match;
using talvero::method_route;
using talvero::method_status;
using talvero::method_table;
using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// The end-to-end test that runs each word of the table that runs.
const std::map<std::string, std::string> kCases = {
    {"HF", "HfEnergy.RestrictedClosedShellTotalEnergies"},
    {"LMP2_N5", "LocalCorrelation.FullDomainsGiveTheCanonicalEnergies"},
    {"LCCD", "LocalCorrelation.FullDomainsGiveTheCanonicalEnergies"},
    {"LCCD+MP2", "LocalCorrelation.FullDomainsGiveTheCanonicalEnergies"},
    {"CCD&MP2", "DualBasis.EqualBasesGiveCcd"},
    {"SN_CCD&MP2", "FullSpinBasis.EqualSecondBasisGivesCcdAndCcsd"},
    {"SN_CC02", "FullSpinBasis.Cc02EqualsTheUnrestrictedFullBasisFamily"},
    {"SN_CC02C", "FullSpinBasis.Cc02EqualsTheUnrestrictedFullBasisFamily"},
    {"SN_CCSD&MP2", "FullSpinBasis.EqualSecondBasisGivesCcdAndCcsd"},
    {"R_MP2", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"RM_HF", "MagneticFiniteField.HydrogenFluorideAgainstAnalyticShieldings"},
    {"RN_HF", "ModelCorrelated.HartreeFockAgainstReferenceProgram"},
    {"RN_MP2", "ModelCorrelated.OpenShellMp2AgainstReferenceProgram"},
    {"RN_CIS", "ModelCorrelated.OpenShellMp2AgainstReferenceProgram"},
    {"RN_PRINT", "ModelCorrelated.RefusedWordsAndTheIntegralPrint"},
    {"RN_01CIS", "ModelCorrelated.CouplingToTheCisStateVanishesAfterTheScf"},
    {"RN_CC02", "ModelCorrelated.OrbitalOptimisedDoublesGradientAgainstEnergyDifferences"},
    {"RN_CC0D", "ModelCorrelated.DoublesInBruecknerOrbitalsAgainstReferenceProgram"},
    {"RN_ATLOC", "ModelCorrelated.LocalOrbitalTestWords"},
    {"RN_RLOCAL", "ModelCorrelated.LocalOrbitalTestWords"},
    {"RN_S12", "ModelCorrelated.ModelIntegralTestsOfWater"},
    {"R_MP2_DIAG", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_POOOO", "IncoreEnergy.OrdersAndAnalysesAgree"},
    {"R_MP2_DIAG_L", "IncoreEnergy.LocalisedOrbitalsGiveTheCanonicalEnergy"},
    {"R_POOOO_L", "IncoreEnergy.LocalisedOrbitalsGiveTheCanonicalEnergy"},
    {"R_OLMP2", "IncoreEnergy.LocalisedOrbitalsGiveTheCanonicalEnergy"},
    {"R_LMP2", "IncoreEnergy.LocalMp2InAtomPairDomains"},
    {"R_MP3", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_MP4DQ", "IncoreEnergy.OrdersAndAnalysesAgree"},
    {"R_MP4SDQ", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_MP4", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_CCD", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_CCD_MM", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_CID", "IncoreEnergy.TwoElectronLimitsAndKernelForms"},
    {"R_CID_MM", "IncoreEnergy.TwoElectronLimitsAndKernelForms"},
    {"R_CCD1", "IncoreEnergy.OrdersAndAnalysesAgree"},
    {"R_SCCD", "IncoreEnergy.OrdersAndAnalysesAgree"},
    {"R_CCD4S", "IncoreEnergy.OrdersAndAnalysesAgree"},
    {"R_PT4SDQ_V", "IncoreEnergy.VariationalWordsAndRotatedVirtuals"},
    {"R_MMP2", "IncoreEnergy.ZerothOrderOperatorWords"},
    {"R_MMP2J", "IncoreEnergy.ZerothOrderOperatorWords"},
    {"R_MMP2(CCD)", "IncoreEnergy.ZerothOrderOperatorWords"},
    {"R_MMP2C(CCD)", "IncoreEnergy.ZerothOrderOperatorWords"},
    {"R_VQCISD", "IncoreEnergy.VariationalWordsAndRotatedVirtuals"},
    {"R_VCCSD", "IncoreEnergy.VariationalWordsAndRotatedVirtuals"},
    {"R_SCCSD", "IncoreEnergy.VariationalWordsAndRotatedVirtuals"},
    {"R_CISD", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_CCSD", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_CCSD_1", "IncoreEnergy.TwoElectronLimitsAndKernelForms"},
    {"R_QCISD", "IncoreEnergy.TotalEnergiesAgainstReferenceProgram"},
    {"R_CC2", "IncoreEnergy.OrdersAndAnalysesAgree"},
    {"R_CIS", "IncoreEnergy.CisSingletsAgainstReferenceProgram"},
    {"R_CIS2", "IncoreEnergy.EffectiveHamiltoniansStoreTheSelectedState"},
    {"R_CIS3", "IncoreEnergy.EffectiveHamiltoniansStoreTheSelectedState"},
    {"R_CIS3_N8", "IncoreEnergy.EffectiveHamiltoniansStoreTheSelectedState"},
    {"R_CIS2DT", "IncoreEnergy.EffectiveHamiltoniansStoreTheSelectedState"},
    {"R_HCIS", "IncoreEnergy.FockFitOfCisStoresNoEnergy"},
    {"R_CISDT", "IncoreEnergy.CisdtRootsAgainstReferenceAndSpinOrbitals"},
    {"R_CISDI", "IncoreEnergy.IonisedCisdStatesAgainstSpinOrbitalsAndTheCation"},
    {"R_CISDSD_T", "IncoreEnergy.DressedCisdStatesOnTheCisdReference"},
    {"R_CCSDSD", "IncoreEnergy.CcsdStatesAgainstOtherFamiliesAndExactLimits"},
    {"R_CCSDSDI", "IncoreEnergy.CcsdStatesAgainstOtherFamiliesAndExactLimits"},
    {"S_MP2", "SpinOrbitalFamily.WaterEnergiesAgainstReferenceProgram"},
    {"S_MP4", "SpinOrbitalFamily.WaterEnergiesAgainstReferenceProgram"},
    {"S_MP4_N8", "SpinOrbitalFamily.WaterEnergiesAgainstReferenceProgram"},
    {"S_MP4T", "SpinOrbitalFamily.Mp4tTriplesOfWater"},
    {"S_CCD", "SpinOrbitalFamily.WaterEnergiesAgainstReferenceProgram"},
    {"S_CCD_N8", "SpinOrbitalFamily.WaterEnergiesAgainstReferenceProgram"},
    {"S_CCSD", "SpinOrbitalFamily.WaterEnergiesAgainstReferenceProgram"},
    {"S_CCSD_2", "SpinOrbitalFamily.WaterEnergiesAgainstReferenceProgram"},
    {"S_CCSD_N8", "SpinOrbitalFamily.StoredTriplesPassReportsNoEnergy"},
    {"S_CCSDSD", "SpinOrbitalFamily.CcsdsdWaterAgainstReferenceProgram"},
    {"S_CCSDSD_N8", "SpinOrbitalFamily.CcsdsdWaterAgainstReferenceProgram"},
    {"S_CC2", "SpinOrbitalFamily.Cc2IsTheInCoreCc2"},
    {"S_CCSDT", "SpinOrbitalFamily.CcsdtOfThreeElectronsIsFullCi"},
    {"S_CCSDT_N9", "SpinOrbitalFamily.CcsdtWithStoredQuadruplesIsCcsdt"},
    {"S_CIS", "SpinOrbitalFamily.CisOfWaterHoldsTheInCoreSinglets"},
    {"S_CIS2DT", "SpinOrbitalFamily.CisOfWaterHoldsTheInCoreSinglets"},
    {"S_CIS2", "SpinOrbitalFamily.EffectiveHamiltoniansHoldTheInCoreSinglets"},
    {"S_CIS3", "SpinOrbitalFamily.EffectiveHamiltoniansHoldTheInCoreSinglets"},
    {"S_CIDS", "SpinOrbitalFamily.EffectiveHamiltoniansHoldTheInCoreSinglets"},
    {"S_CISDTQ", "SpinOrbitalFamily.FourFoldCiAgainstReferenceAndFullCi"},
    {"S_CI12345", "SpinOrbitalFamily.FourFoldCiAgainstReferenceAndFullCi"},
    {"S_CIDD_N10", "SpinOrbitalFamily.SquaredDoublesCiOfWaterLiesBetweenCidAndFullCi"},
    {"S_CIDD", "SpinOrbitalFamily.SquaredDoublesCiOfWaterLiesBetweenCidAndFullCi"},
    {"S_CISDSD", "SpinOrbitalFamily.ProductSpaceStatesOfWaterLieBetweenCisdAndFullCi"},
    {"S_CISDSD_T", "SpinOrbitalFamily.ProductSpaceStatesOfWaterLieBetweenCisdAndFullCi"},
    {"S_CISSD", "SpinOrbitalFamily.CisPlusSdOfWaterAgainstCisdAndFullCi"},
    {"S_CISSD_N8", "SpinOrbitalFamily.CisPlusSdOfWaterAgainstCisdAndFullCi"},
    {"S_CISSD1", "SpinOrbitalFamily.CisPlusSdOfWaterAgainstCisdAndFullCi"},
    {"S_CISDSD_N10", "SpinOrbitalFamily.ProductSpaceStatesOfWaterLieBetweenCisdAndFullCi"},
    {"S_CISDSD_T_N10", "SpinOrbitalFamily.ProductSpaceStatesOfWaterLieBetweenCisdAndFullCi"},
    {"S_CISDSD_P", "SpinOrbitalFamily.ProductSpaceStatesOfWaterLieBetweenCisdAndFullCi"},
    {"S_CISDSD_T_P", "SpinOrbitalFamily.ProductSpaceStatesOfWaterLieBetweenCisdAndFullCi"},
    {"S_CISS", "SpinOrbitalFamily.CisOfWaterHoldsTheInCoreSinglets"},
    {"S_CID", "SpinOrbitalFamily.CisdAndCidOfWaterAgainstReferenceAndInCore"},
    {"S_CISD", "SpinOrbitalFamily.CisdAndCidOfWaterAgainstReferenceAndInCore"},
    {"S_CISDT", "SpinOrbitalFamily.TriplesCiOfWaterAgainstReferenceProgram"},
    {"S_CISDT1", "SpinOrbitalFamily.TriplesCiOfWaterAgainstReferenceProgram"},
    {"S_CISDI", "SpinOrbitalIonised.TwoElectronRootsAreTheCation"},
    {"S_CISDTI", "SpinOrbitalIonised.TwoElectronRootsAreTheCation"},
    {"S_CISDTQI", "SpinOrbitalIonised.FourElectronRootsAreTheCationFullCi"},
    {"S_CIS2I", "SpinOrbitalIonised.TwoElectronRootsAreTheCation"},
    {"S_CCSDSDI", "SpinOrbitalIonised.CcsdRootsAreTheUnrestrictedFamilysAboveTheReference"},
    {"S_CCSDSDI_N7", "SpinOrbitalIonised.CcsdRootsAreTheUnrestrictedFamilysAboveTheReference"},
    {"U_MP2_DIAG", "UnrestrictedSpinOrbitalFamily.Mp2AgainstReferenceProgram"},
    {"U_CISM", "UnrestrictedSpinOrbitalFamily.SpinFlipSinglesAreTheTripletsOfAClosedShell"},
    {"U_CID", "UnrestrictedSpinOrbitalFamily.OpenShellMethodsAreTheSpinBlockedFamilys"},
    {"U_CIDAB", "UnrestrictedSpinOrbitalFamily.OnePairMethodsOfTwoElectrons"},
    {"U_CCD", "UnrestrictedSpinOrbitalFamily.CoupledClusterOfWaterAgainstReferenceProgram"},
    {"U_CCDAB", "UnrestrictedSpinOrbitalFamily.OnePairMethodsOfTwoElectrons"},
    {"U_CCDAA", "UnrestrictedSpinOrbitalFamily.OnePairMethodsOfTwoElectrons"},
    {"U_CCSD", "UnrestrictedSpinOrbitalFamily.CoupledClusterOfWaterAgainstReferenceProgram"},
    {"U_CCSDSD", "UnrestrictedSpinOrbitalFamily.CcsdsdStatesOnTheCcsdGroundStateOfWater"},
    {"U_CCSDSDI", "UnrestrictedSpinOrbitalFamily.IonisedStatesOnTheCcsdAmplitudesOfWater"},
    {"U_MP4", "UnrestrictedSpinOrbitalFamily.Mp4AgainstReferenceProgram"},
    {"UN_", "FullBasisUnrestrictedFamily.ClosedShellReferencesAgree"},
    {"UN_...", "FullBasisUnrestrictedFamily.HydroxylRadicalConvergesBelowUhf"},
    {"U_CISD", "UnrestrictedSpinOrbitalFamily.CisdOfWaterAgainstReferenceProgram"},
    {"U_CISDI", "UnrestrictedSpinOrbitalFamily.IonisedStatesOfTwoElectronsAreTheCation"},
    {"U_CISDT", "UnrestrictedSpinOrbitalFamily.TriplesCiOfWaterAgainstReferenceProgram"},
    {"U_CIS2", "UnrestrictedSpinOrbitalFamily.SecondOrderCorrectedSinglesSpectra"},
    {"U_CIS2DT", "UnrestrictedSpinOrbitalFamily.SecondOrderCorrectedSinglesSpectra"},
    {"TEST_VMNN", "SpinorFitCheckRuns.ThreeIndexRoutesAgree"},
    {"TEST_VNNNN", "SpinorFitCheckRuns.FourIndexVerdictFollowsTheFitSet"},
    {"MP2", "Mp2Energy.AgainstReferenceProgram"},
    {"LMP2", "Mp2Energy.IntegralDirect"},
    {"MP2DF", "Mp2DfEnergy.WithoutExpansionTermsIsMp2"},
    {"MP2DF_PARAM", "Mp2DfEnergy.CoefficientDerivativesAgreeWithDifferences"},
    {"OMP2", "Omp2Energy.EveryVirtualCorrelatedGivesMp2"},
    {"OCID", "OcidEnergy.EveryVirtualCorrelatedGivesCid"},
    {"CIS", "CisJob.ClosedShellSingletsAgainstReferenceProgramOnOneAndTwoProcesses"},
    {"CISM", "CisJob.SpinFlipStatesOfSingletAndTripletReferences"},
    {"CCD_OLD", "DoublesEnergy.CcdOfWaterAgainstReferenceProgram"},
    {"CID_OLD", "DoublesEnergy.CidSameOnSeveralProcesses"},
    {"MP3", "ClosedShellFamily.PerturbationEnergiesAgainstReferenceProgram"},
    {"MP4D", "ClosedShellFamily.Mp4SameOnSeveralProcessesAndPiecesAddUp"},
    {"MP4DQ", "ClosedShellFamily.Mp4SameOnSeveralProcessesAndPiecesAddUp"},
    {"MP4SDQ", "ClosedShellFamily.PerturbationEnergiesAgainstReferenceProgram"},
    {"MP4SDTQ", "ClosedShellFamily.PerturbationEnergiesAgainstReferenceProgram"},
    {"CCD4S", "ClosedShellFamily.TriplesWordsAddTheirPrintedTerms"},
    {"CCD4ST", "ClosedShellFamily.TriplesWordsAddTheirPrintedTerms"},
    {"CCSD", "ClosedShellFamily.CoupledClusterAndCiAgainstReferenceProgram"},
    {"CCSD4T", "ClosedShellFamily.CoupledClusterAndCiAgainstReferenceProgram"},
    {"CCSD4T#1", "ClosedShellFamily.TriplesWordsAddTheirPrintedTerms"},
    {"CCSD4T#2", "ClosedShellFamily.TriplesWordsAddTheirPrintedTerms"},
    {"CIS0", "ClosedShellStates.Cis0SingletsAgainstReferenceProgramAndTheSinglesDriver"},
    {"CCSDSD", "ClosedShellStates.CcsdsdOfWaterAgainstReferenceProgram"},
    {"CISDI", "IonisedStates.CisdiOfTwoElectronsIsTheExactCation"},
    {"CCSDI", "IonisedStates.CcsdiOfTwoElectronsIsTheExactCation"},
    {"PT4SDQ", "Pt4.WithoutFunctionalItIsMp4OfTheReferenceProgram"},
    {"PT4SDTQ", "Pt4.WithoutFunctionalItIsMp4OfTheReferenceProgram"},
    {"CIS01", "ClosedShellStates.Cis0SingletsAgainstReferenceProgramAndTheSinglesDriver"},
    {"CIS2", "ClosedShellStates.Cis2StatesOfWater"},
    {"CC2", "ClosedShellFamily.Cc2AgainstMp2AndTheReferenceProgram"},
    {"CC0D", "ClosedShellFamily.TwoElectronLimits"},
    {"CC02", "ClosedShellFamily.Cc02RelaxesMp2AndIsTheSameTurnedAndOnThreeProcesses"},
    {"CIS2X", "ClosedShellStates.Cis2StatesOfWater"},
    {"CASSCF", "CasScf.WaterAgainstReferenceProgram"},
    {"MCSCF", "CasScf.McscfOfTheCompleteSpaceEqualsCasScf"},
    {"TCSCF", "CasScf.TwoConfigurationScfOfStretchedHydrogen"},
    {"HF2", "Hf2Energy.WholeBasisValenceSpaceIsHartreeFock"},
    {"GSCI", "SpinOrbitalCi.WaterAgainstReferenceProgram"},
    {"GCI", "ConfigurationClassCi.CisdOfWaterAgainstReferenceProgram"},
    {"GCI1", "ConfigurationClassCi.OpenShellDoubletWithOneActiveOrbital"},
    {"GCI2", "ConfigurationClassCi.CisdOfWaterAgainstReferenceProgram"},
    {"GCI_DISK", "ConfigurationClassCi.CisdOfWaterAgainstReferenceProgram"},
    {"CCI1", "ConfigurationClassCi.OpenShellDoubletWithOneActiveOrbital"},
    {"CCI2", "ConfigurationClassCi.CisdOfWaterAgainstReferenceProgram"},
    {"CISPT2", "CasScf.Cispt2ExcitedStatesOfWater"},
    {"CID", "SmallSystemCi.CidIsTheDoublesOfTheStoredIntegrals"},
    {"CCD", "SmallSystemCi.WaterMethodsAgainstReferenceProgram"},
    {"CISD", "SmallSystemCi.WaterMethodsAgainstReferenceProgram"},
    {"CISDT", "SmallSystemCi.WaterMethodsAgainstReferenceProgram"},
    {"CI(n)", "DeterminantCi.FullCiOfWaterAgainstReferenceProgram"},
    {"DFT", "DftEnergy.WaterNamedFunctionalsMatchReferenceRows"},
    {"DFT_N4", "QuasiNewtonDft.AgreesWithUnfittedReferenceEnergies"},
    {"TDDFT", "TddftJob.WaterPbeStatesBesideReferenceProgramOnOneAndTwoProcesses"},
    {"RIDFT", "RiDftEnergy.PureFunctionalIsTheFittedDft"},
    {"OSDFT", "OpenSingletJob.EnergiesAreTheSameOnTwoProcesses"},
    {"DFCIS", "CisDftJob.WaterStatesOnOneAndTwoProcessesAndTheirDistanceFromTda"},
    {"LEDFT", "LocalFitDftEnergy.WaterProcessCountsMotionAndFitError"},
    {"LE1DFT", "LocalFitDftEnergy.WaterProcessCountsMotionAndFitError"},
    {"GUESS", "MethodTable.GuessRunsTheStartingGuessOnly"},
    {"PS_...", "PseudospectralEnergy.NearTheExactIntegralEnergyOnOneAndTwoProcesses"},
    {"RIHF", "RiHfEnergy.ClosedShellAgainstReferenceFits"},
    {"RILHF", "RiLocalHfEnergy.UnscreenedEqualsCanonicalRiHf"},
    {"RIMP2", "RiMp2Energy.AgainstReferenceProgram"},
    {"RIMP2DF", "RiMp2Energy.DensityFunctionalVariants"},
    {"RIHFDF", "RiModelPotentials.RihfdfKeepsTheReferenceEnergy"},
    {"RICIS", "RiCisJob.LargeFitSetApproachesConventionalCisOnOneAndTwoProcesses"},
    {"RIMP2DF_PARAM", "RiMp2Energy.DensityFunctionalVariants"},
    {"RILMP2", "LocalMp2Energy.FullDomainsAreCanonicalRiMp2"},
    {"RILMP2_NO", "LocalMp2Energy.ProjectedOrbitalDomainsNearRiMp2"},
    {"RIMP3", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"RIMP4D", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"RIMP4DQ", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"RIMP4SDQ", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"RIMP4SDTQ", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"RICID", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"RICISD", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"RICCD", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"RICCSD", "RiClosedShellFamily.WaterNearTheConventionalWordsWithALargeFitSet"},
    {"LEHF", "LocalExchangeEnergy.WaterProcessCountsMotionAndThresholds"},
    {"LEHF_N3", "LocalExchangeEnergy.WaterProcessCountsMotionAndThresholds"},
    {"LE2HF_N3", "LocalExchangeEnergy.RobustFormCloseToRiHf"},
    {"LEMP2_N3", "LocalMp2Energy.LocalFitMp2NearRiMp2"},
    {"LE2MP2_N3", "LocalMp2Energy.LocalFitMp2NearRiMp2"},
    {"LE2...", "LocalOrbitalEnergy.UnscreenedEqualsCanonicalRobustFit"},
    {"RI_R_...", "RiModelTestJob.FockMatrixIsDiagonalWithOrbitalEnergies"},
    {"UCI(n)", "SmallSystemCi.UnrestrictedCiAgainstReferences"},
    {"NONE", "ModelPotentials.EnergySectionReadBackAsInput"},
    {"SCRIPT", "ScriptJob.GradientFromTheScript"},
    {"FREP", "ModelPotentials.FrepParametersFromTheLibraryFile"},
    {"H0", "ModelPotentials.JobInputStepsByTheoryAndTask"},
    {"6-12", "ModelPotentials.LennardJonesDimerAtTheMinimum"},
    {"BM_1", "BondModelJob.EnergyGradientOptimizeHessianRunWithBM_1"},
    {"DM_1", "DmModelJob.EnergyGradientAndHessianRunWithDM_1"},
    {"MMA", "MmaJob.EnergyAndGradientOfATwoTypeClusterBothSearches"},
    {"MM_1", "MmJob.Mm_1CheckAndAnalyticHessianAgainstDifferences"},
    {"MM", "MmJob.GradientSameOnOneTwoAndThreeProcessesAndEqualToMm_1"},
    {"MM0", "ModelPotentials.Mm0DefaultModelOptimizeAndHessian"},
    {"NDDO1", "NddoJob.EnergyGradientAndOptimisationOfHydrogenChains"},
    {"MM0_N2", "ModelPotentials.Mm0N2SameOnOneTwoAndThreeProcesses"},
    {"QM", "ModelPotentials.QmModelOverProcessesAndSaveFile"},
    {"QM_N2", "QmLargeScf.EnergyAndGradientTheSameOnOneAndTwoProcesses"},
    {"QM_N3", "QmOpenShell.GradientJobOnOneAndTwoProcessesAgreesWithDifferences"},
    {"NDDO", "NddoJob.OneShotSetUpIdenticalOnOneToFourProcesses"},
    {"NDDO_N1", "NddoJob.OneShotSetUpIdenticalOnOneToFourProcesses"},
};

// How an input names the word of the entry (any letter case): as a string
// literal or after "theory=".
std::regex word_pattern(const method_entry& e) {
  // Non-alphanumeric characters get a backslash, so the word is matched literally inside the
  // pattern: LCCD+MP2 becomes LCCD\+MP2, where a bare plus would mean one or more D. The cast to
  // unsigned char is needed because isalnum is undefined for a negative char value other than EOF.
  std::string w;
  for (char c : e.word) w += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c)
                                                                         : std::string("\\") + c;
  std::string body;
  // A prefix needs at least one more letter, digit or underscore, so the bare prefix does not
  // count as naming the entry. The level and inside kinds expect digits and a closing parenthesis
  // after the word, so a word CI( gives a pattern that accepts CI(4). A new kind of match needs
  // its own case: body would stay empty otherwise, and the pattern would accept an empty string
  // literal.
  switch (e.match) {
  case method_match::word: body = w; break;
  case method_match::prefix: body = w + "[A-Za-z0-9_]+"; break;
  case method_match::level:
  case method_match::inside: body = w + "[0-9]+\\)"; break;
  }
  // In the first form the quotes delimit the word on both sides. After theory= there is no closing
  // mark, so the lookahead refuses a longer word instead: for CCSD it accepts theory=CCSD followed
  // by a blank, a quote or the backslash of a written \n, but not theory=CCSDT or theory=CCSD4T.
  // Ignoring case lets theory=guess stand for GUESS.
  return std::regex("\"" + body + "\"|theory=" + body + "(?![A-Za-z0-9_(])",
                    std::regex::icase | std::regex::ECMAScript);
}

// The source of each end-to-end test, by "Suite.Name": its file's text.
std::map<std::string, std::string> e2e_sources() {
  // The value is the text of the whole file, not the body of one test, so the tests of one file
  // each map to an equal copy. A later search therefore tells whether the file names a word, not
  // which of its tests does.
  std::map<std::string, std::string> file_of;
  // With multiline the caret matches at the start of each line, so only TEST and TEST_F macros
  // that begin in the first column are found. Suite and name must stand on that same line,
  // separated by a comma and one blank; a macro wrapped after the comma, or one of another kind
  // such as TEST_P, is not collected and its name would be reported as missing.
  const std::regex test(R"(^TEST(?:_F)?\((\w+), (\w+)\))", std::regex::multiline);
  // The iterator lists this one directory without descending into subdirectories, so a test moved
  // into a subfolder drops out of the map. A path that does not exist makes the constructor throw,
  // which fails the calling test. The order of the files is unspecified, but it matters only if
  // two files define the same Suite.Name, when the file read last wins.
  for (const auto& f :
       std::filesystem::directory_iterator(talvero::test::source_dir() + "/tests/e2e")) {
    if (f.path().extension() != ".cpp") continue;
    std::ifstream in(f.path());
    std::stringstream text;
    text << in.rdbuf();
    // The text needs a named string that outlives the loop: the regex iterator and its matches
    // hold iterators into it, and a temporary from text.str() would leave them dangling.
    const std::string s = text.str();
    for (std::sregex_iterator it(s.begin(), s.end(), test), end; it != end; ++it)
      file_of[(*it)[1].str() + "." + (*it)[2].str()] = s;
  }
  return file_of;
}

// Follows a chain for each running entry: display word to kCases, the test name there to a source
// file, and that file's text to a mention of the word. The loop at the end goes the other way,
// from kCases back to the table. Adding, renaming or retiring a word, or renaming a test listed in
// kCases, needs the matching change in the map.
TEST(MethodTable, EveryRunningWordHasAnEndToEndCase) {
  const std::map<std::string, std::string> sources = e2e_sources();
  // Fatal, because with no sources the walk below would report a missing test for each word and
  // bury the real cause. The bound is only a rough sign that the right directory was read; it need
  // not follow the number of tests.
  ASSERT_GT(sources.size(), 100u) << "the end-to-end sources were not found";
  std::set<std::string> running;
  for (const method_entry& e : method_table()) {
    if (e.status != method_status::runs) continue;
    // The keys of kCases are display words, such as PS_... or CI(n), so the lookup goes through
    // method_display_word. The pattern further down is built from the entry itself, because an
    // input holds a concrete word and not the display form.
    const std::string w = method_display_word(e);
    // Recorded before the checks that may skip the rest of the iteration. If it came after them, a
    // word whose test is missing would be reported a second time by the closing loop, as one that
    // does not run.
    running.insert(w);
    const auto c = kCases.find(w);
    if (c == kCases.end()) {
      // A non-fatal failure followed by continue: the iterator is at the end of the map and must
      // not be dereferenced below, while the remaining words are still checked, so one run lists
      // all the gaps.
      ADD_FAILURE() << w << " runs but has no end-to-end case in kCases";
      continue;
    }
    // The value in kCases must equal Suite.Name exactly, letter case included, since it is looked
    // up as a plain string. For GUESS it is MethodTable.GuessRunsTheStartingGuessOnly, which is
    // found in the source of this very file.
    const auto src = sources.find(c->second);
    if (src == sources.end()) {
      ADD_FAILURE() << w << ": no end-to-end test " << c->second;
      continue;
    }
    // This is a search of text, not of what the test does: a word in a comment counts if it is
    // quoted or follows theory=. A word put together at run time from pieces is not seen, so the
    // file has to spell it out somewhere.
    EXPECT_TRUE(std::regex_search(src->second, word_pattern(e)))
        << w << ": the file of " << c->second << " never names the word";
  }
  // Catches stale keys: a word taken out of the table, given another status or displayed
  // differently is no longer in the running set, and its line in kCases then fails here.
  for (const auto& [w, test] : kCases)
    EXPECT_TRUE(running.count(w)) << w << " is listed in kCases but does not run";
}

// The word of an entry as an input gives it: a prefix with a method after
// it.
std::string input_word(const method_entry& e) {
  // The argument must be the entry inside the table itself, not a copy, because the prefix branch
  // compares addresses with what method_find returns. Both callers keep to this by walking
  // method_table() by reference.
  std::string w(e.word);
  if (e.match != method_match::prefix) return w;
  // A method after the prefix that has no entry of its own.
  for (const char* method : {"CCSD", "CISD", "CIS2DT", "CIDD"})
    if (talvero::method_find(w + method) == &e) return w + method;
  // Reached when each of the four trial words is resolved to something other than this entry, for
  // instance because the combined word has an entry of its own. The made-up ending keeps the
  // prefix at the front of the word.
  return w + "NOSUCH";
}

// A cheap input of the word: water in STO-3G; the four-component paths
// take a relativistic library (H2 in one s shell), the MMA, MM and MM0
// force fields their parameter groups, the QM model a small parameter section.
std::string stop_input(const method_entry& e) {
  // The control line is built up in steps: theory first, then a state where one is needed, then
  // one basis= value from exactly one of the branches below. The relativistic route is tested
  // before the model data, so an entry with both would get the relativistic input.
  std::string control = "task=energy theory=" + input_word(e);
  // A word that is computed as another one without a selected state (the
  // excited states of CCSDSD) is asked for a state.
  if (!e.ground_state_word.empty() && !e.excited_states) control += " state=1,1";
  // Water is the default for all branches; only the relativistic one replaces it. The parameter
  // sections written for the models have to suit hydrogen and oxygen for that reason.
  std::string molecule = molecule_group(kWater, 1);
  if (e.route == method_route::relativistic) {
    const std::string lib =
        s_shell_library("c137 = 137.0359895\n nuc = 0", true, {{1, {{{1.0, 1.0}}}}});
    // The library file is passed by its path through basis=, the same key that takes the name
    // STO-3G in the last branch. Its single shell belongs to element 1, so the molecule is changed
    // along with it: two atoms of element 1 at a distance of 1.4 instead of water.
    control += " basis=" + lib + " four=2";
    molecule = "$guess type=skip $end\n$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n"
               "$end\n";
  } else if (e.model_data == talvero::model_input::mma_data) {
    // The parameter group goes into a file of its own, and basis= carries its path. The lists r
    // and u hold six values each here.
    control += " basis=" + write_temp_file("$mm type=p7_n1_1 q=2 1 0 -1\n r=1.5 2.0 2.5 3.0 3.5"
                                           " 4.0\n u=0.1 0.2 0.3 0.4 0.5 0.6 $end\n",
                                           "models.lib");
  } else if (e.model_data == talvero::model_input::qmdata) {
    // The QM words read their parameter section before the model runs.
    control += " basis=" + write_temp_file("$qmdata\nm 0 0 0 0\nn 1 0 -1 1\nn 8 1 -1 2 4\n$end\n",
                                           "qm.lib");
  } else if (e.model_data == talvero::model_input::mmdata ||
             e.model_data == talvero::model_input::mm0data) {
    // The MM and MM0 readers are built: a small parameter group of the two
    // elements (no templates, so no typing) lets the set-up end.
    control += " basis=" + write_temp_file("$mmdata\nta\n 1 @H\n 8 @O\n$end\n"
                                           "$mm0data\ntype\n H = @1\n O = @8\n$end\n",
                                           "models.lib");
  } else {
    // Words that ask for none of the parameter data above take this branch, including those with
    // no model data at all.
    control += " basis=STO-3G";
  }
  // Returns the path of the input file, not its text, which is what run takes. The control group
  // is closed here, after the branches have added their keys, so a new key has to go into the
  // string before this point.
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control + " $end\n" +
                         molecule);
}

// Each entry that does not run gets a child process of its own with the input from stop_input.
// Three things together show a clean refusal: exit status 1, a message that fits the entry's
// status, and no line of the energy section. The status alone would not do, since an input error
// could end the job too.
TEST(MethodTable, WordsWithoutAMethodStopBeforeIt) {
  int checked = 0;
  for (const method_entry& e : method_table()) {
    if (e.status == method_status::runs) continue;
    // Puts the word into each failure message of this iteration; the expectations below print only
    // the output of the job, which need not show which entry was being tried.
    SCOPED_TRACE(input_word(e));
    const ChildResult r = run(stop_input(e));
    // Expectations rather than assertions are used in this loop: an assertion would leave the test
    // at the first bad entry and hide the state of those after it.
    EXPECT_EQ(r.status, 1) << r.out;
    // The text searched for begins with a line break and one blank, so the message has to start
    // its own line. The other branch takes all remaining statuses, so a new status in the table
    // would be held to the refusal messages.
    if (e.status == method_status::not_available) {
      EXPECT_NE(r.out.find("\n not available in this version: "), std::string::npos) << r.out;
    } else {
      // A family's dispatcher refuses a word it has no method for and lists
      // its methods; the other refusals name what no method computes.
      EXPECT_TRUE(r.out.find("no method of this version computes it") != std::string::npos ||
                  r.out.find("family has no method \"") != std::string::npos)
          << r.out;
    }
    // The mark eng> opens the lines of the energy section, which the GUESS test below requires of
    // a job that ends normally. Its absence here shows that the job stopped before reporting.
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    // Counts the entries tried, also those with failed expectations, since these do not leave the
    // loop. Without the count the test would pass on an empty walk.
    ++checked;
  }
  EXPECT_GT(checked, 0); // the walk reached the table's non-running entries
}

// GUESS builds the starting orbitals of the SCF and reports them (no
// energy, energy terms or dipole: it computes none), runs no SCF after them,
// and reports the same on two processes.
TEST(MethodTable, GuessRunsTheStartingGuessOnly) {
  // Both runs read this one file, so a difference between their reports can come only from the
  // number of processes and not from the input.
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=energy theory=guess basis=STO-3G"
      " print=energies $end\n" +
      molecule_group(kWater, 1));
  const ChildResult one = run(input);
  const ChildResult two = run(input, 2);
  // The loop goes over pointers so that the two results, with their full output, are not copied.
  // The assertion on the status ends the whole test, as text checks on a failed job would add
  // nothing.
  for (const ChildResult* r : {&one, &two}) {
    ASSERT_EQ(r->status, 0) << r->out;
    EXPECT_NE(r->out.find(" Initial Guess"), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("Hartree-Fock Equations"), std::string::npos) << r->out;
    // The energy section must be opened even though it may hold no energy: the heading is required
    // here, while a line starting with eng> E= is refused in the list below.
    EXPECT_NE(r->out.find("eng>$Energy"), std::string::npos) << r->out;
    // No energy, energy terms or dipole: the guess computes none.
    for (const char* line : {"Total energy", "\n  E  =", "dipole =", "eng> E="})
      EXPECT_EQ(r->out.find(line), std::string::npos) << line << "\n" << r->out;
  }
  // The orbital energies of the guess: five occupied ones of water, in
  // ascending order, the same on both process counts.
  auto occupied = [](const std::string& out) {
    // An empty vector is the answer when either heading is missing, and the size assertion below
    // turns it into a failure that prints the output.
    std::vector<double> e;
    const std::size_t a = out.find(" occupied:\n");
    // The search starts at the occupied heading so that an earlier virtual heading cannot give an
    // end before the beginning. If the first heading was not found, a is npos and this search
    // yields npos as well, so the check that follows covers both.
    const std::size_t b = out.find(" virtual:", a);
    if (a == std::string::npos || b == std::string::npos) return e;
    // 11 is the length of the heading " occupied:\n", line break included. With a = 100 and b =
    // 180 the stream gets the 69 characters from position 111 up to the virtual heading.
    std::istringstream s(out.substr(a + 11, b - a - 11));
    // The list is read as pairs of an orbital number and its energy; the number is read only to
    // step over it. Reading ends at the end of the cut text or at the first thing that is not a
    // number.
    int k;
    double x;
    while (s >> k >> x) e.push_back(x);
    return e;
  };
  const std::vector<double> e = occupied(one.out);
  // Water has ten electrons, hence five doubly occupied orbitals. The assertion is fatal so that
  // the order and the comparison below work on a complete list.
  ASSERT_EQ(e.size(), 5u) << one.out;
  // Starts at 1 because each energy is compared with the one before it. The comparison is strict,
  // so two equal printed energies would fail.
  for (std::size_t k = 1; k < e.size(); ++k) EXPECT_LT(e[k - 1], e[k]);
  // Exact equality of doubles is meant here: both lists are parsed from printed text, so they
  // agree when the printed digits do, and differences below the printed precision do not show. A
  // missing list in the second run comes back empty and fails against the five values.
  EXPECT_EQ(occupied(two.out), e);
}

}  // namespace method_table_test
} // namespace
