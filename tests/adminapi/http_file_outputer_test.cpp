/*
 * Tests how a file or an open stream is sent as a reply body through a `CgiReply` whose output is
 * captured. Header lines given to the reply before `Output` come first, and `Finish` is called
 * before the text is compared.
 */
#include "adminapi/cgi/http_file_outputer.h"

#include <fstream>
#include <gtest/gtest.h>

#include "adminapi/cgi_test_util.h"
#include "support/scratch_root.h"

TEST(HTTPFileOutputer, FileIsSentAfterTheCallersHeaderLines)
{
    ScratchRoot root;
    std::string path = root.Under("/tmp/data.bin");
    // The explicit length of 9 keeps the zero byte and the trailing line break, so a copy that
    // stopped at a terminator would fail.
    std::string content("bin\0ary\r\n", 9);
    std::ofstream(path, std::ios::binary) << content;

    CapturedOutput out;
    cgi::CgiReply reply(out.stream());
    HTTPFileOutputer outputer(reply);
    reply.HeaderLine("Content-Disposition: attachment; filename=\"data.bin\" ");
    EXPECT_NE(outputer.Output(path.c_str(), "application/octet-stream"), 0);
    reply.Finish();
    EXPECT_EQ(out.Text(),
              "Content-Disposition: attachment; filename=\"data.bin\" \r\n"
              "Content-Type: application/octet-stream\r\nContent-Length: 9\r\n\r\n" + content);
}

TEST(HTTPFileOutputer, MissingFileOrFolderGivesZeroAndWritesNothing)
{
    ScratchRoot root;
    CapturedOutput out;
    cgi::CgiReply reply(out.stream());
    HTTPFileOutputer outputer(reply);
    EXPECT_EQ(outputer.Output(root.Under("/tmp/none").c_str(), "text/plain"), 0);
    EXPECT_EQ(outputer.Output(root.Under("/tmp").c_str(), "text/plain"), 0);
    EXPECT_EQ(out.Text(), "");
}

TEST(HTTPFileOutputer, StreamIsCopiedToItsEnd)
{
    FILE* pipe = popen("printf 'zip-bytes'", "r");
    ASSERT_NE(pipe, nullptr);
    CapturedOutput out;
    cgi::CgiReply reply(out.stream());
    HTTPFileOutputer outputer(reply);
    EXPECT_NE(outputer.Output(pipe, "a.zip", "application/zip"), 0);
    // The test closes the pipe itself, once `Output` has read it. The expected headers have no
    // Content-Length for a stream.
    pclose(pipe);
    reply.Finish();
    EXPECT_EQ(out.Text(), "Content-Type: application/zip\r\n\r\nzip-bytes");
}
