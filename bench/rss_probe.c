/* Runs a program and writes its peak resident memory (KB, from wait4) to a
   file. A child starts its life in a copy of its parent's address space and
   the kernel counts that copy in the child's peak, so a large parent (the
   benchmark driver) cannot measure a small child directly; this probe is
   static and tiny, so what it reports is the program's own peak. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/* argv = RESULTFILE PROGRAM [ARGS...]; standard input, output and
   the environment pass to PROGRAM unchanged. Exits with PROGRAM's status
   (127 when it cannot run) after writing ru_maxrss to RESULTFILE. */
int main(int argc, char** argv) {
  if (argc < 3) return 127;
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execve(argv[2], argv + 2, environ);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  FILE* result = fopen(argv[1], "w");
  if (result == NULL) return 127;
  fprintf(result, "%ld\n", usage.ru_maxrss);
  fclose(result);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
