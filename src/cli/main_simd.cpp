// lanternox-simd: the run flow with the 16-byte vector move decoder.
#include "cli/run.h"

int main(int argc, char** argv) {
  return lanternox::RunLanternox(argc, argv, LANTERNOX_COPY_ONE_VECTOR);
}
