#include "fp_analyse_c.h"

#include "FingerprintAnalysis.h"
