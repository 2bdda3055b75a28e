// Message codes of the application kit.
#ifndef TW_APP_DEFS_H
#define TW_APP_DEFS_H

enum {
	B_QUIT_REQUESTED = 0x5F515251, // '_QRQ'
	B_READY_TO_RUN = 0x5F525452,   // '_RTR'
	B_NODE_MONITOR = 0x4E444D4E    // 'NDMN'
};

#endif
