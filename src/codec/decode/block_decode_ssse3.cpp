// The block decoder for SSSE3 processors, pass 1 over one window per step: this file alone
// is compiled for SSSE3, and the stream's walk calls it only where the processor has it.
#include "codec/decode/block_driver.h"

namespace lanternox::detail {

constinit const FormEntries kOneWindowEntries = FormEntriesOf<OneWindow>();

}  // namespace lanternox::detail
