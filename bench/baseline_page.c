/* The floor of a page request: a process that writes the CGI header and
   then filler up to the given total byte count, in one write, and exits. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char page[1 << 20];

/* argv[1], else the environment variable BENCH_PAGE_BYTES (as a
   web server passes it), is the total byte count (at most 1 MiB); writes
   that many bytes to standard output. */
int main(int argc, char** argv) {
  static const char header[] = "Status: 200 OK\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n";
  const char* count = argc > 1 ? argv[1] : getenv("BENCH_PAGE_BYTES");
  size_t total = count != NULL ? (size_t)strtoul(count, NULL, 10) : 0;
  if (total > sizeof page) total = sizeof page;
  size_t head = sizeof header - 1 < total ? sizeof header - 1 : total;
  memcpy(page, header, head);
  memset(page + head, 'x', total - head);
  size_t done = 0;
  while (done < total) {
    ssize_t n = write(1, page + done, total - done);
    if (n <= 0) return 1;
    done += (size_t)n;
  }
  return 0;
}
