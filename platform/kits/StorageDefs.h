// Limits and open modes of the storage kit.
#ifndef TW_STORAGE_DEFS_H
#define TW_STORAGE_DEFS_H

enum {
	B_FILE_NAME_LENGTH = 256,
	B_PATH_NAME_LENGTH = 4096,
	B_OS_NAME_LENGTH = 32,
	B_MIME_TYPE_LENGTH = 256
};

// Open modes of BFile. The access mode is one of the first three.
enum {
	B_READ_ONLY = 0x0000,
	B_WRITE_ONLY = 0x0001,
	B_READ_WRITE = 0x0002,
	B_FAIL_IF_EXISTS = 0x0100,
	B_CREATE_FILE = 0x0200,
	B_ERASE_FILE = 0x0400,
	B_OPEN_AT_END = 0x0800
};

#endif
