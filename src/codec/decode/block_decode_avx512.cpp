// The block decoder for AVX-512 processors (F, BW, VL and VBMI), pass 1 over four windows, one
// in each 128-bit lane per step: this file alone is compiled for AVX-512, and the stream's walk
// calls it only where the processor has it.
//
// VL lets the 128-bit operations (the entry chain from window to window, the lane extracts and
// the records' stores) use vector registers 16-31 too: without it gcc spilled the entry to the
// stack and back once a step. One binary, 41 interleaved rounds, 48 MiB out, AMD family 26
// model 2 (Zen 5): 0.979-0.993x the time on text, source, JSON and ELF, the size walk
// 0.92-0.98x. Every processor with AVX-512 BW and VBMI has VL too.
//
// GCC 12's lane extract and insert and its byte permute pass an undefined vector through,
// and warn of it.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "codec/decode/block_driver.h"

namespace lanternox::detail {

constinit const FormEntries kFourWindowsEntries = FormEntriesOf<FourWindows>();

}  // namespace lanternox::detail
