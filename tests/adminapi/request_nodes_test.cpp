/*
 * Tests how the path text of a request leads to a node of a view. GetNodePath brings the text into
 * node form, and IsNodePath accepts or refuses the result. ResolveRequestedNode looks the path up
 * in an open view and holds it against the id in the request. The lookups run on the sample
 * stores, with view 2 open.
 */
#include "adminapi/request_nodes.h"

#include <gtest/gtest.h>

#include "adminapi/handler_fixture.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/package_stores.h"

TEST(RequestNodes, PathsARequestMayName)
{
    using namespace std::string_literals;
    const struct {
        // A std::string, filled from s literals where needed, because a const char* would lose
        // what follows an embedded NUL.
        std::string text;
        std::string node_path;  // GetNodePath
        bool valid;             // IsNodePath of it
    } cases[] = {
        {"/docs/a.txt", "/docs/a.txt", true},
        {"docs//a.txt/", "/docs/a.txt", true},
        {"/", "/", true},
        {"///", "/", true},
        {"", "", false},  // never the root
        {"/docs/./a", "/docs/./a", false},
        {"/docs/../../etc", "/docs/../../etc", false},
        {"..", "/..", false},
        {"/a/..b/c..", "/a/..b/c..", true},
        {"/a\0/../b"s, "/a\0/../b"s, false},
        {"/a\0b"s, "/a\0b"s, false},
        {"/a\nb", "/a\nb", false},
        {"/a\x7f", "/a\x7f", false},
        {"/caf\xc3\xa9 \t", "/caf\xc3\xa9 \t", false},
        {"/caf\xc3\xa9 x", "/caf\xc3\xa9 x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetNodePath(c.text), c.node_path) << c.text;
        EXPECT_EQ(IsNodePath(c.node_path), c.valid) << c.text;
    }
    // GetNodePath would mend these three, so they go to IsNodePath directly.
    EXPECT_FALSE(IsNodePath("docs/a"));
    EXPECT_FALSE(IsNodePath("/docs//a"));
    EXPECT_FALSE(IsNodePath("/docs/"));
}

class RequestNodeTest : public HandlerTest {
protected:
    std::string SampleOptions() const override { return "--trees"; }
};

TEST_F(RequestNodeTest, TheNodeNamedIsTheNodeOfItsPath)
{
    ASSERT_EQ(InitializeDB(), 0);
    db::ViewDBInterface view;
    ASSERT_EQ(db::Manager::GetViewDB(2, view), 0);
    const struct {
        const char* path;
        // Zero leaves the choice to the path alone. Another value must be the id of the node at
        // that path: 21 belongs to a different node and is a mismatch, 999 belongs to none and
        // gives kErrNoEntry.
        uint64_t id;
        int result;
        uint64_t found;  // the node's id on success
    } cases[] = {
        {"/docs/report.txt", 0, 0, 11},
        {"/docs/report.txt", 11, 0, 11},
        {"/docs/old.txt", 15, 0, 15},            // a removed node
        {"/docs/report.txt", 21, kNodePathMismatch, 0},  // another node's id
        {"/", 11, kNodePathMismatch, 0},
        {"/docs/nothing", 0, db::kErrNoEntry, 0},
        {"/docs/report.txt", 999, db::kErrNoEntry, 0},
        {"/docs/../private/plan.txt", 21, db::kErrInvalidArgument, 0},
        {"", 11, db::kErrInvalidArgument, 0},
    };
    for (const auto& c : cases) {
        db::Node node;
        // A marker that no case expects: a failing call must leave the caller's node id as it was.
        node.id = 12345;
        EXPECT_EQ(ResolveRequestedNode(view, c.path, c.id, node), c.result) << c.path << " " << c.id;
        EXPECT_EQ(node.id, c.result == 0 ? c.found : 12345) << c.path << " " << c.id;
    }
    view.Return();
}
