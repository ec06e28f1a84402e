/* A caller's shared library, built with -fvisibility=hidden, that links a Lanternox static
 * archive and calls into its decoder, encoder and common parts: it must export its own
 * function alone. */
#include <lanternox.h>

__attribute__((visibility("default"))) int probe_round_trip(const void* in, size_t in_size,
                                                            void* stream, size_t capacity) {
  size_t size = 0;
  if (lanternox_version_number() != LANTERNOX_VERSION_NUMBER) return 1;
  if (lanternox_compress(in, in_size, stream, capacity, &size, NULL, NULL, NULL) !=
      LANTERNOX_SUCCESS) {
    return 2;
  }
  return lanternox_decoded_size(stream, size, &size) == LANTERNOX_SUCCESS ? 0 : 3;
}
