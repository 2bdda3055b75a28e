// tarnwick-rules status: the links that the running managing agent holds.
#ifndef TW_STATUS_COMMAND_H
#define TW_STATUS_COMMAND_H

// Prints them, or that no agent manages links, as text or as JSON. Returns
// the exit status: 0 done, 1 the lock or the agent's state could not be read
// or the output not written.
int ShowStatus(bool json);

#endif
