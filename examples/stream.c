/* Compresses or restores standard input to standard output in pieces, through the streaming
 * calls: a file of any size in a few hundred KiB of the decoder's memory, or the encoder's
 * buffers (see lanternox.h).
 * Usage: stream -c < FILE > FILE.Lanternox     stream -d < FILE.Lanternox > FILE */
#include <lanternox.h>
#include <stdio.h>
#include <string.h>

static unsigned char piece[1 << 16];
static unsigned char room[1 << 16];

/* Hands the input piece to the encoder or the decoder until it is used, writing what comes. */
static lanternox_result pass(int compress, void* coder, lanternox_in_buffer* in, int last) {
  lanternox_result r;
  do {
    lanternox_out_buffer out;
    out.dst = room;
    out.size = sizeof room;
    out.pos = 0;
    r = compress ? lanternox_compress_stream((lanternox_encoder*)coder, &out, in, last, NULL)
                 : lanternox_decompress_stream((lanternox_decoder*)coder, &out, in, last);
    if (fwrite(room, 1, out.pos, stdout) != out.pos) return LANTERNOX_INSUFFICIENT_SPACE;
  } while (r == LANTERNOX_OUTPUT_FULL);
  return r;
}

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "-c") != 0 && strcmp(argv[1], "-d") != 0)) {
    fprintf(stderr, "usage: %s -c|-d < IN > OUT\n", argv[0]);
    return 2;
  }
  const int compress = argv[1][1] == 'c';
  void* coder = NULL;
  if (compress) {
    lanternox_encoder* e = NULL;
    if (lanternox_encoder_create(NULL, &e) == LANTERNOX_SUCCESS) coder = e;
  } else {
    coder = lanternox_decoder_create();
  }
  if (coder == NULL) {
    fprintf(stderr, "%s: out of memory\n", argv[0]);
    return 1;
  }
  lanternox_result r = LANTERNOX_SUCCESS;
  for (int last = 0; r == LANTERNOX_SUCCESS && !last;) {
    lanternox_in_buffer in;
    in.src = piece;
    in.size = fread(piece, 1, sizeof piece, stdin);
    in.pos = 0;
    last = in.size < sizeof piece;
    if (last && ferror(stdin)) {
      fprintf(stderr, "%s: cannot read the input\n", argv[0]);
      return 1;
    }
    r = pass(compress, coder, &in, last);
  }
  if (compress) {
    lanternox_encoder_free((lanternox_encoder*)coder);
  } else {
    lanternox_decoder_free((lanternox_decoder*)coder);
  }
  if (r != LANTERNOX_SUCCESS || fflush(stdout) != 0) {
    fprintf(stderr, "%s: %s\n", argv[0],
            r != LANTERNOX_SUCCESS ? lanternox_result_string(r) : "cannot write the output");
    return 1;
  }
  return 0;
}
