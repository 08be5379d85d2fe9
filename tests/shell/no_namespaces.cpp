// Runs a program where no namespace can be made, as in a container whose seccomp profile
// refuses them or on a kernel without user namespaces, for root and other users alike:
//
//   shell_test_no_namespaces /absolute/program [args...]
//
// unshare() and every clone() that asks for a new namespace fail with EPERM; clone3(), whose
// flags a filter cannot see, fails with ENOSYS, so that callers fall back to clone().

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWTIME;

constexpr unsigned kArch = offsetof(seccomp_data, arch);
constexpr unsigned kNr = offsetof(seccomp_data, nr);
// The low 32 bits of clone's flags (little-endian x86-64); every CLONE_NEW* flag is there.
constexpr unsigned kFlags = offsetof(seccomp_data, args);

constexpr sock_filter statement(unsigned short code, unsigned k) { return {code, 0, 0, k}; }
constexpr sock_filter jump(unsigned short code, unsigned k, unsigned char yes, unsigned char no) {
  return {code, yes, no, k};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s /absolute/program [args...]\n", argv[0]);
    return 2;
  }
  const sock_filter program[] = {
      statement(BPF_LD | BPF_W | BPF_ABS, kArch),
      jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      statement(BPF_LD | BPF_W | BPF_ABS, kNr),
      jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 5, 0),
      jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 5, 0),
      jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 2),
      statement(BPF_LD | BPF_W | BPF_ABS, kFlags),
      jump(BPF_JMP | BPF_JSET | BPF_K, kNewNamespaces, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                          const_cast<sock_filter*>(program)};
  // A filter needs no-new-privileges unless the caller may set one anyway.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::fprintf(stderr, "%s: cannot install the filter: %s\n", argv[0], std::strerror(errno));
    return 127;
  }
  execv(argv[1], argv + 1);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], std::strerror(errno));
  return 127;
}
