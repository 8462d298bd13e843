#pragma once
// libfec, the independent CCSDS Reed-Solomon encoder and decoder of the tests and benchmarks.
// Its header declares C functions without a C++ linkage block.
extern "C" {
#include <fec.h>
}
