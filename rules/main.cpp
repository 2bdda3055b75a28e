// tarnwick-rules: the rules of the settings file, managed from a terminal.
#include "RulesCommand.h"

int main(int argc, char** argv)
{
	return RunRulesCommand(argc, argv);
}
