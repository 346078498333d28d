// Where the platform keeps an item's extended-attribute sidecar files.
//
// The stand-in's layout: every folder holds one sidecar folder "@qovaea"
// for the items in it, and stream S of item N is the file "N:S" there:
//
//   /v1/docs/a.txt  ->  /v1/docs/@qovaea              (QOVAEADirPath)
//                       /v1/docs/@qovaea/a.txt:QovaEAStream  (QOVAEAPath)
//
// Only paths are computed; nothing is created or examined. Both need no
// description; they fail only through the description's "failures".
#pragma once

// The path of stream `stream` of `path` into buffer[size]. `layout` must be
// 1 and `flags` 0. 0, or -1 with the error word VLIB_ERR_BAD_ARGUMENT (other
// layout or flags; a null argument; a stream name that is empty or holds
// '/'; a path without a last name: "", "/", or one ending in "." or "..")
// or VLIB_ERR_BUFFER_TOO_SMALL; on -1 the buffer (when given) holds "".
int QOVAEAPath(int layout, const char* path, const char* stream, char* buffer, int size, int flags);

// The sidecar folder of `path` into buffer[size]; results as QOVAEAPath.
int QOVAEADirPath(int layout, const char* path, char* buffer, int size);
