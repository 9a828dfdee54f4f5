/* The version of libFingerprintAnalysis whose headers these are, for a host that checks at
 * compile time (C and C++). Within major version 1 the exported symbols, their behaviour and
 * the report text stay; what a minor version may change is in the installed
 * share/doc/FingerprintAnalysis/docs/abi.md ("Compatibility"), and each version's changes in
 * share/doc/FingerprintAnalysis/CHANGELOG.md. */
#ifndef FP_ANALYSE_VERSION_H
#define FP_ANALYSE_VERSION_H

#define FP_ANALYSE_VERSION_MAJOR 1
#define FP_ANALYSE_VERSION_MINOR 1
#define FP_ANALYSE_VERSION_PATCH 1

#endif /* FP_ANALYSE_VERSION_H */
