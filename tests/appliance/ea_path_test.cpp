/*
 * Checks how the path of an item's extra streams is built: a folder "@qovaea" beside the item,
 * holding one file per stream named after the item, a colon and the stream. The first test runs a
 * table of items through the folder call and the stream call and compares both results. The second
 * covers refused arguments, a short buffer and a failure set in the description. In the cases
 * checked, a refused path leaves its buffer empty.
 */
#include "appliance/sdk/ea_path.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "support/scratch_root.h"

#include <gtest/gtest.h>

#include <string>

TEST(ApplianceEAPath, OneFolderBesideTheItemAndOneFilePerStream)
{
    struct Case {
        const char* item;
        const char* folder;  // "" = refused
        const char* stream;
    } cases[] = {
        {"/v1/docs/a.txt", "/v1/docs/@qovaea", "/v1/docs/@qovaea/a.txt:QovaEAStream"},
        {"/v1/docs/sub/", "/v1/docs/@qovaea", "/v1/docs/@qovaea/sub:QovaEAStream"},
        {"/top", "/@qovaea", "/@qovaea/top:QovaEAStream"},
        {"rel", "./@qovaea", "./@qovaea/rel:QovaEAStream"},
        {"/v1/a:b", "/v1/@qovaea", "/v1/@qovaea/a:b:QovaEAStream"},
        {"/", "", ""},
        {"", "", ""},
        {"/v1/..", "", ""},
        {"/v1/.", "", ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so the refused rows show that the buffer is emptied and no old path
        // is left to be used by mistake.
        char folder[4096] = "stale";
        char stream[4096] = "stale";
        const bool ok = *c.folder != '\0';
        EXPECT_EQ(QOVAEADirPath(1, c.item, folder, sizeof folder), ok ? 0 : -1) << c.item;
        EXPECT_EQ(QOVAEAPath(1, c.item, "QovaEAStream", stream, sizeof stream, 0), ok ? 0 : -1) << c.item;
        EXPECT_STREQ(folder, c.folder) << c.item;
        EXPECT_STREQ(stream, c.stream) << c.item;
        if (!ok) {
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_ARGUMENT);
        }
    }
}

TEST(ApplianceEAPath, RefusedArgumentsAndInjectedFailures)
{
    ScratchRoot root;
    char buffer[4096];
    // Each call has one wrong argument: a first number other than 1, a last number other than 0,
    // an empty stream name, a slash in it, no item.
    EXPECT_EQ(QOVAEAPath(2, "/v/a", "QovaResource", buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(QOVAEAPath(1, "/v/a", "QovaResource", buffer, sizeof buffer, 1), -1);
    EXPECT_EQ(QOVAEAPath(1, "/v/a", "", buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(QOVAEAPath(1, "/v/a", "x/y", buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(QOVAEAPath(1, nullptr, "QovaResource", buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(QOVAEADirPath(0, "/v/a", buffer, sizeof buffer), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_ARGUMENT);

    // The full path "/v/@qovaea/a:QovaResource" needs 26 bytes with its NUL. It must be refused as
    // a whole, since a cut path would name another file.
    char small[16];
    EXPECT_EQ(QOVAEAPath(1, "/v/a", "QovaResource", small, sizeof small, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "");

    appliance::Description d;
    d.failures["QOVAEADirPath"] = VLIB_ERR_IO;
    ASSERT_EQ(d.Save(), 0);
    EXPECT_EQ(QOVAEADirPath(1, "/v/a", buffer, sizeof buffer), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_IO);
    // Failures go by the name of the call, so this one still works although its path lies in the
    // folder the failing call would give.
    EXPECT_EQ(QOVAEAPath(1, "/v/a", "QovaResource", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "/v/@qovaea/a:QovaResource");
}
