/*
 * Runs one source through Start, StreamFile and Finish, which also receives failures.
 */
#include "content/delta/simple_file_reader.h"

int SimpleFileReader::Run()
{
    bytes_read_ = 0;
    if (source_.empty())
        return -1;
    int rc = Start();
    if (rc == 0)
        rc = StreamFile(source_, bytes_read_);
    return Finish(rc);
}
