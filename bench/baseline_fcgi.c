/* The floor of a page request to a long-lived FastCGI responder: libfcgi's
   FCGX_ API with an explicit request, the listening socket on descriptor 0
   (as spawn-fcgi starts it), and every request answered with the bytes of
   one file (the page chat.fcgi writes for it), one write per line. */
#include <fcgiapp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char page[1 << 20];

/* argv[1], else BENCH_PAGE_FILE, names the file (at most 1 MiB);
   serves requests until the socket fails. Each line of the file, up to and
   with its LF, is handed to libfcgi with one FCGX_PutStr, as chat.fcgi hands
   over its lines (libfcgi sends records as its buffer fills, and the rest
   when the request is finished). */
int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : getenv("BENCH_PAGE_FILE");
  FILE* file = path != NULL ? fopen(path, "rb") : NULL;
  if (file == NULL) {
    fputs("usage: bench_baseline_fcgi PAGEFILE (or BENCH_PAGE_FILE), socket on descriptor 0\n", stderr);
    return 2;
  }
  size_t total = fread(page, 1, sizeof page, file);
  fclose(file);
  if (FCGX_Init() != 0) return 1;
  FCGX_Request request;
  if (FCGX_InitRequest(&request, 0, 0) != 0) return 1;
  while (FCGX_Accept_r(&request) >= 0) {
    size_t start = 0;
    while (start < total) {
      const char* end = memchr(page + start, '\n', total - start);
      size_t length = end != NULL ? (size_t)(end - (page + start)) + 1 : total - start;
      FCGX_PutStr(page + start, (int)length, request.out);
      start += length;
    }
    FCGX_Finish_r(&request);
  }
  return 0;
}
