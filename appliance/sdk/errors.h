// The platform's error word: every SDK function that fails leaves a code
// here for the caller to read with VLIBCErrGet (per thread, like errno).
#pragma once

// Codes the stand-in sets. Callers compare only a few of them by value
// (no ACL on an object, no trusted domain); the rest are for messages.
enum : int {
    VLIB_ERR_NONE = 0x0000,
    VLIB_ERR_BAD_ARGUMENT = 0x0100,
    VLIB_ERR_OUT_OF_MEMORY = 0x0200,
    VLIB_ERR_IO = 0x0900,
    VLIB_ERR_NO_SUCH_FILE = 0x0A00,
    VLIB_ERR_BUFFER_TOO_SMALL = 0x0B00,
    VLIB_ERR_NOT_SUPPORTED = 0x0C00,
    VLIB_ERR_NO_SUCH_USER = 0x1D00,
    VLIB_ERR_NO_SUCH_GROUP = 0x1E00,
    VLIB_ERR_NO_SUCH_SHARE = 0x1F00,
    VLIB_ERR_NO_SUCH_VOLUME = 0x2000,
    VLIB_ERR_NO_SUCH_PROCESS = 0x2100,
    VLIB_ERR_NO_KEY = 0x2200,
    VLIB_ERR_NO_DESCRIPTION = 0x2300, // the appliance description is missing or broken
    VLIB_ERR_NO_ACL = 0xD700,
    VLIB_ERR_BAD_ACL = 0xD800,
    VLIB_ERR_NO_TRUSTED_DOMAIN = 0xD900,
};

// The code of the last failure on this thread (0 when none was recorded).
int VLIBCErrGet();
// Records a failure with the source file and line that noticed it.
void VLIBCErrSetEx(int code, const char* file, int line);
// Source file ("" when none) and line of the last recorded failure.
const char* VLIBCErrorGetFile();
int VLIBCErrorGetLine();

// Shorthand used inside the stand-in.
#define APPLIANCE_FAIL(code) VLIBCErrSetEx((code), "appliance-sdk", __LINE__)

namespace appliance {
// The error word for a failed system call: VLIB_ERR_NO_SUCH_FILE for
// ENOENT and ENOTDIR, VLIB_ERR_NOT_SUPPORTED for ENOTSUP, else VLIB_ERR_IO.
int ErrorOfErrno(int err);
} // namespace appliance
