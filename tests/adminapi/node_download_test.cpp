// "download_nodes" through the handler: the file or zip is the response;
// unzip and cmp judge it.
#include <memory>

#include "adminapi/handler_fixture.h"
#include "support/standin_daemon.h"
#include "support/command_output.h"
#include "support/text_file.h"
#include "support/zip_entries.h"

namespace {

// A folder has a version record of its own (no content).
constexpr const char* kTree = R"({"views": [{"view_id": 2, "nodes": [
  {"path": "/docs", "dir": true, "uid": 1025, "versions": [{}]},
  {"path": "/docs/a.txt", "uid": 1025, "versions": [{"sync_id": 11, "content": "first"},
                                                  {"sync_id": 12, "content": "second"}]},
  {"path": "/docs/sub", "dir": true, "uid": 1025, "versions": [{}]},
  {"path": "/docs/sub/b.txt", "uid": 1025, "versions": [{"content": "bee"}]},
  {"path": "/other/A.TXT", "uid": 1025, "versions": [{"content": "upper"}]}]}]})";

}  // namespace

class DownloadNodesTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        // The cache daemon tells who the caller is and whether a shared
        // folder is mounted.
        cache_ = std::make_unique<StandInDaemon>("memokeepd");
        ASSERT_TRUE(cache_->Ready());
        ASSERT_TRUE(Seed(kTree).isObject());
        ASSERT_EQ(CommandOutput("mkdir -p '" + root_.Under("/volume1/homes/alice/docs/sub") + "' '" +
                                root_.Under("/volume1/homes/alice/other") + "' && chown -R 1025 '" +
                                root_.Under("/volume1/homes/alice") + "' && echo ok"),
                  "ok\n");
        LogIn("alice");
    }
    // Runs the download; the response's body (also written to saved_),
    // and in `reply` the body read as JSON (null when it is none).
    std::string Download(const std::string& nodeinfo, Json::Value* reply = nullptr)
    {
        Form("action=download_nodes&nodeinfo=" + UrlEncode(nodeinfo));
        Json::Value doc = Run();
        if (reply)
            *reply = doc;
        const std::size_t end = reply_text.find("\r\n\r\n");
        const std::string body = end == std::string::npos ? "" : reply_text.substr(end + 4);
        WriteText(saved_, body);
        return body;
    }
    std::string ScratchFolders() const
    {
        return CommandOutput("ls -A '" + root_.Under("/volume1/@tmp") + "' 2>/dev/null");
    }
    std::string saved_ = root_.Under("/tmp/download.bin");
    std::unique_ptr<StandInDaemon> cache_;
};

TEST_F(DownloadNodesTest, OneFileAsItIsAFolderOrSeveralNodesAsAZip)
{
    EXPECT_EQ(Download(R"({"target":"alice","nodes":[{"path":"/docs/a.txt","sync_id":"11","name":"a.txt"}]})"),
              "first");
    EXPECT_NE(reply_text.find("Content-Disposition: attachment; filename=\"a.txt\""), std::string::npos)
        << reply_text;

    Download(R"({"target":"alice","nodes":[{"path":"/docs","name":"docs","is_dir":true}]})");
    EXPECT_NE(reply_text.find("filename=\"docs.zip\""), std::string::npos) << reply_text.substr(0, 300);
    EXPECT_EQ(ZipEntries(saved_), (std::set<std::string>{"a.txt", "sub/", "sub/b.txt"}));
    EXPECT_EQ(CommandOutput("unzip -p '" + saved_ + "' a.txt"), "second");
    EXPECT_EQ(CommandOutput("unzip -p '" + saved_ + "' sub/b.txt"), "bee");

    // Names that differ in letter case only: the second is numbered, never
    // with a name that another node asks for.
    Download(R"({"target":"alice","outname":"all.zip","nodes":[{"path":"/docs/a.txt","name":"a.txt"},)"
             R"({"path":"/other/A.TXT","name":"A.TXT"},{"path":"/docs/sub/b.txt","name":"a (1).txt"}]})");
    EXPECT_NE(reply_text.find("filename=\"all.zip\""), std::string::npos);
    EXPECT_EQ(ZipEntries(saved_), (std::set<std::string>{"a.txt", "A (2).TXT", "a (1).txt"}));
    EXPECT_EQ(CommandOutput("unzip -p '" + saved_ + "' 'A (2).TXT'"), "upper");
    EXPECT_EQ(CommandOutput("unzip -p '" + saved_ + "' 'a (1).txt'"), "bee");
    EXPECT_EQ(ScratchFolders(), "") << "every download folder is removed";
}

TEST_F(DownloadNodesTest, RefusalsAnswerOnTheRequestOrNotAtAll)
{
    // Unreadable request: nothing written.
    Download("{not json");
    EXPECT_EQ(reply_text.find("success"), std::string::npos) << reply_text;

    Json::Value reply;
    Download(R"({"target":"","nodes":[{"path":"/docs/a.txt","name":"a.txt"}]})", &reply);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errinfo"]["key"], "error_not_mounted") << reply;
    EXPECT_EQ(reply["nodes"][0]["name"], "a.txt") << "the reply is built on the request";

    // In docs alice may read readme.txt but not private.txt; an id is
    // judged on its own node, not at the path the request states.
    const Json::Value ids = Seed(R"({"views": [{"view_id": 3, "nodes": [
        {"path": "/readme.txt", "versions": [{"content": "readme"}]},
        {"path": "/private.txt", "mode": "0x600", "versions": [{"content": "root only"}]}]}]})");
    ASSERT_TRUE(ids.isObject());
    WriteText(root_.Under("/volume1/docs/readme.txt"), "readme");
    WriteText(root_.Under("/volume1/docs/private.txt"), "root only");
    CommandOutput("chmod 600 '" + root_.Under("/volume1/docs/private.txt") + "'");
    EXPECT_EQ(Download(R"({"target":"@docs","nodes":[{"path":"/readme.txt","name":"readme.txt"}]})"), "readme");
    Download(R"({"target":"@docs","nodes":[{"path":"/private.txt","name":"private.txt"}]})", &reply);
    EXPECT_EQ(reply["errinfo"]["key"], "error_privilege_not_enough") << reply;
    const std::string private_id = std::to_string(ids["3"]["/private.txt"].asUInt64());
    Download(R"({"target":"@docs","nodes":[{"node_id":")" + private_id +
             R"(","path":"/readme.txt","name":"readme.txt"}]})");
    EXPECT_EQ(reply_text.find("root only"), std::string::npos) << reply_text;
    EXPECT_EQ(ScratchFolders(), "");
}

// In docs alice may read the folder /pub and readme.txt in it, but not
// secret.txt (0600, root) nor the folder closed (0700, root) with what is
// in it: her zip of /pub leaves them out; the administrator's holds all.
TEST_F(DownloadNodesTest, FolderZipHoldsOnlyWhatTheCallerMayRead)
{
    ASSERT_TRUE(Seed(R"({"views": [{"view_id": 3, "nodes": [
        {"path": "/pub", "dir": true, "mode": "0x755", "versions": [{}]},
        {"path": "/pub/readme.txt", "mode": "0x644", "versions": [{"content": "readme"}]},
        {"path": "/pub/secret.txt", "mode": "0x600", "versions": [{"content": "root only"}]},
        {"path": "/pub/closed", "dir": true, "mode": "0x700", "versions": [{}]},
        {"path": "/pub/closed/inner.txt", "mode": "0x644", "versions": [{"content": "inner"}]}]}]})")
                    .isObject());
    WriteText(root_.Under("/volume1/docs/pub/readme.txt"), "readme");
    WriteText(root_.Under("/volume1/docs/pub/secret.txt"), "root only");
    WriteText(root_.Under("/volume1/docs/pub/closed/inner.txt"), "inner");
    ASSERT_EQ(CommandOutput("cd '" + root_.Under("/volume1/docs/pub") +
                            "' && chmod 600 secret.txt && chmod 700 closed && echo ok"),
              "ok\n");
    const std::string pub = R"({"target":"@docs","nodes":[{"path":"/pub","name":"pub","is_dir":true}]})";

    Download(pub);
    EXPECT_EQ(ZipEntries(saved_), (std::set<std::string>{"readme.txt"}));
    EXPECT_EQ(CommandOutput("unzip -tq '" + saved_ + "' >/dev/null && echo ok"), "ok\n");
    EXPECT_EQ(ScratchFolders(), "");

    LogIn("admin");
    Download(pub);
    EXPECT_EQ(ZipEntries(saved_),
              (std::set<std::string>{"readme.txt", "secret.txt", "closed/", "closed/inner.txt"}));
}

// zip leaves out, without a word, every entry whose path reaches PATH_MAX: a
// folder with such a path below it is refused before anything is sent, and
// one just short of it comes whole.
TEST_F(DownloadNodesTest, AFolderWithAPathTooLongForZipIsRefused)
{
    const std::string name(250, 'n');
    auto chain = [&](const std::string& top, int depth) {
        return R"({"views": [{"view_id": 3, "nodes": [{"path": ")" + top + R"(", "dir": true, "versions": [{}]}],
                   "generate": [{"parent": ")" + top + R"(", "depth": )" + std::to_string(depth) +
               R"(, "name": ")" + name + R"(", "leaf": {"path": "leaf.txt", "versions": [{"content": "end"}]}}]}]})";
    };
    // Below the zip's folder: 15 levels and the leaf take 3773 bytes, 17
    // levels 4275.
    ASSERT_TRUE(Seed(chain("/fits", 15)).isObject());
    ASSERT_TRUE(Seed(chain("/deep", 17)).isObject());
    LogIn("admin");
    Download(R"({"target":"@docs","nodes":[{"path":"/fits","name":"fits","is_dir":true}]})");
    EXPECT_EQ(ZipEntries(saved_).size(), 16u) << "15 folders and the leaf";
    Json::Value reply;
    Download(R"({"target":"@docs","nodes":[{"path":"/deep","name":"deep","is_dir":true}]})", &reply);
    EXPECT_EQ(reply["errinfo"]["key"], "err_sys") << reply_text.substr(0, 300);
    EXPECT_EQ(ScratchFolders(), "");
}
