/* An outside program of the installed library, in C99: every format compresses and restores a
   buffer, through the allocating calls and through a buffer of the caller's whose size it
   first asks for. Exit status 0 when all of them give the buffer back. */
#include <quern.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  char text[6000];
  size_t len = 0;
  unsigned i, s = 7;
  while (len + 40 < sizeof text) {
    s = s * 1103515245u + 12345u;
    len += (size_t)sprintf(text + len, "line %u of the test: %u\n", (s >> 16) % 97, (s >> 8) % 13);
  }
  size_t restored = 0;
  for (i = 0; i < quern_format_count(); ++i) {
    const quern_format_info* f = quern_format_at(i);
    quern_options options;
    quern_status st;
    void* packed = NULL;
    size_t packed_len = 0, need = 0, got = 0;
    quern_options_init(&options);
    options.has_option = f->has_option;
    options.option = f->option_min + 1; /* drunok 1: 32 MB */
    if (quern_compress_alloc(f->name, text, len, &packed, &packed_len, &options, &st) != QUERN_OK) {
      fprintf(stderr, "%s: %s\n", f->name, st.message);
      return 1;
    }
    if (quern_decompress(f->name, packed, packed_len, NULL, 0, &need, NULL, &st) != QUERN_E_SPACE || need != len) {
      fprintf(stderr, "%s: expected the size %u, got %u (%s)\n", f->name, (unsigned)len, (unsigned)need,
              st.message);
      return 1;
    }
    {
      char* back = malloc(need);
      if (back == NULL) return 1;
      if (quern_decompress(f->name, packed, packed_len, back, need, &got, NULL, &st) == QUERN_OK &&
          got == len && memcmp(back, text, len) == 0)
        ++restored;
      else
        fprintf(stderr, "%s: not restored: %s\n", f->name, st.message);
      free(back);
    }
    quern_free(packed);
  }
  printf("quern %s: %u of %u formats restored\n", quern_version(), (unsigned)restored,
         (unsigned)quern_format_count());
  return restored == quern_format_count() ? 0 : 1;
}
