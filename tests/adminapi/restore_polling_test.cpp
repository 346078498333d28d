#include <optional>

#include "adminapi/handler_fixture.h"
#include "support/text_file.h"

TEST_F(HandlerTest, RestorePollingShowsTheProgressFileWhenThereIsOne)
{
    struct Case {
        std::optional<std::string> file;  // no value: no restore runs
        Json::Value expected;
    };
    auto reply = [](Json::Value current, Json::Value total) {
        Json::Value r;
        r["success"] = true;
        if (!current.isNull()) {
            r["current"] = current;
            r["total"] = total;
        }
        return r;
    };
    const Case cases[] = {
        {std::nullopt, reply(Json::Value(), Json::Value())},
        {"status = 1\ntotal = 12\ncurrent = 3\npid = 1\n", reply(3, 12)},
        // Keys the file lacks keep the starting values (0).
        {"current = 5\n", reply(5, 0)},
        {"total=7\ngarbage\n", reply(0, 0)},
    };
    const std::string path = root_.Under("/tmp/pelq_restore_progress");
    for (const Case& c : cases) {
        std::remove(path.c_str());
        if (c.file)
            WritePrivateText(path, *c.file);
        LogIn("alice");
        Form("action=restore_polling");
        EXPECT_EQ(Run(), c.expected) << c.file.value_or("(no file)");
    }
}
