// find_platform_tool, with a tool placed beside this test program the way the
// build places copyattr beside tarnwick.
#include <Path.h>
#include <LinuxAdditions.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string libexec_beside_test()
{
	char program[4096];
	ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
	program[length > 0 ? length : 0] = '\0';
	std::string directory(program);
	return directory.substr(0, directory.rfind('/') + 1) + "libexec";
}

// A file in libexec/ beside this program, gone again with the object.
class BuiltTool {
public:
	BuiltTool(const char* prefix, mode_t mode)
	{
		fDirectory = libexec_beside_test();
		fMadeDirectory = mkdir(fDirectory.c_str(), 0755) == 0;
		fName = std::string(prefix) + std::to_string(getpid());
		fPath = fDirectory + "/" + fName;
		std::ofstream(fPath) << "#!/bin/sh\n";
		chmod(fPath.c_str(), mode);
	}
	~BuiltTool()
	{
		unlink(fPath.c_str());
		if (fMadeDirectory)
			rmdir(fDirectory.c_str());
	}

	const std::string& Name() const { return fName; }
	const std::string& Path() const { return fPath; }

private:
	std::string fDirectory;
	std::string fName;
	std::string fPath;
	bool fMadeDirectory = false;
};

} // namespace

TEST(PlatformTools, BuildTreeCopyFirstAndOnlyWhenItRuns)
{
	BPath path;
	{
		BuiltTool tool("tw-tool-", 0755);
		ASSERT_EQ(find_platform_tool(tool.Name().c_str(), &path), B_OK);
		EXPECT_EQ(std::string(path.Path()), tool.Path());
	}
	// A file that cannot be run is no tool, and nothing of that name is
	// installed either.
	BuiltTool plain("tw-plain-", 0644);
	EXPECT_EQ(find_platform_tool(plain.Name().c_str(), &path), B_ENTRY_NOT_FOUND);
}

TEST(PlatformTools, NamesThatAreNoToolNames)
{
	BPath path;
	for (const char* name : {"", "../copyattr", "libexec/copyattr", "/bin/sh"})
		EXPECT_EQ(find_platform_tool(name, &path), B_BAD_VALUE) << name;
	EXPECT_EQ(find_platform_tool(nullptr, &path), B_BAD_VALUE);
	EXPECT_EQ(find_platform_tool("copyattr", nullptr), B_BAD_VALUE);
}
