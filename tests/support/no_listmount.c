/* Runs a program as on a kernel without listmount(2) and statmount(2): a
 * seccomp filter answers both with ENOSYS, then the program is executed.
 *   tw-no-listmount PROGRAM [ARGS...] */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

/* The two calls have these numbers on every architecture with the common
 * numbering of new system calls (not alpha, ia64 or mips). The filter knows
 * the architecture it was built for by its audit code: on one it does not
 * know, it refuses to run, so that a test of the old-kernel path cannot pass
 * over the new one unnoticed. */
#define SYS_STATMOUNT 457
#define SYS_LISTMOUNT 458

#if defined(__x86_64__) && !defined(__ILP32__)
#define TW_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define TW_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && !defined(__ILP32__)
#define TW_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__) && defined(__ARM_EABI__) && !defined(__ARMEB__)
#define TW_AUDIT_ARCH AUDIT_ARCH_ARM
#elif defined(__riscv) && __riscv_xlen == 64
#define TW_AUDIT_ARCH AUDIT_ARCH_RISCV64
#else
#define TW_AUDIT_ARCH 0
#endif

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
		return 2;
	}
	if (TW_AUDIT_ARCH == 0) {
		fprintf(stderr, "%s: does not know the system call numbers of this architecture\n",
			argv[0]);
		return 125;
	}
	/* Calls of another architecture (a 32-bit program started from this
	 * one) are let through: their numbers may differ. */
	struct sock_filter filter[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TW_AUDIT_ARCH, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_STATMOUNT, 1, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_LISTMOUNT, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog program = {sizeof(filter) / sizeof(filter[0]), filter};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
		|| prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
		fprintf(stderr, "%s: cannot install the filter: %s\n", argv[0], strerror(errno));
		return 1;
	}
	execvp(argv[1], argv + 1);
	fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], strerror(errno));
	return 127;
}
