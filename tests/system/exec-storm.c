/* exec-storm SECONDS WORKERS PROGRAM [fresh] [uid=UID] [kill=PID@MS]: WORKERS processes start
 * PROGRAM (with no arguments) over and over for SECONDS and time each start, from the spawn to
 * the reaped exit. Prints "EXECS RATE/s p50 p99 max held" (times in ms).
 * - fresh: each worker runs a copy of its own and rewrites its first byte (the same 0x7f of
 *   every ELF file) before every start: a written file is asked about again, so every exec
 *   waits for the gate's answer instead of being let through as a program already allowed.
 * - uid=UID: the workers run as UID (and its group of the same number), so that the storm is
 *   another user's while this process, as root, can still signal the service.
 * - kill=PID@MS: MS into the storm, PID is killed with SIGKILL; "held" is then the longest of
 *   the starts under way at that moment or begun within KILL_WINDOW_MS after it (0 without a
 *   kill). Those are the ones the killed process may have held; the maximum over the whole
 *   storm is also the machine's own scheduling noise. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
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
/* Starts begun this long after the kill count as under way at it: a process that dies lets
 * the kernel answer for it at once, one that is only stopped holds every start that follows. */
#define KILL_WINDOW_MS 20.0

extern char** environ;

/* One start: when it began (ms into the storm) and how long it took. */
typedef struct {
  float began;
  float took;
} Sample;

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
  const float x = ((const Sample*)a)->took, y = ((const Sample*)b)->took;
  return (x > y) - (x < y);
}

/* One worker's loop; its starts go to samples, their number to count. */
static void storm(const char* program, int fresh, double origin, double until, Sample* samples,
                  long room, long* count) {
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
    samples[*count].began = (float)(started - origin);
    samples[*count].took = (float)(now_ms() - started);
    ++*count;
  }
  if (fresh) unlink(copy);
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const double seconds = strtod(argv[1], NULL);
  const int workers = atoi(argv[2]);
  int fresh = 0;
  long uid = -1, victim = 0;
  double kill_at = -1;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "fresh") == 0) {
      fresh = 1;
    } else if (strncmp(argv[i], "uid=", 4) == 0) {
      uid = strtol(argv[i] + 4, NULL, 10);
    } else if (sscanf(argv[i], "kill=%ld@%lf", &victim, &kill_at) != 2) {
      return 2;
    }
  }
  if (workers < 1 || workers > 64 || seconds <= 0) return 2;
  const long room = MAX_SAMPLES / workers;
  Sample* samples = mmap(NULL, MAX_SAMPLES * sizeof(Sample) + 64 * sizeof(long),
                         PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (samples == MAP_FAILED) return 1;
  long* counts = (long*)(samples + MAX_SAMPLES);
  const double origin = now_ms(), until = origin + seconds * 1e3;
  for (int i = 0; i < workers; ++i) {
    if (fork() == 0) {
      if (uid >= 0 &&
          (setgroups(0, NULL) != 0 || setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0)) {
        _exit(1);
      }
      storm(argv[3], fresh, origin, until, samples + i * room, room, &counts[i]);
      _exit(0);
    }
  }
  double killed = -1;
  if (victim > 0) {
    while (now_ms() < origin + kill_at) usleep(1000);
    killed = now_ms() - origin;
    if (kill((pid_t)victim, SIGKILL) != 0) killed = -1;
  }
  int failed = victim > 0 && killed < 0, status;
  while (wait(&status) > 0) failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  const double elapsed = now_ms() - origin;
  long total = 0;
  for (int i = 0; i < workers; ++i) {
    memmove(samples + total, samples + i * room, (size_t)counts[i] * sizeof(Sample));
    total += counts[i];
  }
  if (failed || total == 0) {
    fprintf(stderr, "exec-storm: a worker or the kill failed\n");
    return 1;
  }
  float held = 0;
  for (long i = 0; i < total; ++i) {
    const Sample* start = &samples[i];
    if (killed >= 0 && start->began <= killed + KILL_WINDOW_MS &&
        start->began + start->took >= killed && start->took > held) {
      held = start->took;
    }
  }
  qsort(samples, (size_t)total, sizeof(Sample), compare);
  printf("%ld %.0f %.2f %.2f %.2f %.2f\n", total, total / (elapsed / 1e3), samples[total / 2].took,
         samples[(long)(total * 0.99)].took, samples[total - 1].took, held);
  return 0;
}
