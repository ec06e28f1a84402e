/* Restores a .Lanternox file, through the installed header and library alone: the decoded
 * size first, so that the destination is allocated exactly, then the decoder.
 * Usage: decode_file IN.Lanternox OUT */
#include <lanternox.h>
#include <stdio.h>
#include <stdlib.h>

/* Returns a heap buffer the caller must free, or NULL on failure; rely on *size only when the
   result is not NULL. */
static void* read_file(const char* name, size_t* size) {
  FILE* file = fopen(name, "rb");
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) != 0) return NULL;
  const long end = ftell(file);
  if (end < 0 || fseek(file, 0, SEEK_SET) != 0) return NULL;
  /* An empty file gets one byte, since malloc(0) may return NULL and would look like a failure;
     fread then reads 0 of 0 bytes and passes. */
  void* data = malloc(end > 0 ? (size_t)end : 1);
  if (data != NULL && fread(data, 1, (size_t)end, file) != (size_t)end) {
    free(data);
    data = NULL;
  }
  fclose(file);
  *size = (size_t)end;
  return data;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN.Lanternox OUT\n", argv[0]);
    return 2;
  }
  size_t stream_size = 0;
  void* stream = read_file(argv[1], &stream_size);
  if (stream == NULL) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  size_t size = 0;
  lanternox_result r = lanternox_decoded_size(stream, stream_size, &size);
  void* data = r == LANTERNOX_SUCCESS ? malloc(size > 0 ? size : 1) : NULL;
  if (r == LANTERNOX_SUCCESS && data != NULL) {
    /* The capacity is passed by value before the call stores the decoded count in the same
       variable. */
    r = lanternox_decompress(stream, stream_size, data, size, &size);
  }
  if (r != LANTERNOX_SUCCESS || data == NULL) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], lanternox_result_string(r));
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  const int is_written = out != NULL && fwrite(data, 1, size, out) == size;
  /* Closing flushes buffered bytes, so a full disk may show only here. Testing is_written last
     means the file is closed even after a short write. */
  if (out == NULL || fclose(out) != 0 || !is_written) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  printf("%s: %zu bytes from %zu (Lanternox %s)\n", argv[2], size, stream_size,
         lanternox_version_string());
  free(data);
  free(stream);
  return 0;
}
