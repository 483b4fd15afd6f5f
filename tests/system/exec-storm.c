/* exec-storm SECONDS WORKERS PROGRAM [fresh]: WORKERS processes start PROGRAM (with no
 * arguments) over and over for SECONDS and time each start, from the spawn to the reaped exit.
 * Prints "EXECS RATE/s p50 p99 max" (times in ms). With "fresh", each worker runs a copy of
 * its own and rewrites its first byte (the same 0x7f of every ELF file) before every start: a
 * written file is asked about again, so every exec waits for the gate's answer instead of being let
 * through as a program already allowed. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_SAMPLES 400000

extern char** environ;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int copy_file(const char* from, const char* to) {
  char buffer[65536];
  int in = open(from, O_RDONLY | O_CLOEXEC);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (in < 0 || out < 0) return -1;
  ssize_t size;
  while ((size = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, (size_t)size) != size) return -1;
  }
  close(in);
  return close(out);
}

static int compare(const void* a, const void* b) {
  const float x = *(const float*)a, y = *(const float*)b;
  return (x > y) - (x < y);
}

/* One worker's loop; its times go to samples, its count to counts[index]. */
static void storm(const char* program, int fresh, double until, float* samples, long room,
                  long* count) {
  char copy[64];
  unsigned char first = 0x7f;
  if (fresh) {
    snprintf(copy, sizeof copy, "/tmp/exec-storm-%ld", (long)getpid());
    if (copy_file(program, copy) != 0) exit(1);
    program = copy;
  }
  char* const arguments[] = {(char*)program, NULL};
  while (*count < room && now_ms() < until) {
    /* Closed again before the exec: a file open for writing cannot be run. */
    if (fresh) {
      const int file = open(copy, O_WRONLY | O_CLOEXEC);
      if (file < 0 || pwrite(file, &first, 1, 0) != 1 || close(file) != 0) exit(1);
    }
    const double started = now_ms();
    pid_t child;
    int status;
    if (posix_spawn(&child, program, NULL, NULL, arguments, environ) != 0) exit(1);
    if (waitpid(child, &status, 0) != child) exit(1);
    samples[(*count)++] = (float)(now_ms() - started);
  }
  if (fresh) unlink(copy);
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const double seconds = strtod(argv[1], NULL);
  const int workers = atoi(argv[2]);
  const int fresh = argc > 4 && strcmp(argv[4], "fresh") == 0;
  if (workers < 1 || workers > 64 || seconds <= 0) return 2;
  const long room = MAX_SAMPLES / workers;
  float* samples = mmap(NULL, MAX_SAMPLES * sizeof(float) + 64 * sizeof(long),
                        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (samples == MAP_FAILED) return 1;
  long* counts = (long*)(samples + MAX_SAMPLES);
  const double started = now_ms(), until = started + seconds * 1e3;
  for (int i = 0; i < workers; ++i) {
    if (fork() == 0) {
      storm(argv[3], fresh, until, samples + i * room, room, &counts[i]);
      _exit(0);
    }
  }
  int failed = 0, status;
  while (wait(&status) > 0) failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  const double elapsed = now_ms() - started;
  long total = 0;
  for (int i = 0; i < workers; ++i) {
    memmove(samples + total, samples + i * room, (size_t)counts[i] * sizeof(float));
    total += counts[i];
  }
  if (failed || total == 0) {
    fprintf(stderr, "exec-storm: a worker failed\n");
    return 1;
  }
  qsort(samples, (size_t)total, sizeof(float), compare);
  printf("%ld %.0f %.2f %.2f %.2f\n", total, total / (elapsed / 1e3), samples[total / 2],
         samples[(long)(total * 0.99)], samples[total - 1]);
  return 0;
}
