// The command line of tarnwick-rules: list, add, remove, enable, disable,
// export, import and check over the settings file, and status of the agent.
#ifndef TW_RULES_COMMAND_H
#define TW_RULES_COMMAND_H

// Exit status: 0 done, 1 a file could not be read or written (or, for check,
// a link of a mounted volume is not in place), 2 the command line is wrong.
int RunRulesCommand(int argc, char** argv);

#endif
