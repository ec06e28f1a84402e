/* Calls what its target holds: the version and the results' names always, the encoder and
 * the decoder where they are linked. Prints one line and exits 0 when every call worked. */
#include <lanternox.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  static const char text[] = "lantern light, lantern light, lantern light, lantern light";
  unsigned char stream[LANTERNOX_COMPRESS_BOUND(sizeof text)];
  size_t size = 0;
  if (strcmp(lanternox_version_string(), LANTERNOX_VERSION_STRING) != 0) return 1;
  if (strcmp(lanternox_result_string(LANTERNOX_MEMORY_ERROR), "out of memory") != 0) return 1;
#ifdef HAS_ENCODER
  if (lanternox_compress(text, sizeof text, stream, sizeof stream, &size, NULL, NULL, NULL) !=
      LANTERNOX_SUCCESS) {
    return 1;
  }
#else
  /* The stream of a 3-byte input: one literal run. */
  memcpy(stream, "\003abc", 4);
  size = 4;
#endif
#ifdef HAS_DECODER
  {
    unsigned char restored[sizeof text];
    size_t restored_size = 0;
    if (lanternox_decompress(stream, size, restored, sizeof restored, &restored_size) !=
        LANTERNOX_SUCCESS) {
      return 1;
    }
  }
#endif
  printf("%s: %zu stream bytes\n", lanternox_version_string(), size);
  return 0;
}
