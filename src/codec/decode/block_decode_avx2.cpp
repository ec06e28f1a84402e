// The block decoder for AVX2 processors, pass 1 over two windows, one in each 128-bit lane per
// step: this file alone is compiled for AVX2, and the stream's walk calls it only where the
// processor has it.
#include "codec/decode/block_driver.h"

namespace lanternox::detail {

constinit const FormEntries kTwoWindowsEntries = FormEntriesOf<TwoWindows>();

}  // namespace lanternox::detail
