// lanternox-w64: the run flow with the two 8-byte moves decoder.
#include "cli/run.h"

int main(int argc, char** argv) {
  return lanternox::RunLanternox(argc, argv, LANTERNOX_COPY_TWO_WORDS);
}
