// lanternox-simd: the run flow with the 16-byte vector move decoder.
#include "cli/run.h"
#include "codec/decode/decoder.h"

int main(int argc, char** argv) {
  return lanternox::RunLanternox(argc, argv, &lanternox::Decompress<lanternox::CopyOneVector>);
}
