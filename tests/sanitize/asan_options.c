/* Linked into the program only in the AddressSanitizer build (TW_SANITIZE
 * with address): the options it starts with when ASAN_OPTIONS cannot be
 * read. The sanitizer reads its environment from /proc/self/environ, and one
 * start-up test hides /proc on purpose; the leak checker would then run with
 * its defaults and fail, for it cannot stop the process's threads without
 * /proc either.
 *
 * Leaks are not checked in the program: the agent keeps its members until
 * the process ends, by design, and so does the editor's toolkit. The test
 * programs still check them (tests/sanitize/lsan.supp). ASAN_OPTIONS, when it
 * can be read, comes on top of this. */
const char* __asan_default_options(void)
{
	return "detect_leaks=0";
}
