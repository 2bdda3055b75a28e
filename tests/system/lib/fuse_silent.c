/* A FUSE server that never answers: it mounts a filesystem over /dev/fuse at
 * the directory given, writes "mounted" on standard output, and never reads
 * the device again. Every call that goes to the server waits until this
 * process ends; the mount itself stays until it is unmounted.
 *
 *   fuse_silent MOUNTPOINT
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: fuse_silent MOUNTPOINT\n");
		return 2;
	}
	int fd = open("/dev/fuse", O_RDWR);
	if (fd < 0) {
		perror("fuse_silent: /dev/fuse");
		return 1;
	}
	char options[128];
	snprintf(options, sizeof(options), "fd=%d,rootmode=40755,user_id=%u,group_id=%u,allow_other",
		fd, (unsigned)getuid(), (unsigned)getgid());
	if (mount("silent", argv[1], "fuse.silent", MS_NOSUID | MS_NODEV, options) != 0) {
		perror("fuse_silent: mount");
		return 1;
	}
	printf("mounted\n");
	fflush(stdout);
	for (;;)
		pause();
}
