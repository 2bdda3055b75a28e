// A scratch directory for one test, removed with everything in it.
#ifndef TW_TEMP_DIR_H
#define TW_TEMP_DIR_H

#include <filesystem>
#include <stdlib.h>
#include <string>

class TempDir {
public:
	TempDir()
	{
		char pattern[] = "/tmp/tarnwick-unit.XXXXXX";
		fPath = mkdtemp(pattern);
	}
	// Never throws: a test that fails with something still mounted below
	// must end with its own report, not in std::terminate.
	~TempDir()
	{
		std::error_code ignored;
		std::filesystem::remove_all(fPath, ignored);
	}

	const std::string& Path() const { return fPath; }
	std::string operator/(const std::string& leaf) const { return fPath + "/" + leaf; }

private:
	std::string fPath;
};

#endif
