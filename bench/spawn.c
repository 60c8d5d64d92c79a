/* Runs command requests, alternating the programs given, each with a fresh
 * outq. Every run is checked: the answer ends in "OK" and outq then holds
 * one file with the expected line.
 *
 *   spawn time|peak RUNS BODYFILE OUTQ EXPECTED PROG...
 *
 * Prints one line per run: the program's index and either the nanoseconds
 * from exec to exit, or the peak resident kilobytes of the program's own
 * address space, read when it exits (the rusage figure would count the
 * spawner's pages too). The CGI environment is this process's own. */
#define _GNU_SOURCE
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void die(const char *what, const char *prog) {
  fprintf(stderr, "spawn: %s: %s\n", prog, what);
  exit(1);
}

/* Empties outq; with check set, first verifies it holds exactly one command
 * file whose content is expected. */
static void sweep(const char *outq, const char *expected, const char *prog, int check) {
  DIR *d = opendir(outq);
  if (!d) die("cannot open outq", outq);
  int files = 0;
  struct dirent *e;
  while ((e = readdir(d))) {
    if (e->d_name[0] == '.') continue;
    files++;
    if (check) {
      char buf[4096];
      int fd = openat(dirfd(d), e->d_name, O_RDONLY);
      ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf);
      if (fd >= 0) close(fd);
      if (strncmp(e->d_name, "cgi.", 4) != 0 || n != (ssize_t)strlen(expected) ||
          memcmp(buf, expected, n) != 0)
        die("wrong command file in outq", prog);
    }
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
  if (check && files != 1) die("outq does not hold exactly one file", prog);
}

/* VmHWM of a process that ptrace holds at its exit. */
static long hwm(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE *f = fopen(path, "r");
  long kb = -1;
  while (f && fgets(line, sizeof line, f)) sscanf(line, "VmHWM: %ld", &kb);
  if (f) fclose(f);
  return kb;
}

/* Runs prog traced, with in and out as its standard input and output, and
 * returns its peak resident kilobytes; status gets its wait status. */
static long traced(const char *prog, int in, int out, int *status) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execle(prog, prog, (char *)NULL, environ);
    _exit(127);
  }
  long kb = -1;
  for (;;) {
    if (waitpid(pid, status, 0) != pid) die("wait failed", prog);
    if (WIFEXITED(*status) || WIFSIGNALED(*status)) return kb;
    int sig = WSTOPSIG(*status), event = *status >> 16;
    if (event == PTRACE_EVENT_EXIT) kb = hwm(pid);
    if (sig == SIGTRAP && kb < 0 && !event)  /* the stop after exec */
      ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(long)PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, NULL, (void *)(long)(sig == SIGTRAP ? 0 : sig));
  }
}

static void run(int idx, int peak, const char *prog, const char *body, const char *outq,
                const char *expected) {
  int in = open(body, O_RDONLY | O_CLOEXEC);
  int out[2];
  if (in < 0 || pipe2(out, O_CLOEXEC) != 0) die("cannot set up", prog);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char *argv[] = {(char *)prog, NULL};
  int status;
  pid_t pid;
  long long figure;

  if (peak) {
    figure = traced(prog, in, out[1], &status);
  } else {
    long long t0 = now();
    if (posix_spawn(&pid, prog, &fa, NULL, argv, environ) != 0) die("cannot start", prog);
    if (waitpid(pid, &status, 0) != pid) die("wait failed", prog);
    figure = now() - t0;
  }

  posix_spawn_file_actions_destroy(&fa);
  close(in);
  close(out[1]);
  char ans[4096];
  ssize_t n = read(out[0], ans, sizeof ans);
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("exit status not 0", prog);
  if (n < 3 || memcmp(ans + n - 3, "OK\n", 3) != 0) die("answer is not OK", prog);
  sweep(outq, expected, prog, 1);
  printf("%d %lld\n", idx, figure);
}

int main(int argc, char **argv) {
  if (argc < 7 || (strcmp(argv[1], "time") && strcmp(argv[1], "peak"))) {
    fprintf(stderr, "usage: spawn time|peak RUNS BODYFILE OUTQ EXPECTED PROG...\n");
    return 2;
  }
  int peak = !strcmp(argv[1], "peak"), runs = atoi(argv[2]), nprog = argc - 6;
  sweep(argv[4], argv[5], "outq", 0);
  for (int i = 0; i < runs; i++)
    for (int k = 0; k < nprog; k++) {
      int j = (i + k) % nprog;  /* who goes first alternates */
      run(j, peak, argv[6 + j], argv[3], argv[4], argv[5]);
    }
  return 0;
}
