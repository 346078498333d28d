/*
 * Checks the exact bytes CgiReply produces, from the header block through the body to Finish. The
 * reply moves one way: header lines, one empty line, then the body. Finish completes whatever
 * state it finds, so a reply with nothing written or an open header block still ends as a valid
 * response.
 */
#include "adminapi/cgi/cgi_reply.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "adminapi/cgi_test_util.h"

using cgi::CgiReply;

TEST(CgiReply, NothingWrittenEndsWith204)
{
    CapturedOutput out;
    CgiReply reply(out.stream());
    reply.Finish();
    EXPECT_EQ(out.Text(), "Status: 204 No Content\r\n\r\n");
}

TEST(CgiReply, HeaderBlockIsWrittenOnceAndClosedBeforeTheBody)
{
    CapturedOutput out;
    CgiReply reply(out.stream());
    EXPECT_TRUE(reply.HeaderLine("Content-Type: text/plain"));
    EXPECT_TRUE(reply.Body("one"));
    EXPECT_FALSE(reply.HeaderLine("X-Late: 1"));  // after the body: refused
    reply.EndHeader();                            // no second empty line
    EXPECT_TRUE(reply.Body("two"));
    reply.Finish();
    EXPECT_EQ(out.Text(), "Content-Type: text/plain\r\n\r\nonetwo");
}

TEST(CgiReply, HeaderLineWithLineBreakIsRefused)
{
    CapturedOutput out;
    CgiReply reply(out.stream());
    EXPECT_FALSE(reply.HeaderLine("X-A: 1\r\nSet-Cookie: x=1"));
    EXPECT_FALSE(reply.HeaderLine("X-A: 1\nX-B: 2"));
    // Refused lines leave no trace: the reply still counts as unwritten, so Finish gives 204 and
    // not the 500 of an open header block.
    reply.Finish();
    EXPECT_EQ(out.Text(), "Status: 204 No Content\r\n\r\n");
}

TEST(CgiReply, HeaderBlockLeftOpenIsClosedWith500)
{
    CapturedOutput out;
    CgiReply reply(out.stream());
    reply.HeaderLine("Content-Disposition: attachment; filename=\"a\"");
    reply.Finish();
    EXPECT_EQ(out.Text(),
              "Content-Disposition: attachment; filename=\"a\"\r\n"
              "Status: 500 Internal Server Error\r\n\r\n");
}

TEST(CgiReply, RefusalIsACompleteReplyAndOnlyTheFirstCounts)
{
    CapturedOutput out;
    CgiReply reply(out.stream());
    reply.Refuse(403, "Forbidden");
    // The first refusal already wrote status and body, so this one must add nothing.
    reply.Refuse(413, "Payload Too Large");
    reply.Finish();
    EXPECT_EQ(out.Text(),
              "Status: 403 Forbidden\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n\r\n"
              "Forbidden\n");
}

TEST(CgiReply, ForkedChildDoesNotFinishTheParentsReply)
{
    CapturedOutput out;
    CgiReply reply(out.stream());
    reply.Flush();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        reply.Finish();
        // _exit skips the exit handlers and destructors the child inherited, so Finish is its only
        // chance to write.
        _exit(0);
    }
    int status = 0;
    // Waiting first ensures that any output of the child would already be there when the text is
    // compared.
    waitpid(child, &status, 0);
    EXPECT_EQ(out.Text(), "");
}
