// Tarnwick [-background]: checks the command line and runs the agent.
#include "TW_app.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
	bool background = argc == 2 && strcmp(argv[1], "-background") == 0;
	if (argc > 1 && !background) {
		printf("%s", kUsageText);
		return 0;
	}
	// The agent is never destroyed: the process ends with the loop.
	TW_app* app = new TW_app(background);
	app->Run();
	return 0;
}
