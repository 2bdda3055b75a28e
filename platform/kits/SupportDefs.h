// Basic types of the kits: fixed-width integers, status codes and type codes.
#ifndef TW_SUPPORT_DEFS_H
#define TW_SUPPORT_DEFS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef uint32 type_code;
typedef int64 bigtime_t;

#include "Errors.h"

// Type codes are four characters read as one 32-bit value, first one highest.
enum {
	B_ANY_TYPE = 0x414E5954,     // 'ANYT'
	B_BOOL_TYPE = 0x424F4F4C,    // 'BOOL'
	B_FLOAT_TYPE = 0x464C4F54,   // 'FLOT'
	B_INT32_TYPE = 0x4C4F4E47,   // 'LONG'
	B_INT64_TYPE = 0x4C4C4E47,   // 'LLNG'
	B_POINTER_TYPE = 0x504E5452, // 'PNTR'
	B_RAW_TYPE = 0x52415754,     // 'RAWT'
	B_RECT_TYPE = 0x52454354,    // 'RECT'
	B_STRING_TYPE = 0x43535452,  // 'CSTR'
	B_MESSAGE_TYPE = 0x4D534747  // 'MSGG'
};

#endif
