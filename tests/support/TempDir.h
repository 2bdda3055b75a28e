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
	~TempDir() { std::filesystem::remove_all(fPath); }

	const std::string& Path() const { return fPath; }
	std::string operator/(const std::string& leaf) const { return fPath + "/" + leaf; }

private:
	std::string fPath;
};

#endif
