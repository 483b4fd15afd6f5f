/* focus-app MARKER SECONDS: the test application. It writes its process ID to MARKER, so the
 * test knows it really ran, then sleeps. A program of its own, since the service tells it
 * apart by its file. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* marker = fopen(argv[1], "w");
  if (marker == NULL) return 1;
  fprintf(marker, "%ld\n", (long)getpid());
  if (fclose(marker) != 0) return 1;
  sleep((unsigned)strtoul(argv[2], NULL, 10));
  return 0;
}
