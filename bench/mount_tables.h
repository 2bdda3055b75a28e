// tw-bench-mount's mount tables: the small tmpfs filesystems, loop mounts of
// one image and bind mounts it fills a mount table with, and their unmounts
// (the --tmpfs, --loops and --binds modes and their undoing).
#ifndef TW_BENCH_MOUNT_TABLES_H
#define TW_BENCH_MOUNT_TABLES_H

namespace bench {

// Each returns 0, or 1 with the reason on standard error. pauseUs between two
// calls lets a watcher see them one at a time.
int mount_tmpfs(const char* directory, int first, int count, int pauseUs);
int unmount_each(const char* directory, const char* prefix, int first, int count, int pauseUs);
int mount_loops(const char* imagePath, const char* directory, int first, int count, int pauseUs);
int unmount_loops(const char* directory, int first, int count, int pauseUs);
int mount_binds(const char* source, const char* directory, int first, int count, int pauseUs);

} // namespace bench

#endif
