/* The baseline of cblob_bench: a plain C program compressing and decompressing a buffer
   with zlib's own one-call functions, allocating its output the way the stream must. */

#include <stdlib.h>
#include <zlib.h>

size_t plain_zlib_compress(const unsigned char* src, size_t n, int level);
size_t plain_zlib_uncompress(const unsigned char* src, size_t n, size_t expected, unsigned long* checksum);

/* Compresses src; returns the compressed size (0 on failure). */
size_t plain_zlib_compress(const unsigned char* src, size_t n, int level) {
  uLongf len = compressBound((uLong)n);
  unsigned char* out = (unsigned char*)malloc(len);
  if (!out) return 0;
  if (compress2(out, &len, src, (uLong)n, level) != Z_OK) len = 0;
  free(out);
  return (size_t)len;
}

/* Decompresses a zlib stream of `expected` bytes; returns the bytes produced (0 on
   failure) and a checksum of them so that the work cannot be skipped. */
size_t plain_zlib_uncompress(const unsigned char* src, size_t n, size_t expected, unsigned long* checksum) {
  uLongf len = (uLongf)expected;
  unsigned char* out = (unsigned char*)malloc(expected ? expected : 1);
  if (!out) return 0;
  if (uncompress(out, &len, src, (uLong)n) != Z_OK) len = 0;
  *checksum = len ? out[len / 2] + out[len - 1] : 0;
  free(out);
  return (size_t)len;
}
